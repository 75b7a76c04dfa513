#pragma once
// Sample recordings for the tests: a header and frame sets with distinct values in every
// pixel, written and read back through the recording library.

#include "recording/recordingformat.h"
#include "recording/recordingwriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace recordingsamples {

constexpr size_t pixels = 512 * 424;

// Unique per process: several checkouts may run their tests on one machine at once.
inline std::string tempPath(const std::string& name) {
	return ::testing::TempDir() + "quenloft-" + std::to_string(getpid()) + "-" + name;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline recording::RecordingHeader sampleHeader(bool color) {
	recording::RecordingHeader header;
	header.serial = "000123456789";
	header.firmware = "4.0.3911.0";
	header.hasColor = color;
	for (int i = 0; i < 9; ++i) header.irParams[size_t(i)] = 0.5f + i;
	for (int i = 0; i < 26; ++i) header.colorParams[size_t(i)] = -1.25f * i;
	return header;
}

// Frame k: distinct values in every pixel, including the float values a sensor can produce.
inline recording::RecordedFrame sampleFrame(uint32_t k, bool color) {
	recording::RecordedFrame f;
	// Sets 0.2 s apart: replay tests take every set as it comes, which must not depend on
	// winning a race against a 30 Hz schedule on a loaded machine.
	f.timestamp = 0.2 * k + (k == 2 ? 0.004 : 0.0);
	f.ir.resize(pixels);
	f.depth.resize(pixels);
	for (size_t i = 0; i < pixels; ++i) {
		f.ir[i] = float((i * 7 + k) % 65536);
		f.depth[i] = (i + k) % 97 == 0 ? 0.0f : 500.0f + float((i * 13 + k) % 4000) * 0.25f;
	}
	f.ir[5] = std::numeric_limits<float>::quiet_NaN();
	f.depth[6] = std::numeric_limits<float>::infinity();
	if (color) {
		f.color.resize(size_t(1920) * 1080 * 4);
		for (size_t i = 0; i < f.color.size(); ++i) f.color[i] = uint8_t(i * 31 + k);
	}
	return f;
}

// Writes frames sample sets; timeScale multiplies the stored timestamps.
inline void writeSample(const std::string& path, uint32_t frames, bool color,
	const recording::RecordingHeader& header, double timeScale = 1.0) {
	recording::RecordingWriter writer;
	ASSERT_TRUE(writer.open(path, header)) << writer.error();
	for (uint32_t k = 0; k < frames; ++k) {
		recording::RecordedFrame f = sampleFrame(k, color);
		ASSERT_TRUE(writer.writeFrame(f.timestamp * timeScale, f.ir.data(), f.depth.data(), color ? f.color.data() : nullptr));
	}
	ASSERT_TRUE(writer.finish()) << writer.error();
}

inline void writeSample(const std::string& path, uint32_t frames, bool color) {
	writeSample(path, frames, color, sampleHeader(color));
}

// Turns a finished file into the given format version (the layout is the same), with a
// header checksum that matches.
inline void setVersion(const std::string& path, uint32_t version) {
	std::vector<uint8_t> bytes = readBytes(path);
	std::memcpy(bytes.data() + 8, &version, 4);
	uint32_t crc = recording::crc32Of(bytes.data(), 244);
	std::memcpy(bytes.data() + 244, &crc, 4);
	writeBytes(path, bytes);
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
	return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace recordingsamples
