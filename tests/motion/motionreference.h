#pragma once
// A plain C++ statement of the motion kernels' arithmetic, the yardstick of the GL tests: the
// same operations in the same order, with the GPU's image rules (half-float stores, linear
// depth filtering clamped to the edge) spelled out.

#include "flowreference.h"

#include <glm/glm.hpp>

#include <vector>

namespace motionreference {

using flowreference::Image;

// A depth image in millimetres, as the depth textures hold it (0 = no reading).
struct DepthImage {
	int width = 0, height = 0;
	std::vector<float> millimetres;
	DepthImage() = default;
	DepthImage(int width, int height, float value)
		: width(width), height(height), millimetres(static_cast<size_t>(width) * height, value) {}
	float& at(int x, int y) { return millimetres[static_cast<size_t>(y) * width + x]; }
	float at(int x, int y) const { return millimetres[static_cast<size_t>(y) * width + x]; }
	// texture() with linear filtering and clamping to the edge, at normalised coordinate uv.
	float sample(glm::vec2 uv) const;
};

struct PosVel3dInputs {
	Image flow;                  // two channels, texels per frame
	DepthImage previousDepth;
	DepthImage currentDepth;
	glm::mat4 model{1.f};        // sensor to world (column vectors)
	glm::vec3 boxSize{8, 5, 8};
	bool clip = false;
	float camDot = 0.9f;
	float depthDiffThreshold = 0.1f;
	// The direction test compares the velocity with the viewing ray turned into the world; false
	// compares it with the ray of the sensor frame.
	bool directionInWorld = true;
	// The still test (0 sigmas: off); depth noise in mm at 1 m, flow noise in pixels.
	float stillSigmas = 0.f;
	float depthNoise = 0.f;
	float flowNoise = 0.f;
};

struct PosVel3dOutputs {
	Image position, velocity;    // as stored (half floats), (0, 0, 0, 1) for a rejected pixel
	// Pixels whose decision lies so close to a threshold (depth jump, direction test, a face of
	// the box) that the float operations' order, which the driver chooses, may decide it.
	std::vector<bool> nearThreshold;
	size_t kept = 0;             // pixels with a position
};

PosVel3dOutputs posVel3d(const PosVel3dInputs& in);

// The median of the velocity image; nearTie (when given) flags pixels whose window holds two
// different vectors of lengths so close that the driver's rounding of a length may order them
// otherwise.
Image median(const Image& source, int winSize, std::vector<bool>* nearTie = nullptr);
// The same with only the kept pixels voting (kept: a position other than the origin in
// positions); a rejected pixel gets a zero velocity.
Image keptMedian(const Image& source, const Image& positions, int winSize, std::vector<bool>* nearTie = nullptr);

} // namespace motionreference
