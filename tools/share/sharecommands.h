#pragma once
// The commands of quenloft-share, on the receiving side's header alone:
//   list                    every sender of the namespace: size, format, frames a second
//   dump NAME FILE.pfm      the newest frame of a sender as a PFM file (red, green, blue)
//   watch NAME [--seconds N]   once a second: the rate and a summary of the newest frame
// Each returns the process's exit status: 0 done, 1 failed (the sender is not there, a file
// cannot be written), 2 wrong arguments; the reason goes to the context's err stream.
// Threads: any one thread at a time; nothing here keeps state between calls (each command opens
// the shared objects itself), and interrupted may be set from another thread or a signal.

#include <quenloft/texturesharing.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

struct ShareCommandContext {
	std::string ns;                   // namespace to look in
	std::ostream* out = nullptr;      // results
	std::ostream* err = nullptr;      // failures
	const std::atomic<bool>* interrupted = nullptr;  // set by Ctrl-C: watch stops, dump gives up
};

std::string shareUsage();
// Runs the command line after the program name.
int runShareCommand(const std::vector<std::string>& arguments, const ShareCommandContext& context);

int listSendersCommand(const ShareCommandContext& context);
// Waits up to waitSeconds for the first frame of a sender that has published none yet.
int dumpSenderCommand(const std::string& name, const std::string& path, double waitSeconds,
	const ShareCommandContext& context);
// seconds <= 0: until interrupted.
int watchSenderCommand(const std::string& name, double seconds, const ShareCommandContext& context);

// Writes the frame's red, green and blue as a little-endian PFM ("PF", scale -1): 32-bit floats,
// rows bottom to top as PFM stores them, so that image row 0 is the top row in a viewer. Alpha
// is dropped (PFM holds three channels); 8-bit channels become 0..1.
bool writePfm(const std::string& path, const quenloft::sharing::Frame& frame, std::string& error);
