// The receiver's RGTC decoder against the GL driver's own decoding of the same blocks: the
// blocks are uploaded as a compressed texture and read back uncompressed.
//
// Drivers may decode interpolated values approximately (Mesa's llvmpipe is off by up to two
// levels on some); end points and the fixed 0 and 255 are exact in every decoder, and a block
// in the wrong place or a wrong index would be off by far more.

#include "compressedimage.h"
#include "glcontext.h"
#include "rgtcdecoder.h"

#include <cmath>
#include <random>

namespace {

constexpr int driverTolerance = 2;

// The driver's decoding of an RGTC image: width x height bytes (RGTC1) or pairs (RGTC2).
std::vector<uint8_t> driverDecode(const std::vector<uint8_t>& blocks, int width, int height, int channels) {
	GLenum internalFormat = channels == 1 ? GL_COMPRESSED_RED_RGTC1 : GL_COMPRESSED_RG_RGTC2;
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, static_cast<GLsizei>(blocks.size()), blocks.data());
	std::vector<uint8_t> texels(size_t(width) * size_t(height) * size_t(channels));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, channels == 1 ? GL_RED : GL_RG, GL_UNSIGNED_BYTE, texels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	glDeleteTextures(1, &texture);
	return texels;
}

std::vector<uint8_t> ourDecode(const std::vector<uint8_t>& blocks, int width, int height, int channels) {
	return channels == 1 ? rgtc::decodeRgtc1(blocks.data(), blocks.size(), width, height)
						 : rgtc::decodeRgtc2(blocks.data(), blocks.size(), width, height);
}

// Whether the index of texel (x, y) of a channel picks an end point or a fixed value (exact
// in every decoder).
bool isExactTexel(const std::vector<uint8_t>& blocks, int width, int channels, int channel, int x, int y) {
	size_t blockBytes = channels == 1 ? rgtc::rgtc1BlockBytes : rgtc::rgtc2BlockBytes;
	size_t block = size_t(y / 4) * size_t((width + 3) / 4) + size_t(x / 4);
	const uint8_t* bc4 = blocks.data() + block * blockBytes + size_t(channel) * rgtc::rgtc1BlockBytes;
	uint64_t bits = 0;
	for (int i = 0; i < 6; ++i) bits |= uint64_t(bc4[2 + i]) << (8 * i);
	int index = int(bits >> (3 * ((y % 4) * 4 + x % 4))) & 7;
	return index < 2 || (bc4[0] <= bc4[1] && index >= 6);
}

// Compares both decodings texel by texel.
void expectDecodersAgree(const std::vector<uint8_t>& blocks, int width, int height, int channels, const char* what) {
	std::vector<uint8_t> ours = ourDecode(blocks, width, height, channels);
	std::vector<uint8_t> driver = driverDecode(blocks, width, height, channels);
	EXPECT_NO_GL_ERROR();
	EXPECT_EQ(ours.size(), driver.size());
	size_t failures = 0;
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
			for (int c = 0; c < channels; ++c) {
				size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c);
				int difference = std::abs(int(ours[i]) - int(driver[i]));
				bool exact = isExactTexel(blocks, width, channels, c, x, y);
				if ((exact && difference != 0) || difference > driverTolerance) {
					if (++failures <= 5)
						ADD_FAILURE() << what << ": texel (" << x << ", " << y << ") channel " << c << ": ours " << int(ours[i])
									  << ", the driver's " << int(driver[i]) << (exact ? " (an exact value)" : "");
				}
			}
	EXPECT_EQ(failures, 0u) << what;
}

} // namespace

TEST(RgtcAgainstDriver, RandomBlocksOfBothFormats) {
	std::mt19937 random(7);
	std::uniform_int_distribution<int> byte(0, 255);
	// The transmit size, and one whose edge blocks reach past the image.
	for (auto [width, height] : {std::pair{512, 424}, std::pair{37, 21}})
		for (int channels : {1, 2}) {
			std::vector<uint8_t> blocks(rgtc::compressedSize(width, height, channels));
			for (auto& b : blocks) b = static_cast<uint8_t>(byte(random));
			std::string what = std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(channels) + " channels";
			expectDecodersAgree(blocks, width, height, channels, what.c_str());
		}
}

TEST(RgtcAgainstDriver, EveryPairOfEndPointsAndEveryIndex) {
	// One block per (red0, red1): its first eight texels take indices 0 to 7, the rest 7 to 0.
	const int width = 256 * 4, height = 256 * 4;
	std::vector<uint8_t> blocks;
	blocks.reserve(256 * 256 * 8);
	uint64_t bits = 0;
	for (int i = 0; i < 16; ++i) bits |= uint64_t(i < 8 ? i : 15 - i) << (3 * i);
	for (int red1 = 0; red1 < 256; ++red1)
		for (int red0 = 0; red0 < 256; ++red0) {
			blocks.push_back(uint8_t(red0));
			blocks.push_back(uint8_t(red1));
			for (int i = 0; i < 6; ++i) blocks.push_back(uint8_t(bits >> (8 * i)));
		}
	expectDecodersAgree(blocks, width, height, 1, "all end points");
}

TEST(RgtcAgainstDriver, ImagesTheDriverCompressed) {
	// Smooth and sharp structure as the transmit images carry it: a depth-like ramp's low and
	// high bytes (wrapping every 256 mm), edges, and flow-like pairs.
	const int width = 512, height = 424;
	ofPixels low, high, pairs;
	low.allocate(width, height, 1);
	high.allocate(width, height, 1);
	pairs.allocate(width, height, 2);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			int depth = (x / 64 + y / 53) % 3 == 0 ? 0 : 800 + 7 * x + int(300 * std::sin(y * 0.05));
			low.at(x, y) = uint8_t(depth & 0xff);
			high.at(x, y) = uint8_t(depth >> 8);
			pairs.at(x, y, 0) = uint8_t(128 + int(20 * std::sin(x * 0.03)));
			pairs.at(x, y, 1) = uint8_t(x > 256 ? 255 : 128 - y / 4);
		}
	CompressedImage lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1), highImage(GL_RED, GL_COMPRESSED_RED_RGTC1);
	CompressedImage pairImage(GL_RG, GL_COMPRESSED_RG_RGTC2);
	lowImage.update(low);
	highImage.update(high);
	pairImage.update(pairs);
	expectDecodersAgree(lowImage.getData(), width, height, 1, "depth low bytes");
	expectDecodersAgree(highImage.getData(), width, height, 1, "depth high bytes");
	expectDecodersAgree(pairImage.getData(), width, height, 2, "flow bytes");
}
