#pragma once
// quenloft-record: records frame sets of one Kinect v2 sensor (real or virtual) into a
// Quenloft recording.
//
// Threads: the calling thread takes the sets and draws the progress; a writer thread of the
// recorder's own writes them (BackgroundWriter). Failures are returned: false with a message,
// or an exit status with its reason written on the progress stream; nothing here logs.

#include "backgroundwriter.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct RecordOptions {
	std::string serial;        // empty: the first sensor the driver lists
	uint64_t frames = 0;
	std::string output;
	bool color = false;        // also store the 1920 x 1080 colour images (8.3 MB a set)
	int frameTimeoutMillis = 3000;   // no set for this long: the sensor has stopped
	int pipelineType = 3;            // as ofxLibFreenect2 takes it: CUDA, else OpenCL, else CPU
	double bufferSeconds = 2;        // sets waiting for the disk, in seconds of the sensor's 30 a second
	BackgroundWriter::WriteGate writeGate;   // tests: holds the writer back (see BackgroundWriter)
};

constexpr double minBufferSeconds = 0.03, maxBufferSeconds = 60;

// Reads the command line (without the program name). False, with a message, when it is wrong.
bool parseRecordArguments(const std::vector<std::string>& arguments, RecordOptions& options, std::string& error);
std::string recordUsage();

// Records options.frames frame sets, drawing a progress bar on progress; a thread of its own
// writes them. Sets the sensor sent that could not be kept (the queue was full, or they never
// reached the recorder) are counted in the progress bar and the last line. Stops early, keeping
// a finished file of the sets recorded so far, when interrupted turns true, the sensor stops
// delivering or the disk refuses a set (the file then holds every whole set before it).
// Returns the process exit status: 0 when all sets were recorded and none was dropped.
int recordFrames(const RecordOptions& options, std::ostream& progress, const std::atomic<bool>& interrupted,
	bool progressIsTerminal);
