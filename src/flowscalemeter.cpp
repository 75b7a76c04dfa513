#include "flowscalemeter.h"

#include "ofLog.h"
#include "shaderlibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void FlowScaleMeter::setup(const std::string& sourcePath) {
	if (!histogramShader.isLoaded() && !loadShader(sourcePath))
		ofLogError("FlowScaleMeter") << "setup(): the histogram pass did not load; the scale is not measured";
	readback.allocate(binCount * sizeof(uint32_t));
}

bool FlowScaleMeter::loadShader(const std::string& sourcePath) {
	return loadComputeShader(histogramShader, sourcePath, "shaders/flow_histogram.comp");
}

float FlowScaleMeter::percentileLength(const std::vector<uint32_t>& counts, float fraction) {
	uint64_t moving = 0;
	for (size_t i = 1; i < counts.size(); ++i) moving += counts[i];
	if (moving < minMovingPixels) return 0;
	// The bin where the fraction is reached; within it, the lengths are taken as spread evenly.
	double wanted = fraction * static_cast<double>(moving);
	double below = 0;
	for (size_t i = 1; i < counts.size(); ++i) {
		if (counts[i] == 0) continue;
		if (below + counts[i] >= wanted) {
			double within = (wanted - below) / counts[i];
			return static_cast<float>((static_cast<double>(i) + within) * binWidth);
		}
		below += counts[i];
	}
	return static_cast<float>(counts.size() * binWidth);
}

void FlowScaleMeter::takeIn(const std::vector<uint32_t>& counts) {
	++histogramsTaken;
	float length = percentileLength(counts, percentile);
	if (length <= 0) return;
	float target = std::clamp(length, minScale, maxScale);
	scale += smoothing * (target - scale);
}

void FlowScaleMeter::measure(const ofTexture& flow) {
	// Histograms finished since the last frame, oldest first.
	while (readback.takeFinished(bytes)) {
		histogram.resize(binCount);
		std::memcpy(histogram.data(), bytes.data(), binCount * sizeof(uint32_t));
		takeIn(histogram);
	}
	if (!flow.isAllocated() || !histogramShader.isLoaded()) return;
	GLuint buffer = readback.begin();
	if (buffer == 0) return;   // every buffer is still in flight: this frame is not measured
	// The flow's writers are compute passes: their image stores must be visible to this fetch.
	glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
	histogramShader.begin();
	histogramShader.setUniformTexture("flow_tex", flow, 0);
	histogramShader.setUniform1f("bin_width", binWidth);
	glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
	const int group = 32;
	histogramShader.dispatchCompute((static_cast<int>(flow.getWidth()) + group - 1) / group,
		(static_cast<int>(flow.getHeight()) + group - 1) / group, 1);
	glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
	histogramShader.end();
	readback.end();
}
