#pragma once
// Rigs of synthetic sensors at known poses in one synthetic room, for registration's benchmark
// and tests: each sensor stands somewhere, looks at a point and is tilted and rolled a little;
// its depth frames come from virtualsensor::SyntheticScene, its true pose from the rig.
// Header only: the benchmark and the tests share it.

#include "depthcloud.h"
#include "floorpose.h"
#include "rigregistration.h"

#include "virtualsensor/syntheticscene.h"

#include <Eigen/Geometry>

#include <cmath>
#include <string>
#include <vector>

namespace syntheticrig {

struct Placement {
	std::string name;
	Eigen::Vector3d position;       // metres, in the scene's world
	double heading = 0;             // degrees about the world's up; 0 looks along -z
	double tilt = -15;              // degrees, negative looks down
	double roll = 0;                // degrees about the viewing axis

	// World from sensor: turn about up, then tilt, roll about the view.
	SensorPose pose() const {
		using Eigen::AngleAxisd;
		using Eigen::Vector3d;
		Eigen::Matrix3d r = (AngleAxisd(heading * M_PI / 180, Vector3d::UnitY()) *
							 AngleAxisd(tilt * M_PI / 180, Vector3d::UnitX()) *
							 AngleAxisd(roll * M_PI / 180, Vector3d::UnitZ()))
								.toRotationMatrix();
		return {r, position};
	}
	// The "Rotation" sliders (and the stand-in's rotation=) that give this pose.
	Eigen::Vector3d sliderAngles() const { return rotationAngles(pose().rotation); }
};

// A sensor at `position` looking at `target`, its view turned `aside` degrees to the left of it.
inline Placement lookingAt(const std::string& name, const Eigen::Vector3d& position, const Eigen::Vector3d& target,
						   double aside = 0, double roll = 0) {
	Eigen::Vector3d d = target - position;
	Placement p;
	p.name = name;
	p.position = position;
	p.heading = std::atan2(-d.x(), -d.z()) * 180 / M_PI + aside;
	p.tilt = std::atan2(d.y(), std::hypot(d.x(), d.z())) * 180 / M_PI;
	p.roll = roll;
	return p;
}

// On a circle of `radius` about the middle of the scene's objects, `around` degrees from its
// +z side, at `height`, looking at that middle.
inline Placement around(const std::string& name, double aroundDegrees, double radius, double height, double aside = 0,
						double roll = 0) {
	const Eigen::Vector3d middle(0.0, 0.6, -0.4);
	double a = aroundDegrees * M_PI / 180;
	Eigen::Vector3d position = middle + Eigen::Vector3d(radius * std::sin(a), 0, radius * std::cos(a));
	position.y() = height;
	return lookingAt(name, position, middle, aside, roll);
}

struct Rig {
	std::string name;
	std::string preset = "static";
	float noise = 1.0f;
	uint32_t seed = 7;
	std::vector<Placement> sensors;   // the first is the reference
};

// Frames first .. first + count - 1 of a sensor of the rig, each 512 x 424 millimetres.
inline std::vector<std::vector<float>> depthFrames(const Rig& rig, const Placement& sensor, uint64_t first, int count,
												   float noise) {
	virtualsensor::SceneConfig config;
	config.preset = rig.preset;
	config.noise = noise;
	config.seed = rig.seed + uint32_t(std::hash<std::string>{}(sensor.name) % 1000);
	config.cameraPosition = glm::vec3(float(sensor.position.x()), float(sensor.position.y()), float(sensor.position.z()));
	Eigen::Vector3d angles = sensor.sliderAngles();
	config.cameraRotationDegrees = glm::vec3(float(angles.x()), float(angles.y()), float(angles.z()));
	virtualsensor::SyntheticScene scene(config);
	std::vector<std::vector<float>> frames;
	for (int k = 0; k < count; ++k) {
		virtualsensor::SyntheticFrame frame;
		scene.renderImages(first + uint64_t(k), frame);
		frames.push_back(std::move(frame.depth));
	}
	return frames;
}

inline DepthCloud cloudOf(const std::vector<std::vector<float>>& frames) {
	std::vector<const float*> pointers;
	for (const auto& f : frames) pointers.push_back(f.data());
	return DepthCloud::fromFrames(pointers, virtualsensor::SyntheticScene::width, virtualsensor::SyntheticScene::height);
}

// The true overlap of a sensor with the reference: the smaller share of either's noise-free
// readings that lies on the other's surfaces at the true poses.
inline double trueOverlap(const Rig& rig, const Placement& reference, const Placement& sensor, uint64_t frame) {
	DepthCloud a = cloudOf(depthFrames(rig, reference, frame, 1, 0.0f));
	DepthCloud b = cloudOf(depthFrames(rig, sensor, frame, 1, 0.0f));
	return std::min(agreement(a, reference.pose(), b, sensor.pose()).overlap,
					agreement(b, sensor.pose(), a, reference.pose()).overlap);
}

// How far a found pose of `sensor` relative to the reference's found pose lies from the true
// relative pose: translation (metres) and rotation (degrees).
struct PoseError {
	double metres = 0, degrees = 0;
};
inline PoseError relativeError(const SensorPose& foundReference, const SensorPose& foundSensor,
							   const Placement& reference, const Placement& sensor) {
	SensorPose found = foundReference.inverse().after(foundSensor);
	SensorPose truth = reference.pose().inverse().after(sensor.pose());
	PoseError e;
	e.metres = (found.position - truth.position).norm();
	e.degrees = Eigen::AngleAxisd(found.rotation.transpose() * truth.rotation).angle() * 180 / M_PI;
	return e;
}

} // namespace syntheticrig
