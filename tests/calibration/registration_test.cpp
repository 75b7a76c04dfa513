// Registration of synthetic sensors from their depth alone: the angles written for a pose, the
// poses found on rigs of two and three sensors against the rigs' true poses, the refusals, and
// moving things seen at different moments.

#include "floorpose.h"
#include "rigregistration.h"
#include "syntheticrig.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

using namespace syntheticrig;

namespace {

constexpr uint64_t firstFrame = 20;
constexpr int framesAveraged = 3;

// The bounds of the relative pose, from the benchmark's figures: on these rigs the worst error
// measured is 3.5 mm and 0.08 degrees; the bounds leave room for noise of other seeds.
constexpr double boundMetres = 0.006, boundDegrees = 0.15;

SensorPose levelledReference(const DepthCloud& cloud) {
	FloorFinder::Result floor = FloorFinder().find(cloud.depthMillimetres().data(), cloud.width(), cloud.height(), 0.0);
	EXPECT_TRUE(floor.found()) << floor.reason;
	return SensorPose::fromSliders({0, floor.pose.height, 0}, {floor.pose.pitchDegrees, 0, floor.pose.rollDegrees});
}

struct Registered {
	RigRegistration::Result result;
	PoseError error;
};

Registered registerSensor(const Rig& rig, const Placement& sensor, uint64_t referenceFrame, uint64_t sensorFrame) {
	const Placement& reference = rig.sensors.front();
	DepthCloud referenceCloud = cloudOf(depthFrames(rig, reference, referenceFrame, framesAveraged, rig.noise));
	SensorPose referencePose = levelledReference(referenceCloud);
	DepthCloud cloud = cloudOf(depthFrames(rig, sensor, sensorFrame, framesAveraged, rig.noise));
	Registered r;
	r.result = RigRegistration().solve(referenceCloud, referencePose, cloud);
	r.error = relativeError(referencePose, r.result.pose, reference, sensor);
	return r;
}

Rig pair(const std::string& preset, double apart, double heightA, double heightB, double aside = 0) {
	Rig rig;
	rig.name = preset + " " + std::to_string(int(apart)) + " apart, " + std::to_string(int(aside)) + " aside";
	rig.preset = preset;
	rig.sensors = {around("A", 0, 2.2, heightA), around("B", apart, 2.1, heightB, aside, 3)};
	return rig;
}

} // namespace

TEST(RotationAngles, GiveBackTheTurnWithThePitchThatLevellingKeeps) {
	// Sensors turned every way about the world's up, tilted and rolled as on a tripod.
	for (double heading : {0.0, 30.0, 89.0, 91.0, 120.0, 180.0, -150.0, -60.0}) {
		for (double tilt : {-35.0, -10.0, 0.0, 12.0}) {
			Placement p;
			p.heading = heading;
			p.tilt = tilt;
			p.roll = 4;
			Eigen::Matrix3d r = p.pose().rotation;
			Eigen::Vector3d angles = rotationAngles(r);
			SCOPED_TRACE(testing::Message() << "heading " << heading << " tilt " << tilt);
			EXPECT_LT((sensorRotation(angles.x(), angles.y(), angles.z()) - r).norm(), 1e-9);
			EXPECT_LE(std::fabs(angles.x()), 90.0);
			EXPECT_LE(std::fabs(angles.y()), 180.0);
			// 'f' keeps the yaw and finds pitch and roll from the floor: the same ones.
			std::optional<FloorPose> floor = floorPose(floorPlane({1.5, angles.x(), angles.z()}, angles.y()), angles.y());
			ASSERT_TRUE(floor.has_value());
			EXPECT_NEAR(floor->pitchDegrees, angles.x(), 1e-6);
			EXPECT_NEAR(floor->rollDegrees, angles.z(), 1e-6);
		}
	}
}

TEST(RigRegistration, FindsTheRelativePoseOfSensorsThatShareEnough) {
	// Heights 1 to 2.5 m, yaws 30 to 180 degrees apart, overlaps from about 20 % to 75 %; the
	// scene still or moving, with the sensor's noise; frames averaged three at a time.
	const Rig rigs[] = {
		pair("static", 30, 1.5, 2.0),  pair("static", 90, 2.5, 1.4),   pair("static", 180, 1.6, 2.4),
		pair("static", 45, 1.5, 1.8, 30), pair("default", 60, 1.2, 2.3), pair("default", 90, 2.5, 1.4),
	};
	for (const Rig& rig : rigs) {
		SCOPED_TRACE(rig.name);
		const Placement& sensor = rig.sensors[1];
		Registered r = registerSensor(rig, sensor, firstFrame, firstFrame);
		ASSERT_TRUE(r.result.accepted()) << r.result.reason("A");
		EXPECT_LT(r.error.metres, boundMetres);
		EXPECT_LT(r.error.degrees, boundDegrees);
		EXPECT_GT(r.result.overlap, 0.15);
		EXPECT_LT(r.result.residual, 0.01);
	}
}

TEST(RigRegistration, RegistersThreeSensorsToTheFirst) {
	Rig rig;
	rig.preset = "default";
	rig.sensors = {around("A", 0, 2.2, 1.5), around("B", 120, 2.1, 2.2, 0, -2), around("C", 60, 2.0, 1.1, 0, 2)};
	for (size_t k = 1; k < rig.sensors.size(); ++k) {
		SCOPED_TRACE(rig.sensors[k].name);
		Registered r = registerSensor(rig, rig.sensors[k], firstFrame, firstFrame);
		ASSERT_TRUE(r.result.accepted()) << r.result.reason("A");
		EXPECT_LT(r.error.metres, boundMetres);
		EXPECT_LT(r.error.degrees, boundDegrees);
	}
}

// The objects move between the moments the two sensors' frames show (unsynchronised sensors,
// frames a tenth of a second apart): what moved disagrees and must not pull the pose.
TEST(RigRegistration, IsNotPulledByThingsThatMovedBetweenTheSensorsFrames) {
	Rig rig = pair("default", 45, 1.5, 1.8, 20);
	Registered r = registerSensor(rig, rig.sensors[1], firstFrame, firstFrame + 3);
	ASSERT_TRUE(r.result.accepted()) << r.result.reason("A");
	EXPECT_LT(r.error.metres, boundMetres);
	EXPECT_LT(r.error.degrees, boundDegrees);
}

// Below a tenth of overlap nothing is set, whatever the reason given; and the pose of a sensor
// that shares only a floor and a wall is not guessed.
TEST(RigRegistration, RefusesWhatTheOverlapDoesNotDecide) {
	const Rig rigs[] = {
		pair("static", 30, 1.5, 1.5, 150),   // looking away from the other
		pair("default", 30, 1.5, 1.5, 150),
		pair("static", 90, 1.5, 2.0, -70),   // a floor and a wall in common
		pair("default", 90, 1.5, 2.0, -70),
	};
	for (const Rig& rig : rigs) {
		SCOPED_TRACE(rig.name);
		Registered r = registerSensor(rig, rig.sensors[1], firstFrame, firstFrame);
		EXPECT_FALSE(r.result.accepted()) << "error " << r.error.metres << " m, " << r.error.degrees << " deg";
		EXPECT_FALSE(r.result.reason("A").empty());
	}
}

TEST(RigRegistration, SaysWhyInOneLine) {
	RigRegistration::Result result;
	result.refusal = RigRegistration::Refusal::TooLittleOverlap;
	result.overlap = 0.04;
	EXPECT_EQ(result.reason("VS0001"), "too little overlap with VS0001 (4 %)");
	result.refusal = RigRegistration::Refusal::None;
	EXPECT_EQ(result.reason("VS0001"), "");

	// A sensor that sees no floor is refused before anything else.
	Rig rig = pair("static", 30, 1.5, 1.5);
	Placement up = rig.sensors[1];
	up.tilt = 60;
	Registered r = registerSensor(rig, up, firstFrame, firstFrame);
	EXPECT_EQ(r.result.refusal, RigRegistration::Refusal::NoFloor);
	EXPECT_EQ(r.result.reason("A").rfind("no floor: ", 0), 0u) << r.result.reason("A");
}
