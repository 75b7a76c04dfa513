#pragma once
// Options of a run taken from the environment (the station takes no command-line arguments):
//   QUENLOFT_HEADLESS=1            run without a window, on an off-screen GL context
//   QUENLOFT_EXIT_AFTER_FRAMES=N   leave the main loop cleanly after N frames
//   QUENLOFT_SCREENSHOT=file.png   with QUENLOFT_EXIT_AFTER_FRAMES, save the last frame
//   QUENLOFT_SERVER=host:port      where every sensor's depth and flow go (unset: 127.0.0.1:50051;
//                                  "off": nowhere)
//   QUENLOFT_RGTC_ENCODER=name     who makes the transmit images' RGTC blocks: "precise" (the
//                                  station's own; the default) or "driver" (the GL driver's)
//   QUENLOFT_TRANSMIT_COMPRESSION=gzip  the transmit calls gzip-compressed by gRPC ("off" or
//                                  unset: uncompressed)
//   QUENLOFT_TRANSMIT_DEADLINE_MS=N  how long a transmit call may wait for the server's answer
//                                  before it counts as failed (1 ms to 1 h; unset: 2000)
//   QUENLOFT_GL_DEBUG=1            a debug GL context, every KHR_debug message in the log
// A value that does not parse is named in a log line and ignored (for QUENLOFT_SERVER:
// transmission is off).

#include "rgtcencoderchoice.h"
#include "transmitclient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct StationOptions {
	bool headless = false;
	std::optional<uint64_t> exitAfterFrames;
	std::string screenshotPath;
	bool glDebug = false;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

StationOptions readStationOptions(const EnvironmentLookup& lookup);
StationOptions readStationOptions();

// The transmit server from QUENLOFT_SERVER: its host:port, or nothing when transmission is off
// ("off", or a value that is not host:port, which is named in one error line).
std::optional<std::string> readTransmitTarget(const EnvironmentLookup& lookup);
std::optional<std::string> readTransmitTarget();

// The transmit images' encoder from QUENLOFT_RGTC_ENCODER: "precise" or "driver" (any case);
// unset is precise, and anything else is named in one error line and gives precise.
RgtcEncoder readRgtcEncoder(const EnvironmentLookup& lookup);
RgtcEncoder readRgtcEncoder();

// The transmit calls' compression from QUENLOFT_TRANSMIT_COMPRESSION: "gzip" or "off" (any
// case); unset is off, and anything else is named in one error line and gives off.
Brasswick::QuenloftTransmit::Client::Compression readTransmitCompression(const EnvironmentLookup& lookup);
Brasswick::QuenloftTransmit::Client::Compression readTransmitCompression();

// How long a transmit call may wait for its answer, from QUENLOFT_TRANSMIT_DEADLINE_MS: whole
// milliseconds from 1 to 3600000; unset is the client's default, and anything else is named in
// one error line and gives the default.
std::chrono::milliseconds readTransmitDeadline(const EnvironmentLookup& lookup);
std::chrono::milliseconds readTransmitDeadline();

// "1"/"0", "true"/"false", "yes"/"no", "on"/"off" (any case); nothing for anything else.
std::optional<bool> parseEnvironmentFlag(const std::string& text);
// A positive decimal count; nothing for anything else.
std::optional<uint64_t> parseEnvironmentCount(const std::string& text);
