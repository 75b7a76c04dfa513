// The application spine: title, keys, set-up without sensors, options from the environment.

#include "datadirectorytest.h"
#include "ofApp.h"
#include "stationenvironment.h"

#include <libfreenect2/config.h>
#ifdef LIBFREENECT2_QUENLOFT_STANDIN
#include "virtualsensor/sensorconfiguration.h"
#endif

#include <filesystem>
#include <map>

// Drives ofApp through its public functions, the way a window would (setup, then update and draw,
// with key presses between), and reads the results back from its parameters, the window title and
// the saved file. The option parser is tested apart from the process environment, through a lookup
// function over a map. Tests that touch the settings file use the AppSettings fixture, whose
// directory they write to and read from.
TEST(AppTitle, ShowsTheMeasuredRateWithOneDecimal) {
	struct Case {
		float rate;
		const char* title;
	};
	// The cases sit around the rounding steps: 29.96 goes up to 30.0 and 29.94 down to 29.9.
	// 120.25 is exact in binary, a true tie, and is expected to go to the even digit, 120.2.
	for (auto c : {Case{30.f, "Quenloft: 30.0"}, Case{29.96f, "Quenloft: 30.0"}, Case{29.94f, "Quenloft: 29.9"},
			 Case{15.f, "Quenloft: 15.0"}, Case{0.f, "Quenloft: 0.0"}, Case{120.25f, "Quenloft: 120.2"}}) {
		EXPECT_EQ(ofApp::windowTitle(c.rate), c.title) << c.rate;
	}
}

TEST(AppKeys, SpaceTogglesHoldAndOtherKeysDoNothing) {
	ofApp app;
	EXPECT_FALSE(app.isHeld());
	app.keyPressed(' ');
	EXPECT_TRUE(app.isHeld());
	// Pressed while held, so a key that wrongly releases the hold shows in the next check.
	for (int key : {int('a'), int('x'), OF_KEY_RETURN, OF_KEY_F1, OF_KEY_LEFT, 0}) app.keyPressed(key);
	EXPECT_TRUE(app.isHeld());
	app.keyPressed(' ');
	EXPECT_FALSE(app.isHeld());
}

TEST(AppSetup, WithoutSensorsRunsAtThirtyFramesAndDrawsOnlyTheBackground) {
#ifdef LIBFREENECT2_QUENLOFT_STANDIN
	// Declared before the app so that it is in force during setup() and outlives the app.
	virtualsensor::ScopedSensorConfiguration noSensors("");
#endif
	ofApp app;
	testsupport::beginFrame();
	app.setup();
	EXPECT_TRUE(app.getDevices().empty());
	EXPECT_EQ(ofGetTargetFrameRate(), 30.f);
	EXPECT_EQ(app.getHalfFps().getName(), "Half Fps");
	EXPECT_EQ(app.getSpout().getName(), "Spout");
	EXPECT_FALSE(app.getHalfFps().get());
	EXPECT_FALSE(app.getSpout().get());
	for (int frame = 0; frame < 3; ++frame) {
		testsupport::beginFrame();
		app.update();
		testsupport::beginFrame();
		app.draw();
	}
	// The title shows the measured rate, not the target: with no sensor delivering frames it stays
	// 0.0 although the target is 30.
	EXPECT_EQ(testsupport::glWindow().getWindowTitle(), "Quenloft: 0.0");
	EXPECT_NO_GL_ERROR();
}

TEST(StationOptions, ParsesTheEnvironmentAndNamesWhatItIgnores) {
	struct Case {
		std::map<std::string, std::string> env;
		bool headless;
		uint64_t exitAfter;  // 0: none
		std::string screenshot;
		const char* logged;  // fragment of an expected log line, or ""
	};
	// A refused value leaves its option at the default and must be named in the log with its text.
	// A screenshot path without a frame count is dropped too, so its expected path is empty.
	std::vector<Case> cases = {
		{{}, false, 0, "", ""},
		{{{"QUENLOFT_HEADLESS", "1"}}, true, 0, "", ""},
		{{{"QUENLOFT_HEADLESS", "0"}}, false, 0, "", ""},
		{{{"QUENLOFT_HEADLESS", "maybe"}}, false, 0, "", "QUENLOFT_HEADLESS=\"maybe\""},
		{{{"QUENLOFT_EXIT_AFTER_FRAMES", "30"}}, false, 30, "", ""},
		{{{"QUENLOFT_EXIT_AFTER_FRAMES", "0"}}, false, 0, "", "QUENLOFT_EXIT_AFTER_FRAMES=\"0\""},
		{{{"QUENLOFT_EXIT_AFTER_FRAMES", "-5"}}, false, 0, "", "QUENLOFT_EXIT_AFTER_FRAMES=\"-5\""},
		{{{"QUENLOFT_EXIT_AFTER_FRAMES", "12abc"}}, false, 0, "", "QUENLOFT_EXIT_AFTER_FRAMES=\"12abc\""},
		{{{"QUENLOFT_EXIT_AFTER_FRAMES", "3"}, {"QUENLOFT_SCREENSHOT", "a.png"}}, false, 3, "a.png", ""},
		{{{"QUENLOFT_SCREENSHOT", "a.png"}}, false, 0, "", "QUENLOFT_SCREENSHOT is only taken"},
	};
	for (auto& c : cases) {
		// A new capture for each case, so that lines logged by one case cannot satisfy or spoil
		// the next.
		testsupport::LogCapture log;
		auto options = readStationOptions([&](const char* name) -> const char* {
			auto it = c.env.find(name);
			// Null stands for an unset variable, as with getenv; the other pointers stay valid
			// because the map outlives the call.
			return it == c.env.end() ? nullptr : it->second.c_str();
		});
		EXPECT_EQ(options.headless, c.headless);
		EXPECT_EQ(options.exitAfterFrames.value_or(0), c.exitAfter);
		EXPECT_EQ(options.screenshotPath, c.screenshot);
		// An empty fragment is a check of its own: accepted options must log nothing at all.
		if (*c.logged) EXPECT_TRUE(log.contains(c.logged)) << c.logged;
		else EXPECT_TRUE(log.lines().empty());
	}
}

class AppSettings : public testsupport::DataDirectoryTest {
protected:
	AppSettings() : DataDirectoryTest("app") {}
};

TEST_F(AppSettings, HalfFpsSavedAsTrueGivesFifteenFramesFromTheNextStartOnly) {
	ofBufferToFile(dir + "base-settings.xml", ofBuffer("<UnknownName>\r\n\t<Half_Fps>1</Half_Fps>\r\n\t<Spout>0</Spout>\r\n</UnknownName>\r\n"));
	{
		ofApp app;
		app.setup();
		EXPECT_TRUE(app.getHalfFps().get());
		EXPECT_EQ(ofGetTargetFrameRate(), 15.f);
		// Neither the toggle nor a reload changes the rate of this run.
		app.getPanel().getParameter().get(0).cast<bool>().set(false);
		// The file still holds 1, so loading it undoes the toggle just made: the parameter is true
		// again, and the rate has stayed at 15 throughout.
		app.keyPressed('l');
		EXPECT_TRUE(app.getHalfFps().get());
		EXPECT_EQ(ofGetTargetFrameRate(), 15.f);
	}
	// Without the file the next start falls back to the default, which shows that the halved rate
	// does not carry over from the first app.
	std::filesystem::remove(dir + "base-settings.xml");
	ofApp next;
	next.setup();
	EXPECT_EQ(ofGetTargetFrameRate(), 30.f);
}

TEST_F(AppSettings, KeysLoadAndSaveTheBaseSettingsFile) {
	ofApp app;
	app.setup();
	// Copies of an ofParameter share one value, so this one both sets the app's Spout and sees
	// what a load does to it.
	ofParameter<bool> spout = app.getSpout();
	spout.set(true);
	// No file, nothing loaded or saved: 'l' changes nothing.
	app.keyPressed('L');
	EXPECT_TRUE(spout.get());
	app.keyPressed('s');
	EXPECT_EQ(ofBufferFromFile(dir + "base-settings.xml").getText(),
		"<UnknownName>\r\n\t<Half_Fps>0</Half_Fps>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n");
	// Edited by hand, then 'l' applies it.
	ofBufferToFile(dir + "base-settings.xml", ofBuffer("<UnknownName>\r\n\t<Spout>0</Spout>\r\n</UnknownName>\r\n"));
	app.keyPressed('l');
	EXPECT_FALSE(spout.get());
	// Saving after a load keeps the order of the loaded file: Spout stays first and the Half_Fps
	// it lacked is added after it, while the save without a loaded file above wrote Half_Fps
	// first.
	app.keyPressed('S');
	EXPECT_EQ(ofBufferFromFile(dir + "base-settings.xml").getText(),
		"<UnknownName>\r\n\t<Spout>0</Spout>\r\n\t<UnknownName />\r\n\t<Half_Fps>0</Half_Fps>\r\n</UnknownName>\r\n");
}
