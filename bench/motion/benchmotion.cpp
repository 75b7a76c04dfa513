// quenloft-bench-motion: the motion pipeline on the synthetic sensor's frames, at sensors mounted
// as they are in a room. Prints figures only.
//
//   stage NAME ms=X.X        median milliseconds per update of each stage of the pipeline that
//                            ran with the behaviour of its first version (every option off),
//                            each timed between glFinish calls
//   velocity-error ... / motion-quality ...
//                            per pose and settings, over the same frame pairs (motionquality.h):
//                            the 3-D pass and the median run again on the pipeline's flow and
//                            depth with each settings' options; "smooth" settings take the flow
//                            of a second engine that smooths its input, fed the same images
//   flow-floor pose=NAME flow=plain|smoothed moving_flow_error_median_px=X moving_lateral_median_mm=Y ...
//                            the flow's own error on the moving surfaces inside the box, and what
//                            it makes across the ray at the surface's depth
//   gpu-time settings=NAME flow_ms=X 3d_ms=Y median_ms=Z total_ms=T ratio=R
//                            median GPU milliseconds per frame of the passes that the settings
//                            run, each timed between glFinish calls; ratio to "first"
//
// `quenloft-bench-motion sweep` scores a grid of the options' values instead (slow).

#include "benchcontext.h"
#include "kinectopticalflow.h"
#include "motionkernels.h"
#include "motionquality.h"
#include "statistics.h"
#include "texturevectors.h"
#include "shaderlibrary.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include "ofMain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Stage = KinectOpticalFlow::Stage;
using statistics::median;
using texturevectors::readVectors;

constexpr int pairsPerPose = 4;
// The pipeline's world puts the room's floor this far above the box's floor, and the box ends
// half a metre inside the room's walls and below its ceiling: no face of the room lies on a face
// of the box, so "Clip" decides nothing by noise.
constexpr float floorLift = 0.1f;
const glm::vec3 boxSize{9.f, 2.6f, 7.f};

const std::pair<Stage, const char*> stageNames[] = {{Stage::Flow, "flow"}, {Stage::DepthUpload, "depth-upload"},
	{Stage::PosVel3d, "3d-pass"}, {Stage::Median, "median"}, {Stage::Copies, "copies"}, {Stage::View, "3d-view"},
	{Stage::Column, "column-draw"}};

struct Pose {
	const char* name;
	glm::vec3 position, rotation;   // of the sensor in the room (metres, degrees)
};

// Mounted at 1.2 to 2.2 m, pitched down, from the front and from either side.
const Pose poses[] = {{"front-high", {0.0f, 2.2f, 3.5f}, {-25, 0, 0}},
	{"left-corner", {-2.5f, 1.8f, 3.0f}, {-18, -35, 0}}, {"right-low", {2.8f, 1.2f, 2.0f}, {-12, 45, 0}}};

struct Settings {
	std::string name;
	float stillSigmas = 0, depthNoise = 0.5f, flowNoise = 0.5f, camDot = 0.9f;
	bool keptOnly = false, smoothed = false;
};

std::string vectorOption(glm::vec3 v) {
	return std::to_string(v.x) + ":" + std::to_string(v.y) + ":" + std::to_string(v.z);
}

double millisecondsSince(Clock::time_point start) {
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
ofParameter<T>& parameter(KinectOpticalFlow& pipeline, const std::string& label) {
	ofAbstractParameter* found = pipeline.getPanel().getParameter().find(label);
	if (!found) {
		std::fprintf(stderr, "quenloft-bench-motion: the panel has no \"%s\"\n", label.c_str());
		std::exit(1);
	}
	return found->cast<T>();
}

// The 3-D pass and the median with the pipeline's kernels on images of their own.
class MotionKernelSet {
public:
	bool load() {
		bool ok = loadComputeShader(posVel3d, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/pos_vel_3d.comp");
		ok = loadComputeShader(medianKernel, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/median.comp") && ok;
		for (ofTexture* t : {&velocity, &filtered, &position}) t->allocate(512, 424, GL_RGBA16F);
		return ok;
	}
	void run(const PosVel3dSettings& settings, int medianSize, bool keptOnly, const ofTexture& flow,
		const ofTexture& previousDepth, const ofTexture& currentDepth, std::vector<glm::vec3>& positions,
		std::vector<glm::vec3>& velocities, double& passMs, double& medianMs) {
		glFinish();
		auto start = Clock::now();
		dispatchPosVel3d(posVel3d, settings, flow, previousDepth, currentDepth, velocity, position);
		glFinish();
		passMs = millisecondsSince(start);
		start = Clock::now();
		glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
		dispatchMedian(medianKernel, medianSize, velocity, filtered, position, keptOnly);
		glFinish();
		medianMs = millisecondsSince(start);
		glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
		positions = readVectors(position);
		velocities = readVectors(filtered);
	}

private:
	ofShader posVel3d, medianKernel;
	ofTexture velocity, filtered, position;
};

// A pair of consecutive frames that the pipeline took in: the newer frame's index and both flows.
struct Pair {
	int frame = 0;
	ofFloatPixels flow, smoothedFlow;
	double flowMs = 0, smoothedFlowMs = 0;
};

struct FlowFloor {
	std::vector<float> pixels, lateralMm;
};
std::map<std::string, std::map<std::string, FlowFloor>> floors;   // by pose, then flow
const float focalLength = 212.f / std::tan(30.f * 3.14159265f / 180.f);

struct Score {
	motionquality::Accumulator quality;
	std::vector<double> flowMs, passMs, medianMs;
};

// Runs the pipeline (every option off) on one pose and scores every settings on each pair of
// consecutive frames it takes in.
int runPose(const Pose& pose, std::vector<Settings>& settingsList, MotionKernelSet& passes,
	std::map<Stage, std::vector<double>>& stageTimes, std::map<std::string, std::map<std::string, Score>>& scores) {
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
	const int defaultSmoothing = pipeline.getOpticalFlow().smoothInput.get();
	for (Settings& s : settingsList) {
		if (s.name != "defaults") continue;
		s.stillSigmas = parameter<float>(pipeline, "Still Test").get();
		s.depthNoise = parameter<float>(pipeline, "Depth Noise").get();
		s.flowNoise = parameter<float>(pipeline, "Flow Noise").get();
		s.camDot = parameter<float>(pipeline, "Cam Dot").get();
		s.keptOnly = parameter<bool>(pipeline, "Median Kept Only").get();
		s.smoothed = pipeline.getOpticalFlow().smoothInput.get() > 0;
	}
	parameter<bool>(pipeline, "Update on New Frame").set(true);
	parameter<ofVec3f>(pipeline, "Position").set(ofVec3f(pose.position + glm::vec3(0, floorLift, 0)));
	parameter<ofVec3f>(pipeline, "Rotation").set(ofVec3f(pose.rotation));
	parameter<ofVec3f>(pipeline, "Box Size").set(ofVec3f(boxSize));
	parameter<float>(pipeline, "Still Test").set(0);
	parameter<bool>(pipeline, "Median Kept Only").set(false);
	pipeline.getOpticalFlow().smoothInput.set(0);

	// A second flow engine on the same images, smoothing its input.
	ofxOpticalFlow smoothedFlow;
	smoothedFlow.loadShaders();
	smoothedFlow.smoothInput.set(std::max(1, defaultSmoothing));

	Clock::time_point started;
	std::vector<double> plainFlowMs;
	pipeline.setStageObserver([&](Stage stage, bool finished) {
		glFinish();
		if (!finished) {
			started = Clock::now();
		} else {
			stageTimes[stage].push_back(millisecondsSince(started));
			if (stage == Stage::Flow) plainFlowMs.push_back(stageTimes[stage].back());
		}
	});
	ofFbo window;
	window.allocate(1792, 848, GL_RGBA);

	int pairs = 0, previous = -1;
	uint64_t taken = 0;
	std::vector<Pair> collected;
	const auto deadline = Clock::now() + std::chrono::minutes(4);
	while (pairs < pairsPerPose && Clock::now() < deadline) {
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
		glFinish();
		auto smoothStart = Clock::now();
		smoothedFlow.update(pipeline.getKinect()->getIrTexture());
		glFinish();
		double smoothedFlowMs = millisecondsSince(smoothStart);
		// Which frame came in, told by its infrared image; only consecutive frames are scored.
		const ofFloatPixels& ir = pipeline.getKinect()->getIrPixels();
		int current = -1;
		for (size_t i = 0; i < frames.size(); ++i)
			if (std::memcmp(ir.getData(), frames[i].ir.data(), frames[i].ir.size() * sizeof(float)) == 0) current = int(i);
		if (current > 0 && current == previous + 1) {
			// Kept for scoring after the run, so that scoring never makes the pipeline miss a set.
			Pair pair;
			pair.frame = current;
			pipeline.getOpticalFlow().getFlowTexture().readToPixels(pair.flow);
			smoothedFlow.getFlowTexture().readToPixels(pair.smoothedFlow);
			pair.flowMs = plainFlowMs.empty() ? 0 : plainFlowMs.back();
			pair.smoothedFlowMs = smoothedFlowMs;
			collected.push_back(std::move(pair));
			++pairs;
		}
		previous = current;
	}
	pipeline.setStageObserver(nullptr);

	// Every settings on the same pairs: the 3-D pass and the median on the pipeline's inputs.
	const glm::mat4 model = pipeline.getModelMatrix().asColumnVectorMatrix();
	const PosVel3dSettings pipelineSettings = pipeline.posVel3dSettings();
	const int medianSize = parameter<int>(pipeline, "Median Size").get();
	ofTexture flow, smoothed, previousDepth, currentDepth;
	for (const Pair& pair : collected) {
		auto depthTexture = [](ofTexture& texture, const std::vector<float>& depth) {
			if (!texture.isAllocated()) {
				texture.allocate(512, 424, GL_R32F);
				texture.setTextureMinMagFilter(GL_LINEAR, GL_LINEAR);
				texture.setTextureWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
			}
			texture.loadData(depth.data(), 512, 424, GL_RED, GL_FLOAT);
		};
		depthTexture(previousDepth, frames[static_cast<size_t>(pair.frame - 1)].depth);
		depthTexture(currentDepth, frames[static_cast<size_t>(pair.frame)].depth);
		for (auto [texture, pixels] : {std::pair{&flow, &pair.flow}, std::pair{&smoothed, &pair.smoothedFlow}}) {
			if (!texture->isAllocated()) {
				texture->allocate(512, 424, GL_RG16F);
				texture->setTextureMinMagFilter(GL_NEAREST, GL_NEAREST);
			}
			texture->loadData(pixels->getData(), 512, 424, GL_RG, GL_FLOAT);
		}
		const virtualsensor::GroundTruth& truth = frames[static_cast<size_t>(pair.frame)].truth;
		// What the flow alone leaves: its error on the moving surfaces inside the box, in pixels
		// and across the ray at the surface's depth (no 3-D pass can do better with it).
		for (auto [name, pixels] : {std::pair{"plain", &pair.flow}, std::pair{"smoothed", &pair.smoothedFlow}}) {
			FlowFloor& floor = floors[pose.name][name];
			for (size_t i = 0; i < truth.valid.size(); ++i) {
				if (!truth.valid[i] || truth.velocity[i] == glm::vec3(0.f)) continue;
				glm::vec3 world = glm::vec3(model * glm::vec4(truth.position[i], 1.f));
				if (std::abs(world.x) > boxSize.x / 2 || std::abs(world.z) > boxSize.z / 2 || world.y < 0 || world.y > boxSize.y)
					continue;
				glm::vec2 flowHere((*pixels)[2 * i], (*pixels)[2 * i + 1]);
				float errorPx = glm::length(flowHere - truth.flow[i]);
				floor.pixels.push_back(errorPx);
				floor.lateralMm.push_back(1000.f * errorPx * -truth.position[i].z / focalLength);
			}
		}
		for (const Settings& s : settingsList) {
			PosVel3dSettings kernel = pipelineSettings;
			kernel.stillSigmas = s.stillSigmas;
			kernel.depthNoise = s.depthNoise;
			kernel.flowNoise = s.flowNoise;
			kernel.camDot = s.camDot;
			std::vector<glm::vec3> positions, velocities;
			Score& score = scores[s.name][pose.name];
			double passMs = 0, medianMs = 0;
			passes.run(kernel, medianSize, s.keptOnly, s.smoothed ? smoothed : flow, previousDepth, currentDepth, positions,
				velocities, passMs, medianMs);
			score.quality.add(positions, velocities, truth, model, boxSize);
			score.flowMs.push_back(s.smoothed ? pair.smoothedFlowMs : pair.flowMs);
			score.passMs.push_back(passMs);
			score.medianMs.push_back(medianMs);
		}
	}
	return pairs;
}

std::vector<Settings> comparedSettings() {
	// "first": every option off, the pipeline's first behaviour; then each option alone, then
	// the station's defaults (read from the first pipeline's panel).
	std::vector<Settings> list;
	list.push_back({"first"});
	Settings still{"still-test", 3.f, 0.5f, 0.5f};
	list.push_back(still);
	Settings kept{"kept-median"};
	kept.keptOnly = true;
	list.push_back(kept);
	Settings smooth{"smooth-input"};
	smooth.smoothed = true;
	list.push_back(smooth);
	list.push_back({"defaults"});
	return list;
}

std::vector<Settings> sweptSettings() {
	std::vector<Settings> list;
	list.push_back({"first"});
	for (bool smoothed : {false, true})
		for (bool keptOnly : {false, true}) {
			char name[160];
			std::snprintf(name, sizeof name, "sigmas=0,kept=%d,smooth=%d", keptOnly, smoothed);
			list.push_back({name, 0.f, 0.5f, 0.5f, 0.9f, keptOnly, smoothed});
			for (float sigmas : {2.f, 3.f})
				for (float depthNoise : {0.4f, 0.6f})
					for (float flowNoise : {0.2f, 0.35f, 0.5f}) {
						std::snprintf(name, sizeof name, "sigmas=%.0f,depth=%.1f,flow=%.2f,kept=%d,smooth=%d", sigmas,
							depthNoise, flowNoise, keptOnly, smoothed);
						list.push_back({name, sigmas, depthNoise, flowNoise, 0.9f, keptOnly, smoothed});
					}
			// Without the direction test beyond the noise.
			std::snprintf(name, sizeof name, "sigmas=3,depth=0.4,flow=0.35,camdot=1,kept=%d,smooth=%d", keptOnly, smoothed);
			list.push_back({name, 3.f, 0.4f, 0.35f, 1.0f, keptOnly, smoothed});
		}
	return list;
}

} // namespace

int main(int argc, char** argv) {
	auto window = createBenchContext("quenloft-bench-motion");
	if (!window) return 1;
	const bool sweep = argc > 1 && std::strcmp(argv[1], "sweep") == 0;

	MotionKernelSet passes;
	if (!passes.load()) return 1;

	std::printf("quenloft-bench-motion: default synthetic scene with sensor noise, %d pairs of consecutive frames per pose;\n"
				"box of interest %.1f x %.1f x %.1f m, the room's floor %.2f m above its floor; 3-D view with %d samples,\n"
				"point cloud on, arrows off; %s\n",
		pairsPerPose, boxSize.x, boxSize.y, boxSize.z, floorLift, ofFbo::maxSamples(),
		reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
	for (const Pose& pose : poses)
		std::printf("  pose %s: sensor at (%.1f, %.1f, %.1f) m turned (%.0f, %.0f, %.0f) degrees\n", pose.name,
			pose.position.x, pose.position.y, pose.position.z, pose.rotation.x, pose.rotation.y, pose.rotation.z);
	std::printf("\n");

	std::vector<Settings> settingsList = sweep ? sweptSettings() : comparedSettings();
	std::map<Stage, std::vector<double>> stageTimes;
	std::map<std::string, std::map<std::string, Score>> scores;
	std::vector<int> pairs;
	for (const Pose& pose : poses) pairs.push_back(runPose(pose, settingsList, passes, stageTimes, scores));

	for (const auto& [stage, name] : stageNames) std::printf("stage %s ms=%.1f\n", name, median(stageTimes[stage]));
	double firstTotal = 0;
	for (const Settings& s : settingsList) {
		std::vector<double> flow, pass, med;
		for (const Pose& pose : poses) {
			const Score& score = scores[s.name][pose.name];
			flow.insert(flow.end(), score.flowMs.begin(), score.flowMs.end());
			pass.insert(pass.end(), score.passMs.begin(), score.passMs.end());
			med.insert(med.end(), score.medianMs.begin(), score.medianMs.end());
		}
		double total = median(flow) + median(pass) + median(med);
		if (s.name == "first") firstTotal = total;
		std::printf("\ngpu-time settings=%s flow_ms=%.1f 3d_ms=%.1f median_ms=%.1f total_ms=%.1f ratio=%.3f\n",
			s.name.c_str(), median(flow), median(pass), median(med), total, firstTotal > 0 ? total / firstTotal : 0.0);
		for (const Pose& pose : poses) motionquality::print(scores[s.name][pose.name].quality.figures(), pose.name, s.name);
	}
	std::printf("\n");
	for (const Pose& pose : poses)
		for (auto& [flowName, floor] : floors[pose.name])
			std::printf("flow-floor pose=%s flow=%s moving_flow_error_median_px=%.2f moving_lateral_median_mm=%.2f "
						"moving_lateral_p90_mm=%.2f\n",
				pose.name, flowName.c_str(), motionquality::percentile(floor.pixels, 0.5f),
				motionquality::percentile(floor.lateralMm, 0.5f), motionquality::percentile(floor.lateralMm, 0.9f));
	for (size_t i = 0; i < pairs.size(); ++i)
		if (pairs[i] < pairsPerPose)
			std::printf("(pose %s: %d pairs, fewer than asked; the machine was too busy to take every frame in)\n",
				poses[i].name, pairs[i]);
	return 0;
}
