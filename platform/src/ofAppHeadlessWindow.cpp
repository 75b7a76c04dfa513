/*
 * Runs an OpenGL core context without a window: setup() opens Mesa's surfaceless EGL platform,
 * makes a context current with no surface, and builds a frame buffer object to take the place of a
 * window's back buffer. A failing EGL step or an incomplete frame buffer leaves a text in
 * lastError and returns false. The renderer is published through ofSetGLRenderer(), and the
 * destructor withdraws it before the context goes.
 */
#include "ofAppHeadlessWindow.h"

#include "ofEvents.h"
#include "ofGLDebug.h"
#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"

#include <epoxy/egl.h>

#include <sstream>

namespace {

// eglGetError() also resets the stored error, so this has to run straight after the failing call,
// before another EGL call replaces the code.
std::string eglErrorText(const char* step) {
	std::ostringstream out;
	out << step << " failed (EGL error 0x" << std::hex << eglGetError() << ")";
	return out.str();
}

} // namespace

ofAppHeadlessWindow::~ofAppHeadlessWindow() {
	if (!context) return;
	// The deletes below act on the current context, and contextClosing listeners may still need
	// it, so it is made current first and the alive flag drops only after them.
	makeCurrent();
	ofEventArgs args;
	ofEvents().contextClosing.notify(args);
	ofSetGLRenderer(nullptr);
	if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
	if (colorBuffer) glDeleteRenderbuffers(1, &colorBuffer);
	if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
	ofSetGLContextAlive(false);
	auto dpy = static_cast<EGLDisplay>(display);
	eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	eglDestroyContext(dpy, static_cast<EGLContext>(context));
	eglTerminate(dpy);
}

bool ofAppHeadlessWindow::setup(const ofGLFWWindowSettings& s) {
	EGLDisplay dpy = EGL_NO_DISPLAY;
	if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
		dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	if (dpy == EGL_NO_DISPLAY) {
		lastError = "EGL has no surfaceless platform (Mesa's EGL_MESA_platform_surfaceless is needed)";
		return false;
	}
	EGLint major = 0, minor = 0;
	if (!eglInitialize(dpy, &major, &minor)) {
		lastError = eglErrorText("eglInitialize");
		return false;
	}
	display = dpy;
	if (!eglBindAPI(EGL_OPENGL_API)) {
		lastError = eglErrorText("eglBindAPI(EGL_OPENGL_API)");
		return false;
	}
	const EGLint attributes[] = {
		EGL_CONTEXT_MAJOR_VERSION, s.glVersionMajor,
		EGL_CONTEXT_MINOR_VERSION, s.glVersionMinor,
		EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
		EGL_CONTEXT_OPENGL_DEBUG, s.debugContext ? EGL_TRUE : EGL_FALSE,
		EGL_NONE};
	EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
	if (ctx == EGL_NO_CONTEXT) {
		lastError = eglErrorText("eglCreateContext");
		return false;
	}
	// Stored before eglMakeCurrent() so that the destructor can clean up when a later step fails.
	context = ctx;
	if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
		lastError = eglErrorText("eglMakeCurrent");
		return false;
	}
	ofSetGLContextAlive(true);
	if (s.debugContext) ofEnableGLDebugOutput();

	width = s.getWidth();
	height = s.getHeight();
	title = s.title;
	glGenFramebuffers(1, &framebuffer);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glGenRenderbuffers(1, &colorBuffer);
	glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
	glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
	glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
	if (s.depthBits > 0 || s.stencilBits > 0) {
		glGenRenderbuffers(1, &depthBuffer);
		glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
		// A stencil request alone also gets the packed format: stencilBits 8 with depthBits 0
		// gives GL_DEPTH24_STENCIL8. The bit counts only choose between the two formats, so
		// depthBits 16 without stencil still gives 24 bits.
		GLenum format = s.stencilBits > 0 ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
		GLenum attachment = s.stencilBits > 0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
		glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depthBuffer);
	}
	glBindRenderbuffer(GL_RENDERBUFFER, 0);
	if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
		lastError = "the off-screen frame buffer is incomplete";
		return false;
	}

	auto renderer = std::make_shared<ofGLProgrammableRenderer>();
	// A failure is logged by setup(); the window still runs, drawing nothing with the defaults.
	renderer->setup();
	ofSetGLRenderer(renderer);
	return true;
}

void ofAppHeadlessWindow::makeCurrent() {
	eglMakeCurrent(static_cast<EGLDisplay>(display), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
}
