#pragma once
// Writes a recording frame set by frame set. The frame count in the header is written by
// finish(); a file that was never finished is refused by the reader as unfinished. When a set
// cannot be written (a full disk, a file size limit), the part of it that was written is cut off
// and the header counts the whole sets before it: the file stays playable up to its last whole
// set, and the writer is closed.
//
// Threads: a writer is used by one thread at a time. Failures: false, with the reason in error()
// for the caller to log (nothing is logged here).

#include "recording/recordingformat.h"

#include <string>

namespace recording {

class RecordingWriter {
public:
	RecordingWriter() = default;
	~RecordingWriter();   // finishes an open recording
	RecordingWriter(const RecordingWriter&) = delete;
	RecordingWriter& operator=(const RecordingWriter&) = delete;

	// Creates (or replaces) the file and writes the header. False, with error(), on failure.
	bool open(const std::string& path, const RecordingHeader& header);
	// One frame set: IR and depth of irWidth * irHeight floats; colour of colorWidth *
	// colorHeight * 4 bytes when the header says so (ignored otherwise). False, with error(),
	// when it could not be written: the writer is then closed with the sets before it.
	bool writeFrame(double timestamp, const float* ir, const float* depth, const uint8_t* color);
	// Writes the frame count and closes the file. False, with error(), when the header or the
	// close fails (the file is closed either way).
	bool finish();

	bool isOpen() const { return fd >= 0; }
	uint32_t framesWritten() const { return count; }
	const std::string& error() const { return message; }

private:
	bool fail(const std::string& what);
	bool keepWholeSets(const std::string& why);

	int fd = -1;
	RecordingHeader header;
	std::string path;
	uint32_t count = 0;
	std::string message;
};

} // namespace recording
