// Settings files: the exact layout written, and the rules by which files are read back.

#include "glcontext.h"

#include <functional>
#include "ofxPanel.h"
#include "settingsfixture.h"

#include <filesystem>
#include <sstream>

namespace {

// Drives ofxPanel's save and load through real files and compares bytes, parameter values and log
// lines. The fixture makes its own directory the data path root, so the bare names given to a
// panel and the names given to read and write meet at the same file. A panel keeps the document it
// last loaded or saved, which makes the order of calls matter: a save after a good load edits that
// document, while a save with nothing loaded writes the plain layout, such as this one.
const std::string baseLayout =
	"<UnknownName>\r\n"
	"\t<Half_Fps>0</Half_Fps>\r\n"
	"\t<Spout>0</Spout>\r\n"
	"</UnknownName>\r\n";

class SettingsFiles : public ::testing::Test {
protected:
	void SetUp() override {
		dir = testsupport::freshTestDirectory("settings");
		ofSetDataPathRoot(dir);
	}
	// GoogleTest also calls this after a failed ASSERT, so an aborted test still gives back the
	// data path root and removes its directory.
	void TearDown() override {
		ofSetDataPathRoot("");
		std::filesystem::remove_all(dir);
	}
	std::string read(const std::string& name) { return ofBufferFromFile(dir + name).getText(); }
	void write(const std::string& name, const std::string& text) { ofBufferToFile(dir + name, ofBuffer(text)); }

	// Put straight in front of file names by read and write, so it has to end with a path
	// separator.
	std::string dir;
};

} // namespace

TEST_F(SettingsFiles, BasePanelSavedWithNothingLoadedIsExactlyFourLines) {
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml", 1280, 600);
	// The device toggles join the panel and not base.group; the expected text holds no trace of
	// them.
	panel.add(base.devices);
	ASSERT_TRUE(panel.saveToFile("base-settings.xml"));
	EXPECT_EQ(read("base-settings.xml"), baseLayout);
	// Saving again rewrites the same bytes.
	ASSERT_TRUE(panel.saveToFile("base-settings.xml"));
	EXPECT_EQ(read("base-settings.xml"), baseLayout);
}

TEST_F(SettingsFiles, SensorPanelWritesItsParametersAndTheFlowGroup) {
	SensorGroupFixture sensor;
	ofxPanel panel;
	panel.setup(sensor.group, "VS0001-settings.xml", 1280, 0);
	ASSERT_TRUE(panel.saveToFile("VS0001-settings.xml"));
	EXPECT_EQ(read("VS0001-settings.xml"), sensorLayout);
}

TEST_F(SettingsFiles, LoadThenSaveAddsTheEmptyRootElementOnceAndKeepsUnknownElements) {
	write("base-settings.xml",
		"<UnknownName>\r\n\t<Spout>1</Spout>\r\n\t<Operator_Note>keep me</Operator_Note>\r\n\t<Half_Fps>1</Half_Fps>\r\n</UnknownName>\r\n");
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml");
	ASSERT_TRUE(panel.loadFromFile("base-settings.xml"));
	EXPECT_TRUE(base.halfFps.get());
	EXPECT_TRUE(base.spout.get());
	base.spout.set(false);
	// Repeated because one save could not show whether the empty root element is added again each
	// time.
	for (int i = 0; i < 3; ++i) ASSERT_TRUE(panel.saveToFile("base-settings.xml"));
	// Order and the unknown element stay; the empty element comes once, at the end.
	EXPECT_EQ(read("base-settings.xml"),
		"<UnknownName>\r\n\t<Spout>0</Spout>\r\n\t<Operator_Note>keep me</Operator_Note>\r\n"
		"\t<Half_Fps>1</Half_Fps>\r\n\t<UnknownName />\r\n</UnknownName>\r\n");
	// Loading the saved file again ignores the empty element.
	base.halfFps.set(false);
	// halfFps was just set to false, so only a load that really reads the file can bring back the
	// 1.
	ASSERT_TRUE(panel.loadFromFile("base-settings.xml"));
	EXPECT_TRUE(base.halfFps.get());
}

// Unknown elements are kept, however they are nested; saving them must stay in proportion to
// the file (indenting every level made 140 kB of nesting into 400 MB). The station's own
// levels keep their layout, and what was loaded comes back whole.
TEST_F(SettingsFiles, SavingUnknownElementsStaysInProportionToTheFile) {
	struct Case {
		const char* what;
		std::function<std::string()> unknown;
	};
	// With "<n>" and "</n>" at 20000 levels this gives 20000 * 3 + 4 + 20000 * 4 = 140004 bytes.
	auto nested = [](int levels, const std::string& open, const std::string& close) {
		std::string text;
		for (int i = 0; i < levels; ++i) text += open;
		text += "deep";
		for (int i = 0; i < levels; ++i) text += close;
		return text;
	};
	const Case cases[] = {
		{"20000 nested elements", [&] { return nested(20000, "<n>", "</n>"); }},
		{"20000 nested elements with attributes", [&] { return nested(20000, "<n a=\"x&amp;y\">", "</n>"); }},
		{"20000 sibling elements", [] {
			std::string text;
			for (int i = 0; i < 20000; ++i) text += "<s>" + std::to_string(i) + "</s>";
			return text;
		}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::string unknown = "<Operator_Notes>" + c.unknown() + "</Operator_Notes>";
		write("base-settings.xml", "<UnknownName>\r\n\t<Spout>1</Spout>\r\n\t" + unknown + "\r\n</UnknownName>\r\n");
		size_t loadedSize = read("base-settings.xml").size();
		BaseGroupFixture base;
		ofxPanel panel;
		panel.setup(base.group, "base-settings.xml");
		ASSERT_TRUE(panel.loadFromFile("base-settings.xml"));
		ASSERT_TRUE(panel.saveToFile("base-settings.xml"));
		std::string saved = read("base-settings.xml");
		// A tab per level before each opening and closing tag would add about 20000 * 20000 = 400
		// million bytes, while the bound for the plain nested case is near 420000.
		EXPECT_LT(saved.size(), 3 * loadedSize) << "saving grew the file from " << loadedSize << " to " << saved.size() << " bytes";
		// rfind with position 0 can match only at the start, so this is a prefix test that does
		// not search the whole text.
		EXPECT_EQ(saved.rfind("<UnknownName>\r\n\t<Spout>1</Spout>\r\n\t<Operator_Notes>", 0), 0u);
		// Searching from the end finds the outer closing tag. Behind it come the empty root
		// element and then Half_Fps, which the file lacked, with the group's current value.
		EXPECT_EQ(saved.substr(saved.rfind("</Operator_Notes>")), "</Operator_Notes>\r\n\t<UnknownName />\r\n\t<Half_Fps>0</Half_Fps>\r\n</UnknownName>\r\n");

		// The unknown elements come back as they were loaded.
		ofXml first, second;
		// The unknown part has the single root Operator_Notes, so it parses as a document of its
		// own and can be compared with the node kept in the saved file.
		ASSERT_EQ(first.parse(unknown), ofXml::LoadResult::Loaded);
		ASSERT_EQ(second.parse(saved), ofXml::LoadResult::Loaded);
		pugi::xml_node kept = second.getRoot().child("Operator_Notes");
		ASSERT_TRUE(kept);
		std::ostringstream expected, actual;
		// Raw format adds no indentation or line breaks, so both sides are compared by content and
		// not by the layout the save chose.
		first.getRoot().print(expected, "", pugi::format_raw);
		kept.print(actual, "", pugi::format_raw);
		// Comparing inside EXPECT_TRUE keeps two texts of 140 kB or more out of the failure
		// message.
		EXPECT_TRUE(expected.str() == actual.str()) << "the unknown elements changed";
	}
}

TEST_F(SettingsFiles, ParametersMissingFromALoadedFileAreAppended) {
	write("VS0001-settings.xml", "<KVS0001>\r\n\t<Clip>0</Clip>\r\n</KVS0001>\r\n");
	SensorGroupFixture sensor;
	ofxPanel panel;
	panel.setup(sensor.group, "VS0001-settings.xml");
	ASSERT_TRUE(panel.loadFromFile("VS0001-settings.xml"));
	ASSERT_TRUE(panel.saveToFile("VS0001-settings.xml"));
	std::string text = read("VS0001-settings.xml");
	// Loaded elements stay first, the empty root element follows, and the missing parameters come
	// after it, beginning with Compress.
	EXPECT_EQ(text.rfind("<KVS0001>\r\n\t<Clip>0</Clip>\r\n\t<KVS0001 />\r\n\t<Compress>0</Compress>\r\n", 0), 0u) << text;
	EXPECT_NE(text.find("\t<ofxOpticalFlow>\r\n\t\t<Max_Level>5</Max_Level>"), std::string::npos);
}

// One row of the value table: the text placed in a single element, and the condition the sensor
// group must meet after loading it.
struct ValueCase {
	const char* element;
	const char* text;
	std::function<bool(const SensorGroupFixture&)> check;
	const char* what;
};

TEST_F(SettingsFiles, ValuesReadBackByTheFileRules) {
	std::vector<ValueCase> cases = {
		{"Position", "1, 2, 3", [](auto& s) { return s.position.get() == ofVec3f(1, 2, 3); }, "comma and space"},
		{"Position", "1,2,3", [](auto& s) { return s.position.get() == ofVec3f(1, 2, 3); }, "commas without spaces"},
		{"Position", "1, abc, 3", [](auto& s) { return s.position.get() == ofVec3f(1, 0, 3); }, "one component not a number"},
		{"Clip", "true", [](auto& s) { return s.clip.get() == false; }, "only 1 is true"},
		{"Point_Cloud", "1", [](auto& s) { return s.pointCloud.get() == true; }, "1 is true"},
		{"Intensity", "bright", [](auto& s) { return s.intensity.get() == 0; }, "not a number gives 0"},
		{"Median_Size", "7.9", [](auto& s) { return s.medianSize.get() == 7; }, "leading integer"},
		{"Median_Size", "", [](auto& s) { return s.medianSize.get() == 1; }, "empty gives 0, limited to the minimum 1"},
		{"Intensity", "300", [](auto& s) { return s.intensity.get() == 256; }, "above the range gives the maximum"},
		{"Depth_Diff._Th.", "0.4", [](auto& s) { return s.depthDiff.get() == 0.1f; }, "misspelt element not found"},
		{"Depth_Diff__Th_", "0.4", [](auto& s) { return s.depthDiff.get() == 0.4f; }, "escaped element found"},
		{"Cam_Dot", "1e-1", [](auto& s) { return s.camDot.get() == 0.1f; }, "exponent form"},
	};
	// A new fixture for every row keeps rows independent: the misspelt element expects depthDiff
	// at its starting 0.1, which an earlier row's load could otherwise have changed.
	for (auto& c : cases) {
		SensorGroupFixture sensor;
		write("VS0001-settings.xml", std::string("<KVS0001>\r\n\t<") + c.element + ">" + c.text + "</" + c.element +
				">\r\n</KVS0001>\r\n");
		ofxPanel panel;
		panel.setup(sensor.group, "VS0001-settings.xml");
		panel.loadFromFile("VS0001-settings.xml");
		EXPECT_TRUE(c.check(sensor)) << c.what;
		// Everything else keeps its value.
		EXPECT_EQ(sensor.boxSize.get(), ofVec3f(8, 5, 8)) << c.what;
	}
}

TEST_F(SettingsFiles, NestedGroupLoadsAndLoadingFiresChangeEvents) {
	write("VS0001-settings.xml",
		"<KVS0001>\r\n\t<ofxOpticalFlow>\r\n\t\t<Max_Level>2</Max_Level>\r\n\t</ofxOpticalFlow>\r\n\t<Max_Level>9</Max_Level>\r\n</KVS0001>\r\n");
	SensorGroupFixture sensor;
	int fired = 0;
	auto listener = sensor.maxLevel.newListener([&](int& v) { fired = v; });
	ofxPanel panel;
	panel.setup(sensor.group, "VS0001-settings.xml");
	ASSERT_TRUE(panel.loadFromFile("VS0001-settings.xml"));
	// The file also has a Max_Level of 9 directly under the root. Getting 2 shows that the lookup
	// follows the group nesting and does not take any element of that name.
	EXPECT_EQ(sensor.maxLevel.get(), 2);
	EXPECT_EQ(fired, 2);
	EXPECT_EQ(sensor.iterations.get(), 5);
}

TEST_F(SettingsFiles, ARootOfAnotherSensorLoadsNothingWarnsAndDoesNotSpoilTheNextSave) {
	write("VS0001-settings.xml", "<KVS0002>\r\n\t<Clip>0</Clip>\r\n</KVS0002>\r\n");
	SensorGroupFixture sensor;
	ofxPanel panel;
	panel.setup(sensor.group, "VS0001-settings.xml");
	// Capturing starts after setup, so the count of exactly one line covers the load alone.
	testsupport::LogCapture log;
	EXPECT_FALSE(panel.loadFromFile("VS0001-settings.xml"));
	EXPECT_TRUE(sensor.clip.get());
	ASSERT_EQ(log.lines().size(), 1u);
	EXPECT_EQ(log.lines()[0].level, OF_LOG_WARNING);
	EXPECT_NE(log.lines()[0].message.find("KVS0002"), std::string::npos);
	// The save writes this panel's own layout, which loads back.
	ASSERT_TRUE(panel.saveToFile("VS0001-settings.xml"));
	EXPECT_EQ(read("VS0001-settings.xml"), sensorLayout);
}

// A group with a name refuses a foreign root, as the KVS0002 case shows; without a name there is
// nothing to match, and the children are read whatever the root is called.
TEST_F(SettingsFiles, AnUnnamedGroupAcceptsAnyRoot) {
	write("base-settings.xml", "<Settings>\r\n\t<Half_Fps>1</Half_Fps>\r\n</Settings>\r\n");
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml");
	EXPECT_TRUE(panel.loadFromFile("base-settings.xml"));
	EXPECT_TRUE(base.halfFps.get());
}

TEST_F(SettingsFiles, DeviceTogglesAreNeverWrittenNorChangedByALoad) {
	write("base-settings.xml", "<UnknownName>\r\n\t<Devices>\r\n\t\t<VS0001>0</VS0001>\r\n\t</Devices>\r\n</UnknownName>\r\n");
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml");
	panel.add(base.devices);
	panel.loadFromFile("base-settings.xml");
	EXPECT_TRUE(base.deviceA.get());
	// The first panel has loaded a Devices element, and saves keep unknown elements. Only a panel
	// that has loaded nothing can show that the toggles themselves are not written.
	ofxPanel fresh;
	BaseGroupFixture other;
	fresh.setup(other.group, "fresh.xml");
	fresh.add(other.devices);
	fresh.saveToFile("fresh.xml");
	EXPECT_EQ(read("fresh.xml").find("Devices"), std::string::npos);
	EXPECT_EQ(read("fresh.xml").find("VS0001"), std::string::npos);
}

TEST_F(SettingsFiles, AMissingFileLogsAndChangesNothingUntilSomethingWasLoadedOrSaved) {
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml");
	base.spout.set(true);
	{
		// The inner scope ends the capture before the later calls, so just this first load is
		// counted.
		testsupport::LogCapture log;
		EXPECT_FALSE(panel.loadFromFile("base-settings.xml"));
		ASSERT_EQ(log.lines().size(), 1u);
		EXPECT_EQ(log.lines()[0].level, OF_LOG_ERROR);
		EXPECT_EQ(log.lines()[0].message, "couldn't load, \"base-settings.xml\" not found");
	}
	EXPECT_TRUE(base.spout.get());

	// After a save, loading a file that has gone applies the saved values again.
	panel.saveToFile("base-settings.xml");
	std::filesystem::remove(dir + "base-settings.xml");
	base.spout.set(false);
	// The result is false because the file is gone, yet Spout returns to the saved true from the
	// document the panel kept. A false result therefore does not mean that the values are
	// unchanged.
	EXPECT_FALSE(panel.loadFromFile("base-settings.xml"));
	EXPECT_TRUE(base.spout.get());
}

TEST_F(SettingsFiles, AMalformedFileLogsLeavesValuesAndTheNextSaveWritesAFreshLayout) {
	const char* broken[] = {"<UnknownName><Half_Fps>1</Half_Fps>", "", "not xml at all", "<a></b>", "\xff\xfe<x/>"};
	for (const char* text : broken) {
		// Each round first loads a good file with an Extra element, so the panel holds a document
		// when the broken one arrives. If the failed load left it in place, Extra would turn up in
		// the final save.
		write("base-settings.xml", "<UnknownName>\r\n\t<Half_Fps>1</Half_Fps>\r\n\t<Extra>x</Extra>\r\n</UnknownName>\r\n");
		BaseGroupFixture base;
		ofxPanel panel;
		panel.setup(base.group, "base-settings.xml");
		panel.loadFromFile("base-settings.xml");
		ASSERT_TRUE(base.halfFps.get());
		base.halfFps.set(false);
		write("base-settings.xml", text);
		{
			testsupport::LogCapture log;
			EXPECT_FALSE(panel.loadFromFile("base-settings.xml"));
			EXPECT_TRUE(log.contains("parse error")) << text;
		}
		// The good file had set this to 1 before the test cleared it. Staying false shows that a
		// parse error does not reapply the earlier document, unlike a missing file.
		EXPECT_FALSE(base.halfFps.get()) << text;
		panel.saveToFile("base-settings.xml");
		EXPECT_EQ(read("base-settings.xml"), baseLayout) << text;
	}
}
