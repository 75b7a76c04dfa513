// Where the station sends: QUENLOFT_SERVER and the host:port rule it shares with the receiver.

#include "glcontext.h"
#include "stationenvironment.h"
#include "transmitformat.h"

#include <gtest/gtest.h>

#include <map>

using Brasswick::QuenloftTransmit::parseHostPort;

// Each row is one spelling and whether parseHostPort takes it; the text is repeated in the failure
// message, so a broken row names itself.
TEST(TransmitTarget, HostPortForms) {
	struct Case {
		const char* text;
		bool valid;
	};
	// The rows sit on the edges of the rule: ports 1 and 65535 pass, 0 and 65536 fail. A host of
	// dotted numbers needs four parts up to 255 without leading zeros. IPv6 needs brackets,
	// because in "::1:50051" nothing tells the port from the address.
	const Case cases[] = {
		{"127.0.0.1:50051", true}, {"192.168.1.20:1", true}, {"motion-server:65535", true},
		{"server.lab.example:50051", true}, {"[::1]:50051", true}, {"[fe80::1:2]:80", true},
		{"[2001:db8:0:0:0:0:0:1]:443", true}, {"[::ffff:10.0.0.1]:50051", true}, {"localhost:50051", true},
		{"", false}, {"50051", false}, {":50051", false}, {"host:", false}, {"host:0", false}, {"host:65536", false},
		{"host:-1", false}, {"host:5005x", false}, {"host:123456", false}, {"256.1.1.1:80", false},
		{"1.2.3:80", false}, {"01.2.3.4:80", false}, {"::1:50051", false}, {"[::1:50051", false},
		{"[1::2::3]:80", false}, {"[12345::1]:80", false}, {"dns:///host:50051", false},
		{"unix:/tmp/socket:1", false}, {"host name:80", false}, {" host:80", false}, {"host:80 ", false},
		{"-host:80", false}, {"host-:80", false}, {"my-host:80", true}, {"host..lab:80", false}, {".host:80", false}, {"host/path:80", false}, {"ho\nst:80", false},
	};
	for (const Case& c : cases) EXPECT_EQ(parseHostPort(c.text).has_value(), c.valid) << "\"" << c.text << "\"";

	auto parsed = parseHostPort("[::1]:50051");
	// ASSERT ends the test here, since the lines below dereference the optional.
	ASSERT_TRUE(parsed);
	EXPECT_EQ(parsed->host, "[::1]");
	EXPECT_EQ(parsed->port, 50051);
	// The same port 0 that "host:0" fails with above passes once the second argument is true, as
	// the receiver calls it.
	EXPECT_TRUE(parseHostPort("127.0.0.1:0", true));
}

TEST(TransmitTarget, FromTheEnvironment) {
	struct Case {
		const char* value;   // null: unset
		std::optional<std::string> target;
		bool logged;
	};
	const Case cases[] = {
		{nullptr, std::string("127.0.0.1:50051"), false},
		{"10.0.0.5:6000", std::string("10.0.0.5:6000"), false},
		{"off", std::nullopt, false},
		{"OFF", std::nullopt, false},
		{"", std::nullopt, true},
		{"10.0.0.5", std::nullopt, true},
		{"dns:///10.0.0.5:6000", std::nullopt, true},
	};
	for (const Case& c : cases) {
		testsupport::LogCapture log;
		// Stands in for the process environment, so the cases need no setenv; a lookup of another
		// name finds it unset.
		auto lookup = [&](const char* name) -> const char* {
			return std::string(name) == "QUENLOFT_SERVER" ? c.value : nullptr;
		};
		EXPECT_EQ(readTransmitTarget(lookup), c.target) << (c.value ? c.value : "(unset)");
		// Switching off on purpose stays silent, while an empty or malformed value must be logged
		// once.
		EXPECT_EQ(log.count("QUENLOFT_SERVER"), c.logged ? 1u : 0u) << (c.value ? c.value : "(unset)");
		if (c.logged) {
			EXPECT_TRUE(log.contains("transmission is off"));
		}
	}
}
