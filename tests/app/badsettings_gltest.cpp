// Settings files with values outside their parameters' ranges, or no numbers at all, loaded
// into a running station: it keeps running and computing, and the panel shows every value
// limited to its range.

#include "datadirectorytest.h"
#include "kinectopticalflow.h"
#include "ofApp.h"
#include "settingsfixture.h"

#include "virtualsensor/sensorconfiguration.h"

#include <cmath>
#include <filesystem>
#include <map>

namespace {

// Every number parameter of a sensor's file: its element and the text written for it.
using FileValues = std::map<std::string, std::string>;

std::string sensorFile(const FileValues& values) {
	std::string text = sensorLayout;
	for (auto& [element, value] : values) {
		std::string open = "<" + element + ">", close = "</" + element + ">";
		size_t begin = text.find(open);
		EXPECT_NE(begin, std::string::npos) << element;
		begin += open.size();
		text.replace(begin, text.find(close, begin) - begin, value);
	}
	return text;
}

struct Shown {
	float intensity, camDot, depthDiff;
	int medianSize;
	ofVec3f position, rotation, boxSize;
	int maxLevel, iterations, halfWindow;
};

struct Case {
	const char* name;
	FileValues file;
	Shown shown;
};

const Case cases[] = {
	{"below the ranges",
		{{"Intensity", "-5"}, {"Cam_Dot", "-1"}, {"Depth_Diff__Th_", "-0.2"}, {"Median_Size", "-3"},
			{"Position", "-20, -30, -40"}, {"Rotation", "-190, -250, -181"}, {"Box_Size", "-5, -2, -9"},
			{"Max_Level", "0"}, {"Iterations", "-4"}, {"Half_Window", "1"}},
		{0, 0, 0, 1, {-10, -10, -10}, {-180, -180, -180}, {-1, -1, -1}, 1, 1, 2}},
	{"not numbers",
		{{"Intensity", "bright"}, {"Cam_Dot", "x"}, {"Depth_Diff__Th_", "nan"}, {"Median_Size", "odd"},
			{"Position", "a, b, c"}, {"Rotation", "-, -, -"}, {"Box_Size", "big"}, {"Max_Level", "deep"},
			{"Iterations", "many"}, {"Half_Window", ""}},
		{0, 0, 0, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1, 1, 2}},
	{"above the ranges",
		{{"Intensity", "1000"}, {"Cam_Dot", "7"}, {"Depth_Diff__Th_", "3"}, {"Median_Size", "15"},
			{"Position", "20, 30, 40"}, {"Rotation", "190, 250, 181"}, {"Box_Size", "11, 50, 1e+06"},
			{"Max_Level", "50"}, {"Iterations", "1000"}, {"Half_Window", "1000"}},
		{256, 1, 0.5f, 9, {10, 10, 10}, {180, 180, 180}, {10, 10, 10}, 10, 20, 7}},
};

class BadSettings : public testsupport::DataDirectoryTest {
protected:
	BadSettings() : DataDirectoryTest("badsettings", expectsNoGlError) {}
	void frame(ofApp& app) { testsupport::runFrame(app); }
	template <typename T>
	static T shown(KinectOpticalFlow& pipeline, const std::string& label) {
		auto* parameter = pipeline.getPanel().getParameter().find(label);
		if (!parameter) parameter = pipeline.getOpticalFlow().parameterGroup.find(label);
		EXPECT_TRUE(parameter) << label;
		return parameter ? parameter->cast<T>().get() : T{};
	}
	static void expectShown(KinectOpticalFlow& pipeline, const Shown& expected) {
		EXPECT_EQ(shown<float>(pipeline, "Intensity"), expected.intensity);
		EXPECT_EQ(shown<float>(pipeline, "Cam Dot"), expected.camDot);
		EXPECT_EQ(shown<float>(pipeline, "Depth Diff. Th."), expected.depthDiff);
		EXPECT_EQ(shown<int>(pipeline, "Median Size"), expected.medianSize);
		EXPECT_EQ(shown<ofVec3f>(pipeline, "Position"), expected.position);
		EXPECT_EQ(shown<ofVec3f>(pipeline, "Rotation"), expected.rotation);
		EXPECT_EQ(shown<ofVec3f>(pipeline, "Box Size"), expected.boxSize);
		EXPECT_EQ(shown<int>(pipeline, "Max Level"), expected.maxLevel);
		EXPECT_EQ(shown<int>(pipeline, "Iterations"), expected.iterations);
		EXPECT_EQ(shown<int>(pipeline, "Half Window"), expected.halfWindow);
	}
	// The flow engine computed on this frame, with the limited number of levels, and every
	// displacement is a number.
	static void expectComputing(KinectOpticalFlow& pipeline, int levels) {
		ofxOpticalFlow& flow = pipeline.getOpticalFlow();
		ASSERT_TRUE(flow.getFlowTexture().isAllocated());
		EXPECT_EQ(flow.getSlices().size(), static_cast<size_t>(levels));
		ofFloatPixels pixels;
		ASSERT_TRUE(flow.getFlowTexture().readToPixels(pixels));
		size_t notFinite = 0;
		for (size_t i = 0; i < pixels.size(); ++i) notFinite += !std::isfinite(pixels[i]);
		EXPECT_EQ(notFinite, 0u);
	}
	void write(const std::string& name, const std::string& text) { ofBufferToFile(dir + name, ofBuffer(text)); }
};

} // namespace

TEST_F(BadSettings, AFileReadAtStartAndFilesLoadedWhileRunningAreLimitedToTheRanges) {
	// The first file is there at start-up (a level count of 0 once crashed the first update).
	write("VS0001-settings.xml", sensorFile(cases[0].file));
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	ofApp app;
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 1u);
	KinectOpticalFlow& pipeline = *app.getDevices()[0].pipeline;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (&c != &cases[0]) {
			write("VS0001-settings.xml", sensorFile(c.file));
			app.keyPressed('l');
		}
		frame(app);
		expectShown(pipeline, c.shown);
		expectComputing(pipeline, c.shown.maxLevel);
	}
	// Saved as held: the layout stays, with the limited values.
	app.keyPressed('s');
	std::string saved = ofBufferFromFile(dir + "VS0001-settings.xml").getText();
	EXPECT_NE(saved.find("\t\t<Half_Window>7</Half_Window>\r\n"), std::string::npos);
	EXPECT_NE(saved.find("\t<Box_Size>10, 10, 10</Box_Size>\r\n"), std::string::npos);
}
