/*
 * Converts float images to byte images one value at a time. The overloads taking ofFloatPixels
 * check allocation and channel count, then pass the raw buffer to the pointer overloads, which
 * check the size, fit the outputs and run the loop. No state is kept between calls.
 */
#include "transmitbytes.h"

#include <algorithm>
#include <cmath>

namespace {
// Allocates pixels to that size unless they already have it (the buffers are reused every frame).
void ensureSize(ofPixels& pixels, size_t width, size_t height, size_t channels) {
	if (pixels.getWidth() != width || pixels.getHeight() != height || pixels.getNumChannels() != channels)
		pixels.allocate(width, height, channels);
}
} // namespace

int32_t depthMillimetres(float depth) {
	// 2^31 is the first float past int32's range; NaN compares false and falls out too.
	if (!(depth >= 0.0f && depth < 2147483648.0f)) return 0;
	// The fraction is dropped, not rounded: 1234.9 gives 1234.
	return static_cast<int32_t>(depth);
}

uint8_t flowByte(float flow) {
	// Comes before the clamp, which would let a NaN through to the cast and turn an infinity into
	// full motion.
	if (!std::isfinite(flow)) flow = 0.0f;
	// -3.5 becomes 124.5 and then 124; 200 is held at 255 and -200 at 0.
	return static_cast<uint8_t>(std::clamp(flow + 128.0f, 0.0f, 255.0f));
}

bool splitDepth(const ofFloatPixels& depth, ofPixels& high, ofPixels& low) {
	if (!depth.isAllocated() || depth.getNumChannels() != 1) return false;
	return splitDepth(depth.getData(), depth.getWidth(), depth.getHeight(), high, low);
}

bool splitDepth(const float* source, size_t width, size_t height, ofPixels& high, ofPixels& low) {
	// Refused before the outputs are resized, so they keep their content.
	if (!source || width == 0 || height == 0) return false;
	ensureSize(high, width, height, 1);
	ensureSize(low, width, height, 1);
	unsigned char* highBytes = high.getData();
	unsigned char* lowBytes = low.getData();
	for (size_t i = 0, n = width * height; i < n; ++i) {
		int32_t millimetres = depthMillimetres(source[i]);
		// 1234 mm is 4 * 256 + 210: high byte 4, low byte 210.
		highBytes[i] = static_cast<unsigned char>((millimetres >> 8) & 0xff);
		lowBytes[i] = static_cast<unsigned char>(millimetres & 0xff);
	}
	return true;
}

bool biasFlow(const ofFloatPixels& flow, ofPixels& bytes) {
	if (!flow.isAllocated() || flow.getNumChannels() != 2) return false;
	return biasFlow(flow.getData(), flow.getWidth(), flow.getHeight(), bytes);
}

bool biasFlow(const float* source, size_t width, size_t height, ofPixels& bytes) {
	if (!source || width == 0 || height == 0) return false;
	ensureSize(bytes, width, height, 2);
	unsigned char* target = bytes.getData();
	// Counts floats, not pixels; x and y keep their alternating order.
	for (size_t i = 0, n = width * height * 2; i < n; ++i) target[i] = flowByte(source[i]);
	return true;
}
