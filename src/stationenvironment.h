#pragma once
// Options of a run taken from the environment (the station takes no command-line arguments):
//   QUENLOFT_HEADLESS=1            run without a window, on an off-screen GL context
//   QUENLOFT_EXIT_AFTER_FRAMES=N   leave the main loop cleanly after N frames
//   QUENLOFT_SCREENSHOT=file.png   with QUENLOFT_EXIT_AFTER_FRAMES, save the last frame
// A value that does not parse is named in a log line and ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct StationOptions {
	bool headless = false;
	std::optional<uint64_t> exitAfterFrames;
	std::string screenshotPath;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

StationOptions readStationOptions(const EnvironmentLookup& lookup);
StationOptions readStationOptions();

// "1"/"0", "true"/"false", "yes"/"no", "on"/"off" (any case); nothing for anything else.
std::optional<bool> parseEnvironmentFlag(const std::string& text);
// A positive decimal count; nothing for anything else.
std::optional<uint64_t> parseEnvironmentCount(const std::string& text);
