#pragma once
// Keeps a console quiet while the same thing keeps going wrong: the first line of a key (a
// sensor, a sender) is printed as it is; the same line again for that key is held back and
// printed at most once every interval with the count of its repeats since the last one shown
// ("14: failed ... (37 more since)"); a different line for the key (the error changed) is
// printed at once. forget() ends a key's run (the calls succeed again).
//
// QUENLOFT_REPEAT_SECONDS sets the interval of objects made with defaultInterval() (0.05 to
// 3600 seconds; any other value is named in one error line and 10 s is used).
//
// Threads: every operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace console {

class RepeatedLines {
public:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::milliseconds standardInterval{10000};

	// The interval from QUENLOFT_REPEAT_SECONDS, read once per process; standardInterval without it.
	static Clock::duration defaultInterval();
	// The interval a QUENLOFT_REPEAT_SECONDS value gives; null (unset) gives standardInterval,
	// a value out of range or not a number is named in an error line and gives it too.
	static Clock::duration intervalFrom(const char* seconds);

	explicit RepeatedLines(Clock::duration interval = defaultInterval());

	// What to print now for this line of key, or nothing while it is held back. The text
	// printed for a held-back repeat is the line followed by " ... (N more since)", N counting
	// every time the line came since the last one printed, this one included.
	std::optional<std::string> filter(const std::string& key, const std::string& line, Clock::time_point now = Clock::now());
	// The key's run is over: its next line is printed at once. Returns how many lines the key
	// had since it was last forgotten, printed or not, whatever their text.
	uint64_t forget(const std::string& key);

	Clock::duration getInterval() const { return interval; }

private:
	struct Run {
		std::string line;              // the line of the run
		Clock::time_point lastPrinted; // when it was last printed
		uint64_t heldBack = 0;         // repeats since then
		uint64_t total = 0;            // lines of the key since it was forgotten, all texts
	};

	Clock::duration interval;
	std::mutex runsMutex;             // guards runs
	std::map<std::string, Run> runs;
};

} // namespace console
