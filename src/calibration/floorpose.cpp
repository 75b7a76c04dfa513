#include "floorpose.h"

#include <Eigen/Geometry>

#include <cmath>

namespace {
constexpr double radiansPerDegree = M_PI / 180.0;
}

Eigen::Matrix3d sensorRotation(double pitchDegrees, double yawDegrees, double rollDegrees) {
	using Eigen::AngleAxisd;
	using Eigen::Vector3d;
	return (AngleAxisd(pitchDegrees * radiansPerDegree, Vector3d::UnitX()) *
			AngleAxisd(yawDegrees * radiansPerDegree, Vector3d::UnitY()) *
			AngleAxisd(rollDegrees * radiansPerDegree, Vector3d::UnitZ()))
		.toRotationMatrix();
}

SensorPlane floorPlane(const FloorPose& pose, double yawDegrees) {
	// The world's up in the sensor frame; the floor lies height below the sensor along it.
	SensorPlane plane;
	plane.normal = sensorRotation(pose.pitchDegrees, yawDegrees, pose.rollDegrees).transpose() * Eigen::Vector3d::UnitY();
	plane.offset = pose.height;
	return plane;
}

// The floor's normal n in the sensor frame is the world's up carried back:
//   n = Rz(-roll) * Ry(-yaw) * Rx(-pitch) * (0, 1, 0)
//     = Rz(-roll) * (sin(yaw) sin(pitch), cos(pitch), -cos(yaw) sin(pitch)).
// The z component gives the pitch; the roll turns (sin(yaw) sin(pitch), cos(pitch)) onto
// (n.x, n.y) in the image plane.
std::optional<FloorPose> floorPose(const SensorPlane& floor, double yawDegrees) {
	Eigen::Vector3d n = floor.normal.normalized();
	double yaw = yawDegrees * radiansPerDegree;
	double cosYaw = std::cos(yaw);
	if (!(cosYaw > 1e-9) || !std::isfinite(floor.offset)) return std::nullopt;
	double sinPitch = -n.z() / cosYaw;
	if (!(std::fabs(sinPitch) <= 1.0)) return std::nullopt;
	double pitch = std::asin(sinPitch);
	double a = std::sin(yaw) * sinPitch, b = std::cos(pitch);
	double roll = std::atan2(b, a) - std::atan2(n.y(), n.x());
	roll = std::remainder(roll, 2.0 * M_PI);

	FloorPose pose;
	pose.height = floor.offset;
	pose.pitchDegrees = pitch / radiansPerDegree;
	pose.rollDegrees = roll / radiansPerDegree;
	return pose;
}
