/*
 * Renders a synthetic scene into infrared frames with their true flow, and sums how far an
 * estimated flow lies from one such truth.
 */
#include "groundtruthsequence.h"

#include <cmath>

GroundTruthSequence makeGroundTruthSequence(const std::string& preset, int pairs, unsigned seed) {
	virtualsensor::SceneConfig config;
	config.seed = seed;
	config.preset = preset;
	virtualsensor::SyntheticScene scene(config);
	GroundTruthSequence sequence;
	sequence.preset = preset;
	// One frame more than pairs, as frame 0 ends no pair: pairs = 4 gives 5 images and 4 truths.
	for (int index = 0; index <= pairs; ++index) {
		virtualsensor::SyntheticFrame frame = scene.render(static_cast<uint64_t>(index));
		sequence.ir.push_back(std::move(frame.ir));
		if (index > 0) sequence.truth.push_back(std::move(frame.truth));
	}
	return sequence;
}

EndPointError endPointError(const float* flowXY, size_t stride, const virtualsensor::GroundTruth& truth) {
	EndPointError error;
	for (size_t i = 0; i < truth.valid.size(); ++i) {
		if (!truth.valid[i]) continue;
		double dx = static_cast<double>(flowXY[i * stride]) - truth.flow[i].x;
		double dy = static_cast<double>(flowXY[i * stride + 1]) - truth.flow[i].y;
		double distance = std::sqrt(dx * dx + dy * dy);
		error.sum += distance;
		++error.pixels;
		// The true flow decides, so a wrong estimate cannot move a pixel between groups.
		if (glm::length(truth.flow[i]) > 0.25f) {
			error.movingSum += distance;
			++error.movingPixels;
		}
	}
	return error;
}
