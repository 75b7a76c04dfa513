/*
 * Encodes and decodes the fixed-size header of a recording, and supplies the record size, checksum
 * and time scale used for the frame sets behind it. Fields are copied in little-endian order at
 * fixed offsets, with a CRC-32 over the bytes before it. encodeHeader() fills a zeroed block and
 * adds the checksum last. decodeHeader() checks step by step and hands out a header only once
 * every check has passed.
 */
#include "recording/recordingformat.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "recordings are read and written in host order");

namespace recording {

namespace {

// Byte offsets within the header.
constexpr size_t atVersion = 8, atHeaderBytes = 12, atFlags = 16, atFrameCount = 20, atSizes = 24;
// Each field starts where the one before ends: four 4-byte sizes from 24 reach 40, and two 32-byte
// texts reach 72 and 104. The parameter blocks have 36 and 104 bytes of room. Moving an offset
// makes existing files unreadable.
constexpr size_t atSerial = 40, atFirmware = 72, atIrParams = 104, atColorParams = 140, atCrc = 244;
constexpr size_t textField = 32;

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, const T& value) {
	std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <typename T>
T get(const uint8_t* bytes, size_t at) {
	T value;
	std::memcpy(&value, bytes + at, sizeof(T));
	return value;
}

std::string getText(const uint8_t* bytes, size_t at) {
	const char* start = reinterpret_cast<const char*>(bytes + at);
	// Shorter text is padded with zeros, but text that fills the field has no terminator, so the
	// search stops at textField.
	return std::string(start, strnlen(start, textField));
}

} // namespace

// Passing an earlier result as crc continues it, so several blocks in turn give the same checksum
// as the same bytes in one piece. Empty input returns crc unchanged.
uint32_t crc32Of(const void* data, size_t size, uint32_t crc) {
	const Bytef* p = static_cast<const Bytef*>(data);
	// zlib takes the length as uInt: feed very large buffers in pieces.
	while (size > 0) {
		uInt piece = size > (1u << 30) ? (1u << 30) : uInt(size);
		crc = uint32_t(::crc32(crc, p, piece));
		p += piece;
		size -= piece;
	}
	return crc;
}

double timestampScale(const RecordingHeader& header) {
	// rfind with position 0 tests for a prefix. Timestamps from version 1 files are stretched by
	// 1.25 unless the firmware text starts with "virtual ": a stored 8 s becomes 10 s.
	if (header.version >= 2 || header.firmware.rfind("virtual ", 0) == 0) return 1.0;
	return 0.125 / 0.1;
}

uint64_t frameRecordBytes(const RecordingHeader& header) {
	uint64_t pixels = uint64_t(header.irWidth) * header.irHeight;
	// A 16-byte prefix, two float images and a 4-byte checksum. At 512 x 424 without colour that
	// is 16 + 1736704 + 4 = 1736724 bytes. The 64-bit operands keep the products from wrapping.
	uint64_t bytes = 16 + 2 * pixels * sizeof(float) + 4;
	if (header.hasColor) bytes += uint64_t(header.colorWidth) * header.colorHeight * 4;
	return bytes;
}

std::vector<uint8_t> encodeHeader(const RecordingHeader& header) {
	// Zero filling gives unused bytes and the tails of short texts a fixed value, which the
	// checksum relies on.
	std::vector<uint8_t> bytes(headerBytes, 0);
	std::memcpy(bytes.data(), fileMagic.data(), fileMagic.size());
	put<uint32_t>(bytes, atVersion, header.version);
	put<uint32_t>(bytes, atHeaderBytes, headerBytes);
	put<uint32_t>(bytes, atFlags, header.hasColor ? flagColor : 0);
	put<uint32_t>(bytes, atFrameCount, header.frameCount);
	const uint32_t sizes[4] = {header.irWidth, header.irHeight, header.colorWidth, header.colorHeight};
	std::memcpy(bytes.data() + atSizes, sizes, sizeof(sizes));
	// Longer text is cut at maxTextBytes so that it cannot run into the next field.
	std::memcpy(bytes.data() + atSerial, header.serial.data(), std::min(header.serial.size(), maxTextBytes));
	std::memcpy(bytes.data() + atFirmware, header.firmware.data(), std::min(header.firmware.size(), maxTextBytes));
	std::memcpy(bytes.data() + atIrParams, header.irParams.data(), sizeof(header.irParams));
	std::memcpy(bytes.data() + atColorParams, header.colorParams.data(), sizeof(header.colorParams));
	put<uint32_t>(bytes, atCrc, crc32Of(bytes.data(), atCrc));
	return bytes;
}

bool decodeHeader(const uint8_t* bytes, size_t size, RecordingHeader& header, std::string& error) {
	if (size < fileMagic.size() || std::memcmp(bytes, fileMagic.data(), fileMagic.size()) != 0) {
		error = "not a Quenloft recording (no QREC signature at the start)";
		return false;
	}
	// Only the fields up to the header length are needed at this point, so an unsupported version
	// is reported as such even when its header is shorter than ours.
	if (size < atHeaderBytes + 4) {
		error = "truncated: the header is incomplete";
		return false;
	}
	uint32_t version = get<uint32_t>(bytes, atVersion);
	if (version < oldestReadVersion || version > formatVersion) {
		error = "recording format version " + std::to_string(version) + " is not supported (this build reads versions " +
			std::to_string(oldestReadVersion) + " to " + std::to_string(formatVersion) + ")";
		return false;
	}
	if (size < headerBytes) {
		error = "truncated: the header is incomplete";
		return false;
	}
	if (get<uint32_t>(bytes, atHeaderBytes) != headerBytes || get<uint32_t>(bytes, atCrc) != crc32Of(bytes, atCrc)) {
		error = "corrupted: the header's checksum does not match";
		return false;
	}
	// Decoding goes into a local, so the caller's header stays untouched on failure.
	RecordingHeader h;
	h.version = version;
	uint32_t flags = get<uint32_t>(bytes, atFlags);
	h.hasColor = (flags & flagColor) != 0;
	h.frameCount = get<uint32_t>(bytes, atFrameCount);
	h.irWidth = get<uint32_t>(bytes, atSizes);
	h.irHeight = get<uint32_t>(bytes, atSizes + 4);
	h.colorWidth = get<uint32_t>(bytes, atSizes + 8);
	h.colorHeight = get<uint32_t>(bytes, atSizes + 12);
	if (h.irWidth != sensorDepthWidth || h.irHeight != sensorDepthHeight || h.colorWidth != sensorColorWidth ||
		h.colorHeight != sensorColorHeight) {
		error = "image sizes " + std::to_string(h.irWidth) + "x" + std::to_string(h.irHeight) + " (colour " +
			std::to_string(h.colorWidth) + "x" + std::to_string(h.colorHeight) + ") are not those of a Kinect v2 (" +
			std::to_string(sensorDepthWidth) + "x" + std::to_string(sensorDepthHeight) + ", colour " +
			std::to_string(sensorColorWidth) + "x" + std::to_string(sensorColorHeight) + ")";
		return false;
	}
	// An unknown flag could mean a different record layout, so the file is refused rather than
	// misread.
	if ((flags & ~flagColor) != 0) {
		error = "uses features this build does not know (flags " + std::to_string(flags) + ")";
		return false;
	}
	h.serial = getText(bytes, atSerial);
	h.firmware = getText(bytes, atFirmware);
	std::memcpy(h.irParams.data(), bytes + atIrParams, sizeof(h.irParams));
	std::memcpy(h.colorParams.data(), bytes + atColorParams, sizeof(h.colorParams));
	// The checksum shows only that the bytes are as written; a NaN or infinity that was written
	// would pass it.
	for (float p : h.irParams)
		if (!std::isfinite(p)) {
			error = "corrupted: a depth camera parameter is not a finite number";
			return false;
		}
	for (float p : h.colorParams)
		if (!std::isfinite(p)) {
			error = "corrupted: a colour camera parameter is not a finite number";
			return false;
		}
	header = h;
	return true;
}

} // namespace recording
