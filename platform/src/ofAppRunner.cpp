/*
 * Ties one window and one application together and drives them. The create functions and
 * ofRunApp() fill a single shared state; ofRunMainLoop() connects the application's methods to the
 * events, then repeats poll, update, draw and swap until ofExit(), a termination signal or the
 * window's close flag ends it. It then sends exit and drops its references. The free functions
 * read or change the same state, which no lock guards.
 */
#include "ofAppRunner.h"

#include "ofAppGLFWWindow.h"
#include "ofAppHeadlessWindow.h"
#include "ofEvents.h"
#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"
#include "ofUtils.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct MainLoopState {
	// Owned by whoever created it (the program's main, a test): the loop only refers to it,
	// so a window never outlives its owner into static destruction.
	std::weak_ptr<ofAppBaseWindow> window;
	std::shared_ptr<ofBaseApp> app;
	ofEventListeners appListeners;
	bool exitRequested = false;
	bool escapeQuits = true;
	float targetRate = 60;
	bool verticalSync = true;
	ofFpsCounter fpsCounter;
	std::string creationError;
};

MainLoopState& loop() {
	static MainLoopState state;
	return state;
}

// The listeners hold a plain reference to app, so they must be unsubscribed before it is
// destroyed; ofRunMainLoop() keeps its own shared pointer until then.
void registerApp(ofBaseApp& app) {
	auto& e = ofEvents();
	auto& l = loop().appListeners;
	l.push(e.setup.newListener([&app](ofEventArgs&) { app.setup(); }, OF_EVENT_ORDER_APP));
	l.push(e.update.newListener([&app](ofEventArgs&) { app.update(); }, OF_EVENT_ORDER_APP));
	l.push(e.draw.newListener([&app](ofEventArgs&) { app.draw(); }, OF_EVENT_ORDER_APP));
	l.push(e.exit.newListener([&app](ofEventArgs&) { app.exit(); }, OF_EVENT_ORDER_APP));
	l.push(e.keyPressed.newListener([&app](ofKeyEventArgs& k) {
		// ofExit() only sets a flag, so the application still receives the Escape key.
		if (k.key == OF_KEY_ESC && loop().escapeQuits) ofExit();
		app.keyPressed(k.key);
	}, OF_EVENT_ORDER_APP));
	l.push(e.keyReleased.newListener([&app](ofKeyEventArgs& k) { app.keyReleased(k.key); }, OF_EVENT_ORDER_APP));
	l.push(e.mouseMoved.newListener([&app](ofMouseEventArgs& m) { app.mouseMoved(static_cast<int>(m.x), static_cast<int>(m.y)); }, OF_EVENT_ORDER_APP));
	l.push(e.mouseDragged.newListener([&app](ofMouseEventArgs& m) { app.mouseDragged(static_cast<int>(m.x), static_cast<int>(m.y), m.button); }, OF_EVENT_ORDER_APP));
	l.push(e.mousePressed.newListener([&app](ofMouseEventArgs& m) { app.mousePressed(static_cast<int>(m.x), static_cast<int>(m.y), m.button); }, OF_EVENT_ORDER_APP));
	l.push(e.mouseReleased.newListener([&app](ofMouseEventArgs& m) { app.mouseReleased(static_cast<int>(m.x), static_cast<int>(m.y), m.button); }, OF_EVENT_ORDER_APP));
	l.push(e.mouseScrolled.newListener([&app](ofMouseEventArgs& m) { app.mouseScrolled(static_cast<int>(m.x), static_cast<int>(m.y), m.scrollX, m.scrollY); }, OF_EVENT_ORDER_APP));
	l.push(e.windowResized.newListener([&app](ofResizeEventArgs& r) { app.windowResized(r.width, r.height); }, OF_EVENT_ORDER_APP));
}

// SIGINT (Ctrl-C) and SIGTERM (a service manager) leave the loop as Escape does, so the
// application is torn down in order. The handler only records the signal (all that is safe
// in it) and gives the signal its default action back: a second one ends the program at once.
volatile std::sig_atomic_t terminationSignal = 0;

extern "C" void recordTerminationSignal(int signalNumber) {
	terminationSignal = signalNumber;
	std::signal(signalNumber, SIG_DFL);
}

constexpr int terminationSignals[] = {SIGINT, SIGTERM};

sigset_t terminationSignalSet() {
	sigset_t set;
	sigemptyset(&set);
	for (int signalNumber : terminationSignals) sigaddset(&set, signalNumber);
	return set;
}

// Installs the handler for the loop's lifetime and restores the previous dispositions after.
// A signal held since ofHoldTerminationSignals() arrives when this thread takes them.
class TerminationSignals {
public:
	TerminationSignals() {
		// Cleared before the signals are unblocked: a pending one arrives at the unblock and would
		// be wiped if this came later. The handlers also go in first, or a pending signal would
		// meet its earlier disposition, which by default ends the program.
		terminationSignal = 0;
		struct sigaction action {};
		action.sa_handler = recordTerminationSignal;
		sigemptyset(&action.sa_mask);
		for (size_t i = 0; i < std::size(terminationSignals); ++i) sigaction(terminationSignals[i], &action, &previous[i]);
		sigset_t set = terminationSignalSet();
		pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
	}
	~TerminationSignals() {
		for (size_t i = 0; i < std::size(terminationSignals); ++i) sigaction(terminationSignals[i], &previous[i], nullptr);
	}
	TerminationSignals(const TerminationSignals&) = delete;
	TerminationSignals& operator=(const TerminationSignals&) = delete;

	// True once a signal came; logs it the first time it is seen.
	bool received() {
		int signalNumber = terminationSignal;
		if (signalNumber != 0 && !logged) {
			logged = true;
			ofLogNotice("ofRunMainLoop") << (signalNumber == SIGINT ? "SIGINT" : "SIGTERM") << ": leaving the main loop";
		}
		return signalNumber != 0;
	}

private:
	struct sigaction previous[std::size(terminationSignals)] {};
	bool logged = false;
};

} // namespace

// Keeps the time stamps of about the last second in a ring of 256 and derives the rate from the
// intervals between them. Stamps at 0, 0.25 and 0.5 s give 2 intervals over 0.5 s, so 4 fps. Above
// about 255 frames a second the ring fills first and the rate covers a shorter span.
void ofFpsCounter::newFrame(double now) {
	++frames;
	if (count > 0) {
		double previous = timestamps[(first + count - 1) % 256];
		lastFrameSecs = now - previous;
	}
	if (count == 256) {
		first = (first + 1) % 256;
		--count;
	}
	timestamps[(first + count) % 256] = now;
	++count;
	// After a gap of 3 s between frames the older stamps all go, count falls to 1 and the rate
	// reads 0 until the next frame.
	while (count > 1 && now - timestamps[first] > 1.0) {
		first = (first + 1) % 256;
		--count;
	}
	double span = now - timestamps[first];
	fps = (count > 1 && span > 0) ? (count - 1) / span : 0;
}

std::string ofAppBaseWindow::getGLVersionString() const {
	auto text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
	// glGetString() returns null on an error, and a std::string must not be built from null.
	return text ? text : "";
}

std::string ofAppBaseWindow::getGLRendererString() const {
	auto text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
	return text ? text : "";
}

// The shared state refers weakly to the window, so the caller must keep the returned pointer;
// otherwise ofRunMainLoop() finds no window and returns 1. A failure returns null, stores the
// reason for ofGetWindowCreationError() and leaves the earlier window current.
std::shared_ptr<ofAppBaseWindow> ofCreateWindow(const ofGLFWWindowSettings& settings) {
	auto window = std::make_shared<ofAppGLFWWindow>();
	if (!window->setup(settings)) {
		loop().creationError = window->getLastError();
		return nullptr;
	}
	loop().window = window;
	return window;
}

std::shared_ptr<ofAppBaseWindow> ofCreateHeadlessWindow(const ofGLFWWindowSettings& settings) {
	auto window = std::make_shared<ofAppHeadlessWindow>();
	if (!window->setup(settings)) {
		loop().creationError = window->getLastError();
		return nullptr;
	}
	loop().window = window;
	return window;
}

std::string ofGetWindowCreationError() {
	return loop().creationError;
}

// The mask applies to the calling thread and is inherited by threads it starts afterwards, so this
// belongs before they are started. The signals then stay pending until the main loop's thread
// unblocks them.
void ofHoldTerminationSignals() {
	sigset_t set = terminationSignalSet();
	pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Only records what to run. An ofExit() made before this call is forgotten, while one made during
// the application's setup() ends the loop before its first frame.
void ofRunApp(std::shared_ptr<ofAppBaseWindow> window, std::shared_ptr<ofBaseApp> app) {
	loop().window = std::move(window);
	loop().app = std::move(app);
	loop().exitRequested = false;
}

int ofRunMainLoop() {
	auto& state = loop();
	auto window = state.window.lock();
	if (!window || !state.app) {
		ofLogError("ofRunMainLoop") << "no window or no application";
		return 1;
	}
	// Keeps the application alive after state.app is reset. Locals are destroyed in reverse order,
	// so this reference goes while window is still held, and the application can release GL
	// objects with the window present.
	auto app = state.app;
	TerminationSignals signals;
	window->makeCurrent();
	registerApp(*app);

	auto renderer = ofGetGLRenderer();
	auto startFrame = [&]() {
		if (renderer) renderer->startRender(window->getDefaultFramebuffer(), window->getWidth(), window->getHeight());
	};

	ofEventArgs args;
	startFrame();
	ofEvents().setup.notify(args);

	auto nextFrame = Clock::now();
	while (!state.exitRequested && !signals.received() && !window->getWindowShouldClose()) {
		window->pollEvents();
		startFrame();
		ofEvents().update.notify(args);
		// Asked to leave by a signal during the update: the frame is not drawn, so that leaving
		// takes no longer than the update in hand.
		if (signals.received()) break;
		startFrame();
		ofEvents().draw.notify(args);
		if (renderer) renderer->finishRender();
		window->swapBuffers();
		state.fpsCounter.newFrame(static_cast<double>(ofGetElapsedTimeMicros()) / 1e6);

		if (state.targetRate > 0) {
			auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / state.targetRate));
			// Deadlines advance from the previous deadline, not from now, so small delays do not
			// add up. At 60 fps the period is about 16.7 ms: a frame 5 ms late goes on at once and
			// stays on the grid, one 40 ms late restarts the grid at now.
			nextFrame += period;
			auto now = Clock::now();
			if (nextFrame < now - period) nextFrame = now;  // fell behind: don't try to catch up
			else std::this_thread::sleep_until(nextFrame);
		}
	}
	// The application's exit() is reached through its listener, so the listeners go only after
	// this.
	ofEvents().exit.notify(args);
	state.appListeners.unsubscribeAll();
	state.app.reset();
	state.window.reset();
	return 0;
}

void ofExit(int) {
	loop().exitRequested = true;
}

// Also true for a signal the loop has not looked at yet, so a long update can poll it.
bool ofExitRequested() {
	return loop().exitRequested || terminationSignal != 0;
}

// A rate of 0 or less turns the pacing in ofRunMainLoop() off.
void ofSetFrameRate(int targetRate) {
	loop().targetRate = static_cast<float>(targetRate);
}

float ofGetTargetFrameRate() {
	return loop().targetRate;
}

float ofGetFrameRate() {
	return static_cast<float>(loop().fpsCounter.getFps());
}

uint64_t ofGetFrameNum() {
	return loop().fpsCounter.getNumFrames();
}

double ofGetLastFrameTime() {
	return loop().fpsCounter.getLastFrameSecs();
}

void ofSetVerticalSync(bool enabled) {
	loop().verticalSync = enabled;
	if (auto window = loop().window.lock()) window->setVerticalSync(enabled);
}

void ofSetWindowTitle(const std::string& title) {
	if (auto window = loop().window.lock()) window->setWindowTitle(title);
}

int ofGetWidth() {
	auto window = loop().window.lock();
	return window ? window->getWidth() : 0;
}

int ofGetHeight() {
	auto window = loop().window.lock();
	return window ? window->getHeight() : 0;
}

std::shared_ptr<ofAppBaseWindow> ofGetCurrentWindow() {
	return loop().window.lock();
}

void ofSetEscapeQuitsApp(bool quits) {
	loop().escapeQuits = quits;
}
