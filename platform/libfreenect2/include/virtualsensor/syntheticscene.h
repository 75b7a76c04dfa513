#pragma once
// A synthetic Kinect v2 view with exact ground truth.
//
// A room (floor at y = 0, ceiling, four walls) holds textured rigid objects (boxes, spheres,
// cylinders, thin panels) that move with known linear and angular velocities. A pinhole
// camera of 512 x 424 pixels with a 60 degree vertical field of view sees it from a pose in
// the world (y up). Each frame gives what the sensor would deliver (infrared amplitude,
// depth, a simple colour image) and, for every depth pixel of the frame before, where its
// surface point went.
//
// Conventions
//   World: metres, y up; the floor is y = 0.
//   Sensor frame: x right, y up, looking along -z. The sensor is placed in the world by
//     cameraPosition and cameraRotationDegrees exactly as the motion pipeline places it:
//     world = T(position) * Rx * Ry * Rz * sensor (column vectors; right-handed angles).
//   Pixels: column x, row y (row 0 at the top); pixel (x, y) has its centre at (x + 0.5, y + 0.5);
//     the principal point is (256, 212) and both focal lengths are focalLength().
//     A sensor-frame point p lies at pixel position (256 + f p.x / -p.z, 212 - f p.y / -p.z).
//   Depth: millimetres along the viewing axis (-p.z * 1000); 0 = no return (beyond minRange
//     .. maxRange, grazing angles, depth edges, saturated retro-reflective markers).
//   Infrared: amplitude 0..65535 from the surface albedo with cosine and 1/d^2 fall-off and
//     sensor noise; retro-reflective marker patches saturate at 65535.
//   Colour: 1920 x 1080 BGRX bytes from a colour camera at the sensor's position with the
//     intrinsics colourFocalLength / colourPrincipalPoint; only what the depth camera also sees
//     is coloured, the rest is black.
//
// Everything is a pure function of the configuration and the frame index: no threads, no
// clock, the same bytes on every call; const calls from any thread. A preset not in
// presetNames() is a programmer's error (the configuration refused it before): the constructor
// throws std::invalid_argument.

#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace virtualsensor {

struct SceneConfig {
	uint32_t seed = 1;                 // sensor noise and texture placement
	std::string preset = "default";    // "default" (the rich scene the sensor shows), "translation"
	                                   // (textured objects moving sideways), "rotation" (objects spinning
	                                   // in place), "crossing" (objects passing in front of each other),
	                                   // "static" (nothing moves)
	float noise = 1.0f;                // scale of IR and depth noise; 0 gives noise-free images
	glm::vec3 cameraPosition{0.0f, 1.5f, 3.5f};          // sensor pose in the world (metres)
	glm::vec3 cameraRotationDegrees{-15.0f, 0.0f, 0.0f}; // looks slightly down at the middle of the room
};

struct GroundTruth {                   // indexed by pixel of the EARLIER frame (t - 1), 512 x 424 row-major
	std::vector<glm::vec2> flow;       // where that pixel's surface point is in frame t, minus its pixel position (pixels)
	std::vector<glm::vec3> position;   // that point at t - 1 in the sensor frame (metres: x right, y up, looking along -z)
	std::vector<glm::vec3> velocity;   // its motion from t - 1 to t in the sensor frame (metres per frame)
	std::vector<uint8_t> valid;        // 1 where the point is visible in both frames and inside the image in frame t
};

struct SyntheticFrame {
	std::vector<float> ir;             // 512 x 424, amplitude 0..65535 as the real sensor delivers
	std::vector<float> depth;          // 512 x 424, millimetres along the viewing axis, 0 = no return
	std::vector<uint8_t> color;        // 1920 x 1080 x 4, BGRX
	GroundTruth truth;                 // from frame index - 1 to this frame (all invalid for index 0)
	double timestamp = 0;              // seconds (index / 30)
};

class SceneModel;

class SyntheticScene {
public:
	static constexpr int width = 512, height = 424;
	static constexpr int colorWidth = 1920, colorHeight = 1080;
	static constexpr double framesPerSecond = 30.0;
	static constexpr float minRange = 0.5f, maxRange = 8.0f;   // metres along the viewing axis
	static constexpr float colourFocalLength = 1081.372f;        // pixels, both axes
	static constexpr float colourPrincipalX = 960.0f, colourPrincipalY = 540.0f;

	// An unknown preset is reported (std::invalid_argument) rather than silently replaced.
	explicit SyntheticScene(const SceneConfig& config);
	~SyntheticScene();
	SyntheticScene(SyntheticScene&&) noexcept;
	SyntheticScene& operator=(SyntheticScene&&) noexcept;

	// The sensor images of a frame and the ground truth from the frame before.
	SyntheticFrame render(uint64_t frameIndex) const;
	// The sensor images only (ir, depth, color, timestamp), into buffers that are reused:
	// what a virtual sensor delivers 30 times a second. frame.truth is left untouched.
	void renderImages(uint64_t frameIndex, SyntheticFrame& frame) const;

	float focalLength() const;         // pixels: 212 / tan(30 degrees) = 367.19 (60 degree vertical field of view, principal point (256, 212), pixel centres at x + 0.5)
	const SceneConfig& config() const;

	static bool isKnownPreset(const std::string& preset);
	static std::vector<std::string> presetNames();

private:
	std::unique_ptr<SceneModel> model;
};

} // namespace virtualsensor
