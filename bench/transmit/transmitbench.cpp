// quenloft-bench-transmit: what transmitting costs and what a receiver gets.
//   1. one client sending to the reference receiver's service on loopback, as fast as it can:
//      calls and megabytes per second
//   2. postings at 30 a second: the delay from send() to the start of its call, and the cost
//      of send() on the caller's thread
//   3. the synthetic scene's depth and flow after the split, the bias and the RGTC encoding the
//      station uses (QUENLOFT_RGTC_ENCODER: the station's own unless "driver"), decoded as a
//      receiver does, against the exact values (quenloft-bench-rgtc sets both encoders side by
//      side)
// Figures only: no pass or fail. The receiver's service runs in this process and shares the
// cores; run on an otherwise idle machine for stable numbers.

#include "benchcontext.h"
#include "compressedimage.h"
#include "framedecoding.h"
#include "loopbackreceiver.h"
#include "stampedchannel.h"
#include "statistics.h"
#include "stationenvironment.h"
#include "transmitbytes.h"
#include "transmitclient.h"
#include "transmitformat.h"
#include "virtualsensor/syntheticscene.h"

#include "ofMain.h"

#include <grpcpp/create_channel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <ctime>

#include <zlib.h>

namespace {

namespace transmit = Brasswick::QuenloftTransmit;
using Clock = std::chrono::steady_clock;
constexpr int width = transmit::imageWidth, height = transmit::imageHeight;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
	return std::chrono::duration<double>(b - a).count();
}

// p in percent.
template <typename T>
T percentile(std::vector<T> values, double p) {
	return statistics::percentile(std::move(values), p / 100.0);
}

// The three payloads of one frame, as a station sends them.
struct Payloads {
	std::vector<uint8_t> high, low, velocity;
};

// The pipeline's transmit steps on a depth image and a flow image.
class TransmitImages {
public:
	void update(const std::vector<float>& depth, const std::vector<glm::vec2>& flow) {
		depthPixels.setFromPixels(depth.data(), width, height, 1);
		splitDepth(depthPixels, highPixels, lowPixels);
		CompressedImage::updateDepth(highImage, lowImage, highPixels, lowPixels);
		flowPixels.setFromPixels(reinterpret_cast<const float*>(flow.data()), width, height, 2);
		biasFlow(flowPixels, velocityPixels);
		velocityImage.update(velocityPixels);
	}
	Payloads payloads() const { return {highImage.getData(), lowImage.getData(), velocityImage.getData()}; }
	const ofPixels& biasedFlow() const { return velocityPixels; }
	void setEncoder(RgtcEncoder encoder) {
		for (CompressedImage* image : {&lowImage, &highImage, &velocityImage}) image->setEncoder(encoder);
	}

private:
	ofFloatPixels depthPixels, flowPixels;
	ofPixels highPixels, lowPixels, velocityPixels;
	CompressedImage lowImage{GL_RED, GL_COMPRESSED_RED_RGTC1}, highImage{GL_RED, GL_COMPRESSED_RED_RGTC1};
	CompressedImage velocityImage{GL_RG, GL_COMPRESSED_RG_RGTC2};
};

// Postings carry their number in the first bytes of the velocity payload; an interceptor on the
// client's channel notes when the call carrying each one starts.
constexpr size_t maxPostings = 1024;
std::array<std::atomic<int64_t>, maxPostings> callStartNanos;
std::atomic<int64_t> lastCallEndNanos{0};

std::shared_ptr<grpc::Channel> stampedChannel(const std::string& target) {
	stampedchannel::Hooks hooks;
	hooks.requestSending = [](const transmit::DataRequest& request) {
		uint32_t posting = 0;
		if (request.velocitydata().size() >= 4) std::memcpy(&posting, request.velocitydata().data(), 4);
		if (posting < maxPostings) callStartNanos[posting] = Clock::now().time_since_epoch().count();
	};
	hooks.callEnded = [] { lastCallEndNanos = Clock::now().time_since_epoch().count(); };
	return stampedchannel::stampedChannel(target, std::move(hooks));
}

double processCpuSeconds() {
	timespec t{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void throughput(const Payloads& payloads, transmit::Client::Compression compression) {
	LoopbackReceiver receiver;
	transmit::Client client(grpc::CreateChannel(receiver.target(), grpc::InsecureChannelCredentials()),
		transmit::Client::defaultDeadline, compression);
	// Posting 500 times a second, faster than calls complete, keeps the worker busy: every
	// pass has new data.
	auto postFor = [&](double seconds) {
		auto end = Clock::now() + std::chrono::duration<double>(seconds);
		while (Clock::now() < end) {
			client.send("BENCH1", payloads.high, payloads.low, payloads.velocity);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	};
	postFor(0.5);
	auto before = receiver.counts("BENCH1");
	auto start = Clock::now();
	double cpuBefore = processCpuSeconds();
	postFor(4.0);
	auto after = receiver.counts("BENCH1");
	double cpu = processCpuSeconds() - cpuBefore;
	double seconds = secondsBetween(start, Clock::now());
	uint64_t callCount = after.frames - before.frames;
	double calls = double(callCount) / seconds;
	double megabytes = double(after.bytes - before.bytes) / seconds / 1e6;
	std::printf("one client to the receiver on loopback, posting continuously (%.0f s), compression %s\n", seconds,
		compression == transmit::Client::Compression::gzip ? "gzip" : "off");
	std::printf("  calls                           %8.1f /s\n", calls);
	std::printf("  payload                         %8.1f MB/s  (%.0f bytes a call)\n", megabytes,
		double(payloads.high.size() + payloads.low.size() + payloads.velocity.size()));
	// Client and receiver share this process: the CPU of both ends (compressing and decompressing).
	std::printf("  CPU, sender and receiver        %8.2f ms a call\n", callCount ? cpu * 1e3 / double(callCount) : -1.0);
}

// The bytes a request takes on the wire with gzip: the payloads compressed as gRPC does (zlib).
void compressedSizes(const Payloads& payloads) {
	auto gzipped = [](const std::vector<uint8_t>& bytes) {
		uLongf size = compressBound(uLong(bytes.size()));
		std::vector<Bytef> out(size);
		compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), Z_DEFAULT_COMPRESSION);
		return double(size);
	};
	double high = gzipped(payloads.high), low = gzipped(payloads.low), velocity = gzipped(payloads.velocity);
	double all = double(payloads.high.size() + payloads.low.size() + payloads.velocity.size());
	std::printf("zlib on one frame's payloads: depth high %.1fx, depth low %.1fx, flow %.1fx, all %.1fx (%.0f -> %.0f bytes)\n",
		double(payloads.high.size()) / high, double(payloads.low.size()) / low, double(payloads.velocity.size()) / velocity,
		all / (high + low + velocity), all, high + low + velocity);
}

void postingDelay(Payloads payloads) {
	LoopbackReceiver receiver;
	const uint32_t postings = 150;
	std::vector<int64_t> postedNanos(postings);
	std::vector<bool> postedToIdleWorker(postings);
	std::vector<double> sendMicros;
	for (auto& nanos : callStartNanos) nanos = 0;
	{
		transmit::Client client(stampedChannel(receiver.target()));
		auto next = Clock::now();
		for (uint32_t i = 0; i < postings; ++i) {
			std::memcpy(payloads.velocity.data(), &i, 4);
			auto before = Clock::now();
			postedNanos[i] = before.time_since_epoch().count();
			// The call before has ended: the worker waits for this posting alone.
			postedToIdleWorker[i] = i > 0 && callStartNanos[i - 1] != 0 && lastCallEndNanos > callStartNanos[i - 1];
			client.send("BENCH1", payloads.high, payloads.low, payloads.velocity);
			sendMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
			next += std::chrono::microseconds(33333);
			std::this_thread::sleep_until(next);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	std::vector<double> delays, idleDelays;
	size_t sent = 0;
	for (uint32_t i = 0; i < postings; ++i) {
		if (callStartNanos[i] == 0) continue;   // replaced by a newer posting before a call took it
		++sent;
		// The first call also connects the channel.
		if (i > 0) delays.push_back(double(callStartNanos[i] - postedNanos[i]) / 1e6);
		if (postedToIdleWorker[i]) idleDelays.push_back(double(callStartNanos[i] - postedNanos[i]) / 1e6);
	}
	std::printf("postings at 30 a second (%u)\n", postings);
	std::printf("  send() to the start of its call %8.2f ms median, %.2f ms 99th percentile (%zu of %u postings sent)\n",
		percentile(delays, 50), percentile(delays, 99), sent, postings);
	std::printf("  ... to an idle worker            %8.2f ms median, %.2f ms 99th percentile (%zu postings made after the call before had ended)\n",
		percentile(idleDelays, 50), percentile(idleDelays, 99), idleDelays.size());
	std::printf("  send() on the caller's thread   %8.1f us median, %.1f us 99th percentile\n", percentile(sendMicros, 50),
		percentile(sendMicros, 99));
}

struct ErrorFigures {
	std::vector<float> errors;
	void add(float e) { errors.push_back(e); }
	void print(const char* what, const char* unit, float threshold) const {
		double mean = 0;
		size_t over = 0;
		for (float e : errors) {
			mean += e;
			over += e > threshold;
		}
		mean /= double(std::max<size_t>(errors.size(), 1));
		std::printf("  %-30s mean %6.2f %s, 99th percentile %6.1f %s, largest %6.1f %s, %5.2f%% off by more than %g %s\n", what, mean,
			unit, double(percentile(errors, 99)), unit, double(percentile(errors, 100)), unit,
			100.0 * double(over) / double(std::max<size_t>(errors.size(), 1)), double(threshold), unit);
	}
};

void accuracy(float noise, int frames) {
	virtualsensor::SceneConfig config;
	config.noise = noise;
	virtualsensor::SyntheticScene scene(config);
	TransmitImages images;
	RgtcEncoder encoder = readRgtcEncoder();
	images.setEncoder(encoder);
	ErrorFigures depth, depthNearEdges, flowSent, flowFormat, flowMoving;
	for (int f = 1; f <= frames; ++f) {
		virtualsensor::SyntheticFrame frame = scene.render(uint64_t(f * 7));
		images.update(frame.depth, frame.truth.flow);
		Payloads p = images.payloads();
		auto asString = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
		receiver::DecodedFrame decoded =
			receiver::decodeFrame(asString(p.high), asString(p.low), asString(p.velocity), width, height);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				size_t i = size_t(y) * width + size_t(x);
				int truth = depthMillimetres(frame.depth[i]);
				if (truth > 0) {
					float error = float(std::abs(int(decoded.depth[i]) - truth));
					// A block with a pixel without depth or a jump of more than 100 mm.
					bool edge = false;
					for (int by = y & ~3; by < (y & ~3) + 4 && !edge; ++by)
						for (int bx = x & ~3; bx < (x & ~3) + 4 && !edge; ++bx) {
							int other = depthMillimetres(frame.depth[size_t(by) * width + size_t(bx)]);
							edge = other == 0 || std::abs(other - truth) > 100;
						}
					(edge ? depthNearEdges : depth).add(error);
				}
				if (frame.truth.valid[i]) {
					for (int c = 0; c < 2; ++c) {
						float exact = c == 0 ? frame.truth.flow[i].x : frame.truth.flow[i].y;
						float error = std::abs(decoded.flow[2 * i + size_t(c)] - exact);
						flowSent.add(error);
						if (glm::length(frame.truth.flow[i]) > 0.5f) flowMoving.add(error);
						flowFormat.add(std::abs(float(images.biasedFlow()[2 * i + size_t(c)]) - 128.0f - exact));
					}
				}
			}
	}
	std::printf("synthetic scene, %d frames, sensor noise %g, %s RGTC encoder\n", frames, double(noise),
		encoder == RgtcEncoder::driver ? "the GL driver's" : "the station's own");
	ErrorFigures allDepth = depth;
	allDepth.errors.insert(allDepth.errors.end(), depthNearEdges.errors.begin(), depthNearEdges.errors.end());
	allDepth.print("depth, all pixels with depth", "mm", 10);
	depth.print("  in smooth blocks", "mm", 10);
	depthNearEdges.print("  in blocks at depth edges", "mm", 10);
	flowSent.print("flow, per component", "px", 1);
	flowMoving.print("  where it moves > 0.5 px", "px", 1);
	flowFormat.print("  bytes before compression", "px", 1);
}

} // namespace

int main() {
	auto window = createBenchContext("quenloft-bench-transmit");
	if (!window) return 1;
	// Real payloads: a synthetic frame through the station's transmit steps.
	virtualsensor::SyntheticScene scene{virtualsensor::SceneConfig{}};
	virtualsensor::SyntheticFrame frame = scene.render(30);
	TransmitImages images;
	images.update(frame.depth, frame.truth.flow);
	Payloads payloads = images.payloads();

	throughput(payloads, transmit::Client::Compression::off);
	throughput(payloads, transmit::Client::Compression::gzip);
	compressedSizes(payloads);
	postingDelay(payloads);
	accuracy(1.0f, 10);
	accuracy(0.0f, 10);
	return 0;
}
