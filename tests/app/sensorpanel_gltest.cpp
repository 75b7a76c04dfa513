// Per-sensor panels and settings files in the running application, on virtual sensors.

#include "datadirectorytest.h"
#include "kinectopticalflow.h"
#include "ofApp.h"
#include "settingsfixture.h"

#include "virtualsensor/sensorconfiguration.h"

#include <filesystem>

namespace {

// Runs the whole application on virtual sensors in a data directory of its own and checks what
// each sensor's panel shows, saves and loads. A test names its sensors, sets up the app, then acts
// as a user would, by keys, mouse events or panel toggles, and runs frames so that the changes
// take effect. Results are read back from the panels' parameters and from the settings files,
// which are compared with a reference layout. The pipeline tests further down need no application
// and work on the sensor pipeline directly.
class SensorPanels : public testsupport::DataDirectoryTest {
protected:
	SensorPanels() : DataDirectoryTest("sensors") {}
	void frame(ofApp& app) { testsupport::runFrame(app); }
	std::string read(const std::string& name) { return ofBufferFromFile(dir + name).getText(); }
	// Gives a reference into the sensor's own panel, not a copy, so a fresh call after a load or a
	// frame sees the current value. The caller casts it to the parameter's type.
	ofAbstractParameter& sensorParameter(ofApp& app, size_t device, const std::string& name) {
		auto* p = app.getDevices()[device].pipeline->getPanel().getParameter().find(name);
		EXPECT_TRUE(p) << name;
		return *p;
	}
};

} // namespace

TEST_F(SensorPanels, EnabledSensorsStandSideBySideFromX1280) {
	// Declared before the app so that the sensors are configured when setup looks for them, and,
	// as locals go in reverse order, still are when the app is destroyed.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002");
	ofApp app;
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 2u);
	auto& first = app.getDevices()[0];
	auto& second = app.getDevices()[1];
	EXPECT_EQ(first.enabled.getName(), "VS0001");
	EXPECT_TRUE(first.enabled.get());
	EXPECT_EQ(first.pipeline->getPanel().getName(), "KVS0001");
	EXPECT_EQ(second.pipeline->getPanel().getName(), "KVS0002");

	frame(app);
	EXPECT_EQ(first.pipeline->getPanel().getX(), 1280);
	EXPECT_EQ(second.pipeline->getPanel().getX(), 1480);
	EXPECT_EQ(first.pipeline->getPanel().getY(), 0);

	// The base panel's toggle is the entry's own value.
	app.getPanel().getParameter().find("Devices")->castGroup().get(0).cast<bool>().set(false);
	EXPECT_FALSE(first.enabled.get());
	frame(app);
	// Only enabled sensors take up a place, 200 pixels each, so the second moves from 1480 to
	// 1280. The switched-off first panel keeps its old x, and both now report 1280.
	EXPECT_EQ(second.pipeline->getPanel().getX(), 1280);
	EXPECT_EQ(first.pipeline->getPanel().getX(), 1280);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SensorPanels, SavingWritesTheSensorLayoutAndLoadingAppliesAHandEditedFile) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	ofApp app;
	app.setup();
	app.keyPressed('s');
	// The whole text is compared, so a new, renamed or reordered element in the sensor's file
	// fails here.
	EXPECT_EQ(read("VS0001-settings.xml"), sensorLayout);
	EXPECT_EQ(read("base-settings.xml").find("VS0001"), std::string::npos);

	std::string edited = sensorLayout;
	// Searching with the closing tag picks this element's value and not the same digits elsewhere;
	// the 7 characters replaced are "0, 0, 0", which leaves the tag whole.
	edited.replace(edited.find("0, 0, 0</Position>"), 7, "1, 2, 3");
	edited.replace(edited.find("3</Median_Size>"), 1, "4");
	ofBufferToFile(dir + "VS0001-settings.xml", ofBuffer(edited));
	app.keyPressed('l');
	EXPECT_EQ(sensorParameter(app, 0, "Position").cast<ofVec3f>().get(), ofVec3f(1, 2, 3));
	EXPECT_EQ(sensorParameter(app, 0, "Median Size").cast<int>().get(), 4);
	frame(app);
	// An even median size becomes odd on the next update; the sensor moved in the world.
	EXPECT_EQ(sensorParameter(app, 0, "Median Size").cast<int>().get(), 5);
	// The sensor's own origin, taken through the model matrix, lands on its Position.
	ofVec3f origin = ofVec3f(0, 0, 0) * app.getDevices()[0].pipeline->getModelMatrix();
	EXPECT_EQ(origin, ofVec3f(1, 2, 3));
}

TEST_F(SensorPanels, SettingsLoadAtSetupAndDeviceTogglesAreTrueAtEveryStart) {
	std::string stored = sensorLayout;
	// Clip is 1 in the layout a fresh start saves, so a 0 after setup can only have come from this
	// file.
	stored.replace(stored.find("1</Clip>"), 1, "0");
	ofBufferToFile(dir + "VS0001-settings.xml", ofBuffer(stored));
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	ofApp app;
	app.setup();
	EXPECT_FALSE(sensorParameter(app, 0, "Clip").cast<bool>().get());
	EXPECT_TRUE(app.getDevices()[0].enabled.get());
}

TEST(SensorPipeline, MedianSizeIsForcedOddOnUpdate) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	auto& median = pipeline.getPanel().getParameter().find("Median Size")->cast<int>();
	int notified = 0;
	// The listener object must be kept: the subscription ends when it is destroyed.
	auto listener = median.newListener([&](int& v) { notified = v; });
	struct Case {
		int value, expected;
	};
	for (auto c : {Case{1, 1}, Case{2, 3}, Case{3, 3}, Case{4, 5}, Case{8, 9}, Case{9, 9}}) {
		median.set(c.value);
		// Setting the value has already notified the listener, so the record is cleared to leave
		// only what the update sends. For 4 that is 5; for 3, already odd, nothing is sent and it
		// stays 0.
		notified = 0;
		pipeline.update(false);
		EXPECT_EQ(median.get(), c.expected) << c.value;
		EXPECT_EQ(notified, c.value == c.expected ? 0 : c.expected) << "the slider hears of the correction";
	}
	EXPECT_TRUE(pipeline.getModelMatrix().isIdentity());
}

TEST(SensorPipeline, OnlySerialsOfLettersAndDigitsNameFiles) {
	struct Case {
		const char* serial;
		bool safe;
	};
	// The serial becomes the start of a file name, as in VS0001-settings.xml, so separators, dots,
	// spaces, bytes outside ASCII and an empty serial are all refused.
	for (auto c : {Case{"VS0001", true}, Case{"012345678912", true}, Case{"", false}, Case{"../etc", false},
			 Case{"a/b", false}, Case{"A B", false}, Case{"x.xml", false}, Case{"\xc3\xa9", false}}) {
		EXPECT_EQ(KinectOpticalFlow::isSafeForFileName(c.serial), c.safe) << c.serial;
	}
}

TEST_F(SensorPanels, OneSensorsColumnIsShownChosenInTheBasePanelOrByClickingItsPanel) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002");
	ofApp app;
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 2u);
	ofxPanel& first = app.getDevices()[0].pipeline->getPanel();
	ofxPanel& second = app.getDevices()[1].pipeline->getPanel();
	// "Column" is in the base panel, from 1 to the number of sensors, and never saved.
	auto* column = app.getPanel().getParameter().find("Column");
	ASSERT_TRUE(column);
	EXPECT_EQ(column->cast<int>().getMax(), 2);
	EXPECT_FALSE(column->isSerializable());

	frame(app);
	// The shown column counts from 0 while the Column parameter counts from 1, so Column 2 is
	// shown column 1.
	EXPECT_EQ(app.shownColumn(), 0);
	EXPECT_TRUE(first.isHighlighted());
	EXPECT_FALSE(second.isHighlighted());

	// A click on the second sensor's panel chooses its column (the panel still takes the click).
	ofEvents().notifyMousePressed(second.getX() + 50, 30, OF_MOUSE_BUTTON_LEFT);
	ofEvents().notifyMouseReleased(second.getX() + 50, 30, OF_MOUSE_BUTTON_LEFT);
	// The click sets the parameter at once; the highlights are checked after the next frame.
	EXPECT_EQ(app.getColumn().get(), 2);
	frame(app);
	EXPECT_EQ(app.shownColumn(), 1);
	EXPECT_FALSE(first.isHighlighted());
	EXPECT_TRUE(second.isHighlighted());
	// A click elsewhere changes nothing.
	ofEvents().notifyMousePressed(500, 400, OF_MOUSE_BUTTON_LEFT);
	ofEvents().notifyMouseReleased(500, 400, OF_MOUSE_BUTTON_LEFT);
	EXPECT_EQ(app.getColumn().get(), 2);

	// The chosen sensor switched off: the first enabled one's column, and no frame with one sensor left.
	app.getPanel().getParameter().find("Devices")->castGroup().get(1).cast<bool>().set(false);
	frame(app);
	EXPECT_EQ(app.shownColumn(), 0);
	EXPECT_FALSE(first.isHighlighted());
	app.getColumn().set(1);
	app.getPanel().getParameter().find("Devices")->castGroup().get(0).cast<bool>().set(false);
	// -1 means no sensor is enabled. No frame runs in between, so the answer follows the toggles
	// directly, even with Column set to 1.
	EXPECT_EQ(app.shownColumn(), -1);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SensorPanels, EachSensorsPanelShowsItsHealthAndNeverSavesIt) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	ofApp app;
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 1u);
	auto* health = app.getDevices()[0].pipeline->getPanel().getParameter().find("Health");
	ASSERT_TRUE(health);
	EXPECT_FALSE(health->isSerializable());
	// Looks the line up on each call, so the loop below sees the text change.
	auto line = [&](const char* name) { return health->castGroup().find(name)->cast<std::string>().get(); };
	// Waits for the capture's first sets to show (a few updates a second).
	for (int i = 0; i < 200 && line("Capture").find("/s, ") == std::string::npos; ++i) {
		// With the sleep, 200 rounds give the capture at least 4 seconds to deliver before the
		// check below fails.
		frame(app);
		ofSleepMillis(20);
	}
	EXPECT_NE(line("Capture").find("/s, "), std::string::npos) << line("Capture");
	// Sending or not as the test's environment says; sharing is off.
	EXPECT_TRUE(line("Sent") == "off" || line("Sent").find("/s, ") != std::string::npos) << line("Sent");
	EXPECT_EQ(line("Sharing"), "off");
	app.keyPressed('s');
	// The health lines hold text by now, yet the saved file is still exactly the layout.
	EXPECT_EQ(read("VS0001-settings.xml"), sensorLayout);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SensorPanels, TheFlowMapsChoicesLoadWithDefaultsForAnOlderFileAndWithinTheirRanges) {
	struct Case {
		const char* what;
		std::string file;
		bool wheel, automatic;
		float scale;
	};
	std::string older = sensorLayout;   // a file written before the colour wheel: none of its elements
	// Each element goes with its tab and line end, so no blank lines stay behind in the older
	// file.
	for (const char* element : {"\t<Colour_Wheel>1</Colour_Wheel>\r\n", "\t<Auto_Scale>1</Auto_Scale>\r\n", "\t<Wheel_Scale>8</Wheel_Scale>\r\n"})
		older.erase(older.find(element), std::string(element).size());
	std::string edited = sensorLayout;
	edited.replace(edited.find("1</Colour_Wheel>"), 1, "0");
	edited.replace(edited.find("8</Wheel_Scale>"), 1, "500");
	std::string small = sensorLayout;
	small.replace(small.find("8</Wheel_Scale>"), 1, "0.01");
	// Values beyond the range are brought to its nearest end: 500 becomes 64 and 0.01 becomes 1.
	// Auto Scale is untouched in both edited files and stays true.
	const Case cases[] = {{"an older file: the defaults", older, true, true, 8},
		{"the former map, a scale beyond the range", edited, false, true, 64}, {"a scale below the range", small, true, true, 1}};
	for (const Case& c : cases) {
		// Written before setup, which is when the file is read; each round overwrites the last
		// one's file and starts a new app, so no case sees another's values.
		ofBufferToFile(dir + "VS0001-settings.xml", ofBuffer(c.file));
		virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
		ofApp app;
		app.setup();
		EXPECT_EQ(sensorParameter(app, 0, "Colour Wheel").cast<bool>().get(), c.wheel) << c.what;
		EXPECT_EQ(sensorParameter(app, 0, "Auto Scale").cast<bool>().get(), c.automatic) << c.what;
		EXPECT_EQ(sensorParameter(app, 0, "Wheel Scale").cast<float>().get(), c.scale) << c.what;
	}
}
