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

// Rx(a) Ry(b) Rz(c) has sin b at (0, 2), -sin a cos b and cos a cos b below it, and
// cos b cos c, -cos b sin c to its left. With cos a >= 0 the sign of cos b is that of (2, 2).
Eigen::Vector3d rotationAngles(const Eigen::Matrix3d& r) {
	double sign = r(2, 2) >= 0 ? 1.0 : -1.0;
	double cosYaw = sign * std::hypot(r(1, 2), r(2, 2));
	double pitch, yaw = std::atan2(r(0, 2), cosYaw), roll;
	if (std::fabs(cosYaw) > 1e-9) {
		pitch = std::atan2(-sign * r(1, 2), sign * r(2, 2));
		roll = std::atan2(-sign * r(0, 1), sign * r(0, 0));
	} else {
		// Looking straight along x: only pitch + roll (or their difference) shows; roll 0.
		pitch = std::atan2(r(2, 1), r(1, 1));
		roll = 0;
	}
	return Eigen::Vector3d(pitch, yaw, roll) / radiansPerDegree;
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
	if (!(std::fabs(cosYaw) > 1e-9) || !std::isfinite(floor.offset)) return std::nullopt;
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
