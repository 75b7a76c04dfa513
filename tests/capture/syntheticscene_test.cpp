// The synthetic scene: its camera model, determinism, noise, and above all that its ground
// truth describes its own images.

#include "virtualsensor/syntheticscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using virtualsensor::SceneConfig;
using virtualsensor::SyntheticFrame;
using virtualsensor::SyntheticScene;

namespace {

constexpr int W = SyntheticScene::width, H = SyntheticScene::height;

SceneConfig noiseFree(const std::string& preset) {
	SceneConfig config;
	config.preset = preset;
	config.noise = 0;
	return config;
}

glm::vec2 project(const SyntheticScene& scene, const glm::vec3& p) {
	float f = scene.focalLength();
	return {256.0f + f * p.x / -p.z, 212.0f - f * p.y / -p.z};
}

// Depth (mm) of a frame at a continuous pixel position, bilinear over the four nearest pixel
// centres; false where one of them has no reading.
bool depthAt(const SyntheticFrame& frame, glm::vec2 position, float& depth) {
	glm::vec2 p = position - 0.5f;
	int x0 = int(std::floor(p.x)), y0 = int(std::floor(p.y));
	if (x0 < 0 || y0 < 0 || x0 + 1 >= W || y0 + 1 >= H) return false;
	float fx = p.x - x0, fy = p.y - y0;
	float d00 = frame.depth[y0 * W + x0], d10 = frame.depth[y0 * W + x0 + 1];
	float d01 = frame.depth[(y0 + 1) * W + x0], d11 = frame.depth[(y0 + 1) * W + x0 + 1];
	if (d00 == 0 || d10 == 0 || d01 == 0 || d11 == 0) return false;
	depth = (d00 * (1 - fx) + d10 * fx) * (1 - fy) + (d01 * (1 - fx) + d11 * fx) * fy;
	return true;
}

} // namespace

TEST(SyntheticScene, CameraIsTheSixtyDegreePinhole) {
	SyntheticScene scene(SceneConfig{});
	EXPECT_NEAR(scene.focalLength(), 212.0 / std::tan(M_PI / 6), 1e-3);
	EXPECT_NEAR(scene.focalLength(), 367.19f, 0.01f);
}

// Every claim of the ground truth, checked against the images of both frames, for each
// kind of motion, including a frame where the objects turn back.
TEST(SyntheticScene, GroundTruthDescribesItsOwnImages) {
	struct Case {
		const char* preset;
		uint64_t frame;
	};
	for (Case c : {Case{"default", 1}, Case{"default", 100}, Case{"translation", 7}, Case{"rotation", 12},
			 Case{"crossing", 45}, Case{"default", 141}}) {
		SCOPED_TRACE(std::string(c.preset) + " frame " + std::to_string(c.frame));
		SyntheticScene scene(noiseFree(c.preset));
		SyntheticFrame before = scene.render(c.frame - 1), now = scene.render(c.frame);
		const auto& truth = now.truth;
		ASSERT_EQ(truth.flow.size(), size_t(W * H));

		int valid = 0, moving = 0, checked = 0, agreeing = 0;
		float worstCentre = 0, worstFlow = 0, worstDepth = 0;
		for (int y = 0; y < H; ++y) {
			for (int x = 0; x < W; ++x) {
				int i = y * W + x;
				if (!truth.valid[i]) continue;
				++valid;
				glm::vec3 p = truth.position[i];
				glm::vec2 centre(x + 0.5f, y + 0.5f);
				// The point is the one seen at this pixel in the earlier frame...
				worstCentre = std::max(worstCentre, glm::length(project(scene, p) - centre));
				if (before.depth[i] > 0) worstDepth = std::max(worstDepth, std::fabs(before.depth[i] + p.z * 1000.0f));
				// ...the flow is where position + velocity projects...
				glm::vec3 later = p + truth.velocity[i];
				worstFlow = std::max(worstFlow, glm::length(project(scene, later) - centre - truth.flow[i]));
				if (glm::length(truth.velocity[i]) > 1e-6f) ++moving;
				// ...and there the later frame sees a surface at that depth.
				float seen;
				if (depthAt(now, centre + truth.flow[i], seen)) {
					++checked;
					float expected = -later.z * 1000.0f;
					if (std::fabs(seen - expected) <= 0.01f * expected + 2.0f) ++agreeing;
				}
			}
		}
		EXPECT_LT(worstCentre, 2e-3f) << "positions must project to their pixel centres";
		EXPECT_LT(worstDepth, 0.5f) << "positions must lie at the earlier frame's depth (mm)";
		EXPECT_LT(worstFlow, 2e-3f) << "flow must be the projection of position + velocity";
		EXPECT_GT(valid, W * H * 9 / 10);
		EXPECT_GT(moving, 2000) << "the objects must move";
		ASSERT_GT(checked, valid / 2);
		EXPECT_GT(double(agreeing) / checked, 0.99) << agreeing << " of " << checked << " land on their surface";
	}
}

TEST(SyntheticScene, NothingMovesInTheStaticSceneAndEverythingIsVisible) {
	SyntheticScene scene(noiseFree("static"));
	SyntheticFrame frame = scene.render(30);
	int valid = 0;
	for (int i = 0; i < W * H; ++i) {
		if (!frame.truth.valid[i]) continue;
		++valid;
		ASSERT_EQ(frame.truth.velocity[i], glm::vec3(0.0f)) << i;
		ASSERT_LT(glm::length(frame.truth.flow[i]), 1e-3f) << i;
	}
	EXPECT_EQ(valid, W * H);
}

TEST(SyntheticScene, CrossingObjectsHideWhatIsBehindThem) {
	// Points that stay inside the image but end up behind a nearer object are invalid.
	SyntheticScene scene(noiseFree("crossing"));
	SyntheticFrame frame = scene.render(45);
	int hidden = 0;
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			int i = y * W + x;
			glm::vec2 landing = glm::vec2(x + 0.5f, y + 0.5f) + frame.truth.flow[i];
			bool inside = landing.x >= 0 && landing.y >= 0 && landing.x < W && landing.y < H;
			if (inside && !frame.truth.valid[i]) ++hidden;
		}
	}
	EXPECT_GT(hidden, 50);
}

TEST(SyntheticScene, TranslationMovesSideways) {
	SyntheticScene scene(noiseFree("translation"));
	SyntheticFrame frame = scene.render(20);
	int moving = 0, sideways = 0;
	for (int i = 0; i < W * H; ++i) {
		glm::vec2 f = frame.truth.flow[i];
		if (!frame.truth.valid[i] || glm::length(f) < 0.2f) continue;
		++moving;
		if (std::fabs(f.y) < 0.25f * std::fabs(f.x)) ++sideways;
	}
	ASSERT_GT(moving, 5000);
	EXPECT_GT(double(sideways) / moving, 0.9);
}

TEST(SyntheticScene, TheFirstFrameHasNoTruthAndTimestampsCountThirtiethsOfASecond) {
	SyntheticScene scene(SceneConfig{});
	SyntheticFrame first = scene.render(0);
	EXPECT_EQ(std::count(first.truth.valid.begin(), first.truth.valid.end(), 1), 0);
	EXPECT_EQ(first.truth.position.size(), size_t(W * H));
	EXPECT_DOUBLE_EQ(first.timestamp, 0.0);
	EXPECT_DOUBLE_EQ(scene.render(45).timestamp, 1.5);
}

TEST(SyntheticScene, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherNoise) {
	SceneConfig config;
	config.seed = 7;
	SyntheticFrame a = SyntheticScene(config).render(3);
	SyntheticFrame b = SyntheticScene(config).render(3);
	EXPECT_EQ(a.ir, b.ir);
	EXPECT_EQ(a.depth, b.depth);
	EXPECT_EQ(a.color, b.color);
	EXPECT_EQ(a.truth.valid, b.truth.valid);

	// renderImages gives what render gives.
	SyntheticFrame images;
	SyntheticScene(config).renderImages(3, images);
	EXPECT_EQ(images.ir, a.ir);
	EXPECT_EQ(images.depth, a.depth);

	config.seed = 8;
	SyntheticFrame c = SyntheticScene(config).render(3);
	EXPECT_NE(c.ir, a.ir);
	EXPECT_NE(c.depth, a.depth);
	// The geometry does not depend on the seed.
	EXPECT_EQ(c.truth.valid, a.truth.valid);
}

TEST(SyntheticScene, DepthNoiseGrowsWithDistanceLikeAKinect) {
	SceneConfig noisy;
	noisy.preset = "static";
	SyntheticFrame clean = SyntheticScene(noiseFree("static")).render(2);
	SyntheticFrame rough = SyntheticScene(noisy).render(2);
	// Spread of (noisy - clean) in bands of distance: sigma = 0.5 + 0.4 d^2 mm.
	struct Band {
		double sum2 = 0;
		int n = 0;
	} near, far;
	for (int i = 0; i < W * H; ++i) {
		if (clean.depth[i] == 0 || rough.depth[i] == 0) continue;
		double d = clean.depth[i] / 1000.0, e = rough.depth[i] - clean.depth[i];
		if (d >= 2.5 && d <= 5.0) continue;
		Band& band = d < 2.5 ? near : far;
		band.sum2 += e * e / std::pow(0.5 + 0.4 * d * d, 2);
		++band.n;
	}
	ASSERT_GT(near.n, 1000);
	ASSERT_GT(far.n, 1000);
	// Normalised by the model's sigma, both bands have unit spread.
	EXPECT_NEAR(std::sqrt(near.sum2 / near.n), 1.0, 0.1);
	EXPECT_NEAR(std::sqrt(far.sum2 / far.n), 1.0, 0.1);
}

TEST(SyntheticScene, ImagesLookLikeAKinectV2) {
	SyntheticFrame frame = SyntheticScene(SceneConfig{}).render(1);
	ASSERT_EQ(frame.ir.size(), size_t(W * H));
	ASSERT_EQ(frame.color.size(), size_t(1920 * 1080 * 4));
	int saturated = 0, saturatedWithDepth = 0, noReturn = 0;
	for (int i = 0; i < W * H; ++i) {
		ASSERT_GE(frame.ir[i], 0.0f);
		ASSERT_LE(frame.ir[i], 65535.0f);
		if (frame.ir[i] == 65535.0f) {
			++saturated;
			if (frame.depth[i] > 0) ++saturatedWithDepth;
		}
		if (frame.depth[i] == 0) ++noReturn;
		else {
			ASSERT_GE(frame.depth[i], 500.0f);
			ASSERT_LE(frame.depth[i], 8100.0f);
		}
	}
	EXPECT_GT(saturated, 20) << "retro-reflective markers saturate";
	EXPECT_EQ(saturatedWithDepth, 0) << "and give no depth";
	EXPECT_GT(noReturn, 500) << "edges and grazing surfaces give no return";
	EXPECT_LT(noReturn, W * H / 10);
	// The colour camera is wider than the depth camera: its left and right edges are black.
	EXPECT_EQ(frame.color[(540 * 1920 + 2) * 4 + 2], 0);
	EXPECT_GT(frame.color[(540 * 1920 + 960) * 4 + 3], 0);
}

TEST(SyntheticScene, ThePoseAndTheFloorAreThoseOfTheWorldFrame) {
	// Bottom-row pixels see the floor: placed in the world by T(position) Rx Ry Rz they lie at y = 0.
	for (glm::vec3 rotation : {glm::vec3(-15, 0, 0), glm::vec3(-25, 10, 0), glm::vec3(-20, -5, 3)}) {
		SceneConfig config = noiseFree("static");
		config.cameraPosition = {0.3f, 1.2f, 3.0f};
		config.cameraRotationDegrees = rotation;
		SyntheticScene scene(config);
		SyntheticFrame frame = scene.render(1);
		auto rotate = [](float degrees, glm::vec3 axis) {
			float a = glm::radians(degrees), c = std::cos(a), s = std::sin(a);
			glm::mat3 k(0, axis.z, -axis.y, -axis.z, 0, axis.x, axis.y, -axis.x, 0);
			return glm::mat3(1.0f) + s * k + (1 - c) * k * k;
		};
		glm::mat3 r = rotate(rotation.x, {1, 0, 0}) * rotate(rotation.y, {0, 1, 0}) * rotate(rotation.z, {0, 0, 1});
		for (int x = 0; x < W; x += 7) {
			glm::vec3 world = config.cameraPosition + r * frame.truth.position[(H - 1) * W + x];
			ASSERT_NEAR(world.y, 0.0f, 2e-3f) << "column " << x;
		}
	}
}

TEST(SyntheticScene, TheRoomsFacesAreOpaque) {
	// A sensor standing on the floor, level: the lower half of its rays leaves the room through
	// the floor it stands on and meets nothing; the upper half sees the walls. A sensor outside
	// the room sees nothing of it.
	struct Case {
		const char* name;
		glm::vec3 position;
		bool upperHalfSees;
	};
	for (const Case& c : {Case{"on the floor", {0, 0, 0}, true}, Case{"below the floor", {0, -0.5f, 0}, false},
			 Case{"beyond the far wall", {0, 1.5f, -3.5f}, false}}) {
		SceneConfig config = noiseFree("static");
		config.cameraPosition = c.position;
		config.cameraRotationDegrees = {0, 0, 0};
		SyntheticScene scene(config);
		SyntheticFrame frame = scene.render(1);
		int lowerSeen = 0, upperSeen = 0;
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x) {
				bool seen = frame.depth[y * W + x] > 0 || frame.truth.valid[y * W + x];
				(y >= H / 2 ? lowerSeen : upperSeen) += seen ? 1 : 0;
			}
		EXPECT_EQ(lowerSeen, 0) << c.name;
		if (c.upperHalfSees) {
			EXPECT_GT(upperSeen, W * H / 4) << c.name;
		} else {
			EXPECT_EQ(upperSeen, 0) << c.name;
		}
	}
}

TEST(SyntheticScene, UnknownPresetsAreRefused) {
	SceneConfig config;
	config.preset = "spinning";
	EXPECT_THROW(SyntheticScene{config}, std::invalid_argument);
	EXPECT_TRUE(SyntheticScene::isKnownPreset("crossing"));
}
