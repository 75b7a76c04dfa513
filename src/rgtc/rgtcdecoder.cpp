/*
 * Unpacks RGTC images into bytes, turning each 8-byte block into sixteen texels and copying those
 * that lie inside the image into one channel of the output.
 */
#include "rgtcdecoder.h"

#include <algorithm>

namespace rgtc {

namespace {

std::vector<uint8_t> decodeImage(const uint8_t* data, size_t size, int width, int height, int channels) {
	size_t expected = compressedSize(width, height, channels);
	// The loops below advance block without checking it against the end; this exact size match is
	// what keeps them within data.
	if (expected == 0 || size != expected || data == nullptr) return {};
	std::vector<uint8_t> out(static_cast<size_t>(width) * height * channels);
	int columns = blocksAlong(width);
	int rows = blocksAlong(height);
	const uint8_t* block = data;
	for (int by = 0; by < rows; ++by) {
		for (int bx = 0; bx < columns; ++bx) {
			for (int channel = 0; channel < channels; ++channel) {
				uint8_t texels[16];
				decodeBc4Block(block, texels);
				scatterBlock(texels, bx, by, width, height, channels, channel, out.data());
				block += rgtc1BlockBytes;
			}
		}
	}
	return out;
}

} // namespace

size_t compressedSize(int width, int height, int channels) {
	if (width <= 0 || height <= 0 || (channels != 1 && channels != 2)) return 0;
	// A 5 x 4 image needs 2 x 1 blocks: 16 bytes with one channel, 32 with two.
	return static_cast<size_t>(blocksAlong(width)) * blocksAlong(height) * rgtc1BlockBytes * channels;
}

void scatterBlock(const uint8_t texels[16], int bx, int by, int width, int height, int channels, int channel,
	uint8_t* image) {
	// At width 10 the block with bx = 2 starts at column 8, so only 2 of its columns are copied.
	int columns = std::min(blockEdge, width - bx * blockEdge), rows = std::min(blockEdge, height - by * blockEdge);
	for (int y = 0; y < rows; ++y) {
		uint8_t* row = image + (static_cast<size_t>(by * blockEdge + y) * width + bx * blockEdge) * channels + channel;
		for (int x = 0; x < columns; ++x) row[x * channels] = texels[y * blockEdge + x];
	}
}

void decodeBc4Block(const uint8_t* block, uint8_t texels[16]) {
	std::array<uint8_t, 8> palette = bc4Palette(block[0], block[1]);
	// 48 bits of 3-bit indices, little-endian, texel 0 in the lowest bits.
	uint64_t bits = 0;
	for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
	// If block[2] and block[3] are 0x88 and 0xc6, the low bits are 0xc688 and texels 0 to 4 get
	// indices 0, 1, 2, 3 and 4.
	for (int i = 0; i < 16; ++i) texels[i] = palette[(bits >> (3 * i)) & 7];
}

std::vector<uint8_t> decodeRgtc1(const uint8_t* data, size_t size, int width, int height) {
	return decodeImage(data, size, width, height, 1);
}

std::vector<uint8_t> decodeRgtc2(const uint8_t* data, size_t size, int width, int height) {
	return decodeImage(data, size, width, height, 2);
}

} // namespace rgtc
