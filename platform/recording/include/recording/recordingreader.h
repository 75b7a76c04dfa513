#pragma once
// Reads a recording. open() checks everything but the frames' contents: the file's magic,
// version, header checksum, image sizes (a Kinect v2's, before any record is read) and that the
// file holds exactly the frames the header counts. readFrame() checks each frame's own checksum; verify() checks them all. Every
// refusal comes with a message that names the file and what is wrong.
//
// Threads: a reader is used by one thread at a time. Failures: every function that can fail
// returns false and leaves the reason in error() for the caller to log (nothing is logged here).

#include "recording/recordingformat.h"

#include <cstdio>
#include <string>

namespace recording {

class RecordingReader {
public:
	RecordingReader() = default;
	~RecordingReader();
	RecordingReader(const RecordingReader&) = delete;
	RecordingReader& operator=(const RecordingReader&) = delete;

	// False, with error(), when the file cannot be read or a check fails; the reader is then closed.
	bool open(const std::string& path);
	void close();
	bool isOpen() const { return file != nullptr; }

	const RecordingHeader& header() const { return head; }
	uint32_t frameCount() const { return head.frameCount; }

	// Reads frame set `index` (reusing the frame's buffers), its timestamp in true seconds.
	// False, with error(), when the index is out of range or the frame is damaged.
	bool readFrame(uint32_t index, RecordedFrame& frame);
	// Reads every frame set and checks it; false, with error(), at the first damaged one.
	bool verify();
	// The timestamps of all frame sets in true seconds, from the start of each record (their
	// checksums are not checked; each must be finite and within maxTimestampSeconds of the first).
	// False, with error(), when one is not or a record cannot be read.
	bool readTimestamps(std::vector<double>& timestamps);

	const std::string& error() const { return message; }

private:
	bool fail(const std::string& what);

	std::FILE* file = nullptr;
	std::string path;
	RecordingHeader head;
	std::string message;
};

} // namespace recording
