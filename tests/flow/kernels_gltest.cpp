// The six flow kernels on real GL against the C++ reference of the same arithmetic.

#include "flowgl.h"
#include "testimages.h"

#include <algorithm>
#include <cmath>

using flowgl::ImageBinding;
using flowreference::Image;

namespace {

// One step between neighbouring half floats, relative to the value: at most 2^-10.
constexpr float halfStep = 1.f / 1024.f;

class FlowKernel : public ::testing::Test {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		flowgl::measureDriverRules();
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }

	// The filters' arithmetic is exact or rounds the same on the CPU: equal to the last bit.
	static void expectEqual(const Image& gpu, const Image& reference) {
		auto comparison = flowgl::compare(gpu, reference, 0.f, 0.f);
		EXPECT_EQ(comparison.beyond, 0u) << "first: " << comparison.firstBeyond;
	}
};

Image runGray(const Image& rgba) {
	ofTexture src = flowgl::upload(rgba, GL_RGBA16F);
	ofTexture out = flowgl::upload(Image(rgba.width, rgba.height, 1), GL_R16F);
	flowgl::run(flowgl::kernel("shaders/gray.comp"), {{0, &src, GL_READ_ONLY}, {1, &out, GL_WRITE_ONLY}},
		{rgba.width, rgba.height});
	return flowgl::download(out);
}

// downsample, encode and smooth: one image in, one image out.
Image runOneToOne(const std::string& kernel, const Image& src, GLint outFormat, glm::ivec2 outSize) {
	ofTexture in = flowgl::upload(src, GL_R16F);
	ofTexture out = flowgl::upload(Image(outSize.x, outSize.y, outFormat == GL_R16F ? 1 : 4), outFormat);
	flowgl::run(flowgl::kernel(kernel), {{0, &in, GL_READ_ONLY}, {1, &out, GL_WRITE_ONLY}}, outSize);
	return flowgl::download(out);
}

void runIxIy(const Image& encoded, Image& ix, Image& iy) {
	ofTexture src = flowgl::upload(encoded, GL_RGBA16F);
	Image blank(encoded.width, encoded.height, 4);
	ofTexture ixTexture = flowgl::upload(blank, GL_RGBA16F), iyTexture = flowgl::upload(blank, GL_RGBA16F);
	flowgl::run(flowgl::kernel("shaders/ixiy.comp"),
		{{0, &src, GL_READ_ONLY}, {1, &ixTexture, GL_WRITE_ONLY}, {2, &iyTexture, GL_WRITE_ONLY}},
		{encoded.width, encoded.height});
	ix = flowgl::download(ixTexture);
	iy = flowgl::download(iyTexture);
}

struct FlowInputs {
	Image vel, I1, I2, Ix1, Iy1;
};

// Descriptors and gradients of two gray images, as the reference derives them.
FlowInputs flowInputs(const Image& previousGray, const Image& currentGray) {
	FlowInputs inputs;
	inputs.I1 = flowreference::encode(previousGray);
	inputs.I2 = flowreference::encode(currentGray);
	flowreference::ixiy(inputs.I1, inputs.Ix1, inputs.Iy1);
	inputs.vel = Image((previousGray.width + 1) / 2, (previousGray.height + 1) / 2, 2);
	return inputs;
}

Image runFlow(const FlowInputs& in, const flowreference::FlowSettings& settings) {
	ofTexture vel = flowgl::upload(in.vel, GL_RG16F);
	ofTexture I1 = flowgl::upload(in.I1, GL_RGBA16F), I2 = flowgl::upload(in.I2, GL_RGBA16F);
	ofTexture Ix1 = flowgl::upload(in.Ix1, GL_RGBA16F), Iy1 = flowgl::upload(in.Iy1, GL_RGBA16F);
	ofTexture out = flowgl::upload(Image(in.I1.width, in.I1.height, 2), GL_RG16F);
	flowgl::run(flowgl::kernel("shaders/optical_flow.comp"),
		{{0, &vel, GL_READ_ONLY}, {1, &I1, GL_READ_ONLY}, {2, &I2, GL_READ_ONLY}, {3, &Ix1, GL_READ_ONLY},
			{4, &Iy1, GL_READ_ONLY}, {5, &out, GL_WRITE_ONLY}},
		{in.I1.width, in.I1.height},
		{{"has_vel", settings.hasVel ? 1 : 0}, {"nIterations", settings.nIterations}, {"hw", settings.hw}});
	return flowgl::download(out);
}

Image referenceFlow(const FlowInputs& in, const flowreference::FlowSettings& settings) {
	return flowreference::opticalFlow(&in.vel, in.I1, in.I2, in.Ix1, in.Iy1, settings);
}

float length(glm::vec4 flow) {
	return std::sqrt(flow.x * flow.x + flow.y * flow.y);
}

} // namespace

TEST_F(FlowKernel, GrayWeighsRedGreenBlueAndIgnoresAlpha) {
	Image rgba = testimages::noise(45, 38, 4, 0.f, 3000.f, 1);
	expectEqual(runGray(rgba), flowreference::gray(rgba));
}

TEST_F(FlowKernel, GrayOfEqualChannelsIsTheValueItself) {
	// The weights sum to 1 within float precision; the store into the half-float image may
	// then round the value one step down (towards zero on Mesa), never further.
	Image gray = testimages::noise(33, 17, 1, 0.f, 65504.f, 2);
	gray.at(0, 0).r = 65504.f;
	gray.at(1, 0).r = 0.f;
	gray.at(2, 0).r = 1000.f;
	Image rgba = testimages::toRgba(gray);
	Image out = runGray(rgba);
	Image expected = flowreference::gray(rgba);
	for (size_t i = 0; i < gray.texels.size(); ++i) {
		float v = gray.texels[i].r;
		ASSERT_EQ(out.texels[i].r, expected.texels[i].r) << "at " << i;
		ASSERT_LE(std::fabs(out.texels[i].r - v), v * halfStep) << "at " << i;
	}
	EXPECT_EQ(out.at(1, 0).r, 0.f);
	EXPECT_EQ(out.at(2, 0).r, 1000.f);
}

TEST_F(FlowKernel, DownsampleFiltersWithClampedCoordinates) {
	// Odd and even sizes: the last output column or row reads beyond the source edge.
	for (glm::ivec2 size : {glm::ivec2(37, 23), glm::ivec2(40, 30), glm::ivec2(1, 1), glm::ivec2(3, 2)}) {
		Image src = testimages::noise(size.x, size.y, 1, -500.f, 2000.f, 3);
		Image expected = flowreference::downsample(src);
		SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
		expectEqual(runOneToOne("shaders/downsample.comp", src, GL_R16F, {expected.width, expected.height}), expected);
	}
}

TEST_F(FlowKernel, DownsampleOfAConstantIsTheConstantAlsoAtTheBorders) {
	Image src = testimages::constant(29, 19, 1, 1234.f);
	Image out = runOneToOne("shaders/downsample.comp", src, GL_R16F, {15, 10});
	for (auto& texel : out.texels) ASSERT_EQ(texel.r, 1234.f);
}

TEST_F(FlowKernel, EncodeTakesTheDiagonalNeighboursMinusThePixel) {
	Image src = testimages::noise(41, 27, 1, 0.f, 4000.f, 4);
	Image out = runOneToOne("shaders/encode.comp", src, GL_RGBA16F, {41, 27});
	expectEqual(out, flowreference::encode(src));
	// At (0, 0) the clamped (-1, -1) neighbour is the pixel itself.
	EXPECT_EQ(out.at(0, 0).x, 0.f);
	EXPECT_EQ(out.at(0, 0).w, flowreference::toHalf(src.at(1, 1).r - src.at(0, 0).r));
}

TEST_F(FlowKernel, EncodeOfAConstantIsZero) {
	Image out = runOneToOne("shaders/encode.comp", testimages::constant(20, 13, 1, 777.f), GL_RGBA16F, {20, 13});
	for (auto& texel : out.texels) ASSERT_EQ(texel, glm::vec4(0.f));
}

TEST_F(FlowKernel, IxIyTakesCentralDifferencesOneSidedAtTheBorders) {
	Image encoded = testimages::noise(35, 26, 4, -3000.f, 3000.f, 5);
	Image ix, iy, expectedIx, expectedIy;
	runIxIy(encoded, ix, iy);
	flowreference::ixiy(encoded, expectedIx, expectedIy);
	expectEqual(ix, expectedIx);
	expectEqual(iy, expectedIy);

	// A ramp of slope 1 along x: 1 inside, one-sided and halved (0.5) at the first and last column.
	Image ramp(6, 3, 4);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 6; ++x) ramp.at(x, y) = glm::vec4(static_cast<float>(x));
	runIxIy(ramp, ix, iy);
	for (int x = 0; x < 6; ++x) {
		EXPECT_EQ(ix.at(x, 1), glm::vec4(x == 0 || x == 5 ? 0.5f : 1.f)) << x;
		EXPECT_EQ(iy.at(x, 1), glm::vec4(0.f)) << x;
	}
}

TEST_F(FlowKernel, SmoothClampsAtTheImageBorder) {
	Image src = testimages::noise(34, 21, 1, 0.f, 1000.f, 6);
	expectEqual(runOneToOne("shaders/smooth.comp", src, GL_R16F, {34, 21}), flowreference::smooth(src));
	// A constant image stays constant, also at the border and in the corners (no dark frame).
	Image out = runOneToOne("shaders/smooth.comp", testimages::constant(5, 4, 1, 16.f), GL_R16F, {5, 4});
	for (glm::ivec2 p : {glm::ivec2(2, 2), glm::ivec2(0, 0), glm::ivec2(4, 0), glm::ivec2(0, 3), glm::ivec2(4, 3), glm::ivec2(2, 0)})
		EXPECT_EQ(out.at(p.x, p.y).r, 16.f) << p.x << ", " << p.y;
}

struct FlowCase {
	const char* name;
	glm::vec2 shift;    // of the current image against the previous one
	glm::vec2 guess;    // constant coarser displacement (vel_img), in coarser pixels
	bool hasVel;
	int nIterations;
	int hw;
};

void PrintTo(const FlowCase& c, std::ostream* out) {
	*out << c.name;
}

class FlowKernelCases : public FlowKernel, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowKernelCases, MatchesTheReference) {
	const FlowCase& c = GetParam();
	const int w = 48, h = 40;
	FlowInputs in = flowInputs(testimages::shiftedTexture(w, h, {0.f, 0.f}), testimages::shiftedTexture(w, h, c.shift));
	for (auto& texel : in.vel.texels) texel = glm::vec4(flowreference::toHalfNearest(c.guess.x), flowreference::toHalfNearest(c.guess.y), 0.f, 1.f);
	flowreference::FlowSettings settings;
	settings.hasVel = c.hasVel;
	settings.nIterations = c.nIterations;
	settings.hw = c.hw;
	Image gpu = runFlow(in, settings);
	Image expected = referenceFlow(in, settings);
	// The driver may fuse multiply-adds in the window sums and the solve; the displacement
	// then differs in the last bits, which may move its half float by one step.
	auto comparison = flowgl::compare(gpu, expected, halfStep, 1e-4f);
	EXPECT_EQ(comparison.beyond, 0u) << "largest difference " << comparison.largest << ", first: " << comparison.firstBeyond;
}

// The guesses push the samples of border pixels outside the image, where the bilinear read
// truncates towards zero and reads zero beyond.
INSTANTIATE_TEST_SUITE_P(Cases, FlowKernelCases,
	::testing::Values(FlowCase{"SubPixelNoGuess", {0.4f, -0.3f}, {0.f, 0.f}, false, 5, 4},
		FlowCase{"GuessAlongTheShift", {2.6f, 1.2f}, {1.25f, 0.5f}, true, 5, 4},
		FlowCase{"GuessOutwardsUpLeft", {-1.5f, -0.75f}, {-1.75f, -1.125f}, true, 3, 3},
		FlowCase{"SmallestWindowOneIteration", {0.8f, 0.2f}, {0.f, 0.f}, false, 1, 2},
		FlowCase{"LargestWindowManyIterations", {-0.7f, 1.6f}, {0.5f, 0.25f}, true, 12, 7}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowKernel, RandomImagesMatchTheReference) {
	// Two unrelated noise images and a random coarser displacement: no true motion, but every
	// load, every border rule and the solve on arbitrary systems.
	FlowInputs in = flowInputs(testimages::noise(45, 37, 1, 0.f, 2000.f, 21), testimages::noise(45, 37, 1, 0.f, 2000.f, 22));
	in.vel = testimages::noise(in.vel.width, in.vel.height, 2, -3.f, 3.f, 23);
	flowreference::FlowSettings settings;
	settings.hasVel = true;
	Image gpu = runFlow(in, settings);
	std::vector<bool> nearSingular;
	Image expected = flowreference::opticalFlow(&in.vel, in.I1, in.I2, in.Ix1, in.Iy1, settings, &nearSingular);
	EXPECT_LT(std::count(nearSingular.begin(), nearSingular.end(), true), 45 * 37 / 20);
	auto comparison = flowgl::compare(gpu, expected, halfStep, 1e-4f, &nearSingular);
	EXPECT_EQ(comparison.beyond, 0u) << "largest difference " << comparison.largest << ", first: " << comparison.firstBeyond;
}

TEST_F(FlowKernel, ConstantImagesGiveTheInitialGuess) {
	Image flat = testimages::constant(40, 36, 1, 500.f);
	FlowInputs in = flowInputs(flat, flat);
	// A guess that varies per coarse pixel; at the right and bottom edges the taps beyond the
	// coarser image read zero and pull the guess towards zero.
	for (int y = 0; y < in.vel.height; ++y)
		for (int x = 0; x < in.vel.width; ++x) in.vel.at(x, y) = glm::vec4(0.25f * x, -0.5f * y, 0.f, 1.f);
	flowreference::FlowSettings settings;
	settings.hasVel = true;
	Image gpu = runFlow(in, settings);
	for (int y = 0; y < 36; ++y) {
		for (int x = 0; x < 40; ++x) {
			glm::ivec2 p(x / 2, y / 2);
			glm::vec2 sum = glm::vec2(in.vel.load(p)) + glm::vec2(in.vel.load(p + glm::ivec2(1, 0))) +
				glm::vec2(in.vel.load(p + glm::ivec2(0, 1))) + glm::vec2(in.vel.load(p + glm::ivec2(1, 1)));
			ASSERT_EQ(glm::vec2(gpu.at(x, y)), sum / 2.f) << x << ", " << y;
		}
	}
	settings.hasVel = false;
	for (auto& texel : runFlow(in, settings).texels) ASSERT_EQ(glm::vec2(texel), glm::vec2(0.f));
}

TEST_F(FlowKernel, CorrectionLongerThanTheHalfWindowIsCutToItsLength) {
	// A shift of 5 pixels seen through a window of half size 2: the correction points the
	// right way but is cut to length 2, then the guess is added.
	const int w = 48, h = 40;
	FlowInputs in = flowInputs(testimages::shiftedTexture(w, h, {0.f, 0.f}), testimages::shiftedTexture(w, h, {5.f, 0.f}));
	flowreference::FlowSettings settings;
	settings.hw = 2;
	settings.nIterations = 8;
	Image gpu = runFlow(in, settings);
	int cut = 0;
	for (int y = 4; y < h - 4; ++y) {
		for (int x = 4; x < w - 8; ++x) {
			float l = length(gpu.at(x, y));
			ASSERT_LE(l, 2.f + 2.f * halfStep) << x << ", " << y;
			if (std::fabs(l - 2.f) <= 2.f * halfStep) ++cut;
		}
	}
	EXPECT_GT(cut, (w - 12) * (h - 8) / 2) << "most interior pixels move further than the window allows";
	// With a guess of (1.5, 0) coarser pixels = 3 pixels, the rest fits the window.
	for (auto& texel : in.vel.texels) texel = glm::vec4(1.5f, 0.f, 0.f, 1.f);
	settings.hasVel = true;
	Image guided = runFlow(in, settings);
	EXPECT_NEAR(guided.at(w / 2, h / 2).x, 5.f, 0.1f);
	EXPECT_NEAR(guided.at(w / 2, h / 2).y, 0.f, 0.1f);
}

TEST_F(FlowKernel, WithoutGuessTheCoarserDisplacementIsIgnored) {
	const int w = 40, h = 34;
	FlowInputs in = flowInputs(testimages::shiftedTexture(w, h, {0.f, 0.f}), testimages::shiftedTexture(w, h, {0.7f, 0.3f}));
	flowreference::FlowSettings settings;
	Image zeros = runFlow(in, settings);
	for (auto& texel : in.vel.texels) texel = glm::vec4(37.f, -12.f, 0.f, 1.f);
	Image garbage = runFlow(in, settings);
	EXPECT_EQ(garbage.texels, zeros.texels);
	EXPECT_NEAR(zeros.at(20, 17).x, 0.7f, 0.05f);
	EXPECT_NEAR(zeros.at(20, 17).y, 0.3f, 0.05f);
}

TEST_F(FlowKernel, SaturatedPatchNextToADarkOneGivesAFiniteFlowEverywhere) {
	// Edges from 0 to the largest half float: the squared window sums overflow float, the
	// determinant becomes NaN or infinite. Such an iteration must have no effect.
	const int w = 40, h = 36;
	Image previous = testimages::saturatedPatch(w, h, {12, 10}, 12, 65504.f);
	Image current = testimages::saturatedPatch(w, h, {13, 11}, 12, 65504.f);
	FlowInputs in = flowInputs(previous, current);
	flowreference::FlowSettings settings;
	Image gpu = runFlow(in, settings);

	flowreference::FlowSettings unmended = settings;
	unmended.skipNonFinite = false;
	Image faulty = referenceFlow(in, unmended);
	size_t nonFinite = 0;
	for (auto& texel : faulty.texels) nonFinite += !std::isfinite(texel.x) || !std::isfinite(texel.y);
	ASSERT_GT(nonFinite, 0u) << "the input must reach the overflow";

	size_t gpuNonFinite = 0;
	for (auto& texel : gpu.texels) gpuNonFinite += !std::isfinite(texel.x) || !std::isfinite(texel.y);
	EXPECT_EQ(gpuNonFinite, 0u) << "of " << nonFinite << " pixels where the unmended solve gives NaN or infinity";
	// Where the window holds only a few samples of the patch's edge, one channel's sums dwarf
	// the others and the determinant is a difference of nearly equal products: float rounding
	// picks the correction there. The rest must match the reference.
	std::vector<bool> nearSingular;
	Image expected = flowreference::opticalFlow(&in.vel, in.I1, in.I2, in.Ix1, in.Iy1, settings, &nearSingular);
	size_t skipped = static_cast<size_t>(std::count(nearSingular.begin(), nearSingular.end(), true));
	EXPECT_LT(skipped, nearSingular.size() / 2);
	auto comparison = flowgl::compare(gpu, expected, halfStep, 1e-4f, &nearSingular);
	EXPECT_EQ(comparison.beyond, 0u) << "first: " << comparison.firstBeyond;
}
