#pragma once
// The geometry behind SyntheticScene: the room, the moving objects of each preset, their
// poses at a frame, and ray casting against them in the sensor frame.

#include "virtualsensor/syntheticscene.h"

#include "quenloft/depthprojection.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace virtualsensor {

enum class ShapeKind { Box, Sphere, Cylinder };

struct SceneObject {
	ShapeKind shape = ShapeKind::Box;
	glm::vec3 size{0.25f};            // box: half extents; sphere: radius in x; cylinder: radius x, half height y
	glm::vec3 start{0.0f};            // centre at frame 0 (world)
	glm::vec3 velocity{0.0f};         // metres per frame while going out; reversed on the way back
	double travelFrames = 0;          // frames from one end of the travel to the other (0: never turns)
	glm::vec3 spinAxis{0, 1, 0};      // world axis of the constant angular velocity
	float spinDegreesPerFrame = 0;
	glm::vec3 tint{1.0f};             // colour of the surface (the albedo texture scales it)
	std::vector<glm::vec3> markers;   // retro-reflective patches: centres on the surface (object frame)
	float markerRadius = 0.03f;
};

// An object at one frame, seen from the sensor.
struct ObjectPose {
	glm::vec3 centre{0.0f};           // sensor frame
	glm::mat3 rotation{1.0f};         // sensor frame from object frame
	glm::mat3 inverseRotation{1.0f};  // object frame from sensor frame
	glm::vec3 cameraInObject{0.0f};   // the sensor's origin in the object frame
	// Conservative pixel rectangle that the object can cover (inclusive bounds).
	int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

struct FramePoses {
	std::vector<ObjectPose> objects;
};

// A ray hit. Surfaces 0..5 are the room (floor, ceiling, four walls), 6 and up the objects.
struct Hit {
	float t = 0;                      // along the ray direction (x, y, -1): the depth in metres
	int surface = -1;                 // -1: nothing within reach
	glm::vec3 local{0.0f};            // the point in the surface's own frame (world for the room)
	glm::vec3 normal{0.0f};           // sensor frame, unit length
};

constexpr int roomSurfaceCount = 6;

// What the ray through a pixel centre meets in the room, which never moves, and how it looks
// there without noise: computed once.
struct RoomPixel {
	float t = 0;
	int surface = -1;
	float amplitude = 0;       // infrared, noise-free
	float cosine = 0;          // of the angle of incidence
	uint32_t colour = 0;       // BGRX
};

class SceneModel {
public:
	explicit SceneModel(const SceneConfig& config);

	const SceneConfig& config() const { return sceneConfig; }
	float focalLength() const { return pinhole.focal; }
	const std::vector<SceneObject>& objects() const { return sceneObjects; }

	FramePoses posesAt(uint64_t frameIndex) const;
	// Object pose in the world at a frame: centre and rotation (world from object).
	void worldPose(const SceneObject& object, uint64_t frameIndex, glm::vec3& centre, glm::mat3& rotation) const;

	// The ray from the sensor's origin along (dx, dy, -1) (sensor frame), which passes through
	// pixel position (px, py); the pixel position selects the objects worth testing.
	Hit cast(const FramePoses& poses, const glm::vec3& direction, float px, float py) const;
	// The same for the centre of pixel (x, y), with the room taken from roomPixels().
	Hit castPixel(const FramePoses& poses, int x, int y) const;
	const std::vector<RoomPixel>& roomPixels() const { return room; }

	// Noise-free infrared amplitude of a hit seen along direction, and the cosine of incidence.
	float amplitude(const Hit& hit, const glm::vec3& direction, float& cosine) const;
	static uint32_t packColour(const glm::vec3& rgb);
	// Surface albedo (0..1) and colour at a hit; whether the hit lies on a marker.
	float albedo(const Hit& hit) const;
	glm::vec3 tint(const Hit& hit) const;
	bool onMarker(const Hit& hit) const;

	// Ray direction through a pixel position, and the pixel position of a sensor-frame point.
	glm::vec3 rayDirection(float px, float py) const;
	glm::vec2 project(const glm::vec3& point) const;

private:
	void buildPreset(const std::string& preset);
	Hit castRoom(const glm::vec3& direction) const;
	Hit castObjects(const FramePoses& poses, const glm::vec3& direction, int ix, int iy, Hit best) const;

	SceneConfig sceneConfig;
	quenloft::PinholeProjection<float> pinhole;   // the station's, in float
	glm::mat3 cameraRotation;          // world from sensor
	glm::mat3 cameraRotationInverse;   // sensor from world
	glm::vec3 roomMin{-4.0f, 0.0f, -3.0f}, roomMax{4.0f, 3.0f, 6.0f};
	std::vector<SceneObject> sceneObjects;
	uint32_t textureSalt;
	std::vector<RoomPixel> room;   // per pixel, row-major
};

} // namespace virtualsensor
