// main() of GL test programs: a headless context for the whole run.

#include "glcontext.h"

#include "ofGLDebug.h"

#include <cstdlib>
#include <string>

namespace testsupport {

namespace {
std::shared_ptr<ofAppBaseWindow> window;

class HeadlessGLEnvironment : public ::testing::Environment {
public:
	void SetUp() override {
		ofGLFWWindowSettings settings;
		settings.setSize(256, 256);
		settings.setGLVersion(4, 3);
		// QUENLOFT_GL_DEBUG=1: a debug context, where any GL error fails the test it happens in.
		const char* debug = std::getenv("QUENLOFT_GL_DEBUG");
		settings.debugContext = debug && std::string(debug) == "1";
		if (settings.debugContext)
			ofSetGLDebugErrorHook([](const std::string& message) { ADD_FAILURE() << "GL error: " << message; });
		window = ofCreateHeadlessWindow(settings);
		ASSERT_TRUE(window) << "no headless GL context: " << ofGetWindowCreationError();
		ofDisableArbTex();
	}
	void TearDown() override { window.reset(); }
};
} // namespace

ofAppBaseWindow& glWindow() {
	return *window;
}

void beginFrame() {
	ofGetGLRenderer()->startRender(window->getDefaultFramebuffer(), window->getWidth(), window->getHeight());
}

} // namespace testsupport

// Under AddressSanitizer: llvmpipe's JIT-compiled code leaves small allocations that cannot be
// told apart from ours, so leak checking is off in GL test programs.
extern "C" const char* __asan_default_options() {
	return "detect_leaks=0";
}

int main(int argc, char** argv) {
	// Stations made by a test send nothing unless the test names a receiver: another build's
	// receiver may be listening on the default address of this machine.
	setenv("QUENLOFT_SERVER", "off", 0);
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new testsupport::HeadlessGLEnvironment);
	return RUN_ALL_TESTS();
}
