// quenloft-bench-registration: registration of synthetic sensors to the first of their rig, from
// their depth frames alone (all sliders at zero, as an operator would start).
//   per sensor: registration rig=NAME overlap=X error_mm=E error_deg=D seconds=S verdict=ok|refused
//     overlap: the true overlap with the reference (noise-free frames at the true poses);
//     error: of the found pose relative to the reference's, against the true relative pose (also
//     printed for a refused pose, which the station would not set); seconds: wall time of one
//     sensor's median frame, cloud and solve on this thread (the summary adds its CPU time:
//     on a shared machine the wall time grows with the load)
//   then: registration summary, the median and worst errors of the accepted poses by overlap
//   class, the refusals and whether any accepted pose was wrong (off by more than 0.1 m or 2 deg)
// Figures only: no pass or fail.

#include "statistics.h"
#include "syntheticrig.h"

#include "ofUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace syntheticrig;
using Clock = std::chrono::steady_clock;

constexpr uint64_t firstFrame = 20;
constexpr int framesAveraged = 3;

std::vector<Rig> rigs() {
	std::vector<Rig> all;
	auto pair = [&](const std::string& name, const std::string& preset, double apart, double heightA, double heightB,
					double aside = 0, double radiusB = 2.1) {
		Rig rig;
		rig.name = name;
		rig.preset = preset;
		rig.sensors = {around("A", 0, 2.2, heightA), around("B", apart, radiusB, heightB, aside, 3)};
		all.push_back(rig);
	};
	for (const char* preset : {"static", "default"}) {
		std::string p = preset;
		pair(p + "-30", p, 30, 1.5, 2.0);
		pair(p + "-60", p, 60, 1.2, 2.3);
		pair(p + "-90", p, 90, 2.5, 1.4);
		pair(p + "-120", p, 120, 1.8, 1.0);
		pair(p + "-150", p, -150, 2.0, 2.2);
		pair(p + "-180", p, 180, 1.6, 2.4);
		pair(p + "-45-aside30", p, 45, 1.5, 1.8, 30);
		pair(p + "-60-aside50", p, 60, 2.0, 1.5, 50);
		pair(p + "-90-aside70", p, 90, 1.5, 2.0, -70);
		pair(p + "-30-away", p, 30, 1.5, 1.5, 150);
		pair(p + "-180-away", p, 180, 2.0, 1.2, 180);
		Rig three;
		three.name = p + "-three";
		three.preset = p;
		three.sensors = {around("A", 0, 2.2, 1.5), around("B", 120, 2.1, 2.2, 0, -2), around("C", 240, 2.0, 1.1, 0, 2)};
		all.push_back(three);
	}
	return all;
}

// The reference as the station levels it with its sliders at zero: height, pitch and roll from
// its floor, yaw and x/z zero.
SensorPose levelledReference(const DepthCloud& cloud) {
	FloorFinder::Result floor = FloorFinder().find(cloud.depthMillimetres().data(), cloud.width(), cloud.height(), 0.0);
	if (!floor.found()) return {};
	return SensorPose::fromSliders({0, floor.pose.height, 0}, {floor.pose.pitchDegrees, 0, floor.pose.rollDegrees});
}

using statistics::median;

} // namespace

int main() {
	struct Outcome {
		double overlap, metres, degrees, seconds, cpuSeconds;
		bool accepted;
	};
	std::vector<Outcome> outcomes;
	RigRegistration registration;
	for (const Rig& rig : rigs()) {
		const Placement& reference = rig.sensors.front();
		DepthCloud referenceCloud = cloudOf(depthFrames(rig, reference, firstFrame, framesAveraged, rig.noise));
		SensorPose referencePose = levelledReference(referenceCloud);
		for (size_t k = 1; k < rig.sensors.size(); ++k) {
			const Placement& sensor = rig.sensors[k];
			double overlap = trueOverlap(rig, reference, sensor, firstFrame);
			std::vector<std::vector<float>> frames = depthFrames(rig, sensor, firstFrame, framesAveraged, rig.noise);
			auto started = Clock::now();
			double cpuStarted = ofGetThreadCpuTimeMillis() * 1e-3;
			DepthCloud cloud = cloudOf(frames);
			RigRegistration::Result result = registration.solve(referenceCloud, referencePose, cloud);
			double seconds = std::chrono::duration<double>(Clock::now() - started).count();
			double cpuSeconds = ofGetThreadCpuTimeMillis() * 1e-3 - cpuStarted;
			PoseError error = relativeError(referencePose, result.pose, reference, sensor);
			std::string name = rig.sensors.size() > 2 ? rig.name + ":" + sensor.name : rig.name;
			std::printf("registration rig=%s overlap=%.2f error_mm=%.1f error_deg=%.2f seconds=%.2f verdict=%s", name.c_str(),
						overlap, error.metres * 1000, error.degrees, seconds, result.accepted() ? "ok" : "refused");
			if (!result.accepted()) std::printf(" (%s)", result.reason(reference.name).c_str());
			std::printf("\n");
			std::fflush(stdout);
			outcomes.push_back({overlap, error.metres, error.degrees, seconds, cpuSeconds, result.accepted()});
		}
	}

	auto summary = [&](const char* label, double low, double high) {
		std::vector<double> mm, deg, seconds, cpu;
		int count = 0, refused = 0, wrong = 0;
		for (const Outcome& o : outcomes) {
			if (o.overlap < low || o.overlap >= high) continue;
			++count;
			seconds.push_back(o.seconds);
			cpu.push_back(o.cpuSeconds);
			if (!o.accepted) {
				++refused;
				continue;
			}
			mm.push_back(o.metres * 1000);
			deg.push_back(o.degrees);
			wrong += o.metres > 0.1 || o.degrees > 2.0;
		}
		std::printf("registration summary overlap=%s sensors=%d accepted=%zu refused=%d wrong=%d median_mm=%.1f "
					"worst_mm=%.1f median_deg=%.2f worst_deg=%.2f median_seconds=%.2f worst_seconds=%.2f median_cpu_seconds=%.2f "
					"worst_cpu_seconds=%.2f\n",
					label, count, mm.size(), refused, wrong, median(mm), mm.empty() ? 0.0 : *std::max_element(mm.begin(), mm.end()),
					median(deg), deg.empty() ? 0.0 : *std::max_element(deg.begin(), deg.end()), median(seconds),
					seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end()), median(cpu),
					cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end()));
	};
	summary("<0.10", -1, 0.10);
	summary("0.10-0.30", 0.10, 0.30);
	summary(">=0.30", 0.30, 2);
	summary("all", -1, 2);
	return 0;
}
