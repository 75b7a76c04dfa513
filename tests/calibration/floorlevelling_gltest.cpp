// Levelling sensors on the floor: the parameters it sets and leaves, and the 'f' key in the
// running application on virtual sensors, down to the settings file and the world the station
// puts the floor's readings in.

#include "datadirectorytest.h"
#include "floorlevelling.h"
#include "kinectopticalflow.h"
#include "ofApp.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

using virtualsensor::SceneConfig;
using virtualsensor::SyntheticFrame;
using virtualsensor::SyntheticScene;

namespace {

constexpr int W = SyntheticScene::width, H = SyntheticScene::height;

ofFloatPixels depthFrame(const glm::vec3& position, const glm::vec3& rotation) {
	SceneConfig config;
	config.cameraPosition = position;
	config.cameraRotationDegrees = rotation;
	SyntheticFrame frame;
	SyntheticScene(config).renderImages(4, frame);
	ofFloatPixels pixels;
	pixels.allocate(W, H, 1);
	std::copy(frame.depth.begin(), frame.depth.end(), pixels.getData());
	return pixels;
}

// The three numbers of a vector element of a settings file.
ofVec3f savedVector(const std::string& text, const std::string& element) {
	ofVec3f v(NAN, NAN, NAN);
	size_t at = text.find("<" + element + ">");
	if (at != std::string::npos)
		std::sscanf(text.c_str() + at + element.size() + 2, "%f, %f, %f", &v.x, &v.y, &v.z);
	return v;
}

} // namespace

TEST(FloorLevelling, SetsHeightPitchAndRollThroughTheSettersAndKeepsTheRest) {
	ofParameter<ofVec3f> position{"Position", {0.4f, 0, -0.7f}, {-10, -10, -10}, {10, 10, 10}};
	ofParameter<ofVec3f> rotation{"Rotation", {0, 20, 0}, {-45, -45, -45}, {45, 45, 45}};
	int notified = 0;
	ofEventListener onPosition = position.newListener([&](ofVec3f&) { ++notified; });
	ofEventListener onRotation = rotation.newListener([&](ofVec3f&) { ++notified; });

	auto levelled = levelOnFloor(depthFrame({0.4f, 1.3f, -0.7f}, {-18, 20, 4}), position, rotation);
	ASSERT_TRUE(levelled.result.found()) << levelled.summary;
	EXPECT_EQ(notified, 2);
	EXPECT_EQ(position->x, 0.4f);
	EXPECT_EQ(position->z, -0.7f);
	EXPECT_EQ(rotation->y, 20.0f);
	EXPECT_NEAR(position->y, 1.3, 0.02);
	EXPECT_NEAR(rotation->x, -18, 0.5);
	EXPECT_NEAR(rotation->z, 4, 0.5);
	EXPECT_EQ(levelled.summary.rfind("Position y 1.30", 0), 0u) << levelled.summary;
	EXPECT_NE(levelled.summary.find("Rotation x -18."), std::string::npos) << levelled.summary;
	EXPECT_NE(levelled.summary.find("% of "), std::string::npos) << levelled.summary;
	EXPECT_NE(levelled.summary.find("confidence"), std::string::npos) << levelled.summary;
}

TEST(FloorLevelling, ChangesNothingWithoutAFloorOrBeyondTheSliders) {
	struct Case {
		const char* name;
		ofFloatPixels depth;
		ofVec3f rotationMin, rotationMax;
		const char* reason;
	};
	ofFloatPixels blank;
	blank.allocate(W, H, 1);
	std::fill(blank.getData(), blank.getData() + W * H, 0.0f);
	Case cases[] = {
		{"no readings", blank, {-45, -45, -45}, {45, 45, 45}, "nothing set: too few depth readings"},
		{"looking up", depthFrame({0, 1.0f, 4.0f}, {25, 0, 0}), {-45, -45, -45}, {45, 45, 45},
		 "nothing set: no plane below the sensor faces up"},
		// The sliders' own range decides.
		{"steeper than a narrow slider", depthFrame({0, 1.3f, 0}, {-18, 0, 4}), {-10, -45, -10}, {10, 45, 10},
		 "would need Rotation x -18."},
	};
	for (Case& c : cases) {
		ofParameter<ofVec3f> position{"Position", {1, 2, 3}, {-10, -10, -10}, {10, 10, 10}};
		ofParameter<ofVec3f> rotation{"Rotation", {4, 5, 6}, c.rotationMin, c.rotationMax};
		int notified = 0;
		ofEventListener onPosition = position.newListener([&](ofVec3f&) { ++notified; });
		ofEventListener onRotation = rotation.newListener([&](ofVec3f&) { ++notified; });
		auto levelled = levelOnFloor(c.depth, position, rotation);
		EXPECT_FALSE(levelled.result.found()) << c.name;
		EXPECT_NE(levelled.summary.find(c.reason), std::string::npos) << c.name << ": " << levelled.summary;
		EXPECT_EQ(notified, 0) << c.name;
		EXPECT_EQ(position.get(), ofVec3f(1, 2, 3)) << c.name;
		EXPECT_EQ(rotation.get(), ofVec3f(4, 5, 6)) << c.name;
	}
}

class FloorKey : public testsupport::DataDirectoryTest {
protected:
	FloorKey() : DataDirectoryTest("floor") {}
};

// The station with a sensor at Position (0, 1.3, 0), Rotation (-18, 0, 4) and a second one,
// switched off: 'f' then 's' saves the first one's pose, and the station's model matrix then
// puts the floor's readings at y = 0 as closely as the true pose does.
TEST_F(FloorKey, LevelsEveryEnabledSensorAndSSavesIt) {
	virtualsensor::ScopedSensorConfiguration sensors(
		"synthetic:FLOORA,preset=static,position=0:1.3:0,rotation=-18:0:4;"
		"synthetic:FLOORB,preset=static,position=0:1.5:3.5,rotation=-25:0:0");
	testsupport::LogCapture log;
	// The floor's log lines about a sensor.
	auto floorLines = [&log](const std::string& serial) {
		int n = 0;
		for (const auto& line : log.lines()) n += line.module == "Floor" && line.message.rfind(serial + ": ", 0) == 0;
		return n;
	};
	ofApp app;
	testsupport::beginFrame();
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 2u);
	KinectOpticalFlow& first = *app.getDevices()[0].pipeline;
	KinectOpticalFlow& second = *app.getDevices()[1].pipeline;
	ofParameter<bool> secondEnabled = app.getDevices()[1].enabled;
	secondEnabled.set(false);
	// Every update computes both sensors' flow, which is not what this test is about: the
	// cheapest flow keeps it short on a software renderer.
	for (KinectOpticalFlow* pipeline : {&first, &second}) {
		pipeline->getOpticalFlow().maxLevel.set(1);
		pipeline->getOpticalFlow().iterations.set(1);
		pipeline->getOpticalFlow().halfWindow.set(2);
	}

	// Before any frame set arrives there is nothing to go by.
	app.keyPressed('f');
	EXPECT_TRUE(log.contains("FLOORA: nothing set: too few depth readings")) << "before any frame";
	EXPECT_EQ(floorLines("FLOORB"), 0);
	EXPECT_EQ(first.getPositionParameter().get(), ofVec3f(0, 0, 0));

	for (int frame = 0; frame < 200 && !first.getKinect()->isFrameNew(); ++frame) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		testsupport::beginFrame();
		app.update();
	}
	ASSERT_TRUE(first.getKinect()->isFrameNew());

	app.keyPressed('F');
	EXPECT_TRUE(log.contains("FLOORA: Position y 1.30")) << "after a frame";
	EXPECT_EQ(floorLines("FLOORA"), 2);
	EXPECT_EQ(floorLines("FLOORB"), 0);
	EXPECT_EQ(second.getPositionParameter().get(), ofVec3f(0, 0, 0));
	EXPECT_EQ(second.getRotationParameter().get(), ofVec3f(0, 0, 0));

	app.keyPressed('s');
	std::string saved = ofBufferFromFile(dir + "FLOORA-settings.xml").getText();
	ofVec3f position = savedVector(saved, "Position"), rotation = savedVector(saved, "Rotation");
	EXPECT_EQ(position.x, 0.0f);
	EXPECT_NEAR(position.y, 1.3, 0.02) << saved;
	EXPECT_EQ(position.z, 0.0f);
	EXPECT_NEAR(rotation.x, -18, 0.5) << saved;
	EXPECT_EQ(rotation.y, 0.0f);
	EXPECT_NEAR(rotation.z, 4, 0.5) << saved;

	// The next frame's model matrix puts the floor at y = 0: the floor's readings (found
	// through the true pose) end up as near to it as the sensor's noise lets the true pose put
	// them.
	testsupport::beginFrame();
	app.update();
	const ofMatrix4x4& model = first.getModelMatrix();
	const ofFloatPixels& depth = first.getKinect()->getDepthPixels();
	Eigen::Matrix3d trueRotation = sensorRotation(-18, 0, 4);
	DepthProjection projection;
	double stationSum = 0, stationSquares = 0, trueSquares = 0;
	int floorReadings = 0;
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			float d = depth.getData()[y * W + x];
			if (d <= 0) continue;
			Eigen::Vector3d p = projection.point(x, y, d / 1000.0);
			double trueY = (trueRotation * p).y() + 1.3;
			if (std::fabs(trueY) > 0.05) continue;
			double stationY = (ofVec3f(float(p.x()), float(p.y()), float(p.z())) * model).y;
			stationSum += stationY;
			stationSquares += stationY * stationY;
			trueSquares += trueY * trueY;
			++floorReadings;
		}
	}
	ASSERT_GT(floorReadings, W * H / 10);
	double stationMean = stationSum / floorReadings;
	double stationRms = std::sqrt(stationSquares / floorReadings), trueRms = std::sqrt(trueSquares / floorReadings);
	EXPECT_LT(std::fabs(stationMean), 0.003);
	EXPECT_LT(stationRms, trueRms * 1.1 + 0.001) << "true pose " << trueRms;
	EXPECT_NO_GL_ERROR();
}
