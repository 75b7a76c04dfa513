#pragma once
// A transmit request's payloads turned back into images: the depth in millimetres from its
// high and low byte planes, the flow in pixels per frame from its biased bytes.
// No state; any thread. Nothing logs here: a refusal is payloadSizeProblem's text or an empty frame.

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

// Sensor names the receiver accepts: 1 to this many ASCII letters and digits. They name files.
constexpr size_t maxSensorNameLength = 64;
bool isSensorName(const std::string& name);

struct DecodedFrame {
	int width = 0, height = 0;
	std::vector<uint16_t> depth;   // width x height millimetres, row 0 first; 0 = no reading
	std::vector<float> flow;       // width x height (x, y) pairs, pixels per frame
};

// What is wrong with a request's payload sizes for a width x height image (a message naming
// the field and both sizes), or empty when they are right.
std::string payloadSizeProblem(size_t depthHighBytes, size_t depthLowBytes, size_t velocityBytes, int width, int height);

// Decodes the three payloads (RGTC1 depth high and low bytes, RGTC2 flow + 128) of a width x
// height image. The sizes must be right (payloadSizeProblem); otherwise the frame is empty.
DecodedFrame decodeFrame(const std::string& depthHighData, const std::string& depthLowData,
	const std::string& velocityData, int width, int height);

} // namespace receiver
