// The floor finder on frames of the synthetic sensor at known poses, on a scene built here
// where a table top is the largest plane facing up, and on frames with nothing to find.

#include "floorfinder.h"
#include "scenepose.h"

#include "virtualsensor/syntheticscene.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using SensorPose = scenepose::ScenePose;
using scenepose::sceneAt;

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

// What the scenes of the table above show besides the floor, which is why they are there.
TEST(FloorFinder, SceneFactsBehindTheCases) {
	// Facing a wall 2.5 m away, the wall holds far more readings than the floor.
	SensorPose wall{{0, 1.0f, -0.5f}, {0, 0, 0}};
	int wallPixels = countPixels(wall, [](const Eigen::Vector3d& p) { return std::fabs(p.z() + 3.0) < 0.01; });
	int floorPixels = countPixels(wall, onFloor);
	EXPECT_GT(wallPixels, 4 * floorPixels);
	EXPECT_GT(floorPixels, FloorFinder::Settings().minFloorShare * W * H);
	// The strip holds less floor than the finder takes for one.
	int strip = countPixels({{0, 1.0f, 5.5f}, {20, 0, 0}}, onFloor);
	EXPECT_GT(strip, 0);
	EXPECT_LT(strip, FloorFinder::Settings().minFloorShare * W * H);
	// Looking up, nothing of the floor.
	EXPECT_EQ(countPixels({{0, 1.0f, 4.0f}, {25, 0, 0}}, onFloor), 0);
}

namespace {

struct Box {
	Eigen::Vector3d low, high;   // world corners
};

// A scene of its own: the floor y = 0 and solid boxes, seen from the pose; depth in
// millimetres with Gaussian noise (metres), nothing beyond 8 m. surfaceOf gives what each
// pixel sees: -1 nothing, 0 the floor, 1 + k the top of box k, 100 any other face.
std::vector<float> castBoxes(const SensorPose& pose, const std::vector<Box>& boxes, double noise,
							 std::vector<int>* surfaceOf = nullptr) {
	DepthProjection projection;
	Eigen::Matrix3d rotation = sensorRotation(pose.rotation.x, pose.rotation.y, pose.rotation.z);
	Eigen::Vector3d origin(pose.position.x, pose.position.y, pose.position.z);
	std::mt19937 random(3);
	std::normal_distribution<double> gaussian(0, noise);
	std::vector<float> depth(size_t(W) * H, 0);
	if (surfaceOf) surfaceOf->assign(depth.size(), -1);
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			// Along this direction the parameter of a hit is its depth.
			Eigen::Vector3d direction = rotation * projection.point(x, y, 1.0);
			double nearest = INFINITY;
			int surface = -1;
			if (direction.y() < 0) {
				nearest = -origin.y() / direction.y();
				surface = 0;
			}
			for (size_t k = 0; k < boxes.size(); ++k) {
				double enter = -INFINITY, leave = INFINITY;
				int axis = -1;
				for (int i = 0; i < 3; ++i) {
					double t1 = (boxes[k].low[i] - origin[i]) / direction[i];
					double t2 = (boxes[k].high[i] - origin[i]) / direction[i];
					if (t1 > t2) std::swap(t1, t2);
					if (t1 > enter) {
						enter = t1;
						axis = i;
					}
					leave = std::min(leave, t2);
				}
				if (enter <= leave && enter > 0 && enter < nearest) {
					nearest = enter;
					surface = axis == 1 && direction.y() < 0 ? 1 + int(k) : 100;
				}
			}
			if (!(nearest < 8.0)) continue;
			depth[size_t(y * W + x)] = float((nearest + gaussian(random)) * 1000.0);
			if (surfaceOf) (*surfaceOf)[size_t(y * W + x)] = surface;
		}
	}
	return depth;
}

} // namespace

// A sensor above a large table: the table top holds more readings than the floor around it,
// which is still the floor.
TEST(FloorFinder, TakesTheFloorUnderALargerTableTop) {
	SensorPose pose{{0, 1.9f, 1.0f}, {-40, 10, 3}};
	std::vector<Box> boxes = {{{-1.5, 0, -2.2}, {1.5, 0.75, 0.2}}};
	std::vector<int> surfaces;
	std::vector<float> depth = castBoxes(pose, boxes, 0.002, &surfaces);
	long tableTop = std::count(surfaces.begin(), surfaces.end(), 1);
	long floor = std::count(surfaces.begin(), surfaces.end(), 0);
	ASSERT_GT(tableTop, floor);
	ASSERT_GT(floor, FloorFinder::Settings().minFloorShare * W * H);

	auto result = FloorFinder().find(depth.data(), W, H, pose.rotation.y);
	expectPose(result, pose, "over a table");
	EXPECT_NEAR(result.inliers, floor, 0.05 * floor);
}

// Heights beyond the slider, and frames with nothing to go by.
TEST(FloorFinder, RefusesFramesWithoutEnoughToGoBy) {
	SensorPose pose{{0, 1.3f, 0}, {-18, 0, 4}};
	SyntheticFrame frame;
	SyntheticScene(sceneAt(pose, 1)).renderImages(5, frame);
	FloorFinder finder;

	PoseRange low;
	low.maxHeight = 1.0;
	auto tooHigh = finder.find(frame.depth.data(), W, H, 0, low);
	EXPECT_EQ(tooHigh.refusal, Refusal::PoseOutOfRange);
	EXPECT_NE(tooHigh.reason.find("Position y 1.3 m (allowed -10.0 to 1.0)"), std::string::npos) << tooHigh.reason;
	// The plane and the pose it would need are there to be seen.
	EXPECT_NEAR(tooHigh.pose.height, 1.3, heightTolerance);

	auto none = finder.find(nullptr, W, H, 0);
	EXPECT_EQ(none.refusal, Refusal::NoDepthFrame);
	EXPECT_EQ(finder.find(frame.depth.data(), 0, H, 0).refusal, Refusal::NoDepthFrame);

	std::vector<float> blank(size_t(W) * H, 0.0f);
	auto empty = finder.find(blank.data(), W, H, 0);
	EXPECT_EQ(empty.refusal, Refusal::TooFewReadings);
	EXPECT_EQ(empty.readings, 0);
	EXPECT_NE(empty.reason.find("0 of 217088 pixels"), std::string::npos) << empty.reason;
}

// Values no sensor gives (NaN, infinities, negative or absurd depths) are no reading; the
// rest still gives the pose, the same on every call.
TEST(FloorFinder, IgnoresImpossibleDepthsAndRepeatsItself) {
	SensorPose pose{{0, 1.3f, 0}, {-18, 0, 4}};
	SyntheticFrame frame;
	SyntheticScene(sceneAt(pose, 1)).renderImages(5, frame);
	const float impossible[] = {NAN, INFINITY, -INFINITY, -1500.0f, 1e30f};
	int spoiled = 0;
	for (size_t i = 0; i < frame.depth.size(); i += 3) {
		if (frame.depth[i] > 0) ++spoiled;
		frame.depth[i] = impossible[(i / 3) % 5];
	}
	FloorFinder finder;
	auto first = finder.find(frame.depth.data(), W, H, 0);
	expectPose(first, pose, "with impossible depths");
	long readings = std::count_if(frame.depth.begin(), frame.depth.end(), [](float d) { return d > 0 && d < 20000; });
	EXPECT_EQ(first.readings, readings);

	auto again = finder.find(frame.depth.data(), W, H, 0);
	EXPECT_EQ(again.pose.height, first.pose.height);
	EXPECT_EQ(again.pose.pitchDegrees, first.pose.pitchDegrees);
	EXPECT_EQ(again.pose.rollDegrees, first.pose.rollDegrees);
	EXPECT_EQ(again.inliers, first.inliers);
}
