// quenloft-bench-motion: the motion pipeline on the synthetic sensor's frames. Prints figures only.
//
//   stage NAME ms=X.X        median milliseconds per update of each stage that ran (flow and
//                            depth-upload on updates that took a frame in, the others on every
//                            update), each timed between glFinish calls
//   velocity-error median_mm=X.XX p90_mm=Y.YY kept=Z.ZZZ pose=NAME [direction-test=sensor-frame]
//                            the 3-D velocity against the scene's true velocity (millimetres per
//                            frame) over valid pixels that the pipeline kept; kept = share of the
//                            valid pixels kept. The last line compares, on the turned sensor's
//                            same inputs, the velocity with the ray of the sensor frame instead of
//                            the ray turned into the world.

#include "benchcontext.h"
#include "kinectopticalflow.h"
#include "motionkernels.h"
#include "shaderlibrary.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include "ofMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Stage = KinectOpticalFlow::Stage;

constexpr int pairsPerPose = 4;

const std::pair<Stage, const char*> stageNames[] = {{Stage::Flow, "flow"}, {Stage::DepthUpload, "depth-upload"},
	{Stage::PosVel3d, "3d-pass"}, {Stage::Median, "median"}, {Stage::Copies, "copies"}, {Stage::View, "3d-view"},
	{Stage::Column, "column-draw"}};

struct Pose {
	const char* name;
	glm::vec3 position, rotation;
};

std::string vectorOption(glm::vec3 v) {
	return std::to_string(v.x) + ":" + std::to_string(v.y) + ":" + std::to_string(v.z);
}

double median(std::vector<double> values) {
	if (values.empty()) return 0;
	std::sort(values.begin(), values.end());
	size_t n = values.size();
	return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

float percentile(std::vector<float> values, float share) {
	if (values.empty()) return 0;
	size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<float>(values.size())));
	std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
	return values[at];
}

std::vector<glm::vec3> readVectors(const ofTexture& texture) {
	ofFloatPixels pixels;
	texture.readToPixels(pixels);
	std::vector<glm::vec3> vectors(pixels.getWidth() * pixels.getHeight());
	for (size_t i = 0; i < vectors.size(); ++i) vectors[i] = glm::vec3(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]);
	return vectors;
}

// Velocity errors (mm per frame) of the kept pixels with valid truth, and the count of valid ones.
struct Accuracy {
	std::vector<float> errors;
	size_t valid = 0;

	void add(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& velocities,
		const virtualsensor::GroundTruth& truth, const glm::mat3& rotation) {
		for (size_t i = 0; i < truth.valid.size(); ++i) {
			if (!truth.valid[i]) continue;
			++valid;
			if (positions[i] == glm::vec3(0.f)) continue;
			errors.push_back(1000.f * glm::length(velocities[i] - rotation * truth.velocity[i]));
		}
	}
	void print(const std::string& label) const {
		std::printf("velocity-error median_mm=%.2f p90_mm=%.2f kept=%.3f %s\n", percentile(errors, 0.5f),
			percentile(errors, 0.9f), valid ? static_cast<float>(errors.size()) / static_cast<float>(valid) : 0.f,
			label.c_str());
	}
};

// The 3-D pass with the direction test in the sensor frame: the velocity compared with the
// viewing ray as the sensor sees it, not turned into the world.
class SensorFrameDirectionTest {
public:
	bool load() {
		std::string source = embeddedSource("shaders/pos_vel_3d.comp");
		const std::string worldRay = "mat3(model_mat) * f_ray";
		size_t at = source.find(worldRay);
		if (at == std::string::npos || source.find(worldRay, at + 1) != std::string::npos) {
			std::fprintf(stderr, "quenloft-bench-motion: pos_vel_3d.comp no longer turns the ray by \"%s\" once\n",
				worldRay.c_str());
			return false;
		}
		source.replace(at, worldRay.size(), "f_ray");
		bool ok = posVel3d.setupShaderFromSource(GL_COMPUTE_SHADER, source) && posVel3d.linkProgram();
		ok = loadComputeShader(medianKernel, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/median.comp") && ok;
		for (ofTexture* t : {&velocity, &filtered, &position}) t->allocate(512, 424, GL_RGBA16F);
		return ok;
	}
	// Runs on the pipeline's inputs with its settings; returns positions and velocities.
	void run(KinectOpticalFlow& pipeline, const PosVel3dSettings& settings, int medianSize,
		std::vector<glm::vec3>& positions, std::vector<glm::vec3>& velocities) {
		dispatchPosVel3d(posVel3d, settings, pipeline.getOpticalFlow().getFlowTexture(), pipeline.getPreviousDepthTexture(),
			pipeline.getCurrentDepthTexture(), velocity, position);
		glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
		dispatchMedian(medianKernel, medianSize, velocity, filtered);
		glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
		positions = readVectors(position);
		velocities = readVectors(filtered);
	}

private:
	static std::string embeddedSource(const std::string& name) {
		std::string key = normalizeShaderPath(ofFilePath::getEnclosingDirectory(KINECTOPTICALFLOW_SOURCE_PATH) + name);
		auto found = embeddedShaderSources.find(key);
		return found == embeddedShaderSources.end() ? std::string() : std::string(found->second);
	}
	ofShader posVel3d, medianKernel;
	ofTexture velocity, filtered, position;
};

template <typename T>
ofParameter<T>& parameter(KinectOpticalFlow& pipeline, const std::string& label) {
	return pipeline.getPanel().getParameter().find(label)->cast<T>();
}

struct PoseResult {
	Accuracy accuracy, sensorFrameAccuracy;
	int pairs = 0;
};

PoseResult runPose(const Pose& pose, std::map<Stage, std::vector<double>>& stageTimes, SensorFrameDirectionTest* variant) {
	// A set every five seconds: the pipeline (slow on a software renderer, slower still on a busy
	// machine) takes each one in.
	const int frameCount = pairsPerPose + 2;
	const std::string entry = "synthetic:VSB001,fps=0.2,stall_after=" + std::to_string(frameCount) +
		",position=" + vectorOption(pose.position) + ",rotation=" + vectorOption(pose.rotation);
	virtualsensor::ScopedSensorConfiguration sensors(entry);
	virtualsensor::SyntheticScene scene(virtualsensor::parseSensorList(entry).sensors.at(0).scene);
	std::vector<virtualsensor::SyntheticFrame> frames;
	for (int i = 0; i < frameCount; ++i) frames.push_back(scene.render(static_cast<uint64_t>(i)));

	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	parameter<bool>(pipeline, "Update on New Frame").set(true);
	parameter<ofVec3f>(pipeline, "Position").set(ofVec3f(pose.position));
	parameter<ofVec3f>(pipeline, "Rotation").set(ofVec3f(pose.rotation));

	Clock::time_point started;
	pipeline.setStageObserver([&](Stage stage, bool finished) {
		glFinish();
		if (!finished) {
			started = Clock::now();
		} else {
			stageTimes[stage].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
		}
	});
	ofFbo window;
	window.allocate(1792, 848, GL_RGBA);

	PoseResult result;
	int previous = -1;
	uint64_t taken = 0;
	const auto deadline = Clock::now() + std::chrono::minutes(4);
	while (result.pairs < pairsPerPose && Clock::now() < deadline) {
		pipeline.update(false);
		window.begin(true);
		pipeline.draw();
		window.end();
		uint64_t nowTaken = pipeline.getKinect()->getStatistics().taken;
		if (nowTaken == taken) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			continue;
		}
		taken = nowTaken;
		// Which frame came in, told by its infrared image; only consecutive frames are scored.
		const ofFloatPixels& ir = pipeline.getKinect()->getIrPixels();
		int current = -1;
		for (size_t i = 0; i < frames.size(); ++i)
			if (std::memcmp(ir.getData(), frames[i].ir.data(), frames[i].ir.size() * sizeof(float)) == 0) current = int(i);
		if (current > 0 && current == previous + 1) {
			const virtualsensor::GroundTruth& truth = frames[static_cast<size_t>(current)].truth;
			const glm::mat3 rotation(pipeline.getModelMatrix().asColumnVectorMatrix());
			result.accuracy.add(readVectors(pipeline.getPositionTexture()), readVectors(pipeline.getVelocityTexture()), truth, rotation);
			if (variant) {
				std::vector<glm::vec3> positions, velocities;
				variant->run(pipeline, pipeline.posVel3dSettings(), parameter<int>(pipeline, "Median Size").get(), positions, velocities);
				result.sensorFrameAccuracy.add(positions, velocities, truth, rotation);
			}
			++result.pairs;
		}
		previous = current;
	}
	pipeline.setStageObserver(nullptr);
	return result;
}

} // namespace

int main() {
	auto window = createBenchContext("quenloft-bench-motion");
	if (!window) return 1;

	SensorFrameDirectionTest sensorFrame;
	if (!sensorFrame.load()) return 1;

	const Pose identity{"identity", {0, 0, 0}, {0, 0, 0}};
	const Pose turned{"turned-and-moved", {0.5f, 1.5f, 3.5f}, {-15, 10, 5}};
	std::printf("quenloft-bench-motion: default synthetic scene with sensor noise, %d pairs of consecutive frames per pose;\n"
				"turned-and-moved: the sensor at (0.5, 1.5, 3.5) m turned (-15, 10, 5) degrees; 3-D view with %d samples,\n"
				"point cloud on, arrows off; %s\n\n",
		pairsPerPose, ofFbo::maxSamples(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

	std::map<Stage, std::vector<double>> stageTimes;
	PoseResult atIdentity = runPose(identity, stageTimes, nullptr);
	PoseResult atTurned = runPose(turned, stageTimes, &sensorFrame);
	for (const auto& [stage, name] : stageNames) std::printf("stage %s ms=%.1f\n", name, median(stageTimes[stage]));
	atIdentity.accuracy.print("pose=identity");
	atTurned.accuracy.print("pose=turned-and-moved");
	atTurned.sensorFrameAccuracy.print("pose=turned-and-moved direction-test=sensor-frame");
	if (atIdentity.pairs < pairsPerPose || atTurned.pairs < pairsPerPose)
		std::printf("(fewer pairs than asked: %d and %d; the machine was too busy to take every frame in)\n", atIdentity.pairs,
			atTurned.pairs);
	return 0;
}
