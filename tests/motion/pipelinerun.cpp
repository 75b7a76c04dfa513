#include "pipelinerun.h"

#include <chrono>
#include <thread>

namespace pipelinerun {

bool updateUntilTaken(KinectOpticalFlow& pipeline, uint64_t count, bool hold) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (pipeline.getKinect()->getStatistics().taken < count) {
		if (std::chrono::steady_clock::now() > deadline) return false;
		pipeline.update(hold);
		if (pipeline.getKinect()->getStatistics().taken < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

std::vector<glm::vec3> readVectors(const ofTexture& texture) {
	ofFloatPixels pixels;
	texture.readToPixels(pixels);
	std::vector<glm::vec3> vectors(pixels.getWidth() * pixels.getHeight());
	for (size_t i = 0; i < vectors.size(); ++i) vectors[i] = glm::vec3(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]);
	return vectors;
}

ofPixels readColours(const ofFbo& fbo) {
	ofPixels pixels;
	fbo.getTexture().readToPixels(pixels);
	return pixels;
}

} // namespace pipelinerun
