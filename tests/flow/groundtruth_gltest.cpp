// The engine at its default parameters on sequences of the synthetic sensor, scored against
// the scene's true flow: an accuracy regression test. The bounds are the errors measured
// when the engine was written, with a margin of about 15 %.

#include "ofxopticalflow.h"

#include "glcontext.h"

#include <virtualsensor/syntheticscene.h>

#include <cmath>

namespace {

struct AccuracyCase {
	const char* name;
	const char* preset;
	float noise;        // sensor noise scale (0: noise-free images)
	float maxAllEpe;    // mean end-point error over every pixel with valid truth (pixels)
	float maxMovingEpe; // the same over pixels that truly move by more than a quarter pixel
};

void PrintTo(const AccuracyCase& c, std::ostream* out) {
	*out << c.name;
}

struct Score {
	double all = 0, moving = 0, movingIfZero = 0;
	size_t allPixels = 0, movingPixels = 0;
};

void addScore(Score& score, const ofFloatPixels& flow, const virtualsensor::GroundTruth& truth) {
	for (size_t i = 0; i < truth.valid.size(); ++i) {
		if (!truth.valid[i]) continue;
		glm::vec2 found(flow[2 * i], flow[2 * i + 1]);
		double error = glm::length(found - truth.flow[i]);
		score.all += error;
		++score.allPixels;
		if (glm::length(truth.flow[i]) > 0.25f) {
			score.moving += error;
			score.movingIfZero += glm::length(truth.flow[i]);
			++score.movingPixels;
		}
	}
}

} // namespace

class FlowGroundTruth : public ::testing::TestWithParam<AccuracyCase> {
protected:
	void SetUp() override { testsupport::beginFrame(); }
	void TearDown() override { EXPECT_NO_GL_ERROR(); }
};

TEST_P(FlowGroundTruth, EndPointErrorStaysWithinTheMeasuredBound) {
	const AccuracyCase& c = GetParam();
	virtualsensor::SceneConfig config;
	config.seed = 7;
	config.preset = c.preset;
	config.noise = c.noise;
	virtualsensor::SyntheticScene scene(config);
	const int w = virtualsensor::SyntheticScene::width, h = virtualsensor::SyntheticScene::height;

	ofxOpticalFlow engine;
	engine.loadShaders();
	ofTexture infrared;
	infrared.allocate(w, h, GL_R32F);
	Score score;
	ofFloatPixels flow;
	// Frame 0 starts the stream; pairs (0, 1) and (1, 2) are scored.
	for (uint64_t index = 0; index <= 2; ++index) {
		virtualsensor::SyntheticFrame frame = scene.render(index);
		infrared.loadData(frame.ir.data(), w, h, GL_RED, GL_FLOAT);
		engine.update(infrared);
		if (index == 0) continue;
		ASSERT_TRUE(engine.getFlowTexture().readToPixels(flow));
		addScore(score, flow, frame.truth);
	}
	ASSERT_GT(score.allPixels, static_cast<size_t>(w * h));  // two pairs, most pixels valid
	ASSERT_GT(score.movingPixels, 5000u);
	double all = score.all / static_cast<double>(score.allPixels);
	double moving = score.moving / static_cast<double>(score.movingPixels);
	double movingIfZero = score.movingIfZero / static_cast<double>(score.movingPixels);
	RecordProperty("epe_all", std::to_string(all));
	RecordProperty("epe_moving", std::to_string(moving));
	EXPECT_LT(all, c.maxAllEpe) << "over all pixels with valid truth";
	EXPECT_LT(moving, c.maxMovingEpe) << "over moving pixels";
	// The moving objects are found: far better than reporting no motion at all.
	EXPECT_LT(moving, 0.35 * movingIfZero) << "no flow at all would score " << movingIfZero;
}

INSTANTIATE_TEST_SUITE_P(Sequences, FlowGroundTruth,
	// Measured: 0.043 / 0.108, 0.025 / 0.245, 0.072 / 0.214 without noise; 0.468 / 0.237,
	// 0.461 / 0.330, 0.514 / 0.315 with it. With sensor noise the error over all pixels is
	// dominated by the static background, where the 9 x 9 window turns noise into flow of a
	// few tenths of a pixel.
	::testing::Values(AccuracyCase{"TranslationNoiseFree", "translation", 0.f, 0.05f, 0.125f},
		AccuracyCase{"RotationNoiseFree", "rotation", 0.f, 0.03f, 0.28f},
		AccuracyCase{"CrossingNoiseFree", "crossing", 0.f, 0.085f, 0.25f},
		AccuracyCase{"TranslationWithNoise", "translation", 1.f, 0.54f, 0.275f},
		AccuracyCase{"RotationWithNoise", "rotation", 1.f, 0.53f, 0.38f},
		AccuracyCase{"CrossingWithNoise", "crossing", 1.f, 0.59f, 0.36f}),
	[](const auto& info) { return std::string(info.param.name); });
