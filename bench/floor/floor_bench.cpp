// quenloft-bench-floor: the floor finder's cost and accuracy on the synthetic sensor.
//   1. the time of one calibration on a 512 x 424 depth frame, for a few scenes
//   2. the pose error over 20 random poses within the sliders' ranges (each seeing at least a
//      twentieth of its image as floor), at the sensor's usual noise and with heavy noise and
//      dropouts: median and worst of the height, pitch and roll errors
// Figures only: no pass or fail. Run on an otherwise idle machine for stable times.

#include "floorfinder.h"
#include "scenepose.h"
#include "statistics.h"

#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using virtualsensor::SyntheticFrame;
using virtualsensor::SyntheticScene;

constexpr int W = SyntheticScene::width, H = SyntheticScene::height;

using Pose = scenepose::ScenePose;
using scenepose::sceneAt;

std::vector<float> depthAt(const Pose& pose, float noise, double dropouts, uint32_t seed) {
	SyntheticFrame frame;
	SyntheticScene(sceneAt(pose, noise)).renderImages(seed, frame);
	std::mt19937 random(seed);
	std::uniform_real_distribution<double> unit(0, 1);
	for (float& d : frame.depth)
		if (unit(random) < dropouts) d = 0;
	return frame.depth;
}

// Share of the noise-free image whose world point lies on the floor.
double floorShare(const Pose& pose) {
	std::vector<float> depth = depthAt(pose, 0, 0, 1);
	DepthProjection projection;
	Eigen::Matrix3d rotation = sensorRotation(pose.rotation.x, pose.rotation.y, pose.rotation.z);
	int count = 0;
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x) {
			float d = depth[size_t(y * W + x)];
			if (d > 0 && std::fabs((rotation * projection.point(x, y, d / 1000.0)).y() + pose.position.y) < 0.01) ++count;
		}
	return double(count) / (W * H);
}

double median(const std::vector<double>& v) {
	return statistics::median(v, double(NAN));
}

double worst(const std::vector<double>& v) {
	return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

void timing() {
	struct Scene {
		const char* name;
		Pose pose;
		float noise;
		double dropouts;
	};
	const Scene scenes[] = {
		{"level at 1.0 m", {{0, 1.0f, 4.0f}, {0, 0, 0}}, 1, 0},
		{"pitched -18, rolled 4, facing a wall", {{0, 1.3f, 0}, {-18, 0, 4}}, 1, 0},
		{"pitched -30, heavy noise, half dropped", {{0.5f, 2.0f, 4.0f}, {-30, 0, -8}}, 4, 0.5},
	};
	FloorFinder finder;
	std::printf("one calibration on a %d x %d depth frame (median of 21 runs, one thread)\n", W, H);
	for (const Scene& s : scenes) {
		std::vector<float> depth = depthAt(s.pose, s.noise, s.dropouts, 5);
		std::vector<double> times;
		FloorFinder::Result result;
		for (int run = 0; run < 21; ++run) {
			auto start = Clock::now();
			result = finder.find(depth.data(), W, H, s.pose.rotation.y);
			times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
		}
		std::printf("  %-40s %7.2f ms  (fastest %.2f ms; floor %.0f%% of %d readings)\n", s.name, median(times),
					*std::min_element(times.begin(), times.end()), result.inlierShare * 100, result.readings);
	}
}

void accuracy(const char* title, float noise, double dropouts) {
	std::mt19937 random(2024);
	std::uniform_real_distribution<float> angle(-45, 45), height(0.4f, 2.8f), x(-3, 3), z(-1, 5);
	FloorFinder finder;
	std::vector<double> heightErrors, pitchErrors, rollErrors;
	int poses = 0, refused = 0;
	std::printf("%s\n", title);
	while (poses < 20) {
		Pose pose{{x(random), height(random), z(random)}, {angle(random), angle(random), angle(random)}};
		if (floorShare(pose) < 0.05) continue;
		++poses;
		std::vector<float> depth = depthAt(pose, noise, dropouts, uint32_t(poses));
		auto result = finder.find(depth.data(), W, H, pose.rotation.y);
		if (!result.found()) {
			++refused;
			std::printf("  refused at Position y %.2f, Rotation %.1f %.1f %.1f: %s\n", pose.position.y, pose.rotation.x,
						pose.rotation.y, pose.rotation.z, result.reason.c_str());
			continue;
		}
		heightErrors.push_back(std::fabs(result.pose.height - pose.position.y) * 1000.0);
		pitchErrors.push_back(std::fabs(result.pose.pitchDegrees - pose.rotation.x));
		rollErrors.push_back(std::fabs(result.pose.rollDegrees - pose.rotation.z));
	}
	std::printf("  %d poses, %d found, %d refused\n", poses, int(heightErrors.size()), refused);
	std::printf("  height error  median %6.2f mm   worst %6.2f mm\n", median(heightErrors), worst(heightErrors));
	std::printf("  pitch error   median %6.3f deg  worst %6.3f deg\n", median(pitchErrors), worst(pitchErrors));
	std::printf("  roll error    median %6.3f deg  worst %6.3f deg\n", median(rollErrors), worst(rollErrors));
}

} // namespace

int main() {
	timing();
	accuracy("pose error over 20 random poses within the sliders' ranges, the sensor's usual noise", 1, 0);
	accuracy("the same with four times the noise and half the readings dropped", 4, 0.5);
	return 0;
}
