// The 3-D velocity of the whole pipeline, at its default settings, on the synthetic sensor
// against the scene's exact truth, for sensors mounted as they are in a room: an accuracy
// regression test. The bounds are the figures measured (quenloft-bench-motion) with a margin for
// noise, for the frame pair a busy machine lets the pipeline take, and for the driver's
// rounding of half floats.

#include "motionquality.h"
#include "pipelinerun.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <cstring>
#include <memory>

using pipelinerun::parameter;

namespace {

struct PoseCase {
	const char* name;
	glm::vec3 position;     // metres, of the sensor in the room
	glm::vec3 rotation;     // degrees, of the sensor and of the pipeline's "Rotation"
	// Still surfaces (true velocity zero) inside the box: share kept, share kept and quiet
	// (|v| <= 1 mm per frame).
	float minStillKept, minStillQuiet;
	// Moving surfaces inside the box: share kept, velocity error of the kept ones (mm per frame).
	float minMovingKept, maxMovingMedianMm, maxMovingP90Mm;
	float maxPositionMm;    // median position error of kept pixels
};

// The pipeline's world puts the room's floor 0.1 m above the box's floor, and the box ends half
// a metre inside the room's walls and below its ceiling: "Clip" decides nothing by noise.
constexpr float floorLift = 0.1f;
const glm::vec3 boxSize{9.f, 2.6f, 7.f};

void PrintTo(const PoseCase& c, std::ostream* out) {
	*out << c.name;
}

std::string vectorOption(glm::vec3 v) {
	return std::to_string(v.x) + ":" + std::to_string(v.y) + ":" + std::to_string(v.z);
}

using motionquality::percentile;

class MotionAccuracy : public ::testing::TestWithParam<PoseCase> {
protected:
	void SetUp() override { testsupport::beginFrame(); }
	void TearDown() override { EXPECT_NO_GL_ERROR(); }
};

} // namespace

TEST_P(MotionAccuracy, VelocityErrorStaysWithinTheMeasuredBound) {
	const PoseCase& c = GetParam();
	// The pipeline must take in two consecutive sets (each still shows 1/30 s of motion), so
	// the sensor delivers slower than the pipeline works: a set every two seconds, and when
	// the pipeline cannot keep up (a busy machine, a sanitizer build) a set every five, then
	// every twelve seconds, with a fresh sensor and pipeline each time.
	const std::string pose = ",position=" + vectorOption(c.position) + ",rotation=" + vectorOption(c.rotation);
	std::vector<virtualsensor::SyntheticFrame> frames;
	std::unique_ptr<virtualsensor::ScopedSensorConfiguration> sensors;
	std::unique_ptr<KinectOpticalFlow> taking;
	int previous = -1, current = -1;
	for (const char* fps : {"0.5", "0.2", "0.08"}) {
		const std::string entry = std::string("synthetic:VSA001,stall_after=6,fps=") + fps + pose;
		taking.reset();
		sensors.reset();
		sensors = std::make_unique<virtualsensor::ScopedSensorConfiguration>(entry);
		virtualsensor::SyntheticScene scene(virtualsensor::parseSensorList(entry).sensors.at(0).scene);
		frames.clear();
		for (uint64_t i = 0; i < 6; ++i) frames.push_back(scene.render(i));

		taking = std::make_unique<KinectOpticalFlow>(0);
		KinectOpticalFlow& pipeline = *taking;
		pipeline.setup();
		parameter<bool>(pipeline, "Update on New Frame").set(true);
		parameter<ofVec3f>(pipeline, "Position").set(ofVec3f(c.position + glm::vec3(0, floorLift, 0)));
		parameter<ofVec3f>(pipeline, "Rotation").set(ofVec3f(c.rotation));
		parameter<ofVec3f>(pipeline, "Box Size").set(ofVec3f(boxSize));

		// Which frame the pipeline took in last, told by its infrared image.
		auto frameTaken = [&]() {
			const ofFloatPixels& ir = pipeline.getKinect()->getIrPixels();
			for (size_t i = 0; i < frames.size(); ++i)
				if (std::memcmp(ir.getData(), frames[i].ir.data(), frames[i].ir.size() * sizeof(float)) == 0) return int(i);
			return -1;
		};
		previous = current = -1;
		for (uint64_t taken = 1; taken <= frames.size() && (previous < 0 || current != previous + 1); ++taken) {
			if (!pipelinerun::updateUntilTaken(pipeline, taken)) break;   // the sensor stopped
			previous = current;
			current = frameTaken();
			ASSERT_GE(current, 0);
		}
		if (previous >= 0 && current == previous + 1) break;
		std::printf("%s: no two consecutive sets taken at %s sets a second; slower\n", c.name, fps);
	}
	ASSERT_GE(previous, 0) << "the pipeline took no two consecutive sets, even at a set every twelve seconds";
	ASSERT_EQ(current, previous + 1);
	KinectOpticalFlow& pipeline = *taking;

	std::vector<glm::vec3> positions = pipelinerun::readVectors(pipeline.getPositionTexture());
	std::vector<glm::vec3> velocities = pipelinerun::readVectors(pipeline.getVelocityTexture());
	const virtualsensor::GroundTruth& truth = frames[static_cast<size_t>(current)].truth;
	const glm::mat4 model = pipeline.getModelMatrix().asColumnVectorMatrix();
	motionquality::Accumulator accumulator;
	accumulator.add(positions, velocities, truth, model, boxSize);
	const motionquality::Figures f = accumulator.figures();
	std::vector<float> positionErrors;
	for (size_t i = 0; i < truth.valid.size(); ++i)
		if (truth.valid[i] && positions[i] != glm::vec3(0.f))
			positionErrors.push_back(1000.f * glm::length(positions[i] - glm::vec3(model * glm::vec4(truth.position[i], 1.f))));
	const float position = percentile(positionErrors, 0.5f);
	motionquality::print(f, c.name, "defaults");
	std::printf("%s: position error median %.2f mm; %zu still and %zu moving pixels inside the box\n", c.name, position,
		f.still, f.moving);
	RecordProperty("still_kept", std::to_string(f.stillKept));
	RecordProperty("still_quiet", std::to_string(f.stillQuiet));
	RecordProperty("moving_kept", std::to_string(f.movingKept));
	RecordProperty("moving_median_mm", std::to_string(f.movingMedianMm));
	RecordProperty("moving_p90_mm", std::to_string(f.movingP90Mm));
	RecordProperty("position_median_mm", std::to_string(position));
	ASSERT_GT(f.still, 30000u);
	ASSERT_GT(f.moving, 2000u);
	EXPECT_GT(f.stillKept, c.minStillKept);
	EXPECT_GT(f.stillQuiet, c.minStillQuiet);
	EXPECT_GT(f.movingKept, c.minMovingKept);
	EXPECT_LT(f.movingMedianMm, c.maxMovingMedianMm);
	EXPECT_LT(f.movingP90Mm, c.maxMovingP90Mm);
	EXPECT_LT(position, c.maxPositionMm);
	// The moving surfaces are found: far better than no motion at all.
	EXPECT_LT(f.movingRelMedian, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Poses, MotionAccuracy,
	// Measured on the first pair of consecutive frames (default scene, sensor noise on), still
	// kept / quiet, moving kept / median / p90 (mm), position median (mm): front-high 0.985 /
	// 0.956, 0.899 / 5.79 / 15.41, 5.35; left-corner 0.938 / 0.907, 0.901 / 5.27 / 14.57, 4.93;
	// right-low 0.960 / 0.922, 0.837 / 4.96 / 17.39, 3.96. With every motion option off they were
	// 0.58 / 0.11, 0.84 / 5.1 / 15.0, 4.0; 0.56 / 0.11, 0.83 / 4.3 / 12.5, 3.8; 0.59 / 0.11,
	// 0.74 / 4.5 / 16.5, 2.9.
	::testing::Values(PoseCase{"FrontHigh", {0.0f, 2.2f, 3.5f}, {-25, 0, 0}, 0.93f, 0.88f, 0.80f, 7.5f, 20.f, 7.f},
		PoseCase{"LeftCorner", {-2.5f, 1.8f, 3.0f}, {-18, -35, 0}, 0.88f, 0.83f, 0.80f, 7.f, 19.f, 6.5f},
		PoseCase{"RightLow", {2.8f, 1.2f, 2.0f}, {-12, 45, 0}, 0.90f, 0.85f, 0.74f, 6.5f, 22.f, 5.5f}),
	[](const auto& info) { return std::string(info.param.name); });
