#pragma once
// Running the flow kernels one by one on real GL, on images of the C++ reference.

#include "flowreference.h"

#include "glcontext.h"

#include <string>
#include <vector>

namespace flowgl {

using flowreference::Image;

// A kernel of the engine, loaded once per test program through the shader library.
const ofShader& kernel(const std::string& relativeName);

// A texture of the image's size in the given half-float format holding its channels.
ofTexture upload(const Image& image, GLint internalFormat);
// The texture's channels (1, 2 or 4) read back as an Image.
Image download(const ofTexture& texture);

struct ImageBinding {
	GLuint unit;
	const ofTexture* texture;
	GLenum access;
};
// Binds the images, sets the int uniforms, dispatches 32 x 32 groups over size, waits.
void run(const ofShader& shader, const std::vector<ImageBinding>& images, glm::ivec2 size,
	const std::vector<std::pair<std::string, int>>& intUniforms = {});

// Runs a probe kernel once and sets the reference's driver rules: what a load outside an
// RGBA16F image returns in alpha (flowreference::outsideAlpha), and how stores into a
// half-float image round (flowreference::storeRounding).
void measureDriverRules();

// The largest difference between two images over their channels, with a tolerance per
// value of `relative` times the reference's magnitude plus `absolute`; counts the values
// beyond it (NaN counts as beyond).
struct Comparison {
	size_t beyond = 0;
	float largest = 0;
	std::string firstBeyond;
};
// Pixels flagged in `skip` (when given) are left out.
Comparison compare(const Image& gpu, const Image& reference, float relative, float absolute,
	const std::vector<bool>* skip = nullptr);

} // namespace flowgl
