#pragma once
// The synthetic scene seen by a sensor standing at a pose, as the panel sets it: "Position"
// (metres) and "Rotation" (degrees). Header only: the floor benchmark and tests share it.

#include "virtualsensor/syntheticscene.h"

#include <glm/glm.hpp>

namespace scenepose {

struct ScenePose {
	glm::vec3 position;   // "Position"
	glm::vec3 rotation;   // "Rotation", degrees
};

inline virtualsensor::SceneConfig sceneAt(const ScenePose& pose, float noise) {
	virtualsensor::SceneConfig config;
	config.cameraPosition = pose.position;
	config.cameraRotationDegrees = pose.rotation;
	config.noise = noise;
	return config;
}

} // namespace scenepose
