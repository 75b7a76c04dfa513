// The CPU half of the transmit byte images: the depth split and the flow bias, including the
// values from outside that have no integer form.

#include "transmitbytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();
} // namespace

// Each row gives a depth and its two bytes after the fraction is dropped: 1234.9 becomes 1234 = 4
// * 256 + 210. Rounding instead would give a low byte of 211.
TEST(TransmitBytes, DepthSplitsIntoHighAndLowBytesOfTheTruncatedMillimetres) {
	struct Case {
		float depth;
		int high, low;
	};
	const Case cases[] = {
		{1234.9f, 4, 210}, {0.0f, 0, 0}, {0.99f, 0, 0}, {255.0f, 0, 255}, {256.0f, 1, 0}, {4500.5f, 17, 148},
		{65535.0f, 255, 255},
		// Beyond 16 bits the bits above 15 are not carried (65536 + 300 keeps 300).
		{65836.0f, 1, 44},
		// No integer form, or no reading: 0.
		{notANumber, 0, 0}, {-notANumber, 0, 0}, {infinity, 0, 0}, {-infinity, 0, 0}, {-5.0f, 0, 0}, {-0.5f, 0, 0}, {1e12f, 0, 0},
		{2147483648.0f, 0, 0},
		// The largest float below 2^31 still has one: 2147483520 = 0x7FFFFF80.
		{2147483520.0f, 0xFF, 0x80},
	};
	// One pixel per case in a single row, so pixel i of each output answers for cases[i].
	ofFloatPixels depth;
	depth.allocate(std::size(cases), 1, 1);
	for (size_t i = 0; i < std::size(cases); ++i) depth[i] = cases[i].depth;
	ofPixels high, low;
	ASSERT_TRUE(splitDepth(depth, high, low));
	ASSERT_EQ(high.getWidth(), std::size(cases));
	ASSERT_EQ(low.getNumChannels(), 1u);
	for (size_t i = 0; i < std::size(cases); ++i) {
		EXPECT_EQ(high[i], cases[i].high) << "depth " << cases[i].depth;
		EXPECT_EQ(low[i], cases[i].low) << "depth " << cases[i].depth;
	}
}

// The bias of 128 is added before the fraction is dropped: -3.7 gives 124.3 and so 124, where
// truncating first would give 125. Results outside 0 to 255 are clamped, and values that are not
// finite get 128, the byte of zero flow.
TEST(TransmitBytes, FlowIsBiasedTruncatedAndClamped) {
	struct Case {
		float flow;
		int byte;
	};
	const Case cases[] = {
		{-3.7f, 124}, {200.0f, 255}, {-200.0f, 0}, {0.0f, 128}, {0.9f, 128}, {-0.1f, 127}, {127.0f, 255}, {126.99f, 254},
		{-128.0f, 0}, {-127.5f, 0}, {notANumber, 128}, {infinity, 128}, {-infinity, 128},
	};
	ofFloatPixels flow;
	flow.allocate(std::size(cases), 1, 2);
	for (size_t i = 0; i < std::size(cases); ++i) {
		flow[2 * i] = cases[i].flow;
		// The second channel carries the negated flow, so a mix-up of the two channels shows up:
		// 200 expects 255 in x but 0 in y.
		flow[2 * i + 1] = -cases[i].flow;
	}
	ofPixels bytes;
	ASSERT_TRUE(biasFlow(flow, bytes));
	ASSERT_EQ(bytes.getNumChannels(), 2u);
	for (size_t i = 0; i < std::size(cases); ++i) {
		EXPECT_EQ(bytes[2 * i], cases[i].byte) << "x flow " << cases[i].flow;
		EXPECT_EQ(bytes[2 * i + 1], flowByte(-cases[i].flow)) << "y flow " << -cases[i].flow;
	}
	EXPECT_EQ(flowByte(3.7f), 131);
}

// Repeated calls of one size must reuse the output's memory, and a rejected input must leave the
// earlier result in place.
TEST(TransmitBytes, BuffersAreKeptAndWrongInputsLeaveThemAlone) {
	ofFloatPixels depth;
	depth.allocate(512, 424, 1);
	depth.set(1000.0f);
	ofPixels high, low;
	ASSERT_TRUE(splitDepth(depth, high, low));
	const unsigned char* kept = high.getData();
	depth.set(2000.0f);
	ASSERT_TRUE(splitDepth(depth, high, low));
	EXPECT_EQ(high.getData(), kept) << "the plane was allocated again for the same size";
	// 2000 = 7 * 256 + 208, while the first depth of 1000 had a high byte of 3, so 7 proves the
	// kept buffer was rewritten.
	EXPECT_EQ(high[0], 7);

	ofFloatPixels none, twoChannels;
	twoChannels.allocate(4, 4, 2);
	EXPECT_FALSE(splitDepth(none, high, low));
	EXPECT_FALSE(splitDepth(twoChannels, high, low));
	EXPECT_EQ(high.getWidth(), 512u);
	EXPECT_EQ(high[0], 7);
	ofPixels bytes;
	EXPECT_FALSE(biasFlow(none, bytes));
	// The depth image has one channel where flow needs two; the output, never filled before, must
	// not even be allocated.
	EXPECT_FALSE(biasFlow(depth, bytes));
	EXPECT_FALSE(bytes.isAllocated());
}
