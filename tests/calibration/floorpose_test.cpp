// The pose that lays a floor at y = 0: the station's rotation order, checked against the
// synthetic sensor's own placement, and the way back from a plane to the pose.

#include "depthprojection.h"
#include "floorpose.h"

#include "virtualsensor/syntheticscene.h"

#include <gtest/gtest.h>

#include <random>

using virtualsensor::SceneConfig;
using virtualsensor::SyntheticScene;

TEST(DepthProjection, IsTheSixtyDegreePinholeOfTheSyntheticSensor) {
	DepthProjection projection;
	EXPECT_NEAR(projection.focal(), 367.19, 0.01);
	SyntheticScene scene(SceneConfig{});
	EXPECT_NEAR(projection.focal(), scene.focalLength(), 1e-3);
	// The pixel right of and below the centre, two metres away.
	Eigen::Vector3d p = projection.point(256, 212, 2.0);
	EXPECT_NEAR(p.x(), 0.0027, 1e-4);
	EXPECT_NEAR(p.y(), -0.0027, 1e-4);
	EXPECT_EQ(p.z(), -2.0);
}

// The synthetic sensor places itself as the station does; its noise-free floor readings, put
// into the world with sensorRotation and the position, lie at y = 0.
TEST(FloorPose, SensorRotationPlacesTheSyntheticSensorsFloorAtZero) {
	struct Case {
		glm::vec3 position, rotation;
	};
	for (Case c : {Case{{0, 1.3f, 0}, {-18, 0, 4}}, Case{{0.5f, 2.0f, 3.5f}, {-30, 25, -8}},
			 Case{{-1, 0.8f, 2}, {-10, -40, 30}}}) {
		SceneConfig config;
		config.noise = 0;
		config.preset = "static";
		config.cameraPosition = c.position;
		config.cameraRotationDegrees = c.rotation;
		SyntheticScene scene(config);
		auto frame = scene.render(1);
		Eigen::Matrix3d rotation = sensorRotation(c.rotation.x, c.rotation.y, c.rotation.z);
		Eigen::Vector3d position(c.position.x, c.position.y, c.position.z);
		SensorPlane floor = floorPlane(FloorPose{c.position.y, c.rotation.x, c.rotation.z}, c.rotation.y);
		int onFloor = 0;
		for (size_t i = 0; i < frame.truth.position.size(); ++i) {
			if (!frame.truth.valid[i]) continue;
			glm::vec3 p = frame.truth.position[i];
			Eigen::Vector3d sensorPoint(p.x, p.y, p.z);
			Eigen::Vector3d world = rotation * sensorPoint + position;
			// The room's floor is the lowest surface: nothing lies below it.
			ASSERT_GT(world.y(), -1e-3) << "pixel " << i;
			if (world.y() < 1e-3) {
				++onFloor;
				EXPECT_NEAR(floor.distance(sensorPoint), 0.0, 2e-3) << "pixel " << i;
			}
		}
		EXPECT_GT(onFloor, 10000) << "pose " << c.rotation.x << " " << c.rotation.y << " " << c.rotation.z;
	}
}

TEST(FloorPose, RecoversPitchAndRollForAnyYawWithinTheSliders) {
	std::mt19937 random(7);
	std::uniform_real_distribution<double> angle(-45, 45), height(0.2, 9.5);
	for (int k = 0; k < 500; ++k) {
		FloorPose truth{height(random), angle(random), angle(random)};
		double yaw = angle(random);
		SensorPlane plane = floorPlane(truth, yaw);
		// The world's up, seen from the sensor, is the floor's normal.
		Eigen::Vector3d up = sensorRotation(truth.pitchDegrees, yaw, truth.rollDegrees) * plane.normal;
		EXPECT_NEAR((up - Eigen::Vector3d::UnitY()).norm(), 0.0, 1e-12);

		auto pose = floorPose(plane, yaw);
		ASSERT_TRUE(pose.has_value());
		EXPECT_NEAR(pose->height, truth.height, 1e-12);
		EXPECT_NEAR(pose->pitchDegrees, truth.pitchDegrees, 1e-9);
		EXPECT_NEAR(pose->rollDegrees, truth.rollDegrees, 1e-9);
	}
}

TEST(FloorPose, KnownTiltsAndPlanesNoPitchCanLevel) {
	// Looking 20 degrees down, the world's up leans towards the sensor's back (+z); rolled 5
	// degrees, towards its right.
	const double d = M_PI / 180;
	auto down = floorPose(SensorPlane{{0, std::cos(20 * d), std::sin(20 * d)}, 1.0}, 0);
	ASSERT_TRUE(down.has_value());
	EXPECT_NEAR(down->pitchDegrees, -20, 1e-9);
	EXPECT_NEAR(down->rollDegrees, 0, 1e-9);
	auto rolled = floorPose(SensorPlane{{std::sin(5 * d), std::cos(5 * d), 0}, 1.0}, 0);
	ASSERT_TRUE(rolled.has_value());
	EXPECT_NEAR(rolled->pitchDegrees, 0, 1e-9);
	EXPECT_NEAR(rolled->rollDegrees, 5, 1e-9);

	// A plane straight ahead cannot be levelled at a yaw of 30 degrees (it would need a pitch
	// beyond 90), nor anything at a yaw of 90.
	EXPECT_FALSE(floorPose(SensorPlane{{0, 0, 1}, 2.0}, 30).has_value());
	EXPECT_FALSE(floorPose(SensorPlane{{0, 1, 0}, 1.0}, 90).has_value());
	EXPECT_FALSE(floorPose(SensorPlane{{0, 1, 0}, std::nan("")}, 0).has_value());
}
