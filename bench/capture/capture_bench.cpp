// quenloft-bench-capture: what capture costs per frame set, and what a capture object holds.
//   1. synthetic rendering (the virtual sensor's thread, and with ground truth)
//   2. the capture thread's work per set, step by step, on a rendered set
//   3. a running capture object: its thread's time per set and the main thread's uploads
//   4. stopping a capture object whose sensor is silent
//   5. resident memory per capture object
// Figures only: no pass or fail. Run on an otherwise idle machine for stable numbers.

#include "benchcontext.h"
#include "depthreadings.h"
#include "ofMain.h"
#include "ofxlibfreenect2.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/registration.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady_clock, so a change of the system time during a run cannot distort a figure or
// make it negative.
double millisecondsSince(Clock::time_point start) {
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mean milliseconds of one call over n calls (after one warm-up call).
double meanMilliseconds(int n, const std::function<void(int)>& work) {
	// The warm-up call passes -1, the timed calls 0 to n - 1. Work that derives something from its
	// argument must accept -1: syntheticRendering adds 1 or 2 before the cast to uint64_t, so its
	// warm-up renders set 0 or 1 rather than a huge wrapped number.
	work(-1);
	auto start = Clock::now();
	for (int i = 0; i < n; ++i) work(i);
	return millisecondsSince(start) / n;
}

// The second field of statm is the resident set in pages, hence the multiplication by the page
// size. If the file cannot be read, both numbers stay 0 and so does the result.
double residentMegabytes() {
	std::ifstream statm("/proc/self/statm");
	long size = 0, resident = 0;
	statm >> size >> resident;
	return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void syntheticRendering() {
	virtualsensor::SyntheticScene scene(virtualsensor::SceneConfig{});
	virtualsensor::SyntheticFrame frame;
	double images = meanMilliseconds(30, [&](int i) { scene.renderImages(uint64_t(i + 1), frame); });
	double truth = meanMilliseconds(5, [&](int i) { frame = scene.render(uint64_t(i + 2)); });
	std::printf("synthetic rendering, default scene, one thread\n");
	// At 30 sets a second, a set that takes t ms uses 30 t ms of every 1000, which is 3 t percent:
	// 10 ms per set prints as 30%.
	std::printf("  sensor images (IR, depth, colour)   %7.2f ms/set  (%.0f%% of a core at 30 sets/s)\n", images, images * 3);
	std::printf("  images + ground truth               %7.2f ms/set\n", truth);
}

void captureThreadSteps() {
	virtualsensor::SyntheticScene scene(virtualsensor::SceneConfig{});
	virtualsensor::SyntheticFrame set = scene.render(1);
	libfreenect2::Registration registration(virtualsensor::syntheticIrParams(scene.focalLength()),
		virtualsensor::syntheticColorParams());
	// These three frames wrap the vectors of set without copying them, so set must outlive them
	// and its vectors must not be resized. The two frames made without a data pointer allocate
	// their own memory.
	libfreenect2::Frame rgb(1920, 1080, 4, set.color.data());
	libfreenect2::Frame irFrame(512, 424, 4, reinterpret_cast<unsigned char*>(set.ir.data()));
	libfreenect2::Frame depth(512, 424, 4, reinterpret_cast<unsigned char*>(set.depth.data()));
	libfreenect2::Frame undistorted(512, 424, 4), registered(512, 424, 4);
	const int n = ofxLibFreenect2::depthPixelCount;
	std::vector<int> colorIndex(n);
	ofPixels colorPixels;
	ofFloatPixels irPixels, depthPixels;
	std::vector<ofVec4f> points(n), coords(n);
	std::vector<ofFloatColor> colors(n);
	depthPixels.allocate(512, 424, 1);

	double apply = meanMilliseconds(30, [&](int) {
		// Has to run before the steps below: it fills undistorted and registered, which the point
		// loop reads, and colorIndex, which the coordinate loop reads. The nullptr declines the
		// optional big depth image.
		registration.apply(&rgb, &depth, &undistorted, &registered, true, nullptr, colorIndex.data());
	});
	double copies = meanMilliseconds(30, [&](int) {
		colorPixels.setFromPixels(rgb.data, 1920, 1080, 4);
		irPixels.setFromPixels(reinterpret_cast<const float*>(irFrame.data), 512, 424, 1);
		kinect2::copyDepthReadings(reinterpret_cast<const float*>(depth.data), depthPixels.getData(), size_t(n));
	});
	// The depth copy alone, plain and with every "no reading" mark made 0, on a depth image
	// marked as the real library may (0, negative, NaN, infinite in turn).
	std::vector<float> marked(set.depth);
	// The pixels without depth take the four marks in rotation: the first gets 0, the second -1,
	// the third NaN, the fourth infinity, the fifth 0 again. marked is a copy, because the depth
	// frame still points into set.depth.
	const float marks[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
	for (size_t i = 0, k = 0; i < marked.size(); ++i)
		if (marked[i] == 0) marked[i] = marks[k++ % 4];
	double plainDepth = meanMilliseconds(200, [&](int) {
		// The baseline for the next measurement: same source, same destination and same byte
		// count, so the difference between the two is the price of replacing the marks.
		std::memcpy(depthPixels.getData(), marked.data(), marked.size() * sizeof(float));
	});
	double readingsDepth = meanMilliseconds(200, [&](int) {
		kinect2::copyDepthReadings(marked.data(), depthPixels.getData(), marked.size());
	});
	double coordinates = meanMilliseconds(30, [&](int) {
		for (int i = 0; i < n; ++i) coords[i] = ofxLibFreenect2::colorCoordinate(colorIndex[i]);
	});
	double pointsAndColours = meanMilliseconds(30, [&](int) {
		// Rows outside, columns inside, so r * 512 + c walks both output arrays from front to
		// back. For example r = 1, c = 2 writes element 514.
		for (int r = 0; r < 424; ++r)
			for (int c = 0; c < 512; ++c) {
				float x, y, z, packed;
				registration.getPointXYZRGB(&undistorted, &registered, r, c, x, y, z, packed);
				points[r * 512 + c] = ofxLibFreenect2::pointFromXYZ(x, y, z);
				colors[r * 512 + c] = ofxLibFreenect2::colorFromPacked(packed);
			}
	});
	std::printf("capture thread, per set, step by step (the capture's own calls on a rendered set)\n");
	std::printf("  registration apply                  %7.2f ms\n", apply);
	std::printf("  copies (8.3 MB colour, 2 x 0.87 MB) %7.2f ms\n", copies);
	std::printf("    of which depth: plain copy %.3f ms, no-reading marks made 0 %.3f ms\n", plainDepth, readingsDepth);
	std::printf("  colour coordinates (217,088)        %7.2f ms\n", coordinates);
	std::printf("  points and colours (217,088)        %7.2f ms\n", pointsAndColours);
	// plainDepth and readingsDepth stay out of the sum, since copies already contains one depth
	// copy.
	std::printf("  sum                                 %7.2f ms\n", apply + copies + coordinates + pointsAndColours);
}

void runningCapture() {
	// Declared before the capture object, so it is destroyed after it and the configuration holds
	// for the capture's whole life.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:BENCH");
	ofxLibFreenect2 capture("BENCH", 3);
	double uploads = 0;
	int taken = 0;
	auto end = Clock::now() + std::chrono::seconds(4);
	while (Clock::now() < end) {
		auto start = Clock::now();
		capture.update();
		if (capture.isFrameNew()) {
			// Uploads may still be queued in the driver when update() returns. Waiting here makes
			// the time include them and not just the calls that issued them.
			glFinish();
			uploads += millisecondsSince(start);
			++taken;
		}
		// The wake-up time is counted from the start of the round, so the work is part of the 33.3
		// ms and not added to it. A round that takes longer goes on at once.
		std::this_thread::sleep_until(start + std::chrono::microseconds(33333));
	}
	ofxLibFreenect2::Statistics s = capture.getStatistics();
	std::printf("running capture object, synthetic sensor, update() at 30 Hz for 4 s\n");
	std::printf("  capture thread, received -> released %6.2f ms/set over %llu sets (%llu dropped)\n",
		s.published ? 1000.0 * s.processingSeconds / double(s.published) : 0.0, (unsigned long long)s.published,
		(unsigned long long)s.dropped);
	std::printf("  update() that took a set (uploads)  %7.2f ms\n", taken ? uploads / taken : 0.0);
}

void stoppingWithSilentSensors() {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:STALL,stall_after=1;synthetic:MUTE,streams=fail");
	std::printf("stopping a capture object whose sensor is silent (destructor)\n");
	for (const char* serial : {"STALL", "MUTE"}) {
		auto capture = std::make_unique<ofxLibFreenect2>(serial, 3);
		// Half a second for the capture to start and for its sensor to fall silent, so that the
		// destructor is timed in that state and not during start-up.
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		auto start = Clock::now();
		capture.reset();
		// serial is a const char*, so one side is made a std::string to compare the text and not
		// the pointers.
		std::string label = std::string(serial) == "STALL" ? "stalled after a set" : "streams never started";
		std::printf("  %-35s %7.2f ms\n", label.c_str(), millisecondsSince(start));
	}
}

void memoryPerCapture() {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:MEM,stall_after=1");
	// Three buffers, each with one colour image and two float images: 3 x (8,294,400 + 2 x
	// 868,352) bytes = 28.7 MiB. The leading 3.0 makes the arithmetic floating point.
	const double pixelBuffers = 3.0 * (1920 * 1080 * 4 + 2 * 512 * 424 * 4) / (1024.0 * 1024.0);
	// Three buffers of three arrays with 16 bytes (four floats) per depth pixel: 9 x 217,088 x 16
	// bytes = 29.8 MiB.
	const double perPixelArrays = 3.0 * 3 * 217088 * 16 / (1024.0 * 1024.0);
	const double textures = (1920 * 1080 * 4 + 512 * 424 * 8 + 512 * 424 * 4 + 512 * 424 * 8) / (1024.0 * 1024.0);
	double before = residentMegabytes();
	auto capture = std::make_unique<ofxLibFreenect2>("MEM", 3);
	double constructed = residentMegabytes();
	// Drives update() until it has taken the first set. The sensor is configured to stall after
	// one set, so no later set changes the memory while it is being read.
	while (!capture->isFrameNew()) {
		capture->update();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	glFinish();
	double streaming = residentMegabytes();
	capture.reset();
	// The allocator may keep freed pages for reuse, so a remainder above zero is not by itself
	// memory still held by the object.
	double after = residentMegabytes();
	std::printf("memory per capture object (MiB)\n");
	std::printf("  by size: pixel buffers %.1f + per-pixel arrays %.1f = %.1f; textures %.1f\n", pixelBuffers,
		perPixelArrays, pixelBuffers + perPixelArrays, textures);
	std::printf("  resident after construction          %+7.1f\n", constructed - before);
	std::printf("  resident after the first set         %+7.1f  (library frames, thread buffers, uploaded textures)\n",
		streaming - before);
	std::printf("  resident after destruction           %+7.1f\n", after - before);
}

} // namespace

int main() {
	auto window = createBenchContext("quenloft-bench-capture");
	if (!window) return 1;
	std::printf("quenloft-bench-capture (%u hardware threads)\n", std::thread::hardware_concurrency());
	// Comes first because memory freed by the other parts could stay with the process and be
	// reused by the capture, which would make its growth look smaller.
	memoryPerCapture();
	syntheticRendering();
	captureThreadSteps();
	runningCapture();
	stoppingWithSilentSensors();
	return 0;
}
