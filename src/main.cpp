// Quenloft: a real-time motion capture station for Kinect v2 depth sensors.

#include "ofApp.h"
#include "stationenvironment.h"

#include "ofMain.h"

int main() {
	StationOptions options = readStationOptions();

	ofGLFWWindowSettings settings;
	settings.setSize(1792, 848);
	settings.setGLVersion(4, 3);
	settings.numSamples = 4;
	settings.doubleBuffering = true;
	settings.redBits = settings.greenBits = settings.blueBits = settings.alphaBits = 8;
	settings.depthBits = 24;
	settings.stencilBits = 0;
	settings.windowMode = OF_WINDOW;
	settings.title = "";
	settings.stereo = false;
	settings.iconified = false;
	settings.visible = true;
	settings.decorated = true;
	settings.resizable = true;
	settings.monitor = 0;
	settings.multiMonitorFullScreen = false;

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
