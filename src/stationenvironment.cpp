/*
 * Turns environment variables into typed settings, each with a fallback. The readers come in
 * pairs: one asks a lookup function passed to it, the other calls the first with std::getenv. A
 * null from the lookup means unset and gives the default without a log line, while a value that
 * cannot be used is logged as an error. Nothing is cached, so each call looks the variables up
 * again.
 */
#include "stationenvironment.h"

#include "transmitformat.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <cstdlib>

namespace {
const char* logModule = "Quenloft";
}

// A variable that is set but empty counts as false. Spaces are not trimmed, so "1 " gives nothing.
std::optional<bool> parseEnvironmentFlag(const std::string& text) {
	std::string t = ofToLower(text);
	if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
	if (t == "0" || t == "false" || t == "no" || t == "off" || t.empty()) return false;
	return std::nullopt;
}

std::optional<uint64_t> parseEnvironmentCount(const std::string& text) {
	// Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the loop needs
	// no overflow check. Leading zeros count towards the length.
	if (text.empty() || text.size() > 18) return std::nullopt;
	uint64_t value = 0;
	for (char c : text) {
		if (c < '0' || c > '9') return std::nullopt;
		// "120" builds up as 1, 12, 120. A sign, a space or a decimal point has already been
		// turned away above.
		value = value * 10 + static_cast<uint64_t>(c - '0');
	}
	// Catches "0" and "000" alike, so a caller that gets a value can rely on it being at least 1.
	if (value == 0) return std::nullopt;
	return value;
}

StationOptions readStationOptions(const EnvironmentLookup& lookup) {
	StationOptions options;
	if (const char* headless = lookup("QUENLOFT_HEADLESS")) {
		// The condition asks whether the text could be parsed, not whether the flag is on: "0"
		// takes this branch and sets false.
		if (auto flag = parseEnvironmentFlag(headless)) options.headless = *flag;
		else ofLogError(logModule) << "QUENLOFT_HEADLESS=\"" << headless << "\" is not 1 or 0; ignored, opening a window";
	}
	if (const char* frames = lookup("QUENLOFT_EXIT_AFTER_FRAMES")) {
		if (auto count = parseEnvironmentCount(frames)) options.exitAfterFrames = *count;
		else ofLogError(logModule) << "QUENLOFT_EXIT_AFTER_FRAMES=\"" << frames
								   << "\" is not a positive number of frames; ignored, running until the window closes";
	}
	if (const char* screenshot = lookup("QUENLOFT_SCREENSHOT")) {
		// Relies on the frame count having been read above, so the order of these blocks matters.
		// A count that failed to parse is missing here too: "abc" frames with a screenshot path
		// give two error lines and no screenshot.
		if (!options.exitAfterFrames) ofLogError(logModule) << "QUENLOFT_SCREENSHOT is only taken with QUENLOFT_EXIT_AFTER_FRAMES; ignored";
		else if (*screenshot == '\0') ofLogError(logModule) << "QUENLOFT_SCREENSHOT is empty; ignored";
		else options.screenshotPath = screenshot;
	}
	if (const char* debug = lookup("QUENLOFT_GL_DEBUG")) {
		if (auto flag = parseEnvironmentFlag(debug)) options.glDebug = *flag;
		else ofLogError(logModule) << "QUENLOFT_GL_DEBUG=\"" << debug << "\" is not 1 or 0; ignored, no GL debug output";
	}
	return options;
}

StationOptions readStationOptions() {
	// The returned pointer belongs to the environment; the options keep their own copy of the
	// path.
	return readStationOptions([](const char* name) { return std::getenv(name); });
}

std::optional<std::string> readTransmitTarget(const EnvironmentLookup& lookup) {
	const char* server = lookup("QUENLOFT_SERVER");
	if (!server) return std::string(Brasswick::QuenloftTransmit::defaultTarget);
	std::string text = server;
	// Lower case serves only this comparison; the target is returned as it was written.
	if (ofToLower(text) == "off") return std::nullopt;
	// Parsed only as a check: the result is dropped and the text itself is handed on.
	if (!Brasswick::QuenloftTransmit::parseHostPort(text)) {
		ofLogError(logModule) << "QUENLOFT_SERVER=\"" << text
							  << "\" is not host:port (such as 192.168.1.20:50051) or off; transmission is off";
		return std::nullopt;
	}
	return text;
}

std::optional<std::string> readTransmitTarget() {
	return readTransmitTarget([](const char* name) { return std::getenv(name); });
}

RgtcEncoder readRgtcEncoder(const EnvironmentLookup& lookup) {
	const char* name = lookup("QUENLOFT_RGTC_ENCODER");
	// Unset is a normal case and is not logged, unlike an unknown name below.
	if (!name) return RgtcEncoder::precise;
	std::string text = ofToLower(name);
	if (text == "precise") return RgtcEncoder::precise;
	if (text == "driver") return RgtcEncoder::driver;
	ofLogError(logModule) << "QUENLOFT_RGTC_ENCODER=\"" << name
						  << "\" is neither precise nor driver; the transmit images use the precise encoder";
	return RgtcEncoder::precise;
}

RgtcEncoder readRgtcEncoder() {
	return readRgtcEncoder([](const char* name) { return std::getenv(name); });
}

// Follows the pattern of readRgtcEncoder: the lower-case copy is compared, and the error line
// quotes the value as it was given.
Brasswick::QuenloftTransmit::Client::Compression readTransmitCompression(const EnvironmentLookup& lookup) {
	using Compression = Brasswick::QuenloftTransmit::Client::Compression;
	const char* name = lookup("QUENLOFT_TRANSMIT_COMPRESSION");
	if (!name) return Compression::off;
	std::string text = ofToLower(name);
	if (text == "off") return Compression::off;
	if (text == "gzip") return Compression::gzip;
	ofLogError(logModule) << "QUENLOFT_TRANSMIT_COMPRESSION=\"" << name
						  << "\" is neither gzip nor off; the transmit calls go uncompressed";
	return Compression::off;
}

Brasswick::QuenloftTransmit::Client::Compression readTransmitCompression() {
	return readTransmitCompression([](const char* name) { return std::getenv(name); });
}

std::chrono::milliseconds readTransmitDeadline(const EnvironmentLookup& lookup) {
	constexpr uint64_t longestMilliseconds = 3600000;
	const auto fallback = Brasswick::QuenloftTransmit::Client::defaultDeadline;
	const char* text = lookup("QUENLOFT_TRANSMIT_DEADLINE_MS");
	if (!text) return fallback;
	auto milliseconds = parseEnvironmentCount(text);
	// The parser already refuses "0", "-5" and "1.5"; the second test refuses "3600001". The
	// missing value has to be tested first, since the comparison reads it.
	if (!milliseconds || *milliseconds > longestMilliseconds) {
		ofLogError(logModule) << "QUENLOFT_TRANSMIT_DEADLINE_MS=\"" << text << "\" is not a number of milliseconds from 1 to "
							  << longestMilliseconds << "; each transmit call waits " << fallback.count() << " ms";
		return fallback;
	}
	// The limit above keeps the value far inside the signed range, so the cast cannot change it:
	// "1500" gives 1500 ms.
	return std::chrono::milliseconds(static_cast<int64_t>(*milliseconds));
}

std::chrono::milliseconds readTransmitDeadline() {
	return readTransmitDeadline([](const char* name) { return std::getenv(name); });
}
