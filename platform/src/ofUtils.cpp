/*
 * Small helpers for elapsed time, sleeping, text conversion and thread CPU time. Elapsed times are
 * counted on a steady clock from one shared start point, which ofResetElapsedTimeCounter() moves
 * to the present.
 */
#include "ofUtils.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point& startTime() {
	// Being local to the function, the start point exists from its first use, even when another
	// file's static initialiser asks for the time first.
	static Clock::time_point start = Clock::now();
	return start;
}

// Fix the program start as early as possible.
const Clock::time_point& programStart = startTime();

} // namespace

uint64_t ofGetElapsedTimeMicros() {
	return static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime()).count());
}

uint64_t ofGetElapsedTimeMillis() {
	return ofGetElapsedTimeMicros() / 1000;
}

float ofGetElapsedTimef() {
	return static_cast<float>(static_cast<double>(ofGetElapsedTimeMicros()) / 1e6);
}

void ofResetElapsedTimeCounter() {
	startTime() = Clock::now();
}

void ofSleepMillis(int millis) {
	std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// Text without a leading number gives 0, and what follows the number is ignored: "12px" gives 12.
int ofToInt(const std::string& text) {
	int value = 0;
	std::istringstream in(text);
	in >> value;
	return value;
}

float ofToFloat(const std::string& text) {
	float value = 0;
	std::istringstream in(text);
	in >> value;
	return value;
}

std::string ofToLower(const std::string& text) {
	std::string out = text;
	for (char& c : out) {
		// Only ASCII letters change; the bytes of multi-byte UTF-8 characters pass through.
		if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
	}
	return out;
}

uint64_t ofGetThreadCpuTimeNanos() {
	timespec now{};
	if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
	return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

double ofGetThreadCpuTimeMillis() {
	return double(ofGetThreadCpuTimeNanos()) * 1e-6;
}
