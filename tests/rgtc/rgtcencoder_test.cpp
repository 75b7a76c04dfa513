#include "rgtcencoder.h"

#include "rgtcdecoder.h"
#include "rgtctestblocks.h"
#include "virtualsensor/syntheticscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using rgtctest::DepthTexels;

std::array<uint8_t, 16> decode(const std::array<uint8_t, 8>& block) {
	std::array<uint8_t, 16> texels;
	rgtc::decodeBc4Block(block.data(), texels.data());
	return texels;
}

// A decoder that truncates the weighted means instead of rounding them (as some do).
std::array<uint8_t, 16> decodeTruncating(const std::array<uint8_t, 8>& block) {
	int red0 = block[0], red1 = block[1];
	std::array<int, 8> palette{red0, red1};
	if (red0 > red1) {
		for (int i = 1; i <= 6; ++i) palette[1 + i] = ((7 - i) * red0 + i * red1) / 7;
	} else {
		for (int i = 1; i <= 4; ++i) palette[1 + i] = ((5 - i) * red0 + i * red1) / 5;
		palette[6] = 0;
		palette[7] = 255;
	}
	uint64_t bits = 0;
	for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
	std::array<uint8_t, 16> texels;
	for (int i = 0; i < 16; ++i) texels[i] = static_cast<uint8_t>(palette[(bits >> (3 * i)) & 7]);
	return texels;
}

// Whether texel i of a block decodes to non-zero in every decoder: an end point above 0, the
// second mode's 255, or a weighted mean of 3 or more (decoders differ by up to 2 levels).
bool surelyNonZero(const std::array<uint8_t, 8>& block, int i) {
	uint64_t bits = 0;
	for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
	int index = int(bits >> (3 * i)) & 7;
	bool first = block[0] > block[1];
	if (index < 2) return block[index] > 0;
	if (!first && index == 6) return false;
	if (!first && index == 7) return true;
	return rgtc::bc4Palette(block[0], block[1])[index] >= 3;
}

long squaredError(const uint8_t values[16], const std::array<uint8_t, 16>& decoded) {
	long sum = 0;
	for (int i = 0; i < 16; ++i) sum += long(values[i] - decoded[i]) * (values[i] - decoded[i]);
	return sum;
}

// The least squared error of any BC4 block for 16 values: every end-point pair, both modes.
long leastPossibleError(const uint8_t values[16]) {
	long least = -1;
	for (int red0 = 0; red0 < 256; ++red0) {
		for (int red1 = 0; red1 < 256; ++red1) {
			std::array<uint8_t, 8> palette = rgtc::bc4Palette(uint8_t(red0), uint8_t(red1));
			long sum = 0;
			for (int i = 0; i < 16 && (least < 0 || sum < least); ++i) {
				int nearest = 255;
				for (uint8_t p : palette) nearest = std::min(nearest, std::abs(int(values[i]) - int(p)));
				sum += long(nearest) * nearest;
			}
			if (least < 0 || sum < least) least = sum;
		}
	}
	return least;
}

TEST(RgtcEncoder, BlocksDecodeToWhatTheEncoderSays) {
	std::mt19937 random(3);
	for (int n = 0; n < 2000; ++n) {
		uint8_t values[16];
		rgtc::TexelRule rules[16];
		int centre = int(random() % 256), spread = 1 + int(random() % 256);
		for (int i = 0; i < 16; ++i) {
			values[i] = static_cast<uint8_t>(std::clamp(centre + int(random() % spread) - spread / 2, 0, 255));
			int r = int(random() % 10);
			rules[i] = r == 0 ? rgtc::TexelRule::zero
				: r == 1 ? rgtc::TexelRule::ignored
				: r == 2 ? rgtc::TexelRule::nonZero
				: rgtc::TexelRule::nearest;
		}
		const rgtc::TexelRule* ruleSets[] = {nullptr, rules};
		for (const rgtc::TexelRule* withRules : ruleSets) {
			rgtc::Bc4Encoding encoding = rgtc::encodeBc4Block(values, withRules);
			ASSERT_EQ(decode(encoding.block), encoding.decoded) << "block " << n;
			if (!withRules) continue;
			std::array<uint8_t, 16> truncated = decodeTruncating(encoding.block);
			for (int i = 0; i < 16; ++i) {
				if (rules[i] == rgtc::TexelRule::zero) {
					EXPECT_EQ(encoding.decoded[i], 0) << "block " << n << " texel " << i;
					EXPECT_EQ(truncated[i], 0) << "block " << n << " texel " << i;
				}
				if (rules[i] == rgtc::TexelRule::nonZero) {
					EXPECT_TRUE(surelyNonZero(encoding.block, i)) << "block " << n << " texel " << i;
					EXPECT_GT(truncated[i], 0) << "block " << n << " texel " << i;
				}
			}
		}
	}
}

TEST(RgtcEncoder, SingleBlocksComeCloseToTheBestPossible) {
	// Squared error against an exhaustive search of all 65,536 end-point pairs, over blocks of
	// several kinds; exact where the values allow it.
	struct Kind {
		const char* name;
		int (*texel)(std::mt19937&, int centre, int i);
		double allowedRatio;  // of the summed squared errors
	};
	const Kind kinds[] = {
		{"narrow noise", [](std::mt19937& r, int c, int) { return c + int(r() % 21) - 10; }, 1.3},
		{"wide noise", [](std::mt19937& r, int c, int) { return c + int(r() % 81) - 40; }, 1.3},
		{"full range", [](std::mt19937& r, int, int) { return int(r() % 256); }, 1.3},
		{"two groups", [](std::mt19937& r, int, int) { return (r() % 2 ? 30 : 200) + int(r() % 21) - 10; }, 1.3},
		{"gradient", [](std::mt19937& r, int c, int i) { return c - 30 + 4 * i + int(r() % 11) - 5; }, 1.3},
		{"eight levels", [](std::mt19937& r, int c, int) { return c + int(r() % 8); }, 1.0},
		{"two values", [](std::mt19937& r, int c, int) { return r() % 2 ? c : 255 - c; }, 1.0},
	};
	std::mt19937 random(11);
	for (const Kind& kind : kinds) {
		long ours = 0, best = 0;
		for (int n = 0; n < 20; ++n) {
			uint8_t values[16];
			int centre = 40 + int(random() % 170);
			for (int i = 0; i < 16; ++i) values[i] = static_cast<uint8_t>(std::clamp(kind.texel(random, centre, i), 0, 255));
			ours += squaredError(values, rgtc::encodeBc4Block(values).decoded);
			best += leastPossibleError(values);
		}
		EXPECT_LE(double(ours), kind.allowedRatio * double(best)) << kind.name << ": " << ours << " against " << best;
	}
}

TEST(RgtcEncoder, IgnoredTexelsDoNotPullTheOthers) {
	const uint8_t values[16] = {100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 0, 255, 0, 255};
	rgtc::TexelRule rules[16];
	std::fill(rules, rules + 16, rgtc::TexelRule::nearest);
	std::fill(rules + 12, rules + 16, rgtc::TexelRule::ignored);
	rgtc::Bc4Encoding withOutliers = rgtc::encodeBc4Block(values, rules);
	uint8_t calm[16];
	std::copy(values, values + 16, calm);
	std::fill(calm + 12, calm + 16, 110);
	rgtc::Bc4Encoding withoutOutliers = rgtc::encodeBc4Block(calm, rules);
	for (int i = 0; i < 12; ++i) {
		EXPECT_EQ(withOutliers.decoded[i], withoutOutliers.decoded[i]) << i;
		EXPECT_LE(std::abs(int(withOutliers.decoded[i]) - int(values[i])), 1) << i;
	}
}

// A hard depth block and what the encoder promises for it.
struct HardBlock {
	const char* name;
	DepthTexels depth;
	int farOffAllowed;   // readings allowed off by 100 mm or more (the block holds more high values than any block can)
	int maximumError;    // mm, over the other readings
	double meanError;    // mm, over the other readings
};

const HardBlock hardBlocks[] = {
	{"256 mm boundary crossed by a slope", rgtctest::slopeAcross1024, 0, 10, 5.0},
	{"256 mm boundary crossed by noise", rgtctest::noiseAcross1024, 0, 6, 3.0},
	{"silhouette against no reading", rgtctest::silhouette, 0, 2, 0.5},
	{"silhouette on a 256 mm boundary", rgtctest::silhouetteAcross1024, 0, 2, 0.5},
	{"three depth layers", rgtctest::threeLayers, 4, 4, 2.0},
	{"slope over four high values", rgtctest::steepSlope, 0, 50, 16.0},
	{"all zeros", rgtctest::allZeros, 0, 0, 0.0},
	{"all one value", rgtctest::oneValue, 0, 0, 0.0},
	{"low byte wrapping 255 to 0", rgtctest::lowByteWrap, 0, 0, 0.0},
	{"noise around a wrap of the low byte", rgtctest::wrapNoise, 0, 4, 2.0},
	{"low byte noise over its whole range", rgtctest::lowByteNoise, 0, 18, 8.0},
	{"depth noise over the whole range", rgtctest::depthNoise, 14, 99, 99.0},
	{"readings under 256 mm beside no reading", rgtctest::tinyDepths, 0, 2, 1.0},
	{"depth at the top of the range", rgtctest::topOfRange, 0, 0, 0.0},
};

TEST(RgtcEncoder, HardDepthBlocks) {
	for (const HardBlock& hard : hardBlocks) {
		SCOPED_TRACE(hard.name);
		rgtctest::DepthPlanes planes = rgtctest::split(hard.depth);
		rgtc::DepthBlockEncoding encoding = rgtc::encodeDepthBlock(planes.high, planes.low, planes.inside);
		ASSERT_EQ(decode(encoding.high.block), encoding.high.decoded);
		ASSERT_EQ(decode(encoding.low.block), encoding.low.decoded);
		// The high plane uses only end points and constants: every decoder reads the same.
		EXPECT_EQ(decodeTruncating(encoding.high.block), encoding.high.decoded);

		int farOff = 0, worst = 0;
		double sum = 0;
		int counted = 0;
		for (int i = 0; i < 16; ++i) {
			int rebuilt = encoding.high.decoded[i] * 256 + encoding.low.decoded[i];
			if (hard.depth[i] == 0) {
				EXPECT_EQ(rebuilt, 0) << "no reading at texel " << i << " became " << rebuilt;
				continue;
			}
			EXPECT_NE(rebuilt, 0) << "the reading at texel " << i << " became no reading";
			if (encoding.high.decoded[i] == 0) {
				EXPECT_TRUE(surelyNonZero(encoding.low.block, i)) << "the reading at texel " << i << " may decode as 0";
			}
			int error = std::abs(rebuilt - hard.depth[i]);
			if (error >= 100) {
				++farOff;
				continue;
			}
			worst = std::max(worst, error);
			sum += error;
			++counted;
		}
		EXPECT_LE(farOff, hard.farOffAllowed);
		EXPECT_LE(worst, hard.maximumError);
		if (counted) {
			EXPECT_LE(sum / counted, hard.meanError);
		}
	}
}

TEST(RgtcEncoder, ThreeLayersGiveUpTheSmallestOne) {
	// 800 mm (4 texels), 1500 mm (8), 3000 mm (4): two high values besides 0 and 255 fit in a
	// block, so one layer cannot be sent; the larger two are.
	rgtctest::DepthPlanes planes = rgtctest::split(rgtctest::threeLayers);
	rgtc::DepthBlockEncoding encoding = rgtc::encodeDepthBlock(planes.high, planes.low, planes.inside);
	for (int i = 0; i < 16; ++i) {
		int error = std::abs(encoding.high.decoded[i] * 256 + encoding.low.decoded[i] - rgtctest::threeLayers[i]);
		if (rgtctest::threeLayers[i] < 1000) {
			EXPECT_GE(error, 100) << i;
		} else {
			EXPECT_LE(error, 4) << i;
		}
	}
}

TEST(RgtcEncoder, ImageSizesAndEdges) {
	std::vector<uint8_t> plane(512 * 424, 7), pairs(2 * 512 * 424, 9), out, decoded;
	ASSERT_TRUE(rgtc::encodeRgtc1(plane.data(), 512, 424, out));
	EXPECT_EQ(out.size(), 108544u);
	ASSERT_TRUE(rgtc::encodeRgtc2(pairs.data(), 512, 424, out));
	EXPECT_EQ(out.size(), 217088u);
	std::vector<uint8_t> high, low;
	ASSERT_TRUE(rgtc::encodeDepthRgtc1(plane.data(), plane.data(), 512, 424, high, low));
	EXPECT_EQ(high.size(), 108544u);
	EXPECT_EQ(low.size(), 108544u);

	// 6 x 5: the right and bottom blocks reach past the image; every block of one value per
	// channel, which decodes exactly.
	const int width = 6, height = 5;
	std::vector<uint8_t> image(width * height * 2);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			int b = (y / 4) * 2 + x / 4;
			image[(y * width + x) * 2] = static_cast<uint8_t>(10 + b);
			image[(y * width + x) * 2 + 1] = static_cast<uint8_t>(200 - 40 * b);
		}
	ASSERT_TRUE(rgtc::encodeRgtc2(image.data(), width, height, out, &decoded));
	EXPECT_EQ(out.size(), 4u * 16);
	EXPECT_EQ(rgtc::decodeRgtc2(out.data(), out.size(), width, height), decoded);
	EXPECT_EQ(decoded, image);
	// Within each 16 bytes the red block comes first.
	EXPECT_EQ(out[16 * 3], 13);
	EXPECT_EQ(out[16 * 3 + 8], 80);

	// Refused: no pixels, no size; the outputs are emptied.
	EXPECT_FALSE(rgtc::encodeRgtc1(nullptr, 512, 424, out, &decoded));
	EXPECT_TRUE(out.empty());
	EXPECT_TRUE(decoded.empty());
	EXPECT_FALSE(rgtc::encodeRgtc1(plane.data(), 0, 424, out));
	EXPECT_FALSE(rgtc::encodeDepthRgtc1(plane.data(), nullptr, 512, 424, high, low));
	EXPECT_TRUE(high.empty());
	EXPECT_TRUE(low.empty());
}

TEST(RgtcEncoder, DepthPlanesWithEdgeBlocks) {
	// 9 x 6: edge blocks hold texels outside the image; those take any value, and the rest
	// keep the promises.
	const int width = 9, height = 6;
	std::vector<int> depth(width * height);
	std::vector<uint8_t> high(depth.size()), low(depth.size());
	for (int i = 0; i < width * height; ++i) {
		depth[i] = (i % 7 == 0) ? 0 : 1100 + 2 * i;
		high[i] = static_cast<uint8_t>(depth[i] >> 8);
		low[i] = static_cast<uint8_t>(depth[i] & 255);
	}
	std::vector<uint8_t> highOut, lowOut, highDecoded, lowDecoded;
	ASSERT_TRUE(rgtc::encodeDepthRgtc1(high.data(), low.data(), width, height, highOut, lowOut, &highDecoded, &lowDecoded));
	EXPECT_EQ(rgtc::decodeRgtc1(highOut.data(), highOut.size(), width, height), highDecoded);
	EXPECT_EQ(rgtc::decodeRgtc1(lowOut.data(), lowOut.size(), width, height), lowDecoded);
	for (int i = 0; i < width * height; ++i) {
		int rebuilt = highDecoded[i] * 256 + lowDecoded[i];
		if (depth[i] == 0) {
			EXPECT_EQ(rebuilt, 0) << i;
		} else {
			EXPECT_LE(std::abs(rebuilt - depth[i]), 6) << i;
		}
	}
}

TEST(RgtcEncoder, SyntheticSensorFrames) {
	// The sensor's depth split as the pipeline splits it; the receiver's decoder rebuilds it.
	// The bounds hold with a margin on these frames; the error that remains is the low
	// plane's (noise of up to tens of millimetres at a distance, in blocks of 16 texels).
	for (const char* preset : {"default", "crossing"}) {
		SCOPED_TRACE(preset);
		virtualsensor::SceneConfig config;
		config.preset = preset;
		virtualsensor::SyntheticScene scene(config);
		virtualsensor::SyntheticFrame frame;
		scene.renderImages(7, frame);
		const int width = virtualsensor::SyntheticScene::width, height = virtualsensor::SyntheticScene::height;
		std::vector<uint8_t> high(width * height), low(width * height);
		for (int i = 0; i < width * height; ++i) {
			int v = static_cast<int>(frame.depth[i]);
			high[i] = static_cast<uint8_t>((v >> 8) & 255);
			low[i] = static_cast<uint8_t>(v & 255);
		}
		std::vector<uint8_t> highOut, lowOut, highDecoded, lowDecoded;
		ASSERT_TRUE(rgtc::encodeDepthRgtc1(high.data(), low.data(), width, height, highOut, lowOut, &highDecoded, &lowDecoded));
		std::vector<uint8_t> receivedHigh = rgtc::decodeRgtc1(highOut.data(), highOut.size(), width, height);
		std::vector<uint8_t> receivedLow = rgtc::decodeRgtc1(lowOut.data(), lowOut.size(), width, height);
		ASSERT_EQ(receivedHigh, highDecoded);
		ASSERT_EQ(receivedLow, lowDecoded);
		std::vector<int> errors;
		long readings = 0, zerosOff = 0, readingsLost = 0, farOff = 0;
		for (int i = 0; i < width * height; ++i) {
			int depth = high[i] * 256 + low[i], rebuilt = receivedHigh[i] * 256 + receivedLow[i];
			if (depth == 0) {
				zerosOff += rebuilt != 0;
				continue;
			}
			++readings;
			readingsLost += rebuilt == 0;
			errors.push_back(std::abs(rebuilt - depth));
			farOff += errors.back() >= 100;
		}
		std::sort(errors.begin(), errors.end());
		EXPECT_EQ(zerosOff, 0);
		EXPECT_EQ(readingsLost, 0);
		EXPECT_LE(farOff, readings / 10000);  // at most 0.01 %
		EXPECT_LE(errors[errors.size() / 2], 2);
		EXPECT_LE(errors[errors.size() * 99 / 100], 16);
	}
}

} // namespace
