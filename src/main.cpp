// Quenloft: a real-time motion capture station for Kinect v2 depth sensors.

#include "ofApp.h"
#include "stationenvironment.h"

#include "ofMain.h"

int main() {
	// Before any thread starts: a SIGINT or SIGTERM during set-up waits for the main loop, which
	// leaves after set-up, with everything torn down in order.
	ofHoldTerminationSignals();
	StationOptions options = readStationOptions();

	ofGLFWWindowSettings settings = ofApp::windowSettings();
	settings.debugContext = options.glDebug;

	auto window = options.headless ? ofCreateHeadlessWindow(settings) : ofCreateWindow(settings);
	if (!window) {
		if (options.headless)
			ofLogError("Quenloft") << "cannot create the off-screen GL context: " << ofGetWindowCreationError();
		else
			ofLogError("Quenloft") << "cannot open the window (" << ofGetWindowCreationError()
								   << "); Quenloft needs a display, or QUENLOFT_HEADLESS=1 to run without one";
		return 1;
	}

	auto app = std::make_shared<ofApp>();
	ofRunApp(window, app);

	// Scripted runs: leave the loop after the requested number of frames.
	uint64_t framesDrawn = 0;
	ofEventListener exitAfterFrames;
	if (options.exitAfterFrames) {
		exitAfterFrames = ofEvents().draw.newListener([&](ofEventArgs&) {
			if (++framesDrawn < *options.exitAfterFrames) return;
			if (!options.screenshotPath.empty() && ofSaveScreen(options.screenshotPath))
				ofLogNotice("Quenloft") << "saved " << ofToDataPath(options.screenshotPath);
			ofExit();
		}, OF_EVENT_ORDER_AFTER_APP + 100);
	}

	ofRunMainLoop();
	exitAfterFrames.unsubscribe();
	app.reset();
	window.reset();
	return 0;
}
