#pragma once
// Writes a recording frame set by frame set. The frame count in the header is written by
// finish(); a file that was never finished is refused by the reader as unfinished.

#include "recording/recordingformat.h"

#include <cstdio>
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
	// colorHeight * 4 bytes when the header says so (ignored otherwise).
	bool writeFrame(double timestamp, const float* ir, const float* depth, const uint8_t* color);
	// Writes the frame count and closes the file.
	bool finish();

	bool isOpen() const { return file != nullptr; }
	uint32_t framesWritten() const { return count; }
	const std::string& error() const { return message; }

private:
	bool fail(const std::string& what);

	std::FILE* file = nullptr;
	RecordingHeader header;
	std::string path;
	uint32_t count = 0;
	std::string message;
};

} // namespace recording
