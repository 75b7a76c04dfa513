/*
 * Writes a recording from front to back, then returns to the start to fill in the frame count.
 * open() puts down a header that counts zero sets, each writeFrame() appends one record numbered
 * by count, and finish() writes the header again over the first. Errors go through fail(), which
 * also closes the file, so writeFrame() and finish() then return false until the next open().
 */
#include "recording/recordingwriter.h"

#include <cstring>

namespace recording {

RecordingWriter::~RecordingWriter() {
	// The result of finish() is lost here; a caller who needs it calls finish() first.
	if (file) finish();
}

bool RecordingWriter::fail(const std::string& what) {
	message = path + ": " + what;
	if (file) {
		std::fclose(file);
		file = nullptr;
	}
	return false;
}

bool RecordingWriter::open(const std::string& target, const RecordingHeader& recordingHeader) {
	if (file) finish();
	path = target;
	header = recordingHeader;
	header.version = formatVersion;
	header.frameCount = 0;
	count = 0;
	message.clear();
	file = std::fopen(path.c_str(), "wb");
	if (!file) return fail(std::string("cannot create: ") + std::strerror(errno));
	std::vector<uint8_t> bytes = encodeHeader(header);
	if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
		return fail(std::string("cannot write the header: ") + std::strerror(errno));
	return true;
}

bool RecordingWriter::writeFrame(double timestamp, const float* ir, const float* depth, const uint8_t* color) {
	if (!file) return false;
	if (count == UINT32_MAX) return fail("too many frame sets for one recording");
	if (header.hasColor && !color) return fail("frame set without the colour image the recording promises");
	const size_t imageBytes = size_t(header.irWidth) * header.irHeight * sizeof(float);
	const size_t colorBytes = header.hasColor ? size_t(header.colorWidth) * header.colorHeight * 4 : 0;

	uint8_t prefix[16];
	std::memcpy(prefix, &frameMagic, 4);
	std::memcpy(prefix + 4, &count, 4);
	std::memcpy(prefix + 8, &timestamp, 8);
	// Each call continues from the previous result, which gives the same value as the reader's
	// single pass over the joined bytes.
	uint32_t crc = crc32Of(prefix, sizeof(prefix));
	crc = crc32Of(ir, imageBytes, crc);
	crc = crc32Of(depth, imageBytes, crc);
	if (colorBytes) crc = crc32Of(color, colorBytes, crc);

	bool ok = std::fwrite(prefix, 1, sizeof(prefix), file) == sizeof(prefix) &&
		std::fwrite(ir, 1, imageBytes, file) == imageBytes && std::fwrite(depth, 1, imageBytes, file) == imageBytes &&
		(colorBytes == 0 || std::fwrite(color, 1, colorBytes, file) == colorBytes) &&
		std::fwrite(&crc, 1, 4, file) == 4;
	// The message is built before fail() calls fclose, which could change errno.
	if (!ok) return fail("cannot write frame set " + std::to_string(count) + ": " + std::strerror(errno));
	++count;
	return true;
}

bool RecordingWriter::finish() {
	if (!file) return false;
	header.frameCount = count;
	std::vector<uint8_t> bytes = encodeHeader(header);
	bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
		std::fflush(file) == 0;
	if (!ok) return fail(std::string("cannot finish the header: ") + std::strerror(errno));
	if (std::fclose(file) != 0) {
		// fclose ends the stream even when it fails; cleared first so that fail() does not close
		// it again.
		file = nullptr;
		return fail(std::string("cannot close: ") + std::strerror(errno));
	}
	file = nullptr;
	return true;
}

} // namespace recording
