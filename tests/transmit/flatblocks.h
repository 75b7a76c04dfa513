#pragma once
// RGTC images made of flat blocks (both end points the block's value, every index 0): every
// decoder gives back exactly the block's value, so tests know the decoded image.

#include <cstdint>
#include <functional>
#include <string>

namespace transmittest {

// value(blockX, blockY) for each 4 x 4 block of a width x height image, in block order.
inline std::string flatRgtc1(int width, int height, const std::function<uint8_t(int, int)>& value) {
	std::string data;
	for (int by = 0; by < (height + 3) / 4; ++by)
		for (int bx = 0; bx < (width + 3) / 4; ++bx) {
			uint8_t v = value(bx, by);
			data += std::string{char(v), char(v)} + std::string(6, '\0');
		}
	return data;
}

// Two channels: the red block, then the green block.
inline std::string flatRgtc2(int width, int height, const std::function<uint8_t(int, int)>& red,
	const std::function<uint8_t(int, int)>& green) {
	std::string data;
	for (int by = 0; by < (height + 3) / 4; ++by)
		for (int bx = 0; bx < (width + 3) / 4; ++bx) {
			uint8_t r = red(bx, by), g = green(bx, by);
			data += std::string{char(r), char(r)} + std::string(6, '\0') + std::string{char(g), char(g)} + std::string(6, '\0');
		}
	return data;
}

} // namespace transmittest
