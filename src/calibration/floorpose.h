#pragma once
// The sensor pose that lays a floor plane at y = 0.
//
// A sensor is placed in the world by its "Position" (metres) and "Rotation" (degrees) as
// world = T(position) * Rx * Ry * Rz * sensor (column vectors, right-handed angles): first
// about z, then y, then x, then translated. The floor fixes three of the six numbers: the
// height ("Position".y) and, for a given yaw ("Rotation".y), the pitch ("Rotation".x) and the
// roll ("Rotation".z). The other three ("Position".x, .z and the yaw) move the sensor along
// the floor or turn it about the world's up axis, which no floor can tell.
//
// Pure functions: any thread. Only floorPose can fail, by returning nothing; nothing logs.

#include <Eigen/Core>

#include <optional>

// A plane in the sensor frame: the points p with normal . p + offset = 0. The normal has unit
// length and points to the side of the sensor, so offset is the sensor's distance to it.
struct SensorPlane {
	Eigen::Vector3d normal{0, 1, 0};
	double offset = 0;

	// Signed distance of p: positive on the sensor's side.
	double distance(const Eigen::Vector3d& p) const { return normal.dot(p) + offset; }
};

struct FloorPose {
	double height = 0;          // "Position".y, metres above the floor
	double pitchDegrees = 0;    // "Rotation".x
	double rollDegrees = 0;     // "Rotation".z
};

// The pose that maps the plane to y = 0 with the sensor above it, for the sensor's yaw in
// degrees; nothing when no pitch between -90 and 90 degrees can do it (the plane leans too far
// from the sensor's up for this yaw, or the yaw is a right angle). A yaw beyond a right angle
// (a sensor turned to look back along +z) is levelled as well.
std::optional<FloorPose> floorPose(const SensorPlane& floor, double yawDegrees);

// World from sensor rotation in the station's order: Rx(pitch) * Ry(yaw) * Rz(roll).
Eigen::Matrix3d sensorRotation(double pitchDegrees, double yawDegrees, double rollDegrees);

// The angles (x: pitch, y: yaw, z: roll, degrees) that give a world from sensor rotation in the
// station's order, the inverse of sensorRotation. Of the two sets every rotation has, the one
// with the pitch between -90 and 90 degrees: the one floorPose keeps for that yaw, so that 'f'
// leaves such a pose as it is. The yaw then lies within 180 degrees either way.
Eigen::Vector3d rotationAngles(const Eigen::Matrix3d& worldFromSensor);

// The floor y = 0 as the sensor at that pose sees it (the inverse of floorPose).
SensorPlane floorPlane(const FloorPose& pose, double yawDegrees);
