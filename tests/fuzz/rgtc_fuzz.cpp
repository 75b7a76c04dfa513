// Fuzz target: RGTC decoding of any bytes. The first two bytes choose the image size (1 to 256 a
// side); the rest are the blocks. An image is decoded exactly when the bytes are its size, and
// the result has one (RGTC1) or two (RGTC2) bytes per texel; nothing reads past the input.

#include "rgtcdecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2) return 0;
	const int width = 1 + data[0], height = 1 + data[1];
	// An exact copy, so that a read past the blocks is a read past the allocation.
	std::vector<uint8_t> blocks(data + 2, data + size);
	const size_t texels = size_t(width) * size_t(height);
	std::vector<uint8_t> one = rgtc::decodeRgtc1(blocks.data(), blocks.size(), width, height);
	if (one.size() != (blocks.size() == rgtc::compressedSize(width, height, 1) ? texels : 0)) __builtin_trap();
	std::vector<uint8_t> two = rgtc::decodeRgtc2(blocks.data(), blocks.size(), width, height);
	if (two.size() != (blocks.size() == rgtc::compressedSize(width, height, 2) ? 2 * texels : 0)) __builtin_trap();
	return 0;
}
