#pragma once
// Input images for the flow tests: noise, an analytic texture that can be shifted by any
// sub-pixel amount, and a saturated patch next to a dark one.

#include "flowreference.h"

#include <cmath>
#include <random>

namespace testimages {

using flowreference::Image;

// Uniform noise in [low, high] in every channel (alpha too), rounded to half floats.
inline Image noise(int width, int height, int channels, float low, float high, unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> value(low, high);
	Image image(width, height, channels);
	for (auto& texel : image.texels)
		for (int c = 0; c < channels; ++c) texel[c] = flowreference::toHalfNearest(value(rng));
	return image;
}

inline Image constant(int width, int height, int channels, float value) {
	Image image(width, height, channels);
	for (auto& texel : image.texels)
		for (int c = 0; c < channels; ++c) texel[c] = value;
	return image;
}

// A smooth, richly textured gray pattern (sums of sinusoids of several orientations and
// wavelengths between about 6 and 40 pixels), around 1000 with an amplitude of about 600,
// sampled at (x - shift.x, y - shift.y): the content moves by +shift.
inline float texture(float x, float y) {
	return 1000.f + 180.f * std::sin(0.31f * x + 0.17f * y) + 150.f * std::sin(0.23f * y - 0.41f * x + 1.3f) +
		120.f * std::sin(0.83f * x + 0.52f * y + 0.4f) + 100.f * std::cos(0.67f * y - 0.29f * x) +
		60.f * std::sin(0.16f * x) * std::cos(0.21f * y);
}

inline Image shiftedTexture(int width, int height, glm::vec2 shift, float scale = 1.f) {
	Image image(width, height, 1);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
			image.at(x, y).r = flowreference::toHalfNearest(scale * texture(static_cast<float>(x) - shift.x, static_cast<float>(y) - shift.y));
	return image;
}

// The same with the value replicated in red, green and blue (a gray RGBA frame).
inline Image toRgba(const Image& gray) {
	Image image(gray.width, gray.height, 4);
	for (size_t i = 0; i < gray.texels.size(); ++i) {
		float v = gray.texels[i].r;
		image.texels[i] = glm::vec4(v, v, v, 1.f);
	}
	return image;
}

// A dark, slightly textured background with a saturated square (top-left corner at
// corner, edge side) of value `bright`: real infrared reaches 65535.
inline Image saturatedPatch(int width, int height, glm::ivec2 corner, int side, float bright) {
	Image image = shiftedTexture(width, height, glm::vec2(0.f), 0.02f);
	for (int y = corner.y; y < corner.y + side && y < height; ++y)
		for (int x = corner.x; x < corner.x + side && x < width; ++x)
			if (x >= 0 && y >= 0) image.at(x, y).r = bright;
	return image;
}

} // namespace testimages
