// quenloft-bench-scale: the station's frame loop with 1, 2 and 4 sensors, each replaying a
// recording of the synthetic scene (so capturing costs little), sending to the reference
// receiver's service on loopback. Each count runs twice in one run: as the station works now
// ("after": the flow read back through a ring of pixel buffers, the transmit images encoded on
// a worker thread, the capture uploading only what is read) and the way it worked before
// ("before": the flow read back and the images encoded within the frame, every capture texture
// uploaded with each set).
//
// Per sensor-frame it prints
//   scale sensors=N main_host_ms=X gpu_ms=Y encode_ms=Z frame_to_call_ms=W fps=F rss_mb=M
// main_host_ms: the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) in the sensor's update and
//   posting, less its CPU time inside the GL calls where work is issued or waited for
//   (ofGLCallHook: draws, dispatches, uploads, barriers, flushes, fences, maps, queries,
//   read-backs; on this software rasteriser the GPU's work runs inside them): encoding, copies,
//   the station's bookkeeping. CPU time, not wall time: on a loaded machine the wall time also
//   counts the time the thread waited to be scheduled. The wall-clock figure (the same less the
//   wall time inside those calls) is printed beside it as main_wall_ms.
// gpu_ms: the sum of the stages' GL timer queries (GL_TIME_ELAPSED).
// encode_ms: CPU time of encoding one frame's three images, on whichever thread did it.
// frame_to_call_ms: median time from the update that took a frame set in to the start of the
//   SendData call that carries it.
// and one line per stage with its GPU milliseconds. Figures only: no pass or fail.
//
// Options: --frames N (per configuration, default 40), --flow light|station (flow parameters:
// light, 1 level, 1 iteration, half window 2, by default: the station's take about 0.5 s a
// frame on llvmpipe), --sensors N (that count only, 1 to 8; default 1, 2 and 4), --path before|after (that
// path only; default both, side by side).

#include "benchcontext.h"
#include "kinectopticalflow.h"
#include "ofGLCallHook.h"
#include "loopbackreceiver.h"
#include "stampedchannel.h"
#include "statistics.h"
#include "recording/recordingwriter.h"
#include "transmitclient.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include "ofMain.h"

#include <grpcpp/create_channel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

namespace transmit = Brasswick::QuenloftTransmit;
using Clock = std::chrono::steady_clock;
using Stage = KinectOpticalFlow::Stage;

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
	return std::chrono::duration<double, std::milli>(b - a).count();
}

double residentMegabytes() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
	return -1;
}

// A payload's identity: FNV-1a over its velocity bytes (frames differ there).
uint64_t fingerprint(const std::string& bytes) {
	uint64_t h = 1469598103934665603ull;
	for (size_t i = 0; i < bytes.size(); i += 7) h = (h ^ uint8_t(bytes[i])) * 1099511628211ull;
	return h;
}
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
	return fingerprint(std::string(bytes.begin(), bytes.end()));
}

// When the call carrying each posted payload started, by (name, fingerprint).
std::mutex callStartsMutex;
std::map<std::pair<std::string, uint64_t>, std::vector<Clock::time_point>> callStarts;

std::shared_ptr<grpc::Channel> stampedChannel(const std::string& target) {
	stampedchannel::Hooks hooks;
	hooks.requestSending = [](const transmit::DataRequest& request) {
		auto now = Clock::now();
		std::lock_guard<std::mutex> lock(callStartsMutex);
		callStarts[std::make_pair(request.name(), fingerprint(request.velocitydata()))].push_back(now);
	};
	return stampedchannel::stampedChannel(target, std::move(hooks));
}

std::string writeRecording(const std::string& path, int frames) {
	virtualsensor::SyntheticScene scene{virtualsensor::SceneConfig()};
	recording::RecordingHeader header;
	header.serial = "SCALE0";
	header.firmware = "bench";
	recording::RecordingWriter writer;
	if (!writer.open(path, header)) return writer.error();
	virtualsensor::SyntheticFrame frame;
	for (int k = 0; k < frames; ++k) {
		scene.renderImages(uint64_t(k), frame);
		if (!writer.writeFrame(k / 30.0, frame.ir.data(), frame.depth.data(), nullptr)) return writer.error();
	}
	return writer.finish() ? std::string() : writer.error();
}

struct Figures {
	double mainHostMs = 0, mainWallMs = 0, gpuMs = 0, encodeMs = 0, frameToCallMs = 0, fps = 0, rssMb = 0;
	std::vector<double> stageMs;
	size_t framesMatched = 0;
	uint64_t glWaitingCalls = 0;
};

Figures runConfiguration(const std::string& recording, int sensors, bool before, int frames, bool lightFlow,
	const std::string& target) {
	std::string list;
	for (int i = 0; i < sensors; ++i) list += "replay:" + recording + ",loop=1,serial=SC" + std::to_string(i) + ";";
	virtualsensor::ScopedSensorConfiguration configuration(list);

	struct Sensor {
		std::unique_ptr<KinectOpticalFlow> pipeline;
		std::shared_ptr<transmit::Client> client;
		std::unordered_map<uint64_t, Clock::time_point> takenAt;   // frame index -> its update's start
		std::vector<std::pair<uint64_t, uint64_t>> posted;         // (frame index, fingerprint)
	};
	{
		std::lock_guard<std::mutex> lock(callStartsMutex);
		callStarts.clear();
	}
	std::vector<Sensor> rig(static_cast<size_t>(sensors));
	for (int i = 0; i < sensors; ++i) {
		Sensor& s = rig[size_t(i)];
		s.pipeline = std::make_unique<KinectOpticalFlow>(i);
		s.pipeline->setTransmitSynchronous(before);
		s.pipeline->setup();
		if (lightFlow) {
			s.pipeline->getOpticalFlow().maxLevel.set(1);
			s.pipeline->getOpticalFlow().iterations.set(1);
			s.pipeline->getOpticalFlow().halfWindow.set(2);
		}
		s.client = std::make_shared<transmit::Client>(stampedChannel(target));
		// As the station does: payloads encoded on a worker go to the client from there.
		auto client = s.client;
		std::string serial = s.pipeline->getSerial();
		s.pipeline->setPayloadSink([client, serial](const TransmitEncoder::Payload& payload) {
			client->send(serial, payload.depthHighData, payload.depthLowData, payload.velocityData);
		});
	}

	std::vector<double> hostMs, wallMs, encodeMs;
	ofGLCallHook glCalls;
	const int warmUp = 5;
	Clock::time_point measuredStart;
	for (int frame = 0; frame < warmUp + frames; ++frame) {
		if (frame == warmUp) measuredStart = Clock::now();
		for (Sensor& s : rig) {
			KinectOpticalFlow& p = *s.pipeline;
			uint64_t taken = p.getFramesTakenIn();
			ofGLWaitingCalls glBefore = glCalls.counts();
			auto start = Clock::now();
			double cpuStart = ofGetThreadCpuTimeMillis();
			p.update(false);
			if (before && p.getKinect()->isFrameNew()) {
				// Before: every capture texture was uploaded with each set.
				p.getKinect()->getColorTexture();
				p.getKinect()->getRegisteredColorTexture();
				p.getKinect()->getDepthTexture();
			}
			if (!p.sendsPayloadsItself())
				s.client->send(p.getSerial(), p.getDepthHighData(), p.getDepthLowData(), p.getVelocityData());
			double cpu = ofGetThreadCpuTimeMillis() - cpuStart;
			double total = millisecondsBetween(start, Clock::now());
			ofGLWaitingCalls glAfter = glCalls.counts();
			double cpuInsideGl = double(glAfter.glThreadCpuNanoseconds - glBefore.glThreadCpuNanoseconds) * 1e-6;
			double wallInsideGl = double(glAfter.glNanoseconds - glBefore.glNanoseconds) * 1e-6;
			if (p.getFramesTakenIn() != taken) s.takenAt[p.getFramesTakenIn()] = start;
			if (!p.getVelocityData().empty()) s.posted.emplace_back(p.getTransmitFrameIndex(), fingerprint(p.getVelocityData()));
			if (frame >= warmUp) {
				hostMs.push_back(cpu - cpuInsideGl);
				wallMs.push_back(total - wallInsideGl);
				encodeMs.push_back(p.getLastEncodeMilliseconds());
			}
		}
		for (Sensor& s : rig) s.pipeline->draw();
	}
	double seconds = millisecondsBetween(measuredStart, Clock::now()) / 1000.0;

	Figures f;
	f.rssMb = residentMegabytes();
	f.fps = frames / seconds;
	double sumHost = 0, sumWall = 0, sumEncode = 0;
	for (double h : hostMs) sumHost += h;
	for (double w : wallMs) sumWall += w;
	for (double e : encodeMs) sumEncode += e;
	f.mainHostMs = hostMs.empty() ? -1 : sumHost / double(hostMs.size());
	f.mainWallMs = wallMs.empty() ? -1 : sumWall / double(wallMs.size());
	f.encodeMs = encodeMs.empty() ? -1 : sumEncode / double(encodeMs.size());
	f.stageMs.assign(KinectOpticalFlow::stageCount, 0);
	for (Sensor& s : rig) {
		std::vector<double> stages = s.pipeline->getGpuStageMilliseconds();
		for (size_t i = 0; i < stages.size(); ++i)
			if (stages[i] > 0) f.stageMs[i] += stages[i] / sensors;
	}
	for (double ms : f.stageMs) f.gpuMs += ms;

	// Match each frame posted in the measured period to the first call carrying its payload
	// after it was taken in (a looped recording repeats payloads).
	std::vector<std::string> serials;
	for (Sensor& s : rig) serials.push_back(s.pipeline->getSerial());
	f.glWaitingCalls = glCalls.counts().waiting();
	std::vector<Sensor> finished = std::move(rig);
	for (Sensor& s : finished) {
		// The pipeline first (its encoder may still post), then the client: the calls in flight
		// have started.
		s.pipeline.reset();
		s.client.reset();
	}
	std::vector<double> delays;
	{
		std::lock_guard<std::mutex> lock(callStartsMutex);
		for (size_t i = 0; i < finished.size(); ++i) {
			Sensor& s = finished[i];
			uint64_t lastFrame = 0;
			for (auto [frameIndex, print] : s.posted) {
				if (frameIndex == lastFrame) continue;   // the same payload posted again
				lastFrame = frameIndex;
				auto taken = s.takenAt.find(frameIndex);
				if (taken == s.takenAt.end() || taken->second < measuredStart) continue;
				auto calls = callStarts.find({serials[i], print});
				if (calls == callStarts.end()) continue;   // replaced by a newer frame before a call took it
				for (Clock::time_point start : calls->second) {
					if (start < taken->second) continue;
					delays.push_back(millisecondsBetween(taken->second, start));
					++f.framesMatched;
					break;
				}
			}
		}
	}
	f.frameToCallMs = statistics::median(delays, -1.0);
	return f;
}

} // namespace

int main(int argc, char** argv) {
	int frames = 40;
	bool lightFlow = true;
	std::vector<int> sensorCounts{1, 2, 4};
	std::vector<bool> paths{true, false};   // before, after
	for (int i = 1; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "--frames" && i + 1 < argc) frames = std::max(5, std::atoi(argv[++i]));
		else if (a == "--flow" && i + 1 < argc) lightFlow = std::string(argv[++i]) != "station";
		else if (a == "--sensors" && i + 1 < argc) sensorCounts = {std::clamp(std::atoi(argv[++i]), 1, 8)};
		else if (a == "--path" && i + 1 < argc && (std::string(argv[i + 1]) == "before" || std::string(argv[i + 1]) == "after"))
			paths = {std::string(argv[++i]) == "before"};
		else {
			std::fprintf(stderr, "usage: quenloft-bench-scale [--frames N] [--flow light|station] [--sensors N] [--path before|after]\n");
			return 2;
		}
	}
	auto window = createBenchContext("quenloft-bench-scale");
	if (!window) return 1;
	std::string dir = (std::filesystem::temp_directory_path() / ("quenloft-bench-scale-" + std::to_string(getpid()))).string();
	std::filesystem::create_directories(dir);
	ofSetDataPathRoot(dir + "/");
	std::string recording = dir + "/scene.qrec";
	std::string error = writeRecording(recording, 30);
	if (!error.empty()) {
		std::fprintf(stderr, "quenloft-bench-scale: cannot write the recording: %s\n", error.c_str());
		return 1;
	}
	LoopbackReceiver receiver;
	std::printf("quenloft-bench-scale: %d frames per configuration, %s flow parameters\n", frames,
		lightFlow ? "light (1 level, 1 iteration, half window 2)" : "the station's");
	for (int sensors : sensorCounts) {
		for (bool before : paths) {
			Figures f = runConfiguration(recording, sensors, before, frames, lightFlow, receiver.target());
			std::printf("scale sensors=%d path=%s main_host_ms=%.2f gpu_ms=%.2f encode_ms=%.2f frame_to_call_ms=%.2f fps=%.1f rss_mb=%.0f main_wall_ms=%.2f (%zu frames matched to calls, %llu GL calls that wait)\n",
				sensors, before ? "before" : "after", f.mainHostMs, f.gpuMs, f.encodeMs, f.frameToCallMs, f.fps, f.rssMb, f.mainWallMs,
				f.framesMatched, (unsigned long long)f.glWaitingCalls);
			for (size_t i = 0; i < f.stageMs.size(); ++i)
				std::printf("  stage sensors=%d path=%s %-20s gpu_ms=%.3f\n", sensors, before ? "before" : "after",
					KinectOpticalFlow::stageName(Stage(i)), f.stageMs[i]);
			std::fflush(stdout);
		}
	}
	std::filesystem::remove_all(dir);
	return 0;
}
