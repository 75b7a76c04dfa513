/*
 * Thins out repeated lines per key: a line that differs from the key's last one passes at once,
 * while repeats are counted and come out as one summary per interval.
 */
#include "console/repeatedlines.h"

#include "ofLog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace console {

namespace {
constexpr double minimumSeconds = 0.05;
constexpr double maximumSeconds = 3600;
} // namespace

RepeatedLines::Clock::duration RepeatedLines::intervalFrom(const char* seconds) {
	if (!seconds) return standardInterval;
	char* end = nullptr;
	errno = 0;
	double value = std::strtod(seconds, &end);
	// Rejects empty text, trailing text such as "5s", and overflow. NaN must be stopped here,
	// since both range comparisons below are false for it.
	bool parsed = end != seconds && *end == '\0' && errno == 0 && std::isfinite(value);
	if (!parsed || value < minimumSeconds || value > maximumSeconds) {
		ofLogError("console") << "QUENLOFT_REPEAT_SECONDS=\"" << seconds << "\" is not a number of seconds from "
							  << minimumSeconds << " to " << maximumSeconds << ": repeated lines are shown every 10 s";
		return standardInterval;
	}
	return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

RepeatedLines::Clock::duration RepeatedLines::defaultInterval() {
	// The environment is read once, at the first call; later changes to it have no effect.
	static const Clock::duration interval = intervalFrom(std::getenv("QUENLOFT_REPEAT_SECONDS"));
	return interval;
}

RepeatedLines::RepeatedLines(Clock::duration interval) : interval(interval) {}

std::optional<std::string> RepeatedLines::filter(const std::string& key, const std::string& line, Clock::time_point now) {
	std::lock_guard<std::mutex> lock(runsMutex);
	auto found = runs.find(key);
	if (found == runs.end() || found->second.line != line) {
		// Something new for this key: said at once. The key's run goes on (forget ends it).
		Run& run = runs[key];
		run = Run{line, now, 0, run.total + 1};
		return line;
	}
	Run& run = found->second;
	++run.total;
	++run.heldBack;
	// With a 10 s interval and the same line each second from 0 s, calls at 1 to 9 s return
	// nothing; the one at 10 s reports 10 more, itself included.
	if (now - run.lastPrinted < interval) return std::nullopt;
	std::string text = line + " ... (" + std::to_string(run.heldBack) + " more since)";
	run.lastPrinted = now;
	run.heldBack = 0;
	return text;
}

uint64_t RepeatedLines::forget(const std::string& key) {
	std::lock_guard<std::mutex> lock(runsMutex);
	auto found = runs.find(key);
	if (found == runs.end()) return 0;
	uint64_t total = found->second.total;
	runs.erase(found);
	return total;
}

} // namespace console
