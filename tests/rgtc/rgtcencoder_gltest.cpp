// The encoder's blocks against the GL driver: the driver's own decode of them, and the layout
// of the driver's compressed images of the same pixels.

#include "glcontext.h"
#include "rgtcdecoder.h"
#include "rgtcencoder.h"
#include "rgtctestblocks.h"
#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace {

constexpr int frameWidth = virtualsensor::SyntheticScene::width;
constexpr int frameHeight = virtualsensor::SyntheticScene::height;

// Decoders differ from an exact decode by up to this many levels on weighted means.
constexpr int interpolantTolerance = 2;

class ScopedTexture {
public:
	ScopedTexture() { glGenTextures(1, &id); }
	~ScopedTexture() { glDeleteTextures(1, &id); }
	ScopedTexture(const ScopedTexture&) = delete;
	ScopedTexture& operator=(const ScopedTexture&) = delete;
	GLuint id = 0;
};

GLenum compressedFormat(int channels) {
	return channels == 1 ? GL_COMPRESSED_RED_RGTC1 : GL_COMPRESSED_RG_RGTC2;
}

GLenum pixelFormat(int channels) {
	return channels == 1 ? GL_RED : GL_RG;
}

// The driver's decode of an RGTC image: the blocks uploaded as they are, read back as bytes.
std::vector<uint8_t> driverDecode(const std::vector<uint8_t>& blocks, int width, int height, int channels) {
	ScopedTexture texture;
	glBindTexture(GL_TEXTURE_2D, texture.id);
	glCompressedTexImage2D(GL_TEXTURE_2D, 0, compressedFormat(channels), width, height, 0,
		static_cast<GLsizei>(blocks.size()), blocks.data());
	std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, pixelFormat(channels), GL_UNSIGNED_BYTE, pixels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return pixels;
}

// The driver's encoding of pixels: uploaded into a compressed texture, read back compressed.
std::vector<uint8_t> driverEncode(const std::vector<uint8_t>& pixels, int width, int height, int channels) {
	ScopedTexture texture;
	glBindTexture(GL_TEXTURE_2D, texture.id);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, compressedFormat(channels), width, height, 0, pixelFormat(channels), GL_UNSIGNED_BYTE,
		pixels.data());
	GLint size = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
	std::vector<uint8_t> blocks(static_cast<size_t>(std::max(size, 0)));
	glGetCompressedTexImage(GL_TEXTURE_2D, 0, blocks.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return blocks;
}

struct DepthImage {
	int width = 0, height = 0;
	std::vector<int> depth;
	std::vector<uint8_t> high, low;
};

DepthImage depthImage(int width, int height, const std::vector<int>& depth) {
	DepthImage image{width, height, depth, {}, {}};
	for (int v : depth) {
		image.high.push_back(static_cast<uint8_t>((v >> 8) & 255));
		image.low.push_back(static_cast<uint8_t>(v & 255));
	}
	return image;
}

// Every hard block side by side in one image 4 texels high.
DepthImage hardBlockImage() {
	const rgtctest::DepthTexels* blocks[] = {&rgtctest::slopeAcross1024, &rgtctest::noiseAcross1024,
		&rgtctest::silhouette, &rgtctest::silhouetteAcross1024, &rgtctest::threeLayers, &rgtctest::steepSlope,
		&rgtctest::allZeros, &rgtctest::oneValue, &rgtctest::lowByteWrap, &rgtctest::wrapNoise,
		&rgtctest::lowByteNoise, &rgtctest::depthNoise, &rgtctest::tinyDepths, &rgtctest::topOfRange};
	int count = static_cast<int>(std::size(blocks));
	std::vector<int> depth(count * 16);
	for (int b = 0; b < count; ++b)
		for (int i = 0; i < 16; ++i) depth[(i / 4) * count * 4 + b * 4 + i % 4] = (*blocks[b])[i];
	return depthImage(count * 4, 4, depth);
}

DepthImage syntheticDepth(const char* preset) {
	virtualsensor::SceneConfig config;
	config.preset = preset;
	virtualsensor::SyntheticFrame frame;
	virtualsensor::SyntheticScene(config).renderImages(9, frame);
	std::vector<int> depth(frame.depth.size());
	std::transform(frame.depth.begin(), frame.depth.end(), depth.begin(), [](float mm) { return static_cast<int>(mm); });
	return depthImage(frameWidth, frameHeight, depth);
}

// What a receiver that decodes with the GL driver sees of the encoder's depth planes.
void expectDriverReadsTheDepthAsPromised(const DepthImage& image) {
	std::vector<uint8_t> highOut, lowOut, highDecoded, lowDecoded;
	ASSERT_TRUE(rgtc::encodeDepthRgtc1(image.high.data(), image.low.data(), image.width, image.height, highOut, lowOut,
		&highDecoded, &lowDecoded));
	std::vector<uint8_t> high = driverDecode(highOut, image.width, image.height, 1);
	std::vector<uint8_t> low = driverDecode(lowOut, image.width, image.height, 1);
	EXPECT_NO_GL_ERROR();
	// The high plane exactly as the encoder says; the low plane within the decoders' rounding.
	EXPECT_EQ(high, highDecoded);
	int lowMismatches = 0, zerosOff = 0, readingsLost = 0;
	for (size_t i = 0; i < low.size(); ++i) {
		lowMismatches += std::abs(int(low[i]) - int(lowDecoded[i])) > interpolantTolerance;
		int rebuilt = high[i] * 256 + low[i];
		if (image.depth[i] == 0) zerosOff += rebuilt != 0;
		else readingsLost += rebuilt == 0;
	}
	EXPECT_EQ(lowMismatches, 0);
	EXPECT_EQ(zerosOff, 0);
	EXPECT_EQ(readingsLost, 0);
}

TEST(RgtcEncoderGL, DriverDecodesHardBlocksAsPromised) {
	expectDriverReadsTheDepthAsPromised(hardBlockImage());
}

TEST(RgtcEncoderGL, DriverDecodesSensorFramesAsPromised) {
	for (const char* preset : {"default", "crossing"}) {
		SCOPED_TRACE(preset);
		expectDriverReadsTheDepthAsPromised(syntheticDepth(preset));
	}
}

TEST(RgtcEncoderGL, DriverDecodesTheFlowImageWithinRounding) {
	// A smooth flow field with noise, as bytes around 128, and edges where it jumps.
	std::mt19937 random(5);
	std::vector<uint8_t> flow(2 * frameWidth * frameHeight);
	for (int y = 0; y < frameHeight; ++y)
		for (int x = 0; x < frameWidth; ++x) {
			int i = y * frameWidth + x;
			float jump = (x / 37 + y / 29) % 3 == 0 ? 20.0f : 0.0f;
			flow[2 * i] = static_cast<uint8_t>(128 + 6.0f * std::sin(x * 0.05f) + jump + float(random() % 5));
			flow[2 * i + 1] = static_cast<uint8_t>(128 - 4.0f * std::cos(y * 0.07f) - jump + float(random() % 5));
		}
	std::vector<uint8_t> blocks, decoded;
	ASSERT_TRUE(rgtc::encodeRgtc2(flow.data(), frameWidth, frameHeight, blocks, &decoded));
	std::vector<uint8_t> driver = driverDecode(blocks, frameWidth, frameHeight, 2);
	EXPECT_NO_GL_ERROR();
	int mismatches = 0, farOff = 0;
	for (size_t i = 0; i < flow.size(); ++i) {
		mismatches += std::abs(int(driver[i]) - int(decoded[i])) > interpolantTolerance;
		farOff += std::abs(int(decoded[i]) - int(flow[i])) > 4;
	}
	EXPECT_EQ(mismatches, 0);
	EXPECT_LE(farOff, int(flow.size() / 1000));
}

TEST(RgtcEncoderGL, SizesAndBlockOrderAsTheDrivers) {
	// An image whose every block holds one value per channel, different from block to block:
	// any encoder represents it exactly, so the driver's blocks and the encoder's decode to the
	// same image only if they are laid out alike.
	for (auto [width, height] : {std::pair{frameWidth, frameHeight}, std::pair{10, 7}}) {
		SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
		for (int channels : {1, 2}) {
			std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x)
					for (int c = 0; c < channels; ++c)
						pixels[(y * width + x) * channels + c] = static_cast<uint8_t>((x / 4) * 7 + (y / 4) * 13 + c * 101);
			std::vector<uint8_t> ours;
			ASSERT_TRUE(channels == 1 ? rgtc::encodeRgtc1(pixels.data(), width, height, ours)
									  : rgtc::encodeRgtc2(pixels.data(), width, height, ours));
			std::vector<uint8_t> driver = driverEncode(pixels, width, height, channels);
			EXPECT_NO_GL_ERROR();
			ASSERT_EQ(ours.size(), driver.size()) << channels << " channels";
			auto decode = channels == 1 ? rgtc::decodeRgtc1 : rgtc::decodeRgtc2;
			EXPECT_EQ(decode(driver.data(), driver.size(), width, height), pixels) << channels << " channels";
			EXPECT_EQ(decode(ours.data(), ours.size(), width, height), pixels) << channels << " channels";
			EXPECT_EQ(driverDecode(ours, width, height, channels), pixels) << channels << " channels";
		}
	}
	// The depth planes of a sensor frame: the same sizes as the driver's.
	DepthImage image = syntheticDepth("default");
	std::vector<uint8_t> highOut, lowOut;
	ASSERT_TRUE(rgtc::encodeDepthRgtc1(image.high.data(), image.low.data(), image.width, image.height, highOut, lowOut));
	EXPECT_EQ(highOut.size(), driverEncode(image.high, image.width, image.height, 1).size());
	EXPECT_EQ(lowOut.size(), driverEncode(image.low, image.width, image.height, 1).size());
	EXPECT_EQ(highOut.size(), 108544u);
}

} // namespace
