#pragma once
// The CPU half of the transmit byte images: the depth in millimetres split into a plane of high
// bytes and a plane of low bytes, and the 2-D flow biased to bytes. A receiver rebuilds the
// depth as high * 256 + low millimetres (0: no reading) and the flow as byte - 128 pixels.
//
// Values from the sensor and the flow engine are not trusted to be in range: converting a
// float that is NaN, infinite or beyond the integer's range is undefined in C++, so such
// values are mapped to "no reading" and "no motion" first. Values in range give the format's
// exact bytes. No GL; any thread. Nothing logs here: a refused image is the false of the call.

#include "ofPixels.h"

#include <cstdint>

// The integer millimetres of a depth value, truncated toward zero. A value that is not
// finite, is negative or does not fit in 32 bits is no reading: 0.
int32_t depthMillimetres(float depth);
// One flow component as a byte: trunc(clamp(flow + 128, 0, 255)); a flow that is not finite
// counts as 0 (128).
uint8_t flowByte(float flow);

// Splits one-channel float depth (millimetres) into bits 8 to 15 (high) and bits 0 to 7 (low)
// of depthMillimetres, one byte a pixel each. The planes are (re)allocated only when their
// size differs from the depth's. False, with the planes untouched, for depth that is not
// allocated or not one channel.
bool splitDepth(const ofFloatPixels& depth, ofPixels& high, ofPixels& low);
// The same for width x height millimetres lying elsewhere (false: none).
bool splitDepth(const float* depth, size_t width, size_t height, ofPixels& high, ofPixels& low);
// Biases two-channel float flow (pixels per frame) into two bytes a pixel (flowByte of x,
// then of y). The bytes are (re)allocated only when their size differs. False, with the bytes
// untouched, for flow that is not allocated or not two channels.
bool biasFlow(const ofFloatPixels& flow, ofPixels& bytes);
// The same for flow lying elsewhere: width x height pixels of two floats each (x, then y);
// false, with the bytes untouched, for no flow or an empty size.
bool biasFlow(const float* flow, size_t width, size_t height, ofPixels& bytes);
