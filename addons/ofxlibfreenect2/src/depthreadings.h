#pragma once
// Depth as the station reads it: millimetres, and 0 where the sensor has no reading.
// libfreenect2 may mark a pixel without a reading as 0, as a negative value, as NaN or as
// infinity; a NaN would pass every depth comparison downstream, so every such mark becomes 0
// before anything reads the image.
//
// Pure: any thread, nothing fails.

#include <cstddef>
#include <limits>

namespace kinect2 {

// A finite positive value is a reading; anything else is 0.
inline float depthReading(float millimetres) {
	return millimetres > 0.0f && millimetres <= std::numeric_limits<float>::max() ? millimetres : 0.0f;
}

// Copies count depth values through depthReading (from and to may be the same buffer).
inline void copyDepthReadings(const float* from, float* to, size_t count) {
	for (size_t i = 0; i < count; ++i) to[i] = depthReading(from[i]);
}

} // namespace kinect2
