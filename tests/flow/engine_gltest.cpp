// ofxOpticalFlow on real GL: the host side (parameters, resources, slots, pass order) checked
// end to end against the C++ reference of the whole engine.

#include "ofxopticalflow.h"

#include "flowgl.h"
#include "testimages.h"

#include <algorithm>
#include <cmath>

using flowreference::Image;

namespace {

constexpr float halfStep = 1.f / 1024.f;

ofTexture infraredTexture(const Image& image) {
	return flowgl::upload(image, GL_R32F);
}

class FlowEngine : public ::testing::Test {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		flowgl::measureDriverRules();
		engine.loadShaders();
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }

	void feed(const Image& image) {
		ofTexture texture = infraredTexture(image);
		engine.update(texture);
	}
	Image flow() { return flowgl::download(engine.getFlowTexture()); }

	// Level 0's displacement matches the reference engine on the same pair, to one step of a
	// half float where the driver's fused multiply-adds round differently, carried through
	// the levels.
	void expectReferenceFlow(const Image& previous, const Image& current, int levels) {
		Image expected = flowreference::engineFlow(previous, current, levels, engine.iterations, engine.halfWindow, nullptr,
			engine.smoothInput);
		auto comparison = flowgl::compare(flow(), expected, 2 * halfStep, 2e-3f);
		EXPECT_EQ(comparison.beyond, 0u) << "largest " << comparison.largest << ", first: " << comparison.firstBeyond;
	}

	ofxOpticalFlow engine;
};

Image textured(int w, int h, glm::vec2 shift) {
	return testimages::shiftedTexture(w, h, shift);
}

} // namespace

TEST(FlowEngineParameters, GroupHoldsMaxLevelIterationsHalfWindowSmoothInputWithTheirRanges) {
	ofxOpticalFlow engine;
	EXPECT_EQ(engine.parameterGroup.getName(), "ofxOpticalFlow");
	ASSERT_EQ(engine.parameterGroup.size(), 4u);
	struct Expected {
		const char* name;
		int value, min, max;
	};
	const Expected expected[] = {
		{"Max Level", 5, 1, 10}, {"Iterations", 5, 1, 20}, {"Half Window", 4, 2, 7}, {"Smooth Input", 1, 0, 3}};
	for (size_t i = 0; i < 4; ++i) {
		auto& parameter = engine.parameterGroup.get(i).cast<int>();
		EXPECT_EQ(parameter.getName(), expected[i].name);
		EXPECT_EQ(parameter.get(), expected[i].value);
		EXPECT_EQ(parameter.getMin(), expected[i].min);
		EXPECT_EQ(parameter.getMax(), expected[i].max);
	}
	EXPECT_TRUE(engine.parameterGroup.get(0).isReferenceTo(engine.maxLevel));
	EXPECT_EQ(engine.workGroupSize, 32);
	EXPECT_EQ(engine.currentIndex, 0);
	EXPECT_EQ(engine.previousIndex, 1);
}

TEST_F(FlowEngine, BeforeTheFirstImageTheFlowIsAnEmptyTextureOfItsOwn) {
	ofxOpticalFlow other;
	EXPECT_FALSE(engine.getFlowTexture().isAllocated());
	// No engine's caller can reach another engine's texture through it.
	EXPECT_NE(&engine.getFlowTexture(), &other.getFlowTexture());
	EXPECT_FALSE(other.getFlowTexture().isAllocated());
	engine.update();  // nothing taken in yet: nothing happens
	EXPECT_FALSE(engine.getFlowTexture().isAllocated());
	EXPECT_FALSE(engine.fbos[0].isAllocated());
	EXPECT_FALSE(engine.fbos[1].isAllocated());
	EXPECT_TRUE(engine.getSlices().empty());
}

TEST_F(FlowEngine, TheInputAccessorsFollowTheSlotsAndAreEmptyBeforeTheImages) {
	EXPECT_FALSE(engine.getCurrentInput().isAllocated());
	EXPECT_FALSE(engine.getPreviousInput().isAllocated());
	EXPECT_FALSE(engine.hasBothInputs());
	for (int image = 0; image < 3; ++image) {
		feed(textured(40, 32, {float(image), 0.f}));
		EXPECT_EQ(&engine.getCurrentInput(), &engine.fbos[engine.currentIndex].getTexture()) << "image " << image;
		EXPECT_TRUE(engine.hasBothInputs()) << "image " << image;   // both frame buffers come with the first
		EXPECT_EQ(&engine.getPreviousInput(), &engine.fbos[engine.previousIndex].getTexture()) << "image " << image;
		EXPECT_NE(&engine.getCurrentInput(), &engine.getPreviousInput());
	}
}

TEST_F(FlowEngine, AnImageWithoutSizeIsNotTakenIn) {
	feed(textured(40, 32, {0.f, 0.f}));
	feed(textured(40, 32, {1.f, 0.f}));
	Image before = flow();
	testsupport::LogCapture log;
	ofTexture empty;
	engine.update(empty);
	EXPECT_EQ(log.count("ofxOpticalFlow: update(): the image has no size (0 x 0), not taken in"), 1u);
	EXPECT_EQ(engine.currentIndex, 0);
	EXPECT_EQ(engine.fbos[0].getWidth(), 40);
	EXPECT_EQ(flow().texels, before.texels);
}

TEST_F(FlowEngine, ImagesAlternateBetweenTheTwoSlotsTexelForTexel) {
	Image first = testimages::noise(37, 21, 1, 0.f, 60000.f, 11), second = testimages::noise(37, 21, 1, 0.f, 60000.f, 12);
	feed(first);
	EXPECT_EQ(engine.currentIndex, 1);
	EXPECT_EQ(engine.previousIndex, 0);
	feed(second);
	EXPECT_EQ(engine.currentIndex, 0);
	EXPECT_EQ(engine.previousIndex, 1);
	for (auto [slot, image] : {std::pair{0, &second}, std::pair{1, &first}}) {
		const ofTexture& stored = engine.fbos[slot].getTexture();
		EXPECT_EQ(stored.getTextureData().glInternalFormat, GL_RGBA16F);
		EXPECT_EQ(stored.getTextureData().minFilter, GL_LINEAR);
		Image back = flowgl::download(stored);
		for (int y = 0; y < 21; ++y)
			for (int x = 0; x < 37; ++x) {
				float v = flowreference::toHalf(image->at(x, y).r);
				ASSERT_EQ(back.at(x, y), glm::vec4(v, v, v, 1.f)) << x << ", " << y << " of slot " << slot;
			}
	}
}

TEST_F(FlowEngine, MatchesTheReferenceEngineAndFindsTheShift) {
	const int w = 96, h = 72;
	Image previous = textured(w, h, {0.f, 0.f}), current = textured(w, h, {1.5f, -0.75f});
	engine.maxLevel = 3;
	feed(previous);
	feed(current);
	expectReferenceFlow(previous, current, 3);
	Image out = flow();
	EXPECT_NEAR(out.at(w / 2, h / 2).x, 1.5f, 0.05f);
	EXPECT_NEAR(out.at(w / 2, h / 2).y, -0.75f, 0.05f);
	EXPECT_EQ(out.width, w);
	EXPECT_EQ(engine.getFlowTexture().getTextureData().glInternalFormat, GL_RG16F);
	EXPECT_EQ(engine.getFlowTexture().getTextureData().minFilter, GL_NEAREST);
}

TEST_F(FlowEngine, ATextureLoadedAgainInPlaceIsTakenInAsItIsThen) {
	// The capture loads every new infrared image into the same texture, between updates that
	// nothing waits for.
	const int w = 96, h = 72;
	std::vector<Image> images;
	for (int i = 0; i < 4; ++i) images.push_back(textured(w, h, {1.25f * float(i * i), -0.5f * float(i)}));
	engine.maxLevel = 3;
	ofTexture infrared = infraredTexture(images[0]);
	engine.update(infrared);
	for (size_t i = 1; i < images.size(); ++i) {
		SCOPED_TRACE(i);
		std::vector<float> red;
		for (const glm::vec4& texel : images[i].texels) red.push_back(texel.r);
		infrared.loadData(red.data(), w, h, GL_RED, GL_FLOAT);
		engine.update(infrared);
		expectReferenceFlow(images[i - 1], images[i], 3);
	}
}

TEST_F(FlowEngine, MaxLevelOneRunsASingleLevelWithoutGuess) {
	const int w = 50, h = 40;
	Image previous = textured(w, h, {0.f, 0.f}), current = textured(w, h, {0.6f, 0.4f});
	engine.maxLevel = 1;
	feed(previous);
	feed(current);
	ASSERT_EQ(engine.getSlices().size(), 1u);
	expectReferenceFlow(previous, current, 1);
}

TEST_F(FlowEngine, MaxLevelChangedWhileHeldGivesAValidResultAtOnce) {
	const int w = 80, h = 64;
	Image previous = textured(w, h, {0.f, 0.f}), current = textured(w, h, {2.25f, 1.f});
	feed(previous);
	feed(current);
	ASSERT_EQ(engine.getSlices().size(), 5u);
	// Held: no new image, only compute steps.
	engine.maxLevel = 2;
	engine.update();
	ASSERT_EQ(engine.getSlices().size(), 2u);
	expectReferenceFlow(previous, current, 2);
	engine.maxLevel = 4;
	engine.update();
	ASSERT_EQ(engine.getSlices().size(), 4u);
	expectReferenceFlow(previous, current, 4);
}

TEST_F(FlowEngine, ParametersOutsideTheirRangesNeverReachThePasses) {
	const int w = 48, h = 40;
	Image previous = textured(w, h, {0.f, 0.f}), current = textured(w, h, {1.5f, -1.f});
	// Through the parameters: limited to the range as they are set.
	engine.maxLevel = 0;
	engine.iterations = 1000;
	engine.halfWindow = -3;
	EXPECT_EQ(engine.maxLevel.get(), 1);
	EXPECT_EQ(engine.iterations.get(), 20);
	EXPECT_EQ(engine.halfWindow.get(), 2);
	// A caller that widens the bounds first still gets the engine's own limits.
	engine.maxLevel.setMin(-5);
	engine.halfWindow.setMax(1000);
	engine.maxLevel = 0;
	engine.halfWindow = 1000;
	feed(previous);
	feed(current);
	ASSERT_EQ(engine.getSlices().size(), 1u);
	engine.maxLevel.setMin(1);
	engine.halfWindow.setMax(7);
	engine.maxLevel = 1;
	engine.halfWindow = 7;
	engine.iterations = 20;
	engine.update();
	Image limited = flow();
	ASSERT_FALSE(limited.texels.empty());
	// The same as running at the limits themselves.
	engine.maxLevel.setMin(-5);
	engine.halfWindow.setMax(1000);
	engine.maxLevel = -5;
	engine.halfWindow = 1000;
	engine.update();
	EXPECT_EQ(engine.getSlices().size(), 1u);
	EXPECT_EQ(flow().texels, limited.texels);
}

TEST_F(FlowEngine, MaxLevelIsHandledAfterTheApplicationsOwnListeners) {
	feed(textured(48, 40, {0.f, 0.f}));
	// A listener of the application computes at once: the engine has not seen the change yet.
	size_t levelsSeenByTheApplication = 0;
	ofEventListener application = engine.maxLevel.newListener(
		[&](int&) {
			engine.update();
			levelsSeenByTheApplication = engine.getSlices().size();
		},
		OF_EVENT_ORDER_APP);
	engine.maxLevel = 2;
	EXPECT_EQ(levelsSeenByTheApplication, 5u);
	engine.update();
	EXPECT_EQ(engine.getSlices().size(), 2u);
}

TEST_F(FlowEngine, FullSensorSizeWithTenLevelsGoesDownToOneTexel) {
	const int w = 512, h = 424;
	Image previous = textured(w, h, {0.f, 0.f}), current = textured(w, h, {3.f, -2.f});
	engine.maxLevel = 10;
	feed(previous);
	feed(current);
	auto sizes = flowreference::pyramidSizes(w, h, 10);
	ASSERT_EQ(engine.getSlices().size(), 10u);
	for (size_t level = 0; level < sizes.size(); ++level) {
		for (const ofTexture* texture : {&engine.getSlices()[level]->velocity, &engine.getSlices()[level]->gray[1],
				 &engine.getSlices()[level]->encoded[0], &engine.getSlices()[level]->ix}) {
			EXPECT_EQ(texture->getWidth(), sizes[level].x) << level;
			EXPECT_EQ(texture->getHeight(), sizes[level].y) << level;
		}
	}
	EXPECT_EQ(sizes.back(), glm::ivec2(1, 1));

	// Every level, down to the single texel, was computed. At the coarsest levels the whole
	// image is a few texels and the guesses they hand down, doubled at each level, grow to
	// tens of pixels at full size: there a difference in the last bit of a coarse level may
	// change a few fine pixels by more than a rounding step.
	std::vector<Image> expected;
	flowreference::engineFlow(previous, current, 10, engine.iterations, engine.halfWindow, &expected, engine.smoothInput);
	for (size_t level = 0; level < sizes.size(); ++level) {
		Image gpu = flowgl::download(engine.getSlices()[level]->velocity);
		auto comparison = flowgl::compare(gpu, expected[level], 2 * halfStep, 2e-3f);
		EXPECT_LE(comparison.beyond, gpu.texels.size() / 1000) << "level " << level << ": " << comparison.firstBeyond;
	}
}

TEST_F(FlowEngine, RepeatedComputeStepsGiveIdenticalFlow) {
	const int w = 64, h = 48;
	feed(textured(w, h, {0.f, 0.f}));
	feed(textured(w, h, {-1.25f, 0.5f}));
	Image first = flow();
	GLuint texture = engine.getFlowTexture().getTextureData().textureID;
	for (int i = 0; i < 3; ++i) {
		engine.update();
		EXPECT_EQ(flow().texels, first.texels) << "step " << i;
	}
	// Iterations and Half Window take effect at the next step without reallocation; set
	// back, the result is the same again. So is a reload of the kernels.
	engine.iterations = 2;
	engine.halfWindow = 7;
	engine.update();
	EXPECT_NE(flow().texels, first.texels);
	EXPECT_EQ(engine.getFlowTexture().getTextureData().textureID, texture);
	engine.iterations = 5;
	engine.halfWindow = 4;
	engine.loadShaders();
	engine.update();
	EXPECT_EQ(flow().texels, first.texels);
}

TEST_F(FlowEngine, ANewSizeReallocatesBothFramesAndThePyramidInTheSameUpdate) {
	feed(textured(64, 48, {0.f, 0.f}));
	feed(textured(64, 48, {1.f, 0.f}));
	Image previous = textured(40, 30, {0.f, 0.f}), current = textured(40, 30, {0.5f, -0.5f});
	feed(previous);
	for (auto& fbo : engine.fbos) {
		EXPECT_EQ(fbo.getWidth(), 40);
		EXPECT_EQ(fbo.getHeight(), 30);
	}
	EXPECT_EQ(engine.getFlowTexture().getWidth(), 40);
	EXPECT_EQ(engine.getSlices()[4]->velocity.getWidth(), 3);  // 40 20 10 5 3
	feed(current);
	expectReferenceFlow(previous, current, 5);
}

TEST_F(FlowEngine, SaturatedPatchNextToADarkOneKeepsTheFlowFinite) {
	// Infrared reaches 65535, beyond the largest half float. The copy into the frame buffer
	// clamps to 65504 (a value beyond, even an infinity, arrives as 65504), and the flow
	// stays finite where the squared window sums overflow.
	const int w = 64, h = 48;
	Image previous = testimages::saturatedPatch(w, h, {20, 14}, 16, 65535.f);
	Image current = testimages::saturatedPatch(w, h, {22, 15}, 16, 65535.f);
	current.at(30, 20).r = INFINITY;
	current.at(31, 20).r = 1e9f;
	feed(previous);
	feed(current);
	Image stored = flowgl::download(engine.fbos[engine.currentIndex].getTexture());
	EXPECT_EQ(stored.at(25, 20), glm::vec4(65504.f, 65504.f, 65504.f, 1.f));
	EXPECT_EQ(stored.at(30, 20), glm::vec4(65504.f, 65504.f, 65504.f, 1.f));
	EXPECT_EQ(stored.at(31, 20), glm::vec4(65504.f, 65504.f, 65504.f, 1.f));

	Image out = flow();
	size_t nonFinite = 0;
	for (auto& texel : out.texels) nonFinite += !std::isfinite(texel.x) || !std::isfinite(texel.y);
	EXPECT_EQ(nonFinite, 0u);
	// Saturated edges leave many iterations without a solution; the patch still moves
	// roughly by (2, 1).
	std::vector<float> xs, ys;
	for (int y = 15; y < 31; ++y)
		for (int x = 22; x < 38; ++x) {
			xs.push_back(out.at(x, y).x);
			ys.push_back(out.at(x, y).y);
		}
	std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
	std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
	EXPECT_NEAR(xs[xs.size() / 2], 2.f, 0.75f);
	EXPECT_NEAR(ys[ys.size() / 2], 1.f, 0.75f);
}

TEST_F(FlowEngine, SmoothInputSmoothsTheFullSizeGrayImageBeforeItsPyramid) {
	// The same noisy image into an engine without smoothing and into ones with one and two
	// passes: their gray level 0 is the first's smoothed that often; level 1 is made from it.
	Image image = testimages::noise(70, 45, 1, 0.f, 2000.f, 31);
	engine.smoothInput.set(0);
	feed(image);
	const Image plain = flowgl::download(engine.getSlices()[0]->gray[engine.currentIndex]);
	Image expected = plain;
	for (int passes = 1; passes <= 2; ++passes) {
		expected = flowreference::smooth(expected);
		ofxOpticalFlow smoothing;
		smoothing.loadShaders();
		smoothing.smoothInput.set(passes);
		ofTexture texture = infraredTexture(image);
		smoothing.update(texture);
		const auto& slices = smoothing.getSlices();
		Image gray = flowgl::download(slices[0]->gray[smoothing.currentIndex]);
		auto comparison = flowgl::compare(gray, expected, 2 * halfStep * passes, 1e-3f);
		EXPECT_EQ(comparison.beyond, 0u) << passes << " passes, first: " << comparison.firstBeyond;
		Image level1 = flowgl::download(slices[1]->gray[smoothing.currentIndex]);
		auto down = flowgl::compare(level1, flowreference::downsample(gray), 2 * halfStep, 1e-3f);
		EXPECT_EQ(down.beyond, 0u) << passes << " passes, level 1, first: " << down.firstBeyond;
	}
}
