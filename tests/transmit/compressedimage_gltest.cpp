// The transmit byte images on real GL, from either RGTC encoder: the blocks, their sizes, and
// the depth and flow values that reach a receiver, edge values included.

#include "compressedimage.h"
#include "glcontext.h"
#include "rgtcdecoder.h"
#include "rgtcencoder.h"
#include "transmitbytes.h"

#include <limits>
#include <random>

namespace {

// Both sides are multiples of 4, so the full image has 128 x 106 = 13568 whole blocks. At 8 bytes
// per RGTC1 block and 16 per RGTC2 block, that gives the 108544 and 217088 bytes expected below.
constexpr int width = 512, height = 424;
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// The value of each 4 x 4 block is values[block number % count]: flat blocks compress exactly.
template <typename T>
T blockValue(const std::vector<T>& values, int x, int y) {
	// Blocks are numbered row by row, 128 to a row, and all 16 pixels of a block share one number.
	// With nine values the second block row starts at values[128 % 9] = values[2]. An empty list
	// would divide by zero.
	return values[size_t((y / 4) * (width / 4) + x / 4) % values.size()];
}

const RgtcEncoder encoders[] = {RgtcEncoder::precise, RgtcEncoder::driver};

const char* nameOf(RgtcEncoder encoder) {
	// Labels the failing pass in SCOPED_TRACE. Everything but precise is called "driver", so a
	// third encoder would need its own case here.
	return encoder == RgtcEncoder::precise ? "precise" : "driver";
}

// What the GL driver makes of the pixels, straight through GL.
std::vector<uint8_t> driverBlocks(const ofPixels& pixels, GLenum compressedFormat) {
	// Needs a current GL context. Giving glTexImage2D a compressed internal format with plain
	// bytes makes the driver do the encoding, and the result is then read back.
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	// Rows are tightly packed. At GL's default alignment of 4, a 37-byte row would be read as 40
	// bytes and the rows after it would shift.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	GLenum format = pixels.getNumChannels() == 2 ? GL_RG : GL_RED;
	glTexImage2D(GL_TEXTURE_2D, 0, compressedFormat, GLsizei(pixels.getWidth()), GLsizei(pixels.getHeight()), 0, format,
		GL_UNSIGNED_BYTE, pixels.getData());
	GLint size = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
	// glGetCompressedTexImage is given no buffer length, so the vector must already have the size
	// the driver reported. The max keeps a negative size from becoming a huge size_t.
	std::vector<uint8_t> blocks(size_t(std::max(size, 0)));
	glGetCompressedTexImage(GL_TEXTURE_2D, 0, blocks.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	glDeleteTextures(1, &texture);
	return blocks;
}

} // namespace

TEST(CompressedImage, SizesFollowThePixelsAndEmptyInputChangesNothing) {
	for (RgtcEncoder encoder : encoders) {
		SCOPED_TRACE(nameOf(encoder));
		// A capture for each pass, so the refusal line is expected once per encoder and not twice
		// in the second pass.
		testsupport::LogCapture log;
		CompressedImage depth(GL_RED, GL_COMPRESSED_RED_RGTC1, encoder), flow(GL_RG, GL_COMPRESSED_RG_RGTC2, encoder);
		EXPECT_TRUE(depth.getData().empty());
		depth.update(ofPixels());
		EXPECT_TRUE(depth.getData().empty());

		ofPixels oneChannel, twoChannels;
		// The contents are never set, because this part checks sizes and that a refused update
		// leaves the bytes alone.
		oneChannel.allocate(width, height, 1);
		twoChannels.allocate(width, height, 2);
		depth.update(oneChannel);
		flow.update(twoChannels);
		EXPECT_EQ(depth.getData().size(), 108544u);
		EXPECT_EQ(flow.getData().size(), 217088u);
		// Only the driver's encoder needs the compressed texture.
		if (encoder == RgtcEncoder::driver) {
			EXPECT_EQ(depth.getTexture().getTextureData().glInternalFormat, GL_COMPRESSED_RED_RGTC1);
		} else {
			EXPECT_FALSE(depth.getTexture().isAllocated());
		}

		// Pixels of the wrong kind are refused with a line; the last image stays.
		std::vector<uint8_t> before = depth.getData();
		depth.update(twoChannels);
		EXPECT_EQ(depth.getData(), before);
		EXPECT_EQ(log.count("CompressedImage: update(): 2 channels given, 1 expected"), 1u);

		// Another size reallocates: 37 x 21 is 10 x 6 blocks, the edge ones cut.
		ofPixels small;
		small.allocate(37, 21, 1);
		small.set(90);
		depth.update(small);
		EXPECT_EQ(depth.getData().size(), 10u * 6 * 8);
		// The 60 blocks cover 40 x 24 pixels, but the decoder returns just the 37 x 21 = 777
		// inside the image. Every block is flat, so 90 must come back exactly.
		EXPECT_EQ(rgtc::decodeRgtc1(depth.getData().data(), depth.getData().size(), 37, 21), std::vector<uint8_t>(37 * 21, 90));
		depth.update(oneChannel);
		EXPECT_EQ(depth.getData().size(), 108544u);
		EXPECT_NO_GL_ERROR();
	}
}

TEST(CompressedImage, DepthAndFlowValuesReachTheReceiver) {
	for (RgtcEncoder encoder : encoders) {
		SCOPED_TRACE(nameOf(encoder));
		// Depth in millimetres as the sensor may give it, and what a receiver rebuilds.
		const std::vector<float> depthValues = {1234.9f, 0.0f, notANumber, -5.0f, 1e12f, 65535.0f, 256.0f, 4500.7f, 511.5f};
		// Matches depthValues entry by entry, so both lists must keep the same length. Fractions
		// are cut, not rounded: 511.5 arrives as 511 (bytes 1 and 255), where rounding would give
		// 512 (bytes 2 and 0). NaN, negative depths and depths past 65535 become 0, while 65535
		// itself survives.
		const std::vector<int> depthRebuilt = {1234, 0, 0, 0, 0, 65535, 256, 4500, 511};
		ofFloatPixels depth;
		depth.allocate(width, height, 1);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) depth.at(x, y) = blockValue(depthValues, x, y);
		ofPixels high, low;
		ASSERT_TRUE(splitDepth(depth, high, low));
		CompressedImage highImage(GL_RED, GL_COMPRESSED_RED_RGTC1, encoder), lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1, encoder);
		CompressedImage::updateDepth(highImage, lowImage, high, low);
		// Fatal checks, because the decoded planes are indexed below without bounds checks.
		ASSERT_EQ(highImage.getData().size(), 108544u);
		ASSERT_EQ(lowImage.getData().size(), 108544u);
		auto highBytes = rgtc::decodeRgtc1(highImage.getData().data(), highImage.getData().size(), width, height);
		auto lowBytes = rgtc::decodeRgtc1(lowImage.getData().data(), lowImage.getData().size(), width, height);
		// The first block holds 1234.9 mm: 1234 = 4 * 256 + 210.
		EXPECT_EQ(highBytes[0], 4);
		EXPECT_EQ(lowBytes[0], 210);
		size_t wrong = 0;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				size_t i = size_t(y) * width + size_t(x);
				int rebuilt = highBytes[i] * 256 + lowBytes[i];
				// The && raises the counter for mismatches alone, and the first five are printed.
				// The check after the loops still fails on the full count.
				if (rebuilt != blockValue(depthRebuilt, x, y) && ++wrong <= 5)
					ADD_FAILURE() << "depth " << blockValue(depthValues, x, y) << " at (" << x << ", " << y << ") arrives as " << rebuilt;
			}
		EXPECT_EQ(wrong, 0u);

		// Flow in pixels per frame, and the bytes a receiver decodes.
		const std::vector<std::pair<float, float>> flowValues = {{-3.7f, 200.0f}, {-200.0f, 0.0f}, {notANumber, 0.5f}, {127.0f, -128.0f}};
		// Bytes are the flow plus 128, so 128 means no movement: -3.7 gives 124.3 and arrives as
		// 124. Values of 200 and -200 clamp to 255 and 0, NaN arrives as 128, and 127 and -128
		// just fit the range.
		const std::vector<std::pair<int, int>> flowBytes = {{124, 255}, {0, 128}, {128, 128}, {255, 0}};
		ofFloatPixels flow;
		flow.allocate(width, height, 2);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				flow.at(x, y, 0) = blockValue(flowValues, x, y).first;
				flow.at(x, y, 1) = blockValue(flowValues, x, y).second;
			}
		ofPixels biased;
		ASSERT_TRUE(biasFlow(flow, biased));
		CompressedImage velocityImage(GL_RG, GL_COMPRESSED_RG_RGTC2, encoder);
		velocityImage.update(biased);
		ASSERT_EQ(velocityImage.getData().size(), 217088u);
		auto pairs = rgtc::decodeRgtc2(velocityImage.getData().data(), velocityImage.getData().size(), width, height);
		// The counter is shared with the depth check, so it starts again here.
		wrong = 0;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				// Two bytes per pixel, x flow first, then y flow.
				size_t i = (size_t(y) * width + size_t(x)) * 2;
				auto expected = blockValue(flowBytes, x, y);
				if ((pairs[i] != expected.first || pairs[i + 1] != expected.second) && ++wrong <= 5)
					ADD_FAILURE() << "flow at (" << x << ", " << y << ") arrives as (" << int(pairs[i]) << ", " << int(pairs[i + 1]) << ")";
			}
		EXPECT_EQ(wrong, 0u);
		EXPECT_NO_GL_ERROR();
	}
}

TEST(CompressedImage, EachEncoderMakesItsOwnBlocks) {
	// Noisy planes, where encoders differ: the precise blocks are the station's encoder's (the
	// depth planes chosen together), the driver's are what GL makes of the same pixels.
	std::mt19937 random(8);
	// The seed is fixed and std::mt19937's sequence is set by the standard, so each run encodes
	// the same noise.
	ofPixels high, low, flow;
	high.allocate(width, height, 1);
	low.allocate(width, height, 1);
	flow.allocate(width, height, 2);
	for (size_t i = 0; i < high.size(); ++i) {
		// Depths of 1500 to 1799 mm make the high byte vary between 5, 6 and 7. Where it steps,
		// the low byte wraps: 1535 is (5, 255) and 1536 is (6, 0). One unit of error in a high
		// byte is 256 mm.
		int depth = 1500 + int(random() % 300);
		high[i] = uint8_t(depth >> 8);
		low[i] = uint8_t(depth & 255);
	}
	// Bytes 120 to 135 stand for flows of -8 to 7 pixels; size() counts both channels, so one loop
	// fills them.
	for (size_t i = 0; i < flow.size(); ++i) flow[i] = uint8_t(120 + random() % 16);

	// No encoder is given, so these images also show that precise is the default.
	CompressedImage highImage(GL_RED, GL_COMPRESSED_RED_RGTC1), lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1);
	CompressedImage velocityImage(GL_RG, GL_COMPRESSED_RG_RGTC2);
	EXPECT_EQ(highImage.getEncoder(), RgtcEncoder::precise);
	CompressedImage::updateDepth(highImage, lowImage, high, low);
	velocityImage.update(flow);
	std::vector<uint8_t> highBlocks, lowBlocks, flowBlocks;
	ASSERT_TRUE(rgtc::encodeDepthRgtc1(high.getData(), low.getData(), width, height, highBlocks, lowBlocks));
	ASSERT_TRUE(rgtc::encodeRgtc2(flow.getData(), width, height, flowBlocks));
	EXPECT_EQ(highImage.getData(), highBlocks);
	EXPECT_EQ(lowImage.getData(), lowBlocks);
	EXPECT_EQ(velocityImage.getData(), flowBlocks);
	// One plane alone is encoded on its own.
	lowImage.update(low);
	// Overwrites the jointly encoded low blocks, so the comparison with them has to come before
	// this.
	ASSERT_TRUE(rgtc::encodeRgtc1(low.getData(), width, height, lowBlocks));
	EXPECT_EQ(lowImage.getData(), lowBlocks);

	for (CompressedImage* image : {&highImage, &lowImage, &velocityImage}) image->setEncoder(RgtcEncoder::driver);
	// The same pixels are encoded again after the switch. With the driver's encoder, updateDepth
	// must give each plane the blocks it would get alone, which is why each is compared with its
	// own driverBlocks result.
	CompressedImage::updateDepth(highImage, lowImage, high, low);
	velocityImage.update(flow);
	EXPECT_EQ(highImage.getData(), driverBlocks(high, GL_COMPRESSED_RED_RGTC1));
	EXPECT_EQ(lowImage.getData(), driverBlocks(low, GL_COMPRESSED_RED_RGTC1));
	EXPECT_EQ(velocityImage.getData(), driverBlocks(flow, GL_COMPRESSED_RG_RGTC2));
	EXPECT_NO_GL_ERROR();
}

TEST(CompressedImage, DepthPlanesOfDifferentSizesAreRefused) {
	testsupport::LogCapture log;
	ofPixels high, low, pairs;
	high.allocate(width, height, 1);
	low.allocate(width, height, 1);
	CompressedImage highImage(GL_RED, GL_COMPRESSED_RED_RGTC1), lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1);
	// A valid update first, so that both images hold data which the refused calls below could
	// damage.
	CompressedImage::updateDepth(highImage, lowImage, high, low);
	std::vector<uint8_t> before = highImage.getData();
	ASSERT_EQ(before.size(), 108544u);

	ofPixels smaller;
	smaller.allocate(width / 2, height, 1);
	CompressedImage::updateDepth(highImage, lowImage, high, smaller);
	EXPECT_EQ(log.count("CompressedImage: updateDepth(): high plane 512 x 424, low plane 256 x 424"), 1u);
	// The size matches the high plane here, so the channel count is the one reason left to refuse.
	pairs.allocate(width, height, 2);
	CompressedImage::updateDepth(highImage, lowImage, high, pairs);
	EXPECT_EQ(log.count("CompressedImage: updateDepth(): 2 channels given, 1 expected"), 1u);
	CompressedImage::updateDepth(highImage, lowImage, ofPixels(), low);
	EXPECT_EQ(highImage.getData(), before);
	// Had the half-width plane been encoded, this would be 64 x 106 x 8 = 54272 bytes.
	EXPECT_EQ(lowImage.getData().size(), 108544u);
}
