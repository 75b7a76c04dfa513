/*
 * Opens a recording and reads its frame sets in any order. open() accepts a file only if its
 * header decodes and its length matches the frame count exactly; readFrame() and readTimestamps()
 * can then seek straight to a set, because all records have one size. fail() stores a message
 * starting with the path and returns false, so a failing step can return its result directly. The
 * calls share one file position and must not overlap between threads.
 */
#include "recording/recordingreader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

namespace recording {

RecordingReader::~RecordingReader() {
	close();
}

void RecordingReader::close() {
	if (file) std::fclose(file);
	file = nullptr;
}

bool RecordingReader::fail(const std::string& what) {
	message = path + ": " + what;
	return false;
}

bool RecordingReader::open(const std::string& target) {
	close();
	path = target;
	message.clear();
	// head is filled again only after all checks have passed, so a refused file leaves none of its
	// header behind.
	head = RecordingHeader();
	file = std::fopen(path.c_str(), "rb");
	if (!file) return fail(std::string("cannot open: ") + std::strerror(errno));

	uint8_t bytes[headerBytes];
	// A short read is no error yet: decodeHeader() gets the count and words the reason.
	size_t got = std::fread(bytes, 1, sizeof(bytes), file);
	std::string why;
	RecordingHeader h;
	if (got == 0) why = "empty file, not a Quenloft recording";
	else if (!decodeHeader(bytes, got, h, why)) {}
	if (!why.empty()) {
		close();
		return fail(why);
	}

	if (std::fseek(file, 0, SEEK_END) != 0) {
		close();
		return fail("cannot find the file's size");
	}
	uint64_t fileSize = uint64_t(ftello(file));
	uint64_t recordSize = frameRecordBytes(h);
	// Cannot wrap below zero, as decodeHeader() has already required headerBytes bytes.
	uint64_t body = fileSize - headerBytes;
	uint64_t complete = body / recordSize;
	// Tested before the lengths, since a bare header with a count of 0 would otherwise pass as a
	// complete recording.
	if (h.frameCount == 0) {
		close();
		return fail("unfinished recording: the header counts no frame sets (" + std::to_string(complete) +
			" complete ones follow); was the recorder stopped before it finished?");
	}
	// With records of 100 bytes and 3 sets counted, the body must be 300 bytes: 250 is reported as
	// truncated with 2 sets and part of another, 310 as corrupted by 10 extra bytes.
	uint64_t expected = uint64_t(h.frameCount) * recordSize;
	if (body < expected) {
		close();
		return fail("truncated: the header counts " + std::to_string(h.frameCount) + " frame sets, the file holds " +
			std::to_string(complete) + (body % recordSize ? " and part of another" : ""));
	}
	if (body > expected) {
		close();
		return fail("corrupted: " + std::to_string(body - expected) + " bytes follow the last of the " +
			std::to_string(h.frameCount) + " frame sets");
	}
	head = h;
	return true;
}

// After a failure the images may hold partly read or unchecked data, so the frame is usable only
// when this returns true.
bool RecordingReader::readFrame(uint32_t index, RecordedFrame& frame) {
	if (!file) return fail("not open");
	if (index >= head.frameCount)
		return fail("frame set " + std::to_string(index) + " does not exist (the recording has " +
			std::to_string(head.frameCount) + ")");
	// Read straight into the frame's images: the reader holds one set, never a second copy.
	const size_t pixels = size_t(head.irWidth) * head.irHeight;
	frame.ir.resize(pixels);
	frame.depth.resize(pixels);
	if (head.hasColor) frame.color.resize(size_t(head.colorWidth) * head.colorHeight * 4);
	else frame.color.clear();
	uint8_t prefix[16];
	uint32_t storedCrc = 0;
	const uint64_t recordSize = frameRecordBytes(head);
	// Without colour the request is for 0 bytes, which reads nothing and counts as success.
	auto readAll = [&](void* to, size_t bytes) { return std::fread(to, 1, bytes, file) == bytes; };
	if (fseeko(file, off_t(headerBytes + uint64_t(index) * recordSize), SEEK_SET) != 0 || !readAll(prefix, sizeof(prefix)) ||
		!readAll(frame.ir.data(), pixels * sizeof(float)) || !readAll(frame.depth.data(), pixels * sizeof(float)) ||
		!readAll(frame.color.data(), frame.color.size()) || !readAll(&storedCrc, 4))
		return fail("cannot read frame set " + std::to_string(index) + ": the file ends early");

	uint32_t magic, storedIndex;
	std::memcpy(&magic, prefix, 4);
	std::memcpy(&storedIndex, prefix + 4, 4);
	// The stored index catches a record that is intact but in the wrong place, which its checksum
	// alone would not show.
	if (magic != frameMagic || storedIndex != index)
		return fail("corrupted: frame set " + std::to_string(index) + " does not start where it should");
	// The checksum runs over prefix, infrared, depth and colour in file order, so it covers the
	// index and timestamp too.
	uint32_t crc = crc32Of(prefix, sizeof(prefix));
	crc = crc32Of(frame.ir.data(), pixels * sizeof(float), crc);
	crc = crc32Of(frame.depth.data(), pixels * sizeof(float), crc);
	crc = crc32Of(frame.color.data(), frame.color.size(), crc);
	if (crc != storedCrc) return fail("corrupted: frame set " + std::to_string(index) + " fails its checksum");

	frame.index = index;
	std::memcpy(&frame.timestamp, prefix + 8, 8);
	frame.timestamp *= timestampScale(head);
	return true;
}

// Reads just the 16-byte prefix of each set, which is quick but leaves the magic, index and
// checksum untested; verify() covers those.
bool RecordingReader::readTimestamps(std::vector<double>& timestamps) {
	if (!file) return fail("not open");
	uint64_t recordSize = frameRecordBytes(head);
	timestamps.resize(head.frameCount);
	for (uint32_t i = 0; i < head.frameCount; ++i) {
		uint8_t prefix[16];
		if (fseeko(file, off_t(headerBytes + uint64_t(i) * recordSize), SEEK_SET) != 0 ||
			std::fread(prefix, 1, sizeof(prefix), file) != sizeof(prefix))
			return fail("cannot read frame set " + std::to_string(i) + ": the file ends early");
		std::memcpy(&timestamps[i], prefix + 8, 8);
		// The same scale as in readFrame(), so both report equal times for a set.
		timestamps[i] *= timestampScale(head);
		// Paced replay turns these into clock ticks: refuse what no clock can hold.
		if (!std::isfinite(timestamps[i]) || std::fabs(timestamps[i] - timestamps[0]) > maxTimestampSeconds) {
			std::ostringstream why;
			why << "corrupted: frame set " << i << " has the timestamp " << timestamps[i]
				<< " s, not within " << maxTimestampSeconds << " s of the first set";
			return fail(why.str());
		}
	}
	return true;
}

bool RecordingReader::verify() {
	// Reused for all sets, so the image memory is allocated once.
	RecordedFrame frame;
	for (uint32_t i = 0; i < head.frameCount; ++i)
		if (!readFrame(i, frame)) return false;
	// If there are no sets to loop over, this keeps a reader without an open file from passing as
	// verified.
	return isOpen();
}

} // namespace recording
