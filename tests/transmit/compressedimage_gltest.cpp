// The transmit byte images on real GL: the driver's RGTC blocks read back, their sizes, and
// the depth and flow values that reach a receiver, edge values included.

#include "compressedimage.h"
#include "glcontext.h"
#include "rgtcdecoder.h"
#include "transmitbytes.h"

#include <limits>

namespace {

constexpr int width = 512, height = 424;
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// The value of each 4 x 4 block is values[block number % count]: flat blocks compress exactly.
template <typename T>
T blockValue(const std::vector<T>& values, int x, int y) {
	return values[size_t((y / 4) * (width / 4) + x / 4) % values.size()];
}

} // namespace

TEST(CompressedImage, SizesFollowThePixelsAndEmptyInputChangesNothing) {
	testsupport::LogCapture log;
	CompressedImage depth(GL_RED, GL_COMPRESSED_RED_RGTC1), flow(GL_RG, GL_COMPRESSED_RG_RGTC2);
	EXPECT_TRUE(depth.getData().empty());
	depth.update(ofPixels());
	EXPECT_TRUE(depth.getData().empty());

	ofPixels oneChannel, twoChannels;
	oneChannel.allocate(width, height, 1);
	twoChannels.allocate(width, height, 2);
	depth.update(oneChannel);
	flow.update(twoChannels);
	EXPECT_EQ(depth.getData().size(), 108544u);
	EXPECT_EQ(flow.getData().size(), 217088u);
	EXPECT_EQ(depth.getTexture().getTextureData().glInternalFormat, GL_COMPRESSED_RED_RGTC1);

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
	EXPECT_EQ(rgtc::decodeRgtc1(depth.getData().data(), depth.getData().size(), 37, 21), std::vector<uint8_t>(37 * 21, 90));
	depth.update(oneChannel);
	EXPECT_EQ(depth.getData().size(), 108544u);
	EXPECT_NO_GL_ERROR();
}

TEST(CompressedImage, DepthAndFlowValuesReachTheReceiver) {
	// Depth in millimetres as the sensor may give it, and what a receiver rebuilds.
	const std::vector<float> depthValues = {1234.9f, 0.0f, notANumber, -5.0f, 1e12f, 65535.0f, 256.0f, 4500.7f, 511.5f};
	const std::vector<int> depthRebuilt = {1234, 0, 0, 0, 0, 65535, 256, 4500, 511};
	ofFloatPixels depth;
	depth.allocate(width, height, 1);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) depth.at(x, y) = blockValue(depthValues, x, y);
	ofPixels high, low;
	ASSERT_TRUE(splitDepth(depth, high, low));
	CompressedImage highImage(GL_RED, GL_COMPRESSED_RED_RGTC1), lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1);
	lowImage.update(low);
	highImage.update(high);
	ASSERT_EQ(highImage.getData().size(), 108544u);
	ASSERT_EQ(lowImage.getData().size(), 108544u);
	auto highBytes = rgtc::decodeRgtc1(highImage.getData().data(), highImage.getData().size(), width, height);
	auto lowBytes = rgtc::decodeRgtc1(lowImage.getData().data(), lowImage.getData().size(), width, height);
	EXPECT_EQ(highBytes[0], 4);
	EXPECT_EQ(lowBytes[0], 210);
	size_t wrong = 0;
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			size_t i = size_t(y) * width + size_t(x);
			int rebuilt = highBytes[i] * 256 + lowBytes[i];
			if (rebuilt != blockValue(depthRebuilt, x, y) && ++wrong <= 5)
				ADD_FAILURE() << "depth " << blockValue(depthValues, x, y) << " at (" << x << ", " << y << ") arrives as " << rebuilt;
		}
	EXPECT_EQ(wrong, 0u);

	// Flow in pixels per frame, and the bytes a receiver decodes.
	const std::vector<std::pair<float, float>> flowValues = {{-3.7f, 200.0f}, {-200.0f, 0.0f}, {notANumber, 0.5f}, {127.0f, -128.0f}};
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
	CompressedImage velocityImage(GL_RG, GL_COMPRESSED_RG_RGTC2);
	velocityImage.update(biased);
	ASSERT_EQ(velocityImage.getData().size(), 217088u);
	auto pairs = rgtc::decodeRgtc2(velocityImage.getData().data(), velocityImage.getData().size(), width, height);
	wrong = 0;
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			size_t i = (size_t(y) * width + size_t(x)) * 2;
			auto expected = blockValue(flowBytes, x, y);
			if ((pairs[i] != expected.first || pairs[i + 1] != expected.second) && ++wrong <= 5)
				ADD_FAILURE() << "flow at (" << x << ", " << y << ") arrives as (" << int(pairs[i]) << ", " << int(pairs[i + 1]) << ")";
		}
	EXPECT_EQ(wrong, 0u);
	EXPECT_NO_GL_ERROR();
}
