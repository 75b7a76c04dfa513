/*
 * Writes a recording as one header followed by frame sets appended in order. open() puts down a
 * header with a frame count of zero, writeFrame() appends one checksummed record per call, and
 * finish() rewrites the header in place with the final count. A negative fd means no recording is
 * open. A failed writeFrame() on an open recording also ends it, after trying to cut the file back
 * to its whole sets.
 */
#include "recording/recordingwriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recording {

namespace {

// Writes every byte of the pieces, going on after partial writes and interruptions. False,
// with errno, when the file system refuses.
bool writeAll(int fd, iovec* pieces, int count) {
	while (count > 0) {
		ssize_t wrote = ::writev(fd, pieces, count);
		if (wrote < 0) {
			if (errno == EINTR) continue;
			return false;
		}
		// A zero return sets no errno and would loop forever, so it becomes an error that callers
		// can print.
		if (wrote == 0) {
			errno = ENOSPC;
			return false;
		}
		size_t left = size_t(wrote);
		// Drops the pieces already written and trims the one cut short: with pieces of 16 and 100
		// bytes and 50 written, the first goes and the second resumes 34 bytes in.
		while (count > 0 && left >= pieces->iov_len) {
			left -= pieces->iov_len;
			++pieces;
			--count;
		}
		if (count > 0) {
			pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
			pieces->iov_len -= left;
		}
	}
	return true;
}

bool writeHeaderAt0(int fd, const RecordingHeader& header) {
	std::vector<uint8_t> bytes = encodeHeader(header);
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
		if (wrote < 0 && errno == EINTR) continue;
		if (wrote <= 0) return false;
		done += size_t(wrote);
	}
	return true;
}

} // namespace

RecordingWriter::~RecordingWriter() {
	if (fd >= 0) finish();
}

bool RecordingWriter::fail(const std::string& what) {
	message = path + ": " + what;
	if (fd >= 0) {
		::close(fd);
		fd = -1;
	}
	return false;
}

bool RecordingWriter::open(const std::string& target, const RecordingHeader& recordingHeader) {
	if (fd >= 0) finish();
	path = target;
	header = recordingHeader;
	header.version = formatVersion;
	header.frameCount = 0;
	count = 0;
	message.clear();
	fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno));
	// pwrite leaves the file offset at 0, so without the seek the first frame set would overwrite
	// the header.
	if (!writeHeaderAt0(fd, header) || ::lseek(fd, headerBytes, SEEK_SET) != off_t(headerBytes))
		return fail(std::string("cannot write the header: ") + std::strerror(errno));
	return true;
}

bool RecordingWriter::writeFrame(double timestamp, const float* ir, const float* depth, const uint8_t* color) {
	if (fd < 0) return false;
	// Refused before the increment, since a wrapped count would number sets from 0 again.
	if (count == UINT32_MAX) return keepWholeSets("too many frame sets for one recording");
	if (header.hasColor && !color) return keepWholeSets("frame set without the colour image the recording promises");
	const size_t imageBytes = size_t(header.irWidth) * header.irHeight * sizeof(float);
	const size_t colorBytes = header.hasColor ? size_t(header.colorWidth) * header.colorHeight * 4 : 0;

	uint8_t prefix[16];
	std::memcpy(prefix, &frameMagic, 4);
	std::memcpy(prefix + 4, &count, 4);
	std::memcpy(prefix + 8, &timestamp, 8);
	// The checksum runs on through the pieces in the order they are written, so the two orders
	// must stay the same.
	uint32_t crc = crc32Of(prefix, sizeof(prefix));
	crc = crc32Of(ir, imageBytes, crc);
	crc = crc32Of(depth, imageBytes, crc);
	if (colorBytes) crc = crc32Of(color, colorBytes, crc);

	iovec pieces[5] = {{prefix, sizeof(prefix)}, {const_cast<float*>(ir), imageBytes},
		{const_cast<float*>(depth), imageBytes}, {const_cast<uint8_t*>(color), colorBytes}, {&crc, 4}};
	// Without colour the checksum moves up into the fourth slot and only four pieces are written.
	if (!colorBytes) pieces[3] = pieces[4];
	if (!writeAll(fd, pieces, colorBytes ? 5 : 4))
		return keepWholeSets("cannot write frame set " + std::to_string(count) + ": " + std::strerror(errno));
	++count;
	return true;
}

bool RecordingWriter::keepWholeSets(const std::string& why) {
	// Cut off the part of the set that did not fit and count the whole ones in the header, so
	// that the file plays up to its last whole set. Neither needs new space on the disk.
	int saved = errno;
	header.frameCount = count;
	// Each step runs only if the one before succeeded, so the new count is not written over a file
	// that could not be cut.
	bool kept = ::ftruncate(fd, off_t(headerBytes + uint64_t(count) * frameRecordBytes(header))) == 0 &&
		writeHeaderAt0(fd, header) && ::fsync(fd) == 0;
	errno = saved;
	std::string what = why + (kept ? "; the file keeps the " + std::to_string(count) + " whole frame sets before it"
								   : "; the file could not be closed as a recording either");
	return fail(what);
}

bool RecordingWriter::finish() {
	if (fd < 0) return false;
	header.frameCount = count;
	if (!writeHeaderAt0(fd, header)) return fail(std::string("cannot finish the header: ") + std::strerror(errno));
	if (::close(fd) != 0) {
		// Cleared first so that fail() does not close the same descriptor twice.
		fd = -1;
		return fail(std::string("cannot close: ") + std::strerror(errno));
	}
	fd = -1;
	return true;
}

} // namespace recording
