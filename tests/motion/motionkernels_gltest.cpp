// The motion kernels on real GL against the C++ reference of the same arithmetic: pos_vel_3d on
// a table of cases, the median, and the three library kernels that the pipeline does not run.

#include "motionkernels.h"
#include "motionreference.h"

#include "flowgl.h"
#include "shaderlibrary.h"
#include "testimages.h"

#include <functional>
#include <map>
#include <random>

using flowreference::Image;
using motionreference::DepthImage;
using motionreference::PosVel3dInputs;

namespace {

constexpr int W = 512, H = 424;

const ofShader& motionKernel(const std::string& name) {
	static std::map<std::string, ofShader> kernels;
	auto found = kernels.find(name);
	if (found != kernels.end()) return found->second;
	ofShader& shader = kernels[name];
	EXPECT_TRUE(loadComputeShader(shader, KINECTOPTICALFLOW_SOURCE_PATH, name)) << name;
	return shader;
}

ofTexture depthTexture(const DepthImage& depth) {
	ofTexture texture;
	texture.allocate(depth.width, depth.height, GL_R32F);
	texture.setTextureMinMagFilter(GL_LINEAR, GL_LINEAR);
	texture.setTextureWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
	texture.loadData(depth.millimetres.data(), depth.width, depth.height, GL_RED, GL_FLOAT);
	return texture;
}

// The sensor placement the pipeline builds from "Position" and "Rotation".
ofMatrix4x4 placement(glm::vec3 rotationDegrees, glm::vec3 translation) {
	ofMatrix4x4 m;
	m.rotate(rotationDegrees.z, 0, 0, 1);
	m.rotate(rotationDegrees.y, 0, 1, 0);
	m.rotate(rotationDegrees.x, 1, 0, 0);
	m.translate(translation.x, translation.y, translation.z);
	return m;
}

struct GpuOutputs {
	Image position, velocity;
};

GpuOutputs runPosVel3d(const PosVel3dInputs& in) {
	PosVel3dSettings settings;
	settings.modelMatrix = ofMatrix4x4::fromColumnMajor(in.model);
	settings.boxSize = ofVec3f(in.boxSize);
	settings.clip = in.clip;
	settings.camDot = in.camDot;
	settings.depthDiffThreshold = in.depthDiffThreshold;
	settings.stillSigmas = in.stillSigmas;
	settings.depthNoise = in.depthNoise;
	settings.flowNoise = in.flowNoise;
	ofTexture flow = flowgl::upload(in.flow, GL_RG16F);
	ofTexture previous = depthTexture(in.previousDepth), current = depthTexture(in.currentDepth);
	ofTexture velocity = flowgl::upload(Image(W, H, 4), GL_RGBA16F), position = flowgl::upload(Image(W, H, 4), GL_RGBA16F);
	dispatchPosVel3d(motionKernel("shaders/pos_vel_3d.comp"), settings, flow, previous, current, velocity, position);
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	return {flowgl::download(position), flowgl::download(velocity)};
}

// The median of source; positions (rejected where (0, 0, 0)) default to every pixel kept.
Image runMedian(const Image& source, int winSize, const Image* positions = nullptr, bool keptOnly = false) {
	ofTexture in = flowgl::upload(source, GL_RGBA16F);
	ofTexture out = flowgl::upload(Image(source.width, source.height, 4), GL_RGBA16F);
	Image everyPixelKept(source.width, source.height, 4);
	for (auto& texel : everyPixelKept.texels) texel = glm::vec4(1.f);
	ofTexture positionTexture = flowgl::upload(positions ? *positions : everyPixelKept, GL_RGBA16F);
	dispatchMedian(motionKernel("shaders/median.comp"), winSize, in, out, positionTexture, keptOnly);
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	return flowgl::download(out);
}

// The default inputs: no flow, 2000 mm everywhere in both frames, the identity placement.
PosVel3dInputs stillScene() {
	PosVel3dInputs in;
	in.flow = Image(W, H, 2);
	in.previousDepth = DepthImage(W, H, 2000.f);
	in.currentDepth = DepthImage(W, H, 2000.f);
	return in;
}

void setFlow(PosVel3dInputs& in, glm::vec2 flow, const std::function<bool(int x, int y)>& where) {
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
			if (where(x, y)) in.flow.at(x, y) = glm::vec4(flow, 0, 1);
}

glm::vec3 xyz(const Image& image, int x, int y) {
	return glm::vec3(image.at(x, y));
}

bool kept(const Image& position, int x, int y) {
	return xyz(position, x, y) != glm::vec3(0.f);
}

// The inputs of the running case, for expectations that compare with other variants.
PosVel3dInputs currentInputs;

// Pixels whose keep-or-reject decision changes when the direction test compares the velocity
// with the ray of the sensor frame instead of the ray turned into the world.
size_t decisionsThatDifferInTheSensorFrame(const GpuOutputs& gpu) {
	PosVel3dInputs sensorFrame = currentInputs;
	sensorFrame.directionInWorld = false;
	Image other = motionreference::posVel3d(sensorFrame).position;
	size_t differ = 0;
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x) differ += kept(gpu.position, x, y) != kept(other, x, y);
	return differ;
}

struct PosVel3dCase {
	const char* name;
	std::function<void(PosVel3dInputs&)> prepare;
	// What the case is about, checked on the GPU's images.
	std::function<void(const GpuOutputs&, const motionreference::PosVel3dOutputs&)> expect;
};

void PrintTo(const PosVel3dCase& c, std::ostream* out) {
	*out << c.name;
}

class PosVel3dKernel : public ::testing::TestWithParam<PosVel3dCase> {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		flowgl::measureDriverRules();
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }
};

} // namespace

TEST_P(PosVel3dKernel, MatchesTheReference) {
	const PosVel3dCase& c = GetParam();
	PosVel3dInputs in = stillScene();
	c.prepare(in);
	currentInputs = in;
	GpuOutputs gpu = runPosVel3d(in);
	motionreference::PosVel3dOutputs reference = motionreference::posVel3d(in);

	std::vector<bool> skip = reference.nearThreshold;
	size_t skipped = static_cast<size_t>(std::count(skip.begin(), skip.end(), true));
	EXPECT_LT(skipped, static_cast<size_t>(W * H / 100)) << "too close to the thresholds to be a test";
	// One step of a half float, relative to the value, and float noise on differences near 0.
	auto positions = flowgl::compare(gpu.position, reference.position, 1.f / 1024, 2e-6f, &skip);
	EXPECT_EQ(positions.beyond, 0u) << "position, first: " << positions.firstBeyond;
	auto velocities = flowgl::compare(gpu.velocity, reference.velocity, 1.f / 1024, 2e-6f, &skip);
	EXPECT_EQ(velocities.beyond, 0u) << "velocity, first: " << velocities.firstBeyond;
	for (const Image* image : {&gpu.position, &gpu.velocity})
		for (const auto& texel : image->texels) ASSERT_EQ(texel.w, 1.f) << "the fourth component is always 1";
	c.expect(gpu, reference);
}

INSTANTIATE_TEST_SUITE_P(Cases, PosVel3dKernel,
	::testing::Values(
		PosVel3dCase{"CentreTexelAtTwoMetresStandingStillIsKept", [](PosVel3dInputs&) {},
			[](const GpuOutputs& gpu, const auto& reference) {
				glm::vec3 p = xyz(gpu.position, 256, 212);
				EXPECT_NEAR(p.x, 0.0027f, 5e-5f);
				EXPECT_NEAR(p.y, -0.0027f, 5e-5f);
				EXPECT_NEAR(p.z, -2.0f, 5e-5f);
				// A zero velocity is kept: every pixel has its position.
				EXPECT_EQ(xyz(gpu.velocity, 256, 212), glm::vec3(0.f));
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H));
			}},
		PosVel3dCase{"DefaultBoxClipsWhatIsBelowTheFloor", [](PosVel3dInputs& in) { in.clip = true; },
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_FALSE(kept(gpu.position, 256, 212)) << "y < 0";
				EXPECT_TRUE(kept(gpu.position, 256, 100));
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H / 2)) << "the rows above the centre";
			}},
		PosVel3dCase{"DepthJumpOfFifteenCentimetresIsRejected",
			[](PosVel3dInputs& in) {
				in.camDot = 1.f;
				setFlow(in, {3, 0}, [](int, int) { return true; });
				for (int y = 0; y < H; ++y)
					for (int x = 0; x < W; ++x) in.currentDepth.at(x, y) = x < W / 2 ? 2150.f : 2050.f;
			},
			[](const GpuOutputs& gpu, const auto&) {
				EXPECT_FALSE(kept(gpu.position, 100, 100)) << "0.15 m > 0.1 m";
				EXPECT_TRUE(kept(gpu.position, 400, 100)) << "0.05 m";
				EXPECT_NEAR(xyz(gpu.velocity, 400, 100).z, -0.05f, 1e-4f);
			}},
		PosVel3dCase{"MotionAlongTheViewingRayIsRejected",
			[](PosVel3dInputs& in) {
				in.camDot = 0.99f;
				in.currentDepth = DepthImage(W, H, 2050.f);
			},
			[](const GpuOutputs&, const auto& reference) { EXPECT_EQ(reference.kept, 0u); }},
		PosVel3dCase{"FlowOutOfTheImageTakesTheEdgeDepth",
			[](PosVel3dInputs& in) {
				in.camDot = 1.f;
				setFlow(in, {-600, 0}, [](int, int) { return true; });
				for (int y = 0; y < H; ++y)
					for (int x = 0; x < W; ++x) in.previousDepth.at(x, y) = in.currentDepth.at(x, y) = 2000.f + x;
			},
			[](const GpuOutputs& gpu, const auto&) {
				// The newer depth is column 0's, 2000 mm: columns up to 100 are within 0.1 m.
				EXPECT_TRUE(kept(gpu.position, 50, 200));
				EXPECT_NEAR(xyz(gpu.position, 50, 200).z, -2.05f, 2e-3f);
				EXPECT_FALSE(kept(gpu.position, 300, 200));
			}},
		PosVel3dCase{"CamDotZeroKeepsOnlyStillPixels",
			[](PosVel3dInputs& in) {
				in.camDot = 0.f;
				setFlow(in, {2, 1}, [](int, int y) { return y >= H / 2; });
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_TRUE(kept(gpu.position, 100, 100));
				EXPECT_FALSE(kept(gpu.position, 100, 300));
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H / 2));
			}},
		PosVel3dCase{"DepthDiffZeroKeepsOnlyEqualDepths",
			[](PosVel3dInputs& in) {
				in.depthDiffThreshold = 0.f;
				for (int y = 0; y < H; ++y)
					for (int x = W / 2; x < W; ++x) in.currentDepth.at(x, y) = 2001.f;
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_TRUE(kept(gpu.position, 100, 100));
				EXPECT_FALSE(kept(gpu.position, 400, 100));
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H / 2));
			}},
		PosVel3dCase{"NegativeBoxComponentRejectsEverything",
			[](PosVel3dInputs& in) {
				// Raised 1.5 m, most points would stand inside the default box.
				in.model = placement({0, 0, 0}, {0, 1.5f, 0}).asColumnVectorMatrix();
				in.clip = true;
				in.boxSize = {8, -1, 8};
			},
			[](const GpuOutputs&, const auto& reference) { EXPECT_EQ(reference.kept, 0u); }},
		PosVel3dCase{"NoDepthReadingIsRejected",
			[](PosVel3dInputs& in) {
				for (int y = 0; y < H; ++y)
					for (int x = 0; x < W / 4; ++x) in.previousDepth.at(x, y) = 0.f;
				for (int y = 0; y < H; ++y)
					for (int x = W / 4; x < W / 2; ++x) in.previousDepth.at(x, y) = std::nanf("");
				for (int y = 0; y < H; ++y)
					for (int x = W / 2; x < 3 * W / 4; ++x) in.currentDepth.at(x, y) = -2000.f;
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_FALSE(kept(gpu.position, 50, 100)) << "0";
				EXPECT_FALSE(kept(gpu.position, 200, 100)) << "not a number";
				EXPECT_FALSE(kept(gpu.position, 300, 100)) << "negative";
				EXPECT_TRUE(kept(gpu.position, 500, 100));
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H / 4));
			}},
		PosVel3dCase{"RotatedSensorRejectsMotionAlongItsRayInTheWorld",
			[](PosVel3dInputs& in) {
				in.model = placement({0, 40, 0}, {1, 1.5f, 2}).asColumnVectorMatrix();
				in.camDot = 0.85f;
				in.currentDepth = DepthImage(W, H, 2040.f);
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_EQ(reference.kept, 0u);
				// Compared with the ray of the sensor frame, the world velocity of a pixel moving
				// along its ray leans by up to the 40 degrees of the rotation, and passes.
				EXPECT_GT(decisionsThatDifferInTheSensorFrame(gpu), static_cast<size_t>(W * H / 2));
			}},
		PosVel3dCase{"RotatedSensorKeepsMotionAcrossItsRay",
			[](PosVel3dInputs& in) {
				in.model = placement({0, 40, 0}, {1, 1.5f, 2}).asColumnVectorMatrix();
				in.camDot = 0.5f;
				setFlow(in, {4, 0}, [](int, int) { return true; });
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				EXPECT_TRUE(kept(gpu.position, 256, 212));
				EXPECT_GT(reference.kept, static_cast<size_t>(W * H / 2));
				// Compared with the ray of the sensor frame, sideways motion of the turned sensor
				// looks like motion along the ray.
				EXPECT_GT(decisionsThatDifferInTheSensorFrame(gpu), static_cast<size_t>(W * H / 4));
			}},
		// The still test at 2 m with 0.5 mm of depth noise at 1 m (2 mm there, 2.8 mm for the
		// difference of two readings) and 0.5 px of flow noise (2.7 mm across the ray).
		PosVel3dCase{"StillTestKeepsDepthNoiseWithZeroVelocity",
			[](PosVel3dInputs& in) {
				in.stillSigmas = 3.f;
				in.depthNoise = 0.5f;
				in.flowNoise = 0.5f;
				for (int y = 0; y < H; ++y)
					for (int x = 0; x < W; ++x) in.currentDepth.at(x, y) = 2000.f + (x % 2 ? 6.f : -6.f) * (y < H / 2);
			},
			[](const GpuOutputs& gpu, const auto& reference) {
				// 6 mm along the ray: within 3 sigmas, kept with its position and no motion,
				// where the direction test alone rejects it.
				EXPECT_EQ(reference.kept, static_cast<size_t>(W * H));
				EXPECT_EQ(xyz(gpu.velocity, 100, 100), glm::vec3(0.f));
				EXPECT_NEAR(xyz(gpu.position, 100, 100).z, -2.0f, 2e-3f);
				PosVel3dInputs without = currentInputs;
				without.stillSigmas = 0.f;
				// Without it only the rows without noise stay (the row next to them samples a
				// trace of its neighbour's depth, which points along the ray too).
				size_t keptWithout = motionreference::posVel3d(without).kept;
				EXPECT_LE(keptWithout, static_cast<size_t>(W * H / 2));
				EXPECT_GE(keptWithout, static_cast<size_t>(W * H / 2 - W));
			}},
		PosVel3dCase{"MotionBeyondTheNoiseMeetsTheDirectionTest",
			[](PosVel3dInputs& in) {
				in.stillSigmas = 3.f;
				in.depthNoise = 0.5f;
				in.flowNoise = 0.5f;
				// 20 mm along the ray above, 4 px across it below.
				for (int y = 0; y < H / 2; ++y)
					for (int x = 0; x < W; ++x) in.currentDepth.at(x, y) = 2020.f;
				setFlow(in, {4, 0}, [](int, int y) { return y >= H / 2 + 4; });
			},
			[](const GpuOutputs& gpu, const auto&) {
				EXPECT_FALSE(kept(gpu.position, 100, 100)) << "along the ray";
				EXPECT_TRUE(kept(gpu.position, 100, 300));
				EXPECT_NEAR(xyz(gpu.velocity, 100, 300).x, 4 * 2.f / 367.19f, 1e-4f);
			}},
		PosVel3dCase{"FlowWithinTheFlowNoiseIsStill",
			[](PosVel3dInputs& in) {
				in.stillSigmas = 3.f;
				in.depthNoise = 0.5f;
				in.flowNoise = 0.5f;
				setFlow(in, {0.6f, -0.8f}, [](int x, int) { return x < W / 2; });
				setFlow(in, {1.2f, -1.6f}, [](int x, int) { return x >= W / 2; });
			},
			[](const GpuOutputs& gpu, const auto&) {
				EXPECT_EQ(xyz(gpu.velocity, 100, 200), glm::vec3(0.f)) << "1 px: 2 sigmas";
				EXPECT_TRUE(kept(gpu.position, 100, 200));
				EXPECT_GT(glm::length(xyz(gpu.velocity, 400, 200)), 0.01f) << "2 px: 4 sigmas";
			}},
		PosVel3dCase{"NoiseGrowsWithTheSquareOfTheDistance",
			[](PosVel3dInputs& in) {
				in.stillSigmas = 3.f;
				in.depthNoise = 0.5f;
				in.flowNoise = 0.5f;
				in.camDot = 0.f;
				// 15 mm along the ray at 2 m (5.3 sigmas) and at 4 m (1.3 sigmas).
				for (int y = 0; y < H; ++y)
					for (int x = 0; x < W; ++x) {
						float depth = x < W / 2 ? 2000.f : 4000.f;
						in.previousDepth.at(x, y) = depth;
						in.currentDepth.at(x, y) = depth + 15.f;
					}
			},
			[](const GpuOutputs& gpu, const auto&) {
				EXPECT_FALSE(kept(gpu.position, 100, 200));
				EXPECT_TRUE(kept(gpu.position, 400, 200));
				EXPECT_EQ(xyz(gpu.velocity, 400, 200), glm::vec3(0.f));
			}}),
	[](const auto& info) { return std::string(info.param.name); });

namespace {

class MedianKernel : public ::testing::Test {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		flowgl::measureDriverRules();
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }

	// Velocities in a box of 2 cm a side, as half floats.
	static Image velocities(int width, int height, unsigned seed) {
		Image image = testimages::noise(width, height, 4, -0.02f, 0.02f, seed);
		for (auto& texel : image.texels) texel.w = 1.f;
		return image;
	}
};

glm::vec3 alongX(float length) {
	return {length, 0, 0};
}

} // namespace

TEST_F(MedianKernel, MatchesTheReferenceForEveryWindow) {
	// Not a multiple of the work group: the last groups reach past the image.
	Image source = velocities(100, 70, 11);
	for (int winSize : {1, 3, 5, 7, 9}) {
		std::vector<bool> nearTie;
		Image reference = motionreference::median(source, winSize, &nearTie);
		Image gpu = runMedian(source, winSize);
		auto comparison = flowgl::compare(gpu, reference, 0.f, 0.f, &nearTie);
		EXPECT_EQ(comparison.beyond, 0u) << "window " << winSize << ", first: " << comparison.firstBeyond;
		EXPECT_LT(std::count(nearTie.begin(), nearTie.end(), true), 100) << winSize;
	}
	// Window 1 passes every texel unchanged.
	EXPECT_EQ(flowgl::compare(runMedian(source, 1), source, 0.f, 0.f).beyond, 0u);
}

TEST_F(MedianKernel, WindowSidesOutsideOneToNineAreTakenAsTheNextOddSideWithin) {
	Image source = velocities(64, 48, 5);
	struct Case {
		int given, taken;
	};
	for (Case c : {Case{4, 5}, Case{8, 9}, Case{15, 9}, Case{1000, 9}, Case{0, 1}, Case{-3, 1}}) {
		Image gpu = runMedian(source, c.given);
		EXPECT_EQ(flowgl::compare(gpu, runMedian(source, c.taken), 0.f, 0.f).beyond, 0u) << c.given;
	}
}

TEST_F(MedianKernel, TakesTheMedianOfTheRowMedians) {
	// Window 3 around (1, 1): the top row is long, the centre row holds lengths 5, 1, 3 from
	// left to right, the bottom row is zero. Row medians 10, 3, 0: the result is the 3.
	Image source(3, 3, 4);
	auto set = [&](int x, int y, glm::vec3 v) { source.at(x, y) = glm::vec4(v, 1); };
	for (int x = 0; x < 3; ++x) {
		set(x, 0, alongX(10.f + x));
		set(x, 2, glm::vec3(0.f));
	}
	set(0, 1, {0, 5, 0});
	set(1, 1, {0, 0, 1});
	set(2, 1, {0, 3, 0});
	Image gpu = runMedian(source, 3);
	EXPECT_EQ(glm::vec3(gpu.at(1, 1)), glm::vec3(0, 3, 0));
	EXPECT_EQ(gpu.at(1, 1).w, 1.f);
}

TEST_F(MedianKernel, ASingleOutlierNeverReachesTheOutput) {
	Image source = velocities(64, 48, 9);
	const glm::vec3 outlier(3.f, -2.f, 1.f);
	// Inside and on the edges. (At a corner the clamped window repeats the corner texel in more
	// than half of its rows, so a vector there stays.)
	for (glm::ivec2 at : {glm::ivec2(31, 20), glm::ivec2(0, 20), glm::ivec2(40, 47), glm::ivec2(63, 1)}) {
		Image withOutlier = source;
		withOutlier.at(at.x, at.y) = glm::vec4(outlier, 1);
		for (int winSize : {3, 5, 9}) {
			Image gpu = runMedian(withOutlier, winSize);
			for (const auto& texel : gpu.texels)
				ASSERT_LT(glm::length(glm::vec3(texel)), 0.05f) << "window " << winSize << ", outlier at " << at.x << ", " << at.y;
		}
	}
}

TEST_F(MedianKernel, KeptOnlyMatchesTheReference) {
	Image source = velocities(100, 70, 12);
	// A third of the pixels rejected (position at the origin, velocity zero).
	Image positions = testimages::noise(100, 70, 4, 1.f, 2.f, 13);
	std::mt19937 random(14);
	for (size_t i = 0; i < positions.texels.size(); ++i)
		if (random() % 3 == 0) {
			positions.texels[i] = glm::vec4(0, 0, 0, 1);
			source.texels[i] = glm::vec4(0, 0, 0, 1);
		}
	for (int winSize : {1, 3, 5, 9}) {
		std::vector<bool> nearTie;
		Image reference = motionreference::keptMedian(source, positions, winSize, &nearTie);
		Image gpu = runMedian(source, winSize, &positions, true);
		auto comparison = flowgl::compare(gpu, reference, 0.f, 0.f, &nearTie);
		EXPECT_EQ(comparison.beyond, 0u) << "window " << winSize << ", first: " << comparison.firstBeyond;
		EXPECT_LT(std::count(nearTie.begin(), nearTie.end(), true), 100) << winSize;
		// Rejected pixels stay rejected.
		for (size_t i = 0; i < source.texels.size(); ++i)
			if (glm::vec3(positions.texels[i]) == glm::vec3(0.f)) ASSERT_EQ(glm::vec3(gpu.texels[i]), glm::vec3(0.f)) << i;
	}
}

TEST_F(MedianKernel, ARejectedNeighbourIsNoVoteForZeroMotion) {
	// Window 3 around (1, 1): every row holds one moving pixel between two rejected ones. All
	// voting, the zeros win; only the kept voting, the motion stays.
	Image source(3, 3, 4), positions(3, 3, 4);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 3; ++x) {
			bool moving = x == 1;
			source.at(x, y) = glm::vec4(moving ? glm::vec3(0.01f, 0, 0) : glm::vec3(0.f), 1);
			positions.at(x, y) = glm::vec4(moving ? glm::vec3(1.f) : glm::vec3(0.f), 1);
		}
	EXPECT_EQ(glm::vec3(runMedian(source, 3).at(1, 1)), glm::vec3(0.f));
	EXPECT_NEAR(runMedian(source, 3, &positions, true).at(1, 1).x, 0.01f, 1e-5f);
	EXPECT_EQ(glm::vec3(runMedian(source, 3, &positions, true).at(0, 1)), glm::vec3(0.f)) << "a rejected pixel stays so";
}

TEST_F(MedianKernel, ARejectedPixelKeepsNoVelocityAmongMovingNeighbours) {
	// A rejected pixel (no velocity from the 3-D pass) inside a moving surface: every window
	// around it is mostly motion, which a median over all texels would hand to it.
	Image source = velocities(9, 9, 15), positions(9, 9, 4);
	for (auto& texel : positions.texels) texel = glm::vec4(1.f);
	for (glm::ivec2 at : {glm::ivec2(4, 4), glm::ivec2(0, 0), glm::ivec2(8, 3)}) {
		source.at(at.x, at.y) = glm::vec4(0, 0, 0, 1);
		positions.at(at.x, at.y) = glm::vec4(0, 0, 0, 1);
	}
	for (bool keptOnly : {false, true})
		for (int winSize : {1, 3, 5, 9}) {
			Image gpu = runMedian(source, winSize, &positions, keptOnly);
			for (size_t i = 0; i < gpu.texels.size(); ++i) {
				bool rejected = glm::vec3(positions.texels[i]) == glm::vec3(0.f);
				if (rejected) EXPECT_EQ(glm::vec3(gpu.texels[i]), glm::vec3(0.f)) << "window " << winSize << ", texel " << i;
				else if (winSize > 1) EXPECT_NE(glm::vec3(gpu.texels[i]), glm::vec3(0.f)) << "window " << winSize << ", texel " << i;
			}
		}
}

namespace {

// The kernels as they were before their options existed.
ofShader firstKernel(const std::string& name) {
	ofShader shader;
	ofBuffer source = ofBufferFromFile(std::string(FIRST_KERNELS_DIR) + name);
	EXPECT_GT(source.size(), 0u) << name;
	EXPECT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, source.getText()) && shader.linkProgram()) << name;
	return shader;
}

} // namespace

TEST(MotionKernelOptions, AtTheirNeutralValuesChangeNoBit) {
	testsupport::beginFrame();
	flowgl::measureDriverRules();
	// Noisy depth with holes, noisy flow, a turned and raised sensor, a box that clips: every
	// branch of both kernels is taken.
	PosVel3dInputs in;
	in.flow = testimages::noise(W, H, 2, -2.5f, 2.5f, 21);
	Image depthNoise = testimages::noise(W, H, 2, -40.f, 40.f, 22);
	in.previousDepth = DepthImage(W, H, 0.f);
	in.currentDepth = DepthImage(W, H, 0.f);
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x) {
			float depth = (x * 7 + y * 3) % 97 == 0 ? 0.f : 1500.f + 4.f * x;
			in.previousDepth.at(x, y) = depth;
			in.currentDepth.at(x, y) = depth == 0 ? 0.f : depth + depthNoise.at(x, y).x + (x > 300 ? 150.f : 0.f);
			if (y > 380) in.currentDepth.at(x, y) = depth + 5 * depthNoise.at(x, y).y;
		}
	in.model = placement({-20, 30, 5}, {0.5f, 2.f, 3.f}).asColumnVectorMatrix();
	in.clip = true;
	in.boxSize = {6, 2.2f, 5};
	GpuOutputs now = runPosVel3d(in);

	PosVel3dSettings settings;
	settings.modelMatrix = ofMatrix4x4::fromColumnMajor(in.model);
	settings.boxSize = ofVec3f(in.boxSize);
	settings.clip = true;
	ofTexture flow = flowgl::upload(in.flow, GL_RG16F);
	ofTexture previous = depthTexture(in.previousDepth), current = depthTexture(in.currentDepth);
	ofTexture velocity = flowgl::upload(Image(W, H, 4), GL_RGBA16F), position = flowgl::upload(Image(W, H, 4), GL_RGBA16F);
	ofShader firstPosVel3d = firstKernel("pos_vel_3d.comp"), firstMedian = firstKernel("median.comp");
	dispatchPosVel3d(firstPosVel3d, settings, flow, previous, current, velocity, position);
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	Image firstPosition = flowgl::download(position), firstVelocity = flowgl::download(velocity);
	size_t kept = 0;
	for (const auto& texel : firstPosition.texels) kept += glm::vec3(texel) != glm::vec3(0.f);
	EXPECT_GT(kept, static_cast<size_t>(W * H / 10));
	EXPECT_LT(kept, static_cast<size_t>(W * H * 9 / 10));
	EXPECT_EQ(flowgl::compare(now.position, firstPosition, 0.f, 0.f).beyond, 0u);
	EXPECT_EQ(flowgl::compare(now.velocity, firstVelocity, 0.f, 0.f).beyond, 0u);

	for (int winSize : {3, 5}) {
		ofTexture out = flowgl::upload(Image(W, H, 4), GL_RGBA16F);
		// Every pixel kept: the rejected ones' zero velocity is the kernel's own, not an option.
		Image everyPixelKept(W, H, 4);
		for (auto& texel : everyPixelKept.texels) texel = glm::vec4(1.f);
		dispatchMedian(firstMedian, winSize, velocity, out, flowgl::upload(everyPixelKept, GL_RGBA16F));
		glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
		EXPECT_EQ(flowgl::compare(runMedian(firstVelocity, winSize), flowgl::download(out), 0.f, 0.f).beyond, 0u) << winSize;
	}
	EXPECT_NO_GL_ERROR();
}

namespace {

class LibraryKernel : public ::testing::Test {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		flowgl::measureDriverRules();
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }

	static void dispatch(const ofShader& shader, int width, int height) {
		shader.dispatchCompute(static_cast<GLuint>((width + 31) / 32), static_cast<GLuint>((height + 31) / 32), 1);
		glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	}
};

} // namespace

TEST_F(LibraryKernel, MergePutsThePositionAtTheTexelAndTheVelocityOneWidthAcrossAndDown) {
	const int w = 40, h = 30;
	Image position = testimages::noise(w, h, 4, -3.f, 3.f, 1), velocity = testimages::noise(w, h, 4, -0.1f, 0.1f, 2);
	ofTexture positionTexture = flowgl::upload(position, GL_RGBA16F), velocityTexture = flowgl::upload(velocity, GL_RGBA16F);
	ofTexture merged = flowgl::upload(Image(2 * w, h + w, 4), GL_RGBA16F);
	const ofShader& shader = motionKernel("shaders/pos_vel_3d_merge.comp");
	shader.begin();
	positionTexture.bindAsImage(0, GL_READ_ONLY);
	velocityTexture.bindAsImage(1, GL_READ_ONLY);
	merged.bindAsImage(2, GL_WRITE_ONLY);
	dispatch(shader, w, h);
	shader.end();
	Image result = flowgl::download(merged);
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			ASSERT_EQ(result.at(x, y), position.at(x, y)) << x << ", " << y;
			ASSERT_EQ(result.at(x + w, y + w), velocity.at(x, y)) << x << ", " << y;
		}
	}
}

TEST_F(LibraryKernel, CompactPacksFloorOfTheFlowAndTheOlderDepthInSixteenBits) {
	const int w = 8, h = 4;
	Image flow(w, h, 2);
	DepthImage previous(w, h, 0.f), current(w, h, 9999.f);
	const glm::vec2 flows[] = {{0, 0}, {-3.5f, 2.25f}, {511.5f, -512}, {0.75f, -0.25f}};
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			flow.at(x, y) = glm::vec4(flows[(x + y) % 4], 0, 1);
			previous.at(x, y) = 1000.f * x + y;
		}
	}
	ofTexture flowTexture = flowgl::upload(flow, GL_RG16F);
	ofTexture previousTexture = depthTexture(previous), currentTexture = depthTexture(current);
	ofTexture packed;
	packed.allocate(w, h, GL_RGBA16);
	const ofShader& shader = motionKernel("shaders/compact.comp");
	shader.begin();
	flowTexture.bindAsImage(0, GL_READ_ONLY);
	packed.bindAsImage(1, GL_WRITE_ONLY);
	shader.setUniformTexture("pre_depth_tex", previousTexture, 0);
	shader.setUniformTexture("depth_tex", currentTexture, 1);
	dispatch(shader, w, h);
	shader.end();
	std::vector<uint16_t> values(static_cast<size_t>(w * h * 4));
	packed.bind(0);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, values.data());
	packed.unbind(0);
	auto unorm = [](float v) { return static_cast<uint16_t>(std::lround(v * 65535.f)); };
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			const uint16_t* texel = &values[static_cast<size_t>(y * w + x) * 4];
			glm::vec2 f = flows[(x + y) % 4];
			EXPECT_NEAR(texel[0], unorm(std::floor(f.x) / 1024.f + 0.5f), 1) << x << ", " << y;
			EXPECT_NEAR(texel[1], unorm(std::floor(f.y) / 1024.f + 0.5f), 1) << x << ", " << y;
			EXPECT_EQ(texel[2], static_cast<uint16_t>(1000 * x + y)) << "the older depth in millimetres";
			EXPECT_EQ(texel[3], 65535);
		}
	}
}

TEST_F(LibraryKernel, MergeHighLowJoinsEveryPairOfBytes) {
	// Every low byte along x, every high byte along y.
	const int n = 256;
	std::vector<uint8_t> low(n * n), high(n * n);
	for (int y = 0; y < n; ++y) {
		for (int x = 0; x < n; ++x) {
			low[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>(x);
			high[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>(y);
		}
	}
	ofTexture lowTexture, highTexture, result;
	lowTexture.allocate(n, n, GL_R8);
	lowTexture.loadData(low.data(), n, n, GL_RED, GL_UNSIGNED_BYTE);
	highTexture.allocate(n, n, GL_R8);
	highTexture.loadData(high.data(), n, n, GL_RED, GL_UNSIGNED_BYTE);
	result.allocate(n, n, GL_R16);
	const ofShader& shader = motionKernel("shaders/merge_high_low.comp");
	shader.begin();
	shader.setUniformTexture("low_tex", lowTexture, 0);
	shader.setUniformTexture("high_tex", highTexture, 1);
	result.bindAsImage(2, GL_WRITE_ONLY);
	dispatch(shader, n, n);
	shader.end();
	std::vector<uint16_t> values(n * n);
	result.bind(0);
	glPixelStorei(GL_PACK_ALIGNMENT, 2);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_SHORT, values.data());
	result.unbind(0);
	size_t wrong = 0;
	for (int y = 0; y < n; ++y)
		for (int x = 0; x < n; ++x) wrong += values[static_cast<size_t>(y * n + x)] != (y << 8 | x);
	EXPECT_EQ(wrong, 0u);
}
