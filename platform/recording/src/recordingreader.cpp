/*
 * Reads recordings back by computing where each record lies: all records of a file have one size,
 * so a frame set is found with a single seek. open() compares that size with the file's length and
 * stores the header in head only after its checks pass; the later reads take their sizes and count
 * from there. They share one file position, so each seeks before it reads. close() leaves head and
 * the last message in place.
 */
#include "recording/recordingreader.h"

#include <cerrno>
#include <cstring>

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
	head = RecordingHeader();
	file = std::fopen(path.c_str(), "rb");
	if (!file) return fail(std::string("cannot open: ") + std::strerror(errno));

	uint8_t bytes[headerBytes];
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
	// Needs a file of at least headerBytes bytes, since the unsigned subtraction would wrap.
	// Without colour a record takes 16 + 2 * 868352 + 4 = 1736724 bytes, so a body of 4000000
	// holds 2 complete ones.
	uint64_t body = fileSize - headerBytes;
	uint64_t complete = body / recordSize;
	// The writer stores zero first and the real count in finish(), so a recording finished without
	// any frame set is refused here too.
	if (h.frameCount == 0) {
		close();
		return fail("unfinished recording: the header counts no frame sets (" + std::to_string(complete) +
			" complete ones follow); was the recorder stopped before it finished?");
	}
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

bool RecordingReader::readFrame(uint32_t index, RecordedFrame& frame) {
	if (!file) return fail("not open");
	if (index >= head.frameCount)
		return fail("frame set " + std::to_string(index) + " does not exist (the recording has " +
			std::to_string(head.frameCount) + ")");
	uint64_t recordSize = frameRecordBytes(head);
	record.resize(size_t(recordSize));
	if (fseeko(file, off_t(headerBytes + uint64_t(index) * recordSize), SEEK_SET) != 0 ||
		std::fread(record.data(), 1, record.size(), file) != record.size())
		return fail("cannot read frame set " + std::to_string(index) + ": the file ends early");

	uint32_t magic, storedIndex, storedCrc;
	std::memcpy(&magic, record.data(), 4);
	std::memcpy(&storedIndex, record.data() + 4, 4);
	std::memcpy(&storedCrc, record.data() + record.size() - 4, 4);
	// The stored index catches an intact record in the wrong place, which its checksum alone would
	// pass.
	if (magic != frameMagic || storedIndex != index)
		return fail("corrupted: frame set " + std::to_string(index) + " does not start where it should");
	if (crc32Of(record.data(), record.size() - 4) != storedCrc)
		return fail("corrupted: frame set " + std::to_string(index) + " fails its checksum");

	const size_t pixels = size_t(head.irWidth) * head.irHeight;
	// The caller's frame is written only from here on, so a refused record leaves its old contents
	// whole.
	frame.index = index;
	std::memcpy(&frame.timestamp, record.data() + 8, 8);
	// Scaled after the checksum, which covers the seconds as stored: 8.0 with a factor of 1.25
	// becomes 10.0.
	frame.timestamp *= timestampScale(head);
	frame.ir.resize(pixels);
	frame.depth.resize(pixels);
	const uint8_t* p = record.data() + 16;
	std::memcpy(frame.ir.data(), p, pixels * sizeof(float));
	std::memcpy(frame.depth.data(), p + pixels * sizeof(float), pixels * sizeof(float));
	if (head.hasColor) {
		frame.color.resize(size_t(head.colorWidth) * head.colorHeight * 4);
		std::memcpy(frame.color.data(), p + 2 * pixels * sizeof(float), frame.color.size());
	} else {
		frame.color.clear();
	}
	return true;
}

bool RecordingReader::readTimestamps(std::vector<double>& timestamps) {
	if (!file) return fail("not open");
	uint64_t recordSize = frameRecordBytes(head);
	timestamps.resize(head.frameCount);
	for (uint32_t i = 0; i < head.frameCount; ++i) {
		uint8_t prefix[16];
		// Seeks from record to record and takes 16 bytes of each, leaving the images unread.
		if (fseeko(file, off_t(headerBytes + uint64_t(i) * recordSize), SEEK_SET) != 0 ||
			std::fread(prefix, 1, sizeof(prefix), file) != sizeof(prefix))
			return fail("cannot read frame set " + std::to_string(i) + ": the file ends early");
		std::memcpy(&timestamps[i], prefix + 8, 8);
		timestamps[i] *= timestampScale(head);
	}
	return true;
}

bool RecordingReader::verify() {
	RecordedFrame frame;
	for (uint32_t i = 0; i < head.frameCount; ++i)
		if (!readFrame(i, frame)) return false;
	// After a failed open() the count is 0 and the loop reads nothing; isOpen() then makes the
	// result false.
	return isOpen();
}

} // namespace recording
