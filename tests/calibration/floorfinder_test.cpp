// The floor finder on frames of the synthetic sensor at known poses, on a scene built here
// where a table top is the largest plane facing up, and on frames with nothing to find.

#include "floorfinder.h"

#include "virtualsensor/syntheticscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using virtualsensor::SceneConfig;
using virtualsensor::SyntheticFrame;
using virtualsensor::SyntheticScene;
using Refusal = FloorFinder::Refusal;

namespace {

constexpr int W = SyntheticScene::width, H = SyntheticScene::height;
constexpr double heightTolerance = 0.02;    // metres
constexpr double angleTolerance = 0.5;      // degrees

struct SensorPose {
	glm::vec3 position;   // "Position"
	glm::vec3 rotation;   // "Rotation", degrees
};

SceneConfig sceneAt(const SensorPose& pose, float noise) {
	SceneConfig config;
	config.cameraPosition = pose.position;
	config.cameraRotationDegrees = pose.rotation;
	config.noise = noise;
	return config;
}

// Pixels of the noise-free frame whose world point passes the test.
int countPixels(const SensorPose& pose, const std::function<bool(const Eigen::Vector3d&)>& where) {
	SyntheticFrame frame;
	SyntheticScene(sceneAt(pose, 0)).renderImages(3, frame);
	DepthProjection projection;
	Eigen::Matrix3d rotation = sensorRotation(pose.rotation.x, pose.rotation.y, pose.rotation.z);
	Eigen::Vector3d position(pose.position.x, pose.position.y, pose.position.z);
	int count = 0;
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x) {
			float depth = frame.depth[size_t(y * W + x)];
			if (depth > 0 && where(rotation * projection.point(x, y, depth / 1000.0) + position)) ++count;
		}
	return count;
}

bool onFloor(const Eigen::Vector3d& world) {
	return std::fabs(world.y()) < 0.01;
}

// Removes a share of the readings and replaces another with depths anywhere in the sensor's
// reach, as dust, sunlight and multipath do.
void spoil(std::vector<float>& depth, double dropouts, double wild, uint32_t seed) {
	std::mt19937 random(seed);
	std::uniform_real_distribution<double> unit(0, 1);
	std::uniform_real_distribution<float> anywhere(500, 8000);
	for (float& d : depth) {
		double u = unit(random);
		if (u < dropouts) d = 0;
		else if (u < dropouts + wild) d = anywhere(random);
	}
}

void expectPose(const FloorFinder::Result& result, const SensorPose& truth, const std::string& name) {
	ASSERT_TRUE(result.found()) << name << ": " << result.reason;
	EXPECT_NEAR(result.pose.height, truth.position.y, heightTolerance) << name;
	EXPECT_NEAR(result.pose.pitchDegrees, truth.rotation.x, angleTolerance) << name;
	EXPECT_NEAR(result.pose.rollDegrees, truth.rotation.z, angleTolerance) << name;
	EXPECT_GT(result.confidence, 0.0) << name;
	EXPECT_LE(result.confidence, 1.0) << name;
	EXPECT_GT(result.inlierShare, 0.0) << name;
	EXPECT_LT(result.rms, 0.03) << name;
}

} // namespace

TEST(FloorFinder, RecoversKnownPosesOrRefusesWithTheReason) {
	struct Case {
		const char* name;
		SensorPose pose;
		float noise = 1;            // the synthetic sensor's noise scale
		double dropouts = 0;        // share of readings removed
		double wild = 0;            // share of readings replaced by random depths
		Refusal expected = Refusal::None;
		const char* reason = "";    // a fragment of the refusal's reason
	};
	const Case cases[] = {
		{"level at 1.0 m", {{0, 1.0f, 4.0f}, {0, 0, 0}}},
		{"pitched down 20 degrees", {{0, 1.5f, 3.5f}, {-20, 0, 0}}},
		{"rolled 5 degrees", {{0, 1.2f, 3.5f}, {0, 0, 5}}},
		{"pitched and rolled", {{0.5f, 2.0f, 4.0f}, {-30, 0, -8}}},
		{"pitched, rolled and turned", {{-1, 1.6f, 4.5f}, {-25, 35, 12}}},
		{"at the limits of the sliders", {{0, 2.5f, 5.0f}, {-44.5f, -44.5f, 44.5f}}},
		{"facing a wall", {{0, 1.0f, -0.5f}, {0, 0, 0}}},
		{"a strip of floor at the bottom", {{0, 1.0f, 5.5f}, {20, 0, 0}}, 1, 0, 0, Refusal::NoFloorPlane, "faces up"},
		{"heavy noise and dropouts", {{0.5f, 2.0f, 4.0f}, {-30, 0, -8}}, 4, 0.5, 0.05},
		{"looking up, no floor", {{0, 1.0f, 4.0f}, {25, 0, 0}}, 1, 0, 0, Refusal::NoFloorPlane, "faces up"},
		{"pitched past the slider", {{0, 2.0f, 3.5f}, {-52, 0, 0}}, 1, 0, 0, Refusal::PoseOutOfRange,
		 "would need Rotation x -52.0 (allowed -45.0 to 45.0)"},
	};
	FloorFinder finder;
	for (const Case& c : cases) {
		SyntheticFrame frame;
		SyntheticScene(sceneAt(c.pose, c.noise)).renderImages(5, frame);
		spoil(frame.depth, c.dropouts, c.wild, 11);
		auto result = finder.find(frame.depth.data(), W, H, c.pose.rotation.y);
		EXPECT_EQ(result.refusal, c.expected) << c.name << ": " << result.reason;
		if (c.expected == Refusal::None) {
			expectPose(result, c.pose, c.name);
		} else {
			EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
		}
	}
}

// The scenes above whose point is what else they show.
TEST(FloorFinder, SceneFacts) {
	// Facing a wall 2.5 m away, the wall holds far more readings than the floor.
	SensorPose wall{{0, 1.0f, -0.5f}, {0, 0, 0}};
	int wallPixels = countPixels(wall, [](const Eigen::Vector3d& p) { return std::fabs(p.z() + 3.0) < 0.01; });
	int floorPixels = countPixels(wall, onFloor);
	EXPECT_GT(wallPixels, 4 * floorPixels);
	EXPECT_GT(floorPixels, 0);
	// A strip: under a twentieth of the image.
	int strip = countPixels({{0, 1.0f, 5.5f}, {20, 0, 0}}, onFloor);
	EXPECT_GT(strip, 0);
	EXPECT_LT(strip, W * H / 20);
	// Looking up, nothing of the floor.
	EXPECT_EQ(countPixels({{0, 1.0f, 4.0f}, {32, 0, 0}}, onFloor), 0);
}
