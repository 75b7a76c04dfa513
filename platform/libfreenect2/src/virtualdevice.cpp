/*
 * Plays the frame sets of a source to libfreenect2 listeners in real time, standing in for a
 * sensor. startStreams() launches one thread, which reads a set, waits until it is due and passes
 * copies of its images to the listeners; stop() wakes and joins that thread, and close() also
 * frees the serial for another device. The mutex guards the settings, listeners and state flags
 * shared by that thread and the callers, and it is released before listeners run and before the
 * join.
 */
#include "virtualdevice.h"

#include "scenenoise.h"
#include "standinlog.h"
#include "virtualsensor/devicejournal.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

namespace virtualsensor {

namespace {
std::mutex claimMutex;
std::set<std::string> claimedSerials;

void unclaim(const std::string& serial) {
	std::lock_guard<std::mutex> lock(claimMutex);
	claimedSerials.erase(serial);
}

// The ways the real library marks a depth pixel without a reading, chosen per pixel and
// frame by a hash, so that every form turns up all over every frame.
void markNoReadingMixed(float* mm, size_t count, uint64_t frame) {
	constexpr float marks[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
		std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
	// Only pixels at exactly 0 are replaced, and the key modulo 5 picks the mark: a key of 12
	// gives index 2, NaN.
	for (size_t i = 0; i < count; ++i)
		if (mm[i] == 0) mm[i] = marks[noiseKey(0x6e6f7264u, frame, uint32_t(i), 7) % 5];
}

// Frame::timestamp counts 0.125 ms, as the sensor's clock does.
constexpr double timestampTicksPerSecond = 8000.0;
// Latest time a set may be due after the stream starts (about three years): far inside what
// the steady clock's ticks can count.
constexpr double maxDueSeconds = 1e8;
} // namespace

// Returns false when the serial is already taken. The constructor does not claim it, yet close()
// releases it, so the claim has to be made separately.
bool VirtualDevice::claim(const std::string& serial) {
	std::lock_guard<std::mutex> lock(claimMutex);
	return claimedSerials.insert(serial).second;
}

// The source must not be null: the camera parameters are read through the member here, which works
// because source is declared before them.
VirtualDevice::VirtualDevice(const SensorSpec& spec, std::unique_ptr<FrameSource> frameSource,
	std::unique_ptr<const libfreenect2::PacketPipeline> packetPipeline, std::function<void(VirtualDevice*)> destroyed)
	: spec(spec), source(std::move(frameSource)), pipeline(std::move(packetPipeline)), onDestroyed(std::move(destroyed)),
	  irParams(source->irParams()), colorParams(source->colorParams()) {}

VirtualDevice::~VirtualDevice() {
	close();
	if (onDestroyed) onDestroyed(this);
}

libfreenect2::Freenect2Device::ColorCameraParams VirtualDevice::getColorCameraParams() {
	std::lock_guard<std::mutex> lock(mutex);
	return colorParams;
}

libfreenect2::Freenect2Device::IrCameraParams VirtualDevice::getIrCameraParams() {
	std::lock_guard<std::mutex> lock(mutex);
	return irParams;
}

void VirtualDevice::setColorCameraParams(const ColorCameraParams& params) {
	std::lock_guard<std::mutex> lock(mutex);
	colorParams = params;
}

void VirtualDevice::setIrCameraParams(const IrCameraParams& params) {
	std::lock_guard<std::mutex> lock(mutex);
	irParams = params;
}

void VirtualDevice::setConfiguration(const Config& newConfig) {
	std::lock_guard<std::mutex> lock(mutex);
	config = newConfig;
}

void VirtualDevice::setColorFrameListener(libfreenect2::FrameListener* listener) {
	std::lock_guard<std::mutex> lock(mutex);
	colorListener = listener;
}

void VirtualDevice::setIrAndDepthFrameListener(libfreenect2::FrameListener* listener) {
	std::lock_guard<std::mutex> lock(mutex);
	irDepthListener = listener;
}

bool VirtualDevice::startStreams(bool rgb, bool depth) {
	std::lock_guard<std::mutex> lock(mutex);
	if (closed) return false;
	if (spec.streamsFail) {
		recordDeviceEvent("start-failed " + spec.serial);
		libfreenect2::standin::log(libfreenect2::Logger::Error, "failed to start the streams of device " + spec.serial);
		return false;
	}
	// Starting again while the thread exists succeeds but keeps the rgb and depth choice of the
	// first call.
	if (streamThread.joinable()) return true;
	stopping = false;
	recordDeviceEvent("start " + spec.serial);
	streamThread = std::thread(&VirtualDevice::stream, this, rgb, depth);
	return true;
}

// Must not be called from a frame listener: listeners run on the stream thread, which cannot join
// itself.
bool VirtualDevice::stop() {
	std::thread finishing;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (!streamThread.joinable()) return !closed;
		stopping = true;
		// Moved out so the join can happen without the mutex, which the stream thread needs to
		// finish its wait or delivery.
		finishing = std::move(streamThread);
	}
	wake.notify_all();
	finishing.join();
	recordDeviceEvent("stop " + spec.serial);
	return true;
}

bool VirtualDevice::isOpen() {
	std::lock_guard<std::mutex> lock(mutex);
	return !closed;
}

bool VirtualDevice::close() {
	stop();
	std::lock_guard<std::mutex> lock(mutex);
	// A repeated close, such as the destructor's, must not reach unclaim(): another device may
	// hold the serial by now.
	if (closed) return true;
	closed = true;
	colorListener = irDepthListener = nullptr;
	unclaim(spec.serial);
	recordDeviceEvent("close " + spec.serial);
	return true;
}

void VirtualDevice::stream(bool rgb, bool depth) {
	using clock = std::chrono::steady_clock;
	const clock::time_point start = clock::now();
	uint64_t delivered = 0;
	FrameSet set;
	auto idleUntilStopped = [&](const std::string& event) {
		recordDeviceEvent(event);
		std::unique_lock<std::mutex> lock(mutex);
		wake.wait(lock, [&] { return stopping; });
	};
	for (;;) {
		// Tested before reading, so a limit of 0 stalls before the first set and 3 lets three
		// through.
		if (spec.stallAfter && delivered >= *spec.stallAfter) {
			idleUntilStopped("stall " + spec.serial + " after " + std::to_string(delivered));
			return;
		}
		if (!source->next(set)) {
			idleUntilStopped("end " + spec.serial);
			return;
		}
		// A time no clock can wait for (a damaged recording, a rate near 0) ends the stream with
		// a line rather than overflow the conversion to clock ticks.
		if (!(set.due >= 0 && set.due <= maxDueSeconds)) {
			std::ostringstream why;
			why << spec.serial << ": frame set " << set.index << " is due " << set.due
				<< " s after the start, beyond what the sensor can wait for; it delivers no more";
			libfreenect2::standin::log(libfreenect2::Logger::Error, why.str());
			idleUntilStopped("end " + spec.serial);
			return;
		}
		// Counted from the start rather than from the previous set, so one late delivery does not
		// delay the rest.
		auto due = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(set.due));
		{
			std::unique_lock<std::mutex> lock(mutex);
			// True means stop() was called and the set is dropped; false means its time has come,
			// at once if it is overdue.
			if (wake.wait_until(lock, due, [&] { return stopping; })) return;
		}
		deliver(set, rgb, depth);
		++delivered;
	}
}

void VirtualDevice::deliver(const FrameSet& set, bool rgb, bool depth) {
	libfreenect2::FrameListener* toColor;
	libfreenect2::FrameListener* toIrDepth;
	float nearest, farthest;
	{
		// Copied so that listeners run without the mutex; one replaced meanwhile can still receive
		// this set.
		std::lock_guard<std::mutex> lock(mutex);
		toColor = colorListener;
		toIrDepth = irDepthListener;
		nearest = config.MinDepth * 1000.0f;
		farthest = config.MaxDepth * 1000.0f;
	}
	// A due time of 1.5 s gives 12000; the 32 bits wrap after about 6.2 days.
	const uint32_t timestamp = uint32_t(uint64_t(std::llround(set.due * timestampTicksPerSecond)));   // wrapping
	auto make = [&](size_t w, size_t h, libfreenect2::Frame::Format format, const void* bytes) {
		auto* frame = new libfreenect2::Frame(w, h, 4);
		// Reads 4 bytes a pixel, so the colour buffer must hold 8,294,400 bytes and the other two
		// 868,352 each.
		std::memcpy(frame->data, bytes, w * h * 4);
		frame->format = format;
		frame->timestamp = timestamp;
		frame->sequence = uint32_t(set.index);
		return frame;
	};
	auto handOver = [](libfreenect2::FrameListener* listener, libfreenect2::Frame::Type type, libfreenect2::Frame* frame) {
		// A listener that returns true owns the frame; otherwise it is deleted here.
		if (!listener || !listener->onNewFrame(type, frame)) delete frame;
	};

	if (rgb) {
		auto* color = make(1920, 1080, libfreenect2::Frame::BGRX, set.color.data());
		color->exposure = 16.0f;
		color->gain = 1.0f;
		color->gamma = 1.0f;
		handOver(toColor, libfreenect2::Frame::Color, color);
	}
	if (depth) {
		handOver(toIrDepth, libfreenect2::Frame::Ir, make(512, 424, libfreenect2::Frame::Float, set.ir.data()));
		auto* depthFrame = make(512, 424, libfreenect2::Frame::Float, set.depth.data());
		// The configured range: readings outside it are dropped as the sensor does.
		float* mm = reinterpret_cast<float*>(depthFrame->data);
		for (size_t i = 0; i < 512 * 424; ++i)
			if (mm[i] < nearest || mm[i] > farthest) mm[i] = 0;
		// Done after the range cut, so the pixels dropped there get mixed marks too.
		if (noReadingMark(spec) == NoReadingMark::Mixed) markNoReadingMixed(mm, 512 * 424, set.index);
		handOver(toIrDepth, libfreenect2::Frame::Depth, depthFrame);
	}
}

} // namespace virtualsensor
