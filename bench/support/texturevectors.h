#pragma once
// The pipeline's RGBA16F position and velocity textures read back as vectors, for the tests and
// benchmarks that compare them with the synthetic scene's truth. Header only.
// Thread: the GL thread.

#include "ofMain.h"

#include <glm/glm.hpp>

#include <vector>

namespace texturevectors {

// An RGBA16F texture as width x height vectors (x, y, z), row 0 first; empty when it cannot be read.
inline std::vector<glm::vec3> readVectors(const ofTexture& texture) {
	ofFloatPixels pixels;
	texture.readToPixels(pixels);
	std::vector<glm::vec3> vectors(pixels.getWidth() * pixels.getHeight());
	for (size_t i = 0; i < vectors.size(); ++i) vectors[i] = glm::vec3(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]);
	return vectors;
}

} // namespace texturevectors
