/*
 * Opens a GLFW window with its GL context and turns GLFW's callbacks into ofEvents()
 * notifications. setup() must succeed before the methods that use the window: it initialises GLFW,
 * creates the window, makes its context current, installs the callbacks and sets the global
 * renderer. From then on pollEvents() lets GLFW run the callbacks. The destructor announces the
 * closing and drops the renderer while the context still exists, and only then destroys the
 * window.
 */
#include "ofAppGLFWWindow.h"

#include "ofEvents.h"
#include "ofGLDebug.h"
#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"

#include <GLFW/glfw3.h>

#include <mutex>

namespace {

std::string glfwErrorText;

void onGlfwError(int, const char* description) {
	glfwErrorText = description ? description : "unknown GLFW error";
}

// GLFW is initialised at most once per process. A failure is remembered, so later calls return
// false with the last error text instead of trying again.
bool initGlfw(std::string& error) {
	static bool initialised = false;
	static bool ok = false;
	if (!initialised) {
		initialised = true;
		// Set before glfwInit(), which GLFW allows, so that a failing initialisation leaves its
		// reason in glfwErrorText.
		glfwSetErrorCallback(onGlfwError);
		ok = glfwInit() == GLFW_TRUE;
		if (!ok) error = glfwErrorText;
	} else if (!ok) {
		error = glfwErrorText;
	}
	return ok;
}

// Translates bit by bit, so combinations carry over; other GLFW bits, such as the lock keys, are
// dropped.
int modifiersFromGlfw(int mods) {
	int m = 0;
	if (mods & GLFW_MOD_SHIFT) m |= OF_KEY_SHIFT;
	if (mods & GLFW_MOD_CONTROL) m |= OF_KEY_CONTROL;
	if (mods & GLFW_MOD_ALT) m |= OF_KEY_ALT;
	if (mods & GLFW_MOD_SUPER) m |= OF_KEY_SUPER;
	return m;
}

// Shares key presses with onChar(): keys that ofKeyFromGLFWKey() knows are reported here, and
// character keys there, so that one press is not notified twice. Releases all come from here.
// Shift+L is pressed as 'L' through onChar() but released as 'l'.
void onKey(GLFWwindow*, int key, int scancode, int action, int mods) {
	int ofKey = ofKeyFromGLFWKey(key);
	if (action == GLFW_RELEASE) {
		// Characters have no release callback of their own; report the key's base character.
		int released = ofKey >= 0 ? ofKey : (key >= GLFW_KEY_A && key <= GLFW_KEY_Z ? key - GLFW_KEY_A + 'a' : key);
		// GLFW_KEY_UNKNOWN is -1, so an unrecognised key is not reported on release.
		if (released > 0) ofEvents().notifyKeyReleased(released, key, scancode, 0, modifiersFromGlfw(mods));
		return;
	}
	// Auto-repeat also gets here, as only releases returned above, so a held key is notified as
	// pressed again and again.
	if (ofKey >= 0) ofEvents().notifyKeyPressed(ofKey, key, scancode, 0, modifiersFromGlfw(mods));
}

// Only ASCII characters pass. The key, scancode and modifiers are sent as 0 because GLFW's
// character callback does not supply them.
void onChar(GLFWwindow*, unsigned int codepoint) {
	// Printable keys arrive here with shift and layout applied ('l' or 'L').
	if (codepoint < 128) ofEvents().notifyKeyPressed(static_cast<int>(codepoint), 0, 0, codepoint, 0);
}

void onCursor(GLFWwindow*, double x, double y) {
	ofEvents().notifyMouseMoved(static_cast<float>(x), static_cast<float>(y));
}

void onMouseButton(GLFWwindow* w, int button, int action, int) {
	double x = 0, y = 0;
	// The button callback carries no position, so the cursor is asked for its current one.
	glfwGetCursorPos(w, &x, &y);
	int ofButton = ofMouseButtonFromGLFW(button);
	if (action == GLFW_PRESS) ofEvents().notifyMousePressed(static_cast<float>(x), static_cast<float>(y), ofButton);
	else ofEvents().notifyMouseReleased(static_cast<float>(x), static_cast<float>(y), ofButton);
}

void onScroll(GLFWwindow* w, double dx, double dy) {
	double x = 0, y = 0;
	glfwGetCursorPos(w, &x, &y);
	ofEvents().notifyMouseScrolled(static_cast<float>(x), static_cast<float>(y), static_cast<float>(dx), static_cast<float>(dy));
}

// Installed as the framebuffer size callback, so the size is in pixels, as in getWidth() and
// getHeight().
void onResize(GLFWwindow*, int w, int h) {
	ofEvents().notifyWindowResized(w, h);
}

} // namespace

// Returns -1 for keys without an OF_KEY code, which onKey() takes to mean a character key.
int ofKeyFromGLFWKey(int key) {
	// Relies on both sets of F-key codes being consecutive: F5 becomes OF_KEY_F1 + 4.
	if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return OF_KEY_F1 + (key - GLFW_KEY_F1);
	switch (key) {
	case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
	case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: return OF_KEY_RETURN;
	case GLFW_KEY_TAB: return OF_KEY_TAB;
	case GLFW_KEY_BACKSPACE: return OF_KEY_BACKSPACE;
	case GLFW_KEY_DELETE: return OF_KEY_DEL;
	case GLFW_KEY_LEFT: return OF_KEY_LEFT;
	case GLFW_KEY_RIGHT: return OF_KEY_RIGHT;
	case GLFW_KEY_UP: return OF_KEY_UP;
	case GLFW_KEY_DOWN: return OF_KEY_DOWN;
	case GLFW_KEY_PAGE_UP: return OF_KEY_PAGE_UP;
	case GLFW_KEY_PAGE_DOWN: return OF_KEY_PAGE_DOWN;
	case GLFW_KEY_HOME: return OF_KEY_HOME;
	case GLFW_KEY_END: return OF_KEY_END;
	case GLFW_KEY_INSERT: return OF_KEY_INSERT;
	case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: return OF_KEY_SHIFT;
	case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: return OF_KEY_CONTROL;
	case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: return OF_KEY_ALT;
	case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: return OF_KEY_SUPER;
	default: return -1;
	}
}

int ofMouseButtonFromGLFW(int button) {
	switch (button) {
	case GLFW_MOUSE_BUTTON_LEFT: return OF_MOUSE_BUTTON_LEFT;
	case GLFW_MOUSE_BUTTON_RIGHT: return OF_MOUSE_BUTTON_RIGHT;
	case GLFW_MOUSE_BUTTON_MIDDLE: return OF_MOUSE_BUTTON_MIDDLE;
	// Extra buttons keep their GLFW number.
	default: return button;
	}
}

ofAppGLFWWindow::~ofAppGLFWWindow() {
	if (!window) return;
	// The context must be current here so that contextClosing listeners, and a renderer freed by
	// the reset below, can still delete their GL objects.
	glfwMakeContextCurrent(window);
	ofEventArgs args;
	ofEvents().contextClosing.notify(args);
	ofSetGLRenderer(nullptr);
	ofSetGLContextAlive(false);
	glfwDestroyWindow(window);
}

bool ofAppGLFWWindow::setup(const ofGLFWWindowSettings& s) {
	if (!initGlfw(lastError)) return false;
	// Hints persist between windows, so those of an earlier setup() are reset first.
	glfwDefaultWindowHints();
	glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, s.glVersionMajor);
	glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, s.glVersionMinor);
	// GLFW accepts a core profile only from GL 3.2 on: a request for 3.3 gets one, while with 2.1
	// these hints must stay unset or window creation fails.
	if (s.glVersionMajor > 3 || (s.glVersionMajor == 3 && s.glVersionMinor >= 2)) {
		glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
		glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
	}
	glfwWindowHint(GLFW_SAMPLES, s.numSamples);
	glfwWindowHint(GLFW_DOUBLEBUFFER, s.doubleBuffering ? GLFW_TRUE : GLFW_FALSE);
	glfwWindowHint(GLFW_RED_BITS, s.redBits);
	glfwWindowHint(GLFW_GREEN_BITS, s.greenBits);
	glfwWindowHint(GLFW_BLUE_BITS, s.blueBits);
	glfwWindowHint(GLFW_ALPHA_BITS, s.alphaBits);
	glfwWindowHint(GLFW_DEPTH_BITS, s.depthBits);
	glfwWindowHint(GLFW_STENCIL_BITS, s.stencilBits);
	glfwWindowHint(GLFW_STEREO, s.stereo ? GLFW_TRUE : GLFW_FALSE);
	glfwWindowHint(GLFW_VISIBLE, s.visible ? GLFW_TRUE : GLFW_FALSE);
	glfwWindowHint(GLFW_DECORATED, s.decorated ? GLFW_TRUE : GLFW_FALSE);
	glfwWindowHint(GLFW_RESIZABLE, s.resizable ? GLFW_TRUE : GLFW_FALSE);
	glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, s.debugContext ? GLFW_TRUE : GLFW_FALSE);

	GLFWwindow* share = nullptr;
	// The cast gives null when no window was passed or it is of another type; nothing is shared
	// then.
	if (auto other = std::dynamic_pointer_cast<ofAppGLFWWindow>(s.shareContextWith)) share = other->window;
	GLFWmonitor* monitor = nullptr;
	if (s.windowMode == OF_FULLSCREEN) {
		int count = 0;
		GLFWmonitor** monitors = glfwGetMonitors(&count);
		// An index out of range falls back to the first monitor, GLFW's primary one. With no
		// monitor at all the pointer stays null, and an ordinary window is made.
		if (count > 0) monitor = monitors[s.monitor >= 0 && s.monitor < count ? s.monitor : 0];
	}
	// Cleared so that a failure below is not explained by an older error.
	glfwErrorText.clear();
	window = glfwCreateWindow(s.getWidth(), s.getHeight(), s.title.c_str(), monitor, share);
	if (!window) {
		lastError = glfwErrorText.empty() ? "could not create the window" : glfwErrorText;
		return false;
	}
	title = s.title;
	if (s.isPositionSet()) glfwSetWindowPos(window, static_cast<int>(s.getPosition().x), static_cast<int>(s.getPosition().y));
	if (s.iconified) glfwIconifyWindow(window);
	// Debug output and the renderer's setup below need a current context.
	glfwMakeContextCurrent(window);
	ofSetGLContextAlive(true);
	if (s.debugContext) ofEnableGLDebugOutput();

	glfwSetKeyCallback(window, onKey);
	glfwSetCharCallback(window, onChar);
	glfwSetCursorPosCallback(window, onCursor);
	glfwSetMouseButtonCallback(window, onMouseButton);
	glfwSetScrollCallback(window, onScroll);
	glfwSetFramebufferSizeCallback(window, onResize);

	auto renderer = std::make_shared<ofGLProgrammableRenderer>();
	// A failure is logged by setup(); the window still runs, drawing nothing with the defaults.
	renderer->setup();
	ofSetGLRenderer(renderer);
	return true;
}

void ofAppGLFWWindow::makeCurrent() {
	glfwMakeContextCurrent(window);
}

void ofAppGLFWWindow::swapBuffers() {
	glfwSwapBuffers(window);
}

void ofAppGLFWWindow::pollEvents() {
	glfwPollEvents();
}

bool ofAppGLFWWindow::getWindowShouldClose() const {
	return glfwWindowShouldClose(window);
}

void ofAppGLFWWindow::setWindowShouldClose() {
	glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void ofAppGLFWWindow::setWindowTitle(const std::string& t) {
	// An unchanged title costs no GLFW call, so this can be called every frame; setup() stored the
	// first title.
	if (t == title) return;
	title = t;
	glfwSetWindowTitle(window, title.c_str());
}

void ofAppGLFWWindow::setVerticalSync(bool enabled) {
	// Acts on the context current in the calling thread, so this window's must be current. An
	// interval of 1 makes swaps wait for a screen refresh.
	glfwSwapInterval(enabled ? 1 : 0);
}

// Measured in framebuffer pixels, which can outnumber the window's screen coordinates on a
// high-density display.
int ofAppGLFWWindow::getWidth() const {
	int w = 0, h = 0;
	glfwGetFramebufferSize(window, &w, &h);
	return w;
}

int ofAppGLFWWindow::getHeight() const {
	int w = 0, h = 0;
	glfwGetFramebufferSize(window, &w, &h);
	return h;
}
