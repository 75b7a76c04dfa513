#pragma once
// Decoding of RGTC images (ARB_texture_compression_rgtc, unsigned): RGTC1 (BC4, one channel,
// 8 bytes a block) and RGTC2 (BC5, two channels, 16 bytes a block: the red block, then the
// green block). Images are made of 4 x 4 texel blocks in row-major block order, the first
// block row covering image rows 0 to 3; blocks at the right and bottom edges may reach past
// the image, and their extra texels are ignored.
//
// Values are decoded exactly as the format defines them (the end points and their weighted
// means as unsigned normalised numbers) and rounded to the nearest byte. Decoders that
// truncate instead may differ by one level on interpolated values; end points, 0 and 255 are
// the same in every decoder.
//
// No state, no allocation inside the block functions; callable from any thread. Nothing logs:
// a size that makes no image gives 0 or an empty vector, and the block functions cannot fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rgtc {

constexpr int blockEdge = 4;             // texels along each side of a block
constexpr size_t rgtc1BlockBytes = 8;    // one BC4 block
constexpr size_t rgtc2BlockBytes = 16;   // a red and a green BC4 block

// Bytes of an RGTC image of that size with 1 (RGTC1) or 2 (RGTC2) channels; 0 for a size or
// channel count that makes no image.
size_t compressedSize(int width, int height, int channels);

// Blocks along an image edge of that many texels (a block reaching past the edge counts).
constexpr int blocksAlong(int texels) {
	return (texels + blockEdge - 1) / blockEdge;
}

// Writes the 16 texels of the block at (bx, by) (texel (x, y) at 4 y + x) into an image of
// width x height pixels of `channels` bytes, at byte `channel` of each; texels past the image
// are left out.
void scatterBlock(const uint8_t texels[16], int bx, int by, int width, int height, int channels, int channel,
	uint8_t* image);

// The eight values a BC4 block can take, by index, from its two end points: six weighted
// means between them when red0 > red1; otherwise four, then 0 and 255. Inline: the encoder
// computes it for every end-point pair it tries.
inline std::array<uint8_t, 8> bc4Palette(uint8_t red0, uint8_t red1) {
	std::array<uint8_t, 8> palette{};
	palette[0] = red0;
	palette[1] = red1;
	// Rounded to nearest: (a r0 + b r1) / n + 1/2, in integers.
	if (red0 > red1) {
		for (int i = 1; i <= 6; ++i) palette[1 + i] = static_cast<uint8_t>(((7 - i) * red0 + i * red1 + 3) / 7);
	} else {
		for (int i = 1; i <= 4; ++i) palette[1 + i] = static_cast<uint8_t>(((5 - i) * red0 + i * red1 + 2) / 5);
		palette[6] = 0;
		palette[7] = 255;
	}
	return palette;
}

// The 16 texels of one BC4 block, row-major within the block (texel (x, y) at 4 y + x).
void decodeBc4Block(const uint8_t* block, uint8_t texels[16]);

// Decodes a whole RGTC1 image into width x height bytes, row 0 first; RGTC2 into width x
// height pairs (red, green). Returns an empty vector when size is not the image's size.
std::vector<uint8_t> decodeRgtc1(const uint8_t* data, size_t size, int width, int height);
std::vector<uint8_t> decodeRgtc2(const uint8_t* data, size_t size, int width, int height);

} // namespace rgtc
