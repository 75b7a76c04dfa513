#pragma once
// A plain C++ statement of the flow kernels' arithmetic, the yardstick of the GL tests: the
// same operations in the same order, with the image rules of the GPU (loads outside an
// image read zero, stores are rounded to half floats) spelled out.

#include <glm/glm.hpp>

#include <vector>

namespace flowreference {

// Two rules that OpenGL leaves to the driver; the GL tests measure them on the driver in
// use (flowgl::measureDriverRules) before comparing.
// What an image load outside the image returns in alpha.
extern float outsideAlpha;
// How a shader's store into a half-float image (or frame buffer) rounds: Mesa's llvmpipe
// rounds towards zero, so a finite value beyond the largest half float (65504) becomes
// 65504; rounding to nearest makes it an infinity.
enum class HalfRounding { TowardZero, NearestEven };
extern HalfRounding storeRounding;

// Float to half float and back as the driver's stores do it. Infinities and NaN stay.
float toHalf(float value);
// The same, rounding to nearest even (what a texture upload does): for building inputs.
float toHalfNearest(float value);

// An image as the kernels see it: four channels per texel; a one- or two-channel image holds
// its channels first and loads (r, 0, 0, 1) or (r, g, 0, 1).
struct Image {
	int width = 0;
	int height = 0;
	int channels = 4;
	std::vector<glm::vec4> texels;

	Image() = default;
	Image(int width, int height, int channels);
	bool inside(glm::ivec2 q) const { return q.x >= 0 && q.y >= 0 && q.x < width && q.y < height; }
	glm::vec4& at(int x, int y) { return texels[static_cast<size_t>(y) * width + x]; }
	const glm::vec4& at(int x, int y) const { return texels[static_cast<size_t>(y) * width + x]; }
	// imageLoad: zero in red, green and blue outside the image.
	glm::vec4 load(glm::ivec2 q) const;
	// imageLoad at q clamped to the image.
	glm::vec4 loadClamped(glm::ivec2 q) const;
	// imageStore of a value into a half-float image: the image's channels rounded, the
	// others as a load of that format returns them.
	void store(glm::ivec2 q, glm::vec4 value);
};

struct FlowSettings {
	bool hasVel = false;
	int nIterations = 5;
	int hw = 4;
	float accuracyThreshold = 0.f;
	// An iteration whose determinant or correction is not finite has no effect.
	bool skipNonFinite = true;
};

Image gray(const Image& src);
Image downsample(const Image& src);
Image encode(const Image& src);
void ixiy(const Image& src, Image& ix, Image& iy);
// vel may be null when settings.hasVel is false. When nearSingular is given, it receives per
// pixel whether the normal equation is so close to singular (|det| below 1e-3 of G0 G2) or to
// overflow (a product within a factor 16 of the float range) that the order of the float
// operations, which the driver chooses (fused multiply-adds), decides the correction.
Image opticalFlow(const Image* vel, const Image& I1, const Image& I2, const Image& Ix1, const Image& Iy1,
	const FlowSettings& settings, std::vector<bool>* nearSingular = nullptr);
Image smooth(const Image& src);
// bilinear() of the flow kernel, reading I2.
glm::vec4 bilinear(const Image& I2, glm::vec2 q);

// The sizes of a pyramid of that many levels over a w x h image.
std::vector<glm::ivec2> pyramidSizes(int width, int height, int levels);

// The whole engine on two one-channel input images (values as in the frame buffer before
// the clamp): copy into the half-float frame buffer, pyramids, gradients of the previous
// frame, flow from the coarsest level down. Returns level 0's displacement; every level's
// (level 0 first) when velocities is given. smoothPasses: the input smoothing of the gray
// images before their pyramids.
Image engineFlow(const Image& previousInput, const Image& currentInput, int levels, int iterations, int hw,
	std::vector<Image>* velocities = nullptr, int smoothPasses = 0);

} // namespace flowreference
