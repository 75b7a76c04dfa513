// The 3-D velocity of the whole pipeline on the synthetic sensor against the scene's exact
// truth, for a sensor at the world's origin and for a turned and moved one: an accuracy
// regression test. The bounds are the errors measured when the pipeline was written, with a
// margin.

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
	glm::vec3 position;     // metres, of the sensor and of the pipeline's "Position"
	glm::vec3 rotation;     // degrees, of the sensor and of the pipeline's "Rotation"
	float maxMedianMm;      // velocity error over valid pixels that the pipeline kept (mm per frame)
	float maxP90Mm;
	float minKept;          // share of valid pixels kept
	float maxPositionMm;    // median position error of kept pixels
};

void PrintTo(const PoseCase& c, std::ostream* out) {
	*out << c.name;
}

std::string vectorOption(glm::vec3 v) {
	return std::to_string(v.x) + ":" + std::to_string(v.y) + ":" + std::to_string(v.z);
}

float percentile(std::vector<float> values, float share) {
	if (values.empty()) return 0;
	size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<float>(values.size())));
	std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
	return values[at];
}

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
		parameter<ofVec3f>(pipeline, "Position").set(ofVec3f(c.position));
		parameter<ofVec3f>(pipeline, "Rotation").set(ofVec3f(c.rotation));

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
	const glm::mat3 rotation(model);
	std::vector<float> velocityErrors, positionErrors, movingErrors, movingSpeeds;
	size_t valid = 0;
	for (size_t i = 0; i < truth.valid.size(); ++i) {
		if (!truth.valid[i]) continue;
		++valid;
		if (positions[i] == glm::vec3(0.f)) continue;
		velocityErrors.push_back(1000.f * glm::length(velocities[i] - rotation * truth.velocity[i]));
		float speed = 1000.f * glm::length(truth.velocity[i]);
		if (speed > 5.f) {
			movingErrors.push_back(velocityErrors.back());
			movingSpeeds.push_back(speed);
		}
		positionErrors.push_back(1000.f * glm::length(positions[i] - glm::vec3(model * glm::vec4(truth.position[i], 1.f))));
	}
	ASSERT_GT(valid, 50000u);
	float median = percentile(velocityErrors, 0.5f), p90 = percentile(velocityErrors, 0.9f);
	float kept = static_cast<float>(velocityErrors.size()) / static_cast<float>(valid);
	float position = percentile(positionErrors, 0.5f);
	float moving = percentile(movingErrors, 0.5f), speed = percentile(movingSpeeds, 0.5f);
	RecordProperty("velocity_median_mm", std::to_string(median));
	RecordProperty("velocity_p90_mm", std::to_string(p90));
	RecordProperty("kept", std::to_string(kept));
	RecordProperty("position_median_mm", std::to_string(position));
	std::printf("%s: velocity error median %.2f mm, p90 %.2f mm, kept %.3f, position error median %.2f mm; "
				"%zu moving pixels kept: error median %.2f mm at a median speed of %.2f mm\n",
		c.name, median, p90, kept, position, movingErrors.size(), moving, speed);
	EXPECT_LT(median, c.maxMedianMm);
	EXPECT_LT(p90, c.maxP90Mm);
	EXPECT_GT(kept, c.minKept);
	EXPECT_LT(position, c.maxPositionMm);
	// The moving surfaces are found: far better than no motion at all.
	ASSERT_GT(movingErrors.size(), 2000u);
	EXPECT_LT(moving, 0.5f * speed);
}

INSTANTIATE_TEST_SUITE_P(Poses, MotionAccuracy,
	// Measured on the first pair of frames (default scene, sensor noise on): 4.91 / 7.94 mm, kept
	// 0.383, position 2.32 mm at the origin; 3.36 / 14.50 mm, kept 0.412, position 4.15 mm turned
	// and moved. The sensor at the origin stands on the floor and sees less of what moves.
	::testing::Values(PoseCase{"Identity", {0, 0, 0}, {0, 0, 0}, 6.5f, 10.5f, 0.33f, 3.f},
		PoseCase{"TurnedAndMoved", {0.5f, 1.5f, 3.5f}, {-15, 10, 5}, 4.5f, 19.f, 0.36f, 5.5f}),
	[](const auto& info) { return std::string(info.param.name); });
