/*
 * Drives the pipeline by polling its sensor's running count of taken sets, and copies frame
 * buffers back to memory.
 */
#include "pipelinerun.h"

#include <chrono>
#include <thread>

namespace pipelinerun {

bool updateUntilTaken(KinectOpticalFlow& pipeline, uint64_t count, bool hold) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (pipeline.getKinect()->getStatistics().taken < count) {
		if (std::chrono::steady_clock::now() > deadline) return false;
		pipeline.update(hold);
		// Checked again after the update, so the call returns without a last sleep once the count
		// is reached.
		if (pipeline.getKinect()->getStatistics().taken < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

ofPixels readColours(const ofFbo& fbo) {
	ofPixels pixels;
	fbo.getTexture().readToPixels(pixels);
	return pixels;
}

} // namespace pipelinerun
