// quenloft-screenshot: the station's picture for documentation.
//
//   quenloft-screenshot [--data DIR] [--frames N] [--keys KEYS] [--column N] [--orbit DX:DY] [--scroll N] [--window] OUTPUT.png
//
// Runs the station (ofApp, the sensors that QUENLOFT_SENSORS names, the settings files of the
// data folder DIR) until every sensor has taken in N frame sets one after the other, none
// dropped in between (default 2: one pair of consecutive frames for the flow), then presses the
// KEYS one after the other (e.g. r: register the sensors), shows sensor N's column (default the
// first's) and waits for a registration they
// started to set its poses, then drags the mouse over the 3-D view by DX, DY pixels with the left button
// (default 80:60, which turns the views about 24 degrees to the side and 18 degrees from
// above), turns the mouse wheel by N notches there (default 0; each notch brings the cameras
// 10 % closer), draws one more frame and saves it. Off-screen unless --window is given. Gives up
// with status 1 when the sensors have not delivered within five minutes.

#include "ofApp.h"

#include "ofMain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
	std::string output;
	std::string dataFolder;
	int frames = 2;
	float orbitX = 80, orbitY = 60;
	float scroll = 0;
	std::string keys;
	int column = 1;
	bool window = false;
};

bool parseOptions(int argc, char** argv, Options& options) {
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
		if (arg == "--data") {
			options.dataFolder = value();
		} else if (arg == "--frames") {
			options.frames = std::atoi(value().c_str());
			if (options.frames < 1) return false;
		} else if (arg == "--orbit") {
			if (std::sscanf(value().c_str(), "%f:%f", &options.orbitX, &options.orbitY) != 2) return false;
		} else if (arg == "--scroll") {
			if (std::sscanf(value().c_str(), "%f", &options.scroll) != 1) return false;
		} else if (arg == "--keys") {
			options.keys = value();
		} else if (arg == "--column") {
			options.column = std::atoi(value().c_str());
			if (options.column < 1) return false;
		} else if (arg == "--window") {
			options.window = true;
		} else if (!arg.empty() && arg[0] != '-' && options.output.empty()) {
			options.output = arg;
		} else {
			return false;
		}
	}
	return !options.output.empty();
}

// Counts, per sensor, the frame sets taken in one after the other since the last one dropped: a
// dropped set breaks the pair of consecutive frames that the flow is computed on.
class ConsecutiveSets {
public:
	bool reached(const ofApp& app, int frames) {
		const auto& devices = app.getDevices();
		if (devices.empty()) return false;
		counts.resize(devices.size());
		bool all = true;
		for (size_t i = 0; i < devices.size(); ++i) {
			const auto& kinect = devices[i].pipeline->getKinect();
			if (!kinect) return false;
			ofxLibFreenect2::Statistics statistics = kinect->getStatistics();
			Count& count = counts[i];
			if (statistics.dropped != count.dropped) {
				count.dropped = statistics.dropped;
				count.takenAtDrop = statistics.taken;
			}
			all = all && statistics.taken - count.takenAtDrop >= static_cast<uint64_t>(frames);
		}
		return all;
	}

private:
	struct Count {
		uint64_t dropped = 0, takenAtDrop = 0;
	};
	std::vector<Count> counts;
};

} // namespace

int main(int argc, char** argv) {
	Options options;
	if (!parseOptions(argc, argv, options)) {
		std::fprintf(stderr, "usage: quenloft-screenshot [--data DIR] [--frames N] [--keys KEYS] [--column N] [--orbit DX:DY] [--scroll N] [--window] OUTPUT.png\n");
		return 2;
	}
	if (!options.dataFolder.empty()) ofSetDataPathRoot(options.dataFolder);

	ofGLFWWindowSettings settings = ofApp::windowSettings();
	auto window = options.window ? ofCreateWindow(settings) : ofCreateHeadlessWindow(settings);
	if (!window) {
		std::fprintf(stderr, "quenloft-screenshot: no GL context: %s\n", ofGetWindowCreationError().c_str());
		return 1;
	}
	auto app = std::make_shared<ofApp>();
	ofRunApp(window, app);

	enum class Step { Waiting, Keyed, Turned, Saved, GaveUp };
	Step step = Step::Waiting;
	ConsecutiveSets sets;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
	// Before the application's update: the drag reaches the cameras the way a window's mouse
	// events do (panels first), and the update that follows renders the turned views.
	ofEventListener turn = ofEvents().update.newListener([&](ofEventArgs&) {
		if (std::chrono::steady_clock::now() > deadline && (step == Step::Waiting || step == Step::Keyed)) {
			step = Step::GaveUp;
			return;
		}
		if (step == Step::Waiting) {
			if (!sets.reached(*app, options.frames)) return;
			for (char key : options.keys) app->keyPressed(key);
			app->getColumn().set(options.column);
			step = Step::Keyed;
		}
		// The poses a registration sets take effect in the update after it has finished.
		if (step != Step::Keyed || app->getRegistration().isBusy()) return;
		const float x = 512, y = 424;
		ofEvents().notifyMouseMoved(x, y);
		ofEvents().notifyMousePressed(x, y, OF_MOUSE_BUTTON_LEFT);
		ofEvents().notifyMouseMoved(x + options.orbitX, y + options.orbitY);
		ofEvents().notifyMouseReleased(x + options.orbitX, y + options.orbitY, OF_MOUSE_BUTTON_LEFT);
		if (options.scroll != 0) ofEvents().notifyMouseScrolled(x, y, 0, options.scroll);
		step = Step::Turned;
	}, OF_EVENT_ORDER_BEFORE_APP);
	// After the application's draw and the panels.
	ofEventListener save = ofEvents().draw.newListener([&](ofEventArgs&) {
		if (step == Step::GaveUp) {
			ofLogError("quenloft-screenshot") << "the sensors did not deliver " << options.frames
											  << " frame sets in time, or a registration did not end";
			ofExit(1);
		} else if (step == Step::Turned) {
			step = ofSaveScreen(options.output) ? Step::Saved : Step::GaveUp;
			if (step == Step::Saved) ofLogNotice("quenloft-screenshot") << "saved " << ofToDataPath(options.output);
			ofExit(step == Step::Saved ? 0 : 1);
		}
	}, OF_EVENT_ORDER_AFTER_APP + 100);

	ofRunMainLoop();
	turn.unsubscribe();
	save.unsubscribe();
	app.reset();
	window.reset();
	return step == Step::Saved ? 0 : 1;
}
