/*
 * Builds a headless window and leaves a frame begun on it, with no matching finish here.
 */
#include "benchcontext.h"

#include <cstdio>

std::shared_ptr<ofAppBaseWindow> createBenchContext(const char* program, int size) {
	ofGLFWWindowSettings settings;
	settings.setSize(size, size);
	settings.setGLVersion(4, 3);
	auto window = ofCreateHeadlessWindow(settings);
	if (!window) {
		std::fprintf(stderr, "%s: no GL context: %s\n", program, ofGetWindowCreationError().c_str());
		return nullptr;
	}
	// Textures allocated from here on are GL_TEXTURE_2D, the target that the sharing benchmark
	// binds for its read-back.
	ofDisableArbTex();
	ofSetLogLevel(OF_LOG_WARNING);
	ofGetGLRenderer()->startRender(window->getDefaultFramebuffer(), window->getWidth(), window->getHeight());
	return window;
}
