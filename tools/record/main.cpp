// quenloft-record --serial SERIAL --frames N [--color] OUTPUT
// Records frame sets of a Kinect v2 sensor that libfreenect2 sees (a real one, or a virtual
// one of the stand-in) into a Quenloft recording, which QUENLOFT_SENSORS="replay:OUTPUT" plays.

#include "recorder.h"

#include <libfreenect2/logger.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

namespace {
std::atomic<bool> interrupted{false};
}

int main(int argc, char** argv) {
	std::vector<std::string> arguments(argv + 1, argv + argc);
	if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
		std::cout << recordUsage() << "\n";
		return 0;
	}
	RecordOptions options;
	std::string error;
	if (!parseRecordArguments(arguments, options, error)) {
		std::cerr << "quenloft-record: " << error << "\n" << recordUsage() << "\n";
		return 2;
	}
	// Ctrl-C ends the recording early with a finished, playable file.
	std::signal(SIGINT, [](int) { interrupted = true; });
	std::signal(SIGTERM, [](int) { interrupted = true; });
	// Past a file size limit a write fails (and the recording keeps its whole sets) instead of
	// the signal ending the program with a file replay refuses.
	std::signal(SIGXFSZ, SIG_IGN);
	libfreenect2::setGlobalLogger(libfreenect2::createConsoleLogger(libfreenect2::Logger::Warning));
	return recordFrames(options, std::cerr, interrupted, isatty(STDERR_FILENO) != 0);
}
