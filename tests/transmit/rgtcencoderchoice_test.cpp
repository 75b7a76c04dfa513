// Which encoder makes the transmit images' RGTC blocks (QUENLOFT_RGTC_ENCODER), whether the
// calls are compressed (QUENLOFT_TRANSMIT_COMPRESSION) and how long they wait for an answer
// (QUENLOFT_TRANSMIT_DEADLINE_MS).

#include "glcontext.h"
#include "stationenvironment.h"

#include <gtest/gtest.h>

TEST(RgtcEncoderChoice, FromTheEnvironment) {
	struct Case {
		const char* value;   // null: unset
		RgtcEncoder encoder;
		bool logged;
	};
	// Letter case is ignored but the rest must match exactly: "Driver" is accepted, "driver " with
	// its trailing space is not. An empty value counts as set and wrong, so it is logged, while
	// null gives the same encoder silently.
	const Case cases[] = {
		{nullptr, RgtcEncoder::precise, false},
		{"precise", RgtcEncoder::precise, false},
		{"driver", RgtcEncoder::driver, false},
		{"Driver", RgtcEncoder::driver, false},
		{"", RgtcEncoder::precise, true},
		{"gl", RgtcEncoder::precise, true},
		{"driver ", RgtcEncoder::precise, true},
	};
	for (const Case& c : cases) {
		// A fresh capture per row keeps one row's message out of the next row's count.
		testsupport::LogCapture log;
		// Answers for this one name only; reading any other variable would look unset and fail the
		// "driver" rows.
		auto lookup = [&](const char* name) -> const char* {
			return std::string(name) == "QUENLOFT_RGTC_ENCODER" ? c.value : nullptr;
		};
		EXPECT_EQ(readRgtcEncoder(lookup), c.encoder) << (c.value ? c.value : "(unset)");
		EXPECT_EQ(log.count("QUENLOFT_RGTC_ENCODER"), c.logged ? 1u : 0u) << (c.value ? c.value : "(unset)");
		if (c.logged) {
			EXPECT_TRUE(log.contains("the transmit images use the precise encoder"));
		}
	}
}

TEST(TransmitCompressionChoice, FromTheEnvironment) {
	using Compression = Brasswick::QuenloftTransmit::Client::Compression;
	struct Case {
		const char* value;   // null: unset
		Compression compression;
		bool logged;
	};
	const Case cases[] = {
		{nullptr, Compression::off, false},
		{"off", Compression::off, false},
		{"OFF", Compression::off, false},
		{"gzip", Compression::gzip, false},
		{"GZip", Compression::gzip, false},
		{"", Compression::off, true},
		{"deflate", Compression::off, true},
		{"gzip ", Compression::off, true},
	};
	// For the rejected rows the result equals the unset one, so only the log count tells them
	// apart.
	for (const Case& c : cases) {
		testsupport::LogCapture log;
		auto lookup = [&](const char* name) -> const char* {
			return std::string(name) == "QUENLOFT_TRANSMIT_COMPRESSION" ? c.value : nullptr;
		};
		EXPECT_EQ(readTransmitCompression(lookup), c.compression) << (c.value ? c.value : "(unset)");
		EXPECT_EQ(log.count("QUENLOFT_TRANSMIT_COMPRESSION"), c.logged ? 1u : 0u) << (c.value ? c.value : "(unset)");
		if (c.logged) {
			EXPECT_TRUE(log.contains("the transmit calls go uncompressed"));
		}
	}
}

TEST(TransmitDeadlineChoice, FromTheEnvironment) {
	using std::chrono::milliseconds;
	// Taken from the client, so the rows follow a changed default.
	const milliseconds fallback = Brasswick::QuenloftTransmit::Client::defaultDeadline;
	struct Case {
		const char* value;   // null: unset
		milliseconds deadline;
		bool logged;
	};
	// The accepted range is 1 to 3600000 ms inclusive, with 0 and 3600001 just outside. The
	// twenty-digit value exceeds 64 bits and must fall back rather than wrap; "2s" must not be
	// read as 2.
	const Case cases[] = {
		{nullptr, fallback, false},
		{"1", milliseconds(1), false},
		{"250", milliseconds(250), false},
		{"3600000", milliseconds(3600000), false},
		{"0", fallback, true},
		{"3600001", fallback, true},
		{"99999999999999999999", fallback, true},
		{"-5", fallback, true},
		{"2s", fallback, true},
		{"", fallback, true},
	};
	for (const Case& c : cases) {
		testsupport::LogCapture log;
		auto lookup = [&](const char* name) -> const char* {
			return std::string(name) == "QUENLOFT_TRANSMIT_DEADLINE_MS" ? c.value : nullptr;
		};
		// Comparing counts makes a failure print plain numbers.
		EXPECT_EQ(readTransmitDeadline(lookup).count(), c.deadline.count()) << (c.value ? c.value : "(unset)");
		EXPECT_EQ(log.count("QUENLOFT_TRANSMIT_DEADLINE_MS"), c.logged ? 1u : 0u) << (c.value ? c.value : "(unset)");
	}
}
