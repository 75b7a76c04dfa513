// Fuzz target: any bytes as a recording. The reader opens, verifies and reads the timestamps
// of whatever it is given without crashing, never holds more than one set of a Kinect v2's
// size, and what it accepts has a Kinect v2's sizes and finite timestamps.

#include "recording/recordingreader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// The bytes as a file, in memory: /proc/self/fd/N names it.
	static const int file = ::memfd_create("recording-fuzz", MFD_CLOEXEC);
	static const std::string path = "/proc/self/fd/" + std::to_string(file);
	if (file < 0 || ::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != ssize_t(size)) __builtin_trap();

	recording::RecordingReader reader;
	if (!reader.open(path)) {
		if (reader.error().rfind(path + ": ", 0) != 0) __builtin_trap();   // every refusal names the file
		return 0;
	}
	const recording::RecordingHeader& h = reader.header();
	if (h.irWidth != recording::sensorDepthWidth || h.irHeight != recording::sensorDepthHeight ||
		h.colorWidth != recording::sensorColorWidth || h.colorHeight != recording::sensorColorHeight)
		__builtin_trap();
	std::vector<double> timestamps;
	if (reader.readTimestamps(timestamps)) {
		for (double t : timestamps)
			if (!std::isfinite(t)) __builtin_trap();
	}
	recording::RecordedFrame frame;
	for (uint32_t i = 0; i < reader.frameCount() && i < 4; ++i) {
		if (!reader.readFrame(i, frame)) break;
		if (frame.ir.size() != size_t(h.irWidth) * h.irHeight) __builtin_trap();
	}
	return 0;
}
