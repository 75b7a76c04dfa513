/*
 * Turns float depth and flow into bytes and passes them on to the compressed images. Each update
 * first converts into the member work buffers and encodes only if the conversion reports success,
 * so refused input leaves the earlier blocks readable.
 */
#include "transmitimages.h"

#include "transmitbytes.h"

// All three images get the same encoder, which lets getEncoder() answer from the velocity image
// alone.
void TransmitImages::setEncoder(RgtcEncoder encoder) {
	depthLowImage.setEncoder(encoder);
	depthHighImage.setEncoder(encoder);
	velocityImage.setEncoder(encoder);
}

void TransmitImages::updateDepth(const ofFloatPixels& depth) {
	// Two byte planes, encoded together by the precise encoder (each on its own by the driver's).
	if (splitDepth(depth, depthHighPixels, depthLowPixels))
		CompressedImage::updateDepth(depthHighImage, depthLowImage, depthHighPixels, depthLowPixels);
}

void TransmitImages::updateDepth(const float* depth, size_t width, size_t height) {
	if (splitDepth(depth, width, height, depthHighPixels, depthLowPixels))
		CompressedImage::updateDepth(depthHighImage, depthLowImage, depthHighPixels, depthLowPixels);
}

void TransmitImages::updateFlow(const ofFloatPixels& flow) {
	if (biasFlow(flow, velocityPixels)) velocityImage.update(velocityPixels);
}

void TransmitImages::updateFlow(const float* flow, size_t width, size_t height) {
	if (biasFlow(flow, width, height, velocityPixels)) velocityImage.update(velocityPixels);
}
