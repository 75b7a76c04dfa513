// Repeated console lines: what is printed, what is held back and what the count says.

#include "console/repeatedlines.h"

#include "glcontext.h"

#include <gtest/gtest.h>

#include <vector>

using console::RepeatedLines;
using namespace std::chrono_literals;

namespace {
struct Printed {
	std::vector<std::string> lines;
	void offer(RepeatedLines& repeated, const std::string& key, const std::string& line, RepeatedLines::Clock::time_point at) {
		if (auto text = repeated.filter(key, line, at)) lines.push_back(*text);
	}
};
const RepeatedLines::Clock::time_point start{};
} // namespace

TEST(RepeatedLines, AFailureEveryThirtiethOfASecondForAMinutePrintsSixLines) {
	RepeatedLines repeated(10s);
	Printed printed;
	// 30 failures a second for 60 s: the first at once, then one line every 10 s.
	for (int i = 0; i < 30 * 60; ++i) printed.offer(repeated, "VS0001", "14: unavailable", start + i * 1000ms / 30);
	ASSERT_EQ(printed.lines.size(), 6u);
	EXPECT_EQ(printed.lines[0], "14: unavailable");
	// 300 calls later (the one at 10 s included), the first summary.
	EXPECT_EQ(printed.lines[1], "14: unavailable ... (300 more since)");
	for (size_t i = 2; i < printed.lines.size(); ++i) EXPECT_EQ(printed.lines[i], "14: unavailable ... (300 more since)");
}

TEST(RepeatedLines, AChangeIsPrintedAtOnceAndKeysAreApart) {
	RepeatedLines repeated(10s);
	Printed printed;
	struct Offer {
		const char* key;
		const char* line;
		std::chrono::milliseconds at;
	};
	const Offer offers[] = {
		{"A", "14: unavailable", 0ms},
		{"A", "14: unavailable", 100ms},     // held back
		{"B", "14: unavailable", 200ms},     // another key: its first line
		{"A", "4: Deadline Exceeded", 300ms},// the error changed: at once
		{"A", "4: Deadline Exceeded", 400ms},// held back
		{"A", "14: unavailable", 500ms},     // changed back: at once
		{"B", "14: unavailable", 10200ms},   // B's interval is over: its one repeat
		{"A", "14: unavailable", 10400ms},   // A's run began again at 500 ms: held back
		{"A", "14: unavailable", 10500ms},
	};
	for (const Offer& o : offers) printed.offer(repeated, o.key, o.line, start + o.at);
	const std::vector<std::string> expected = {
		"14: unavailable", "14: unavailable", "4: Deadline Exceeded", "14: unavailable",
		"14: unavailable ... (1 more since)", "14: unavailable ... (2 more since)",
	};
	EXPECT_EQ(printed.lines, expected);
}

TEST(RepeatedLines, ForgettingAKeyEndsItsRunAndCountsIt) {
	RepeatedLines repeated(10s);
	Printed printed;
	for (int i = 0; i < 5; ++i) printed.offer(repeated, "A", "8: busy", start + i * 1ms);
	printed.offer(repeated, "A", "14: unavailable", start + 6ms);
	// Every line of the key counts, whichever its text.
	EXPECT_EQ(repeated.forget("A"), 6u);
	EXPECT_EQ(repeated.forget("A"), 0u) << "a key without a run has no lines";
	printed.offer(repeated, "A", "8: busy", start + 10ms);
	const std::vector<std::string> expected = {"8: busy", "14: unavailable", "8: busy"};
	EXPECT_EQ(printed.lines, expected);
}

TEST(RepeatedLines, TheIntervalFromTheEnvironmentIsRangeChecked) {
	struct Case {
		const char* value;
		std::chrono::milliseconds interval;
		bool refused;
	};
	const Case cases[] = {
		{nullptr, 10000ms, false}, {"2", 2000ms, false},  {"0.5", 500ms, false}, {"0.05", 50ms, false},
		{"3600", 3600000ms, false}, {"0", 10000ms, true}, {"-1", 10000ms, true}, {"3601", 10000ms, true},
		{"abc", 10000ms, true},    {"2s", 10000ms, true}, {"", 10000ms, true},   {"nan", 10000ms, true},
	};
	for (const Case& c : cases) {
		testsupport::LogCapture log;
		auto interval = RepeatedLines::intervalFrom(c.value);
		EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(interval), c.interval) << (c.value ? c.value : "unset");
		EXPECT_EQ(log.contains("QUENLOFT_REPEAT_SECONDS"), c.refused) << (c.value ? c.value : "unset");
	}
}
