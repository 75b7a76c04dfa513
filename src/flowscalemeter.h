#pragma once
// The colour wheel's automatic scale: how long the flow in view is. Each measure() dispatches a
// small pass that counts the flow's lengths into a histogram on the GPU; the histogram is read
// back through a fence a frame or more later (never waiting), and its high percentile among the
// moving pixels, smoothed over frames, is the scale.
//
// Main thread only, with the GL context current.

#include "fencedbufferreadback.h"

#include "ofShader.h"
#include "ofTexture.h"

#include <cstdint>
#include <string>
#include <vector>

class FlowScaleMeter {
public:
	static constexpr int binCount = 256;        // as BIN_COUNT in flow_histogram.comp
	static constexpr float binWidth = 0.25f;    // pixels per frame a bin
	static constexpr float minScale = 1;        // pixels per frame
	static constexpr float maxScale = 64;
	static constexpr float percentile = 0.95f;  // of the moving pixels
	static constexpr float smoothing = 0.25f;   // weight of a new histogram's scale
	// Fewer moving pixels than this leave the scale as it is: nothing moves to be scaled.
	static constexpr uint64_t minMovingPixels = 200;

	// Loads the histogram pass (relative to sourcePath, the pipeline's header) unless loaded
	// already, and makes the buffers.
	void setup(const std::string& sourcePath);
	// Loads the pass again (F5). False when it did not compile or link (logged by the shader
	// library; a pass that worked before keeps its program).
	bool loadShader(const std::string& sourcePath);
	// Counts the lengths of this flow (its writer's passes issued before) and takes in any
	// histogram that has finished since.
	void measure(const ofTexture& flow);
	// The smoothed scale in pixels per frame; startScale until the first histogram with motion.
	float getScale() const { return scale; }
	// Histograms taken in so far, and the last one (binCount counts; empty before the first).
	uint64_t getHistogramsTaken() const { return histogramsTaken; }
	const std::vector<uint32_t>& getLastHistogram() const { return histogram; }

	// The length below which the given fraction of the moving pixels (those beyond the first
	// bin) lie, from a histogram of binCount bins; 0 when fewer than minMovingPixels move.
	static float percentileLength(const std::vector<uint32_t>& histogram, float fraction);

	static constexpr float startScale = 8;

private:
	void takeIn(const std::vector<uint32_t>& histogram);

	ofShader histogramShader;
	FencedBufferReadback readback;
	std::vector<uint8_t> bytes;         // a histogram read back
	std::vector<uint32_t> histogram;    // the same as counts
	float scale = startScale;
	uint64_t histogramsTaken = 0;
};
