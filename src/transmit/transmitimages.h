#pragma once
// The three transmit byte images of one frame set, from the capture's depth (millimetres) and
// the flow (pixels per frame) as float pixels: the depth split into high and low byte planes,
// the flow biased to bytes, each RGTC-compressed by the chosen encoder (compressedimage.h).
// The same steps on the same pixels give the same bytes wherever they run: the precise
// encoder needs no GL and may run on any one thread; the driver's needs the GL thread. Depth or
// flow of another form leaves the last blocks as they were, without a line (the pipeline hands
// only its own images); byte planes CompressedImage refuses are logged there.

#include "compressedimage.h"

#include "ofPixels.h"

#include <cstdint>
#include <vector>

class TransmitImages {
public:
	void setEncoder(RgtcEncoder encoder);
	RgtcEncoder getEncoder() const { return velocityImage.getEncoder(); }

	// Splits one-channel depth into its planes and encodes them; other depth leaves both as
	// they were.
	void updateDepth(const ofFloatPixels& depth);
	// The same for width x height millimetres lying elsewhere (no depth: as they were).
	void updateDepth(const float* depth, size_t width, size_t height);
	// Biases two-channel flow into bytes and encodes them; other flow leaves them as they were.
	void updateFlow(const ofFloatPixels& flow);
	// The same for width x height pixels of two floats lying elsewhere (no flow: as they were).
	void updateFlow(const float* flow, size_t width, size_t height);

	// RGTC blocks of the last update (empty until the first).
	const std::vector<uint8_t>& getDepthHighData() const { return depthHighImage.getData(); }
	const std::vector<uint8_t>& getDepthLowData() const { return depthLowImage.getData(); }
	const std::vector<uint8_t>& getVelocityData() const { return velocityImage.getData(); }

private:
	CompressedImage depthLowImage{GL_RED, GL_COMPRESSED_RED_RGTC1};   // bits 0 to 7 of the depth (mm)
	CompressedImage depthHighImage{GL_RED, GL_COMPRESSED_RED_RGTC1};  // bits 8 to 15 of the depth (mm)
	CompressedImage velocityImage{GL_RG, GL_COMPRESSED_RG_RGTC2};     // flow + 128, one byte a component
	// Work buffers, allocated with the first frame and reused.
	ofPixels depthLowPixels, depthHighPixels, velocityPixels;
};
