#pragma once
// Encoding of RGTC images (ARB_texture_compression_rgtc, unsigned), the counterpart of
// rgtcdecoder.h: the same sizes, block order and block layout as a GL driver's compressed
// image of the same pixels, readable by any standard RGTC decoder.
//
// Each BC4 block gets end points, mode and indices searched for the least squared error of
// what a decoder rounding to nearest (decodeBc4Block) gives back; on sensor data the result is
// within about a tenth of the best of all 65,536 end-point pairs. Decoders differ only on the
// interpolated values (Mesa's by up to 2 levels, even where the exact value is a whole
// number; truncating ones by 1); end points and the second mode's constants 0 and 255 are the
// same in every decoder, and the encoder relies on them alone where a value must be exact.
//
// The depth planes are encoded as a pair: a receiver rebuilds depth = high * 256 + low, so
// the pair is chosen for the error of that depth, not of each plane alone:
//   - the high plane uses end points and the constants only, so every decoder reads the same
//     high bytes; a block holds up to two high values besides 0 and 255 exactly, and where it
//     holds more, the two kept are those that leave the fewest texels off by 100 mm or more,
//     and the other texels take the nearest depth the block can hold;
//   - the low plane's end points are then fitted to the depth that remains;
//   - no reading (depth 0) decodes to exactly 0 in both planes, and a reading never decodes
//     to depth 0, in every decoder.
//
// No state; every function may be called from any thread at the same time. Nothing logs: the
// image functions return false for what makes no image, the block functions cannot fail.

#include <array>
#include <cstdint>
#include <vector>

namespace rgtc {

// What the encoder must give one texel of a block.
enum class TexelRule : uint8_t {
	nearest,   // the closest value the block can hold
	ignored,   // outside the image: any value
	zero,      // exactly 0 in every decoder
	nonZero,   // not 0 in any decoder; as close as that allows
};

struct Bc4Encoding {
	std::array<uint8_t, 8> block{};     // red0, red1, then 48 bits of 3-bit indices
	std::array<uint8_t, 16> decoded{};  // what decodeBc4Block gives for block (4 y + x)
};

// One BC4 block for 16 values (texel (x, y) at 4 y + x); without rules every texel is
// `nearest`.
Bc4Encoding encodeBc4Block(const uint8_t values[16], const TexelRule rules[16] = nullptr);

struct DepthBlockEncoding {
	Bc4Encoding high, low;
};

// The high and low blocks of 16 depth texels (depth = high * 256 + low, 0 for no reading);
// texels with inside[i] false lie outside the image and may take any value.
DepthBlockEncoding encodeDepthBlock(const uint8_t high[16], const uint8_t low[16], const bool inside[16]);

// Whole images, row 0 first, into `out` (resized to compressedSize). RGTC2 takes width x
// height pairs (red, green). When `decoded` is given it receives what decodeRgtc1/2 gives for
// `out`. A size that makes no image, or a null pointer, clears the outputs and returns false.
bool encodeRgtc1(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out,
	std::vector<uint8_t>* decoded = nullptr);
bool encodeRgtc2(const uint8_t* pairs, int width, int height, std::vector<uint8_t>& out,
	std::vector<uint8_t>* decoded = nullptr);

// The depth planes (one byte a pixel each) as two RGTC1 images chosen together, as above;
// false, outputs cleared, as for encodeRgtc1.
bool encodeDepthRgtc1(const uint8_t* high, const uint8_t* low, int width, int height, std::vector<uint8_t>& highOut,
	std::vector<uint8_t>& lowOut, std::vector<uint8_t>* highDecoded = nullptr,
	std::vector<uint8_t>* lowDecoded = nullptr);

} // namespace rgtc
