/*
 * Checks what a sensor sends and turns its compressed images into depth and flow values.
 * payloadSizeProblem compares the byte counts with what the image size calls for, and decodeFrame
 * unpacks the three images and joins the two depth halves.
 */
#include "framedecoding.h"

#include "rgtcdecoder.h"

#include "quenloft/texturesharing.h"

namespace receiver {

bool isSensorName(const std::string& name) {
	return name.size() <= maxSensorNameLength && quenloft::sharing::isLettersAndDigits(name);
}

// Returns an empty string when all three sizes fit, otherwise a message about the first that does
// not. Each depth half has one channel, the flow two.
std::string payloadSizeProblem(size_t depthHighBytes, size_t depthLowBytes, size_t velocityBytes, int width, int height) {
	size_t depthBytes = rgtc::compressedSize(width, height, 1);
	size_t flowBytes = rgtc::compressedSize(width, height, 2);
	std::string size = std::to_string(width) + " x " + std::to_string(height);
	auto problem = [&](const char* field, size_t given, size_t expected, const char* format) {
		return std::string(field) + " is " + std::to_string(given) + " bytes; a " + size + " " + format + " image is " +
			std::to_string(expected);
	};
	if (depthHighBytes != depthBytes) return problem("depthHighData", depthHighBytes, depthBytes, "RGTC1");
	if (depthLowBytes != depthBytes) return problem("depthLowData", depthLowBytes, depthBytes, "RGTC1");
	if (velocityBytes != flowBytes) return problem("velocityData", velocityBytes, flowBytes, "RGTC2");
	return {};
}

DecodedFrame decodeFrame(const std::string& depthHighData, const std::string& depthLowData,
	const std::string& velocityData, int width, int height) {
	DecodedFrame frame;
	auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
	std::vector<uint8_t> high = rgtc::decodeRgtc1(bytes(depthHighData), depthHighData.size(), width, height);
	std::vector<uint8_t> low = rgtc::decodeRgtc1(bytes(depthLowData), depthLowData.size(), width, height);
	std::vector<uint8_t> flow = rgtc::decodeRgtc2(bytes(velocityData), velocityData.size(), width, height);
	// If one image fails to decode, the frame goes back as constructed, with no depth or flow
	// values.
	if (high.empty() || low.empty() || flow.empty()) return frame;

	frame.width = width;
	frame.height = height;
	frame.depth.resize(high.size());
	// The high byte moves up eight bits and the low byte fills the gap: 0x12 and 0x34 give 0x1234,
	// which is 4660.
	for (size_t i = 0; i < high.size(); ++i) frame.depth[i] = static_cast<uint16_t>(high[i] << 8 | low[i]);
	frame.flow.resize(flow.size());
	// Flow bytes are stored with an offset of 128, so 128 means 0, 0 means -128 and 255 means 127.
	for (size_t i = 0; i < flow.size(); ++i) frame.flow[i] = static_cast<float>(flow[i]) - 128.0f;
	return frame;
}

} // namespace receiver
