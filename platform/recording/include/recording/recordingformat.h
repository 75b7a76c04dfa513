#pragma once
// Quenloft sensor recordings (".qrec"): a versioned binary file of frame sets from one Kinect v2
// sensor, real or virtual. docs/recording-format.md describes the layout byte by byte.
//
// All numbers are little-endian; floats are IEEE 754 single, timestamps double. Each part ends
// with a CRC-32 (zlib's) of its own bytes, so damage is found before a frame is used.
//
// Pure functions of their arguments: any thread. Standard library only, so nothing here logs:
// a refusal comes back as false with its reason.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace recording {

constexpr std::array<uint8_t, 8> fileMagic = {'Q', 'R', 'E', 'C', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t frameMagic = 0x4d524651;   // "QFRM" as stored
constexpr uint32_t formatVersion = 2;         // written; 1 is still read (see timestampScale)
constexpr uint32_t oldestReadVersion = 1;
constexpr uint32_t headerBytes = 248;
constexpr size_t maxTextBytes = 31;           // serial and firmware, NUL-padded to 32 bytes
constexpr uint32_t flagColor = 1;             // frame sets carry the colour image
// A recording holds the images of a Kinect v2; the header must say so before any record is read,
// so that a damaged or hostile header cannot make a reader allocate more than one set's worth.
constexpr uint32_t sensorDepthWidth = 512, sensorDepthHeight = 424;
constexpr uint32_t sensorColorWidth = 1920, sensorColorHeight = 1080;
// Timestamps a reader accepts: finite and within 30 days of the first set (in true seconds), so
// that every later conversion to clock ticks stays in range.
constexpr double maxTimestampSeconds = 30.0 * 24 * 3600;

struct RecordingHeader {
	uint32_t version = formatVersion;         // as stored
	bool hasColor = false;
	uint32_t frameCount = 0;                  // written when the recording is finished
	uint32_t irWidth = sensorDepthWidth, irHeight = sensorDepthHeight;   // infrared and depth images
	uint32_t colorWidth = sensorColorWidth, colorHeight = sensorColorHeight;
	std::string serial;
	std::string firmware;
	std::array<float, 9> irParams{};          // fx fy cx cy k1 k2 k3 p1 p2
	std::array<float, 26> colorParams{};      // fx fy cx cy shift_d shift_m, then mx_ and my_ terms
	                                          // x3y0 x0y3 x2y1 x1y2 x2y0 x0y2 x1y1 x1y0 x0y1 x0y0
};

struct RecordedFrame {
	uint32_t index = 0;
	double timestamp = 0;                     // seconds since the first frame set (read: in true
	                                          // seconds whatever the file's version)
	std::vector<float> ir;                    // irWidth * irHeight amplitudes
	std::vector<float> depth;                 // irWidth * irHeight millimetres, 0 = no reading
	std::vector<uint8_t> color;               // colorWidth * colorHeight * 4 (BGRX), empty without colour
};

// The factor that turns the seconds stored in a recording into true seconds. Version 1
// recorders counted the device clock in 0.1 ms steps, but a real sensor's steps are 0.125 ms:
// version 1 files of a real sensor hold 0.8 times the true time, those of a virtual sensor
// (firmware "virtual ...") the true time. From version 2 every file holds true seconds.
double timestampScale(const RecordingHeader& header);

// Bytes of one frame record for a header's sizes.
uint64_t frameRecordBytes(const RecordingHeader& header);

// The header as stored (headerBytes bytes, CRC included).
std::vector<uint8_t> encodeHeader(const RecordingHeader& header);
// Reads a stored header; on failure returns false with a message in error.
bool decodeHeader(const uint8_t* bytes, size_t size, RecordingHeader& header, std::string& error);

uint32_t crc32Of(const void* data, size_t size, uint32_t crc = 0);

} // namespace recording
