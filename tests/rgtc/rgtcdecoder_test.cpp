#include "rgtcdecoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A BC4 block from its end points and 16 indices (texel 4 y + x first).
std::array<uint8_t, 8> makeBlock(uint8_t red0, uint8_t red1, const std::array<int, 16>& indices) {
	std::array<uint8_t, 8> block{red0, red1};
	uint64_t bits = 0;
	for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(indices[i] & 7) << (3 * i);
	for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
	return block;
}

TEST(RgtcDecoder, PaletteOfBothModes) {
	struct Case {
		uint8_t red0, red1;
		std::array<uint8_t, 8> expected;
	};
	const Case cases[] = {
		// Six means between the end points, rounded to nearest: (6 * 70 + 0) / 7 = 60 exactly.
		{70, 0, {70, 0, 60, 50, 40, 30, 20, 10}},
		{255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
		// red0 <= red1: four means, then the exact 0 and 255.
		{0, 100, {0, 100, 20, 40, 60, 80, 0, 255}},
		{10, 13, {10, 13, 11, 11, 12, 12, 0, 255}},
		{200, 200, {200, 200, 200, 200, 200, 200, 0, 255}},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(rgtc::bc4Palette(c.red0, c.red1), c.expected) << int(c.red0) << ", " << int(c.red1);
	}
}

TEST(RgtcDecoder, IndicesAreThreeBitsPerTexelLittleEndian) {
	std::array<int, 16> indices;
	for (int i = 0; i < 16; ++i) indices[i] = (i * 5 + 3) % 8;
	auto block = makeBlock(0, 100, indices);  // palette 0, 100, 20, 40, 60, 80, 0, 255
	const uint8_t palette[8] = {0, 100, 20, 40, 60, 80, 0, 255};
	uint8_t texels[16];
	rgtc::decodeBc4Block(block.data(), texels);
	for (int i = 0; i < 16; ++i) EXPECT_EQ(texels[i], palette[indices[i]]) << "texel " << i;
}

TEST(RgtcDecoder, ImagesInBlockOrderWithEdgeBlocksCut) {
	// 6 x 5 texels: 2 x 2 blocks; the right and bottom blocks reach past the image.
	const int width = 6, height = 5;
	ASSERT_EQ(rgtc::compressedSize(width, height, 1), 4u * 8);
	ASSERT_EQ(rgtc::compressedSize(width, height, 2), 4u * 16);
	std::vector<uint8_t> data;
	std::array<int, 16> zeros{};
	// Each block is flat with the value 10 * (block number + 1): index 0 everywhere.
	for (int b = 0; b < 4; ++b) {
		auto block = makeBlock(static_cast<uint8_t>(10 * (b + 1)), 0, zeros);
		data.insert(data.end(), block.begin(), block.end());
	}
	std::vector<uint8_t> image = rgtc::decodeRgtc1(data.data(), data.size(), width, height);
	ASSERT_EQ(image.size(), size_t(width * height));
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) EXPECT_EQ(image[y * width + x], 10 * ((y / 4) * 2 + x / 4 + 1)) << x << ", " << y;

	// Two channels: within each 16 bytes the red block comes first, then the green one.
	std::vector<uint8_t> data2;
	for (int b = 0; b < 4; ++b) {
		auto red = makeBlock(static_cast<uint8_t>(b + 1), 0, zeros);
		auto green = makeBlock(static_cast<uint8_t>(100 + b), 0, zeros);
		data2.insert(data2.end(), red.begin(), red.end());
		data2.insert(data2.end(), green.begin(), green.end());
	}
	std::vector<uint8_t> pairs = rgtc::decodeRgtc2(data2.data(), data2.size(), width, height);
	ASSERT_EQ(pairs.size(), size_t(width * height * 2));
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			int b = (y / 4) * 2 + x / 4;
			EXPECT_EQ(pairs[(y * width + x) * 2], b + 1);
			EXPECT_EQ(pairs[(y * width + x) * 2 + 1], 100 + b);
		}
}

TEST(RgtcDecoder, RefusesDataOfAnotherSize) {
	std::vector<uint8_t> data(rgtc::compressedSize(512, 424, 1));
	EXPECT_EQ(data.size(), 108544u);
	EXPECT_EQ(rgtc::compressedSize(512, 424, 2), 217088u);
	EXPECT_FALSE(rgtc::decodeRgtc1(data.data(), data.size(), 512, 424).empty());
	EXPECT_TRUE(rgtc::decodeRgtc1(data.data(), data.size() - 1, 512, 424).empty());
	EXPECT_TRUE(rgtc::decodeRgtc2(data.data(), data.size(), 512, 424).empty());
	EXPECT_TRUE(rgtc::decodeRgtc1(data.data(), data.size(), 0, 424).empty());
	EXPECT_TRUE(rgtc::decodeRgtc1(nullptr, data.size(), 512, 424).empty());
	EXPECT_EQ(rgtc::compressedSize(512, 424, 3), 0u);
}

} // namespace
