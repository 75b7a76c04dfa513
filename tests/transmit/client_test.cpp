// The transmit client against a real gRPC server in the test process: what goes on the wire,
// which postings become calls, and how the client stops.

#include "scriptedserver.h"
#include "stallingproxy.h"
#include "transmitclient.h"

#include "glcontext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

using Brasswick::QuenloftTransmit::Client;
using transmittest::markedPayload;
using transmittest::markerOf;
using transmittest::ScriptedServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Posts marker as the velocity payload of name (depth payloads of their own markers).
void post(Client& client, const std::string& name, uint32_t marker) {
	client.send(name, markedPayload(marker + 1000), markedPayload(marker + 2000), markedPayload(marker));
}

// Gives a worker that might wrongly make another call the time to make it.
void settle() {
	std::this_thread::sleep_for(300ms);
}

double secondsSince(Clock::time_point start) {
	return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(TransmitClientWire, FieldsInOrderWithTheirTagsAndNoInformation) {
	struct Case {
		std::string name;
		std::vector<uint8_t> high, low, velocity;
		std::vector<uint8_t> expected;
	};
	const Case cases[] = {
		{"VS0001", {1, 2, 3}, {4, 5}, {6},
			{0x0A, 6, 'V', 'S', '0', '0', '0', '1', 0x12, 3, 1, 2, 3, 0x1A, 2, 4, 5, 0x22, 1, 6}},
		// An empty name leaves its tag out; the payloads stay.
		{"", {7}, {8}, {9, 10}, {0x12, 1, 7, 0x1A, 1, 8, 0x22, 2, 9, 10}},
	};
	for (const Case& c : cases) {
		ScriptedServer server;
		{
			Client client(server.channel());
			client.send(c.name, c.high, c.low, c.velocity);
			ASSERT_TRUE(server.waitForCalls(1));
		}
		std::string wire = server.calls()[0].wire;
		EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.end()), c.expected) << "name \"" << c.name << "\"";
	}
}

TEST(TransmitClientWire, FullSizePayloadsCarryVarintLengths) {
	ScriptedServer server;
	std::vector<uint8_t> high(108544, 0x11), low(108544, 0x22), velocity(217088, 0x33);
	{
		Client client(server.channel());
		client.send("VS0001", high, low, velocity);
		ASSERT_TRUE(server.waitForCalls(1));
	}
	std::string wire = server.calls()[0].wire;
	// name: tag, length 6, 6 bytes; then each payload: tag, a three-byte varint, the bytes.
	ASSERT_EQ(wire.size(), 2 + 6 + 3 * 4 + high.size() + low.size() + velocity.size());
	const uint8_t varint108544[] = {0x80, 0xD0, 0x06};   // 108544 = 6 << 14 | 0x50 << 7
	const uint8_t varint217088[] = {0x80, 0xA0, 0x0D};   // 217088 = 13 << 14 | 0x20 << 7
	size_t at = 8;
	auto expectField = [&](uint8_t tag, const uint8_t (&length)[3], size_t bytes, uint8_t fill) {
		EXPECT_EQ(uint8_t(wire[at]), tag);
		EXPECT_EQ(0, std::memcmp(wire.data() + at + 1, length, 3)) << "length of field " << int(tag);
		EXPECT_EQ(uint8_t(wire[at + 4]), fill);
		EXPECT_EQ(uint8_t(wire[at + 4 + bytes - 1]), fill);
		at += 4 + bytes;
	};
	expectField(0x12, varint108544, high.size(), 0x11);
	expectField(0x1A, varint108544, low.size(), 0x22);
	expectField(0x22, varint217088, velocity.size(), 0x33);
	EXPECT_EQ(at, wire.size()) << "nothing after the velocity payload (no information field)";
}

TEST(TransmitClientWire, GzipCompressionShrinksTheWireAndTheServerDecodesTheSamePayloads) {
	using Compression = Client::Compression;
	// Payloads of the station's sizes with structure that compresses: slow ramps, like depth
	// planes and a flow field, with some noise.
	auto payload = [](size_t size, uint32_t seed) {
		std::vector<uint8_t> bytes(size);
		uint32_t state = seed;
		for (size_t i = 0; i < size; ++i) {
			state = state * 1664525u + 1013904223u;
			bytes[i] = uint8_t(i / 512 + ((state >> 24) & 3));
		}
		return bytes;
	};
	const auto high = payload(108544, 1), low = payload(108544, 2), velocity = payload(217088, 3);
	const size_t payloadBytes = high.size() + low.size() + velocity.size();
	struct Case {
		Compression compression;
		double minWireShare, maxWireShare;   // bytes on the wire per payload byte
	};
	const Case cases[] = {
		{Compression::off, 1.0, 1.1},
		{Compression::gzip, 0.0, 0.5},
	};
	for (const Case& c : cases) {
		const char* what = c.compression == Compression::gzip ? "gzip" : "off";
		ScriptedServer server;
		int serverPort = std::stoi(server.target().substr(server.target().rfind(':') + 1));
		transmittest::StallingProxy proxy(serverPort, std::numeric_limits<size_t>::max());
		{
			Client client(grpc::CreateChannel("127.0.0.1:" + std::to_string(proxy.port()), grpc::InsecureChannelCredentials()),
				Client::defaultDeadline, c.compression);
			client.send("VS0001", high, low, velocity);
			ASSERT_TRUE(server.waitForCalls(1)) << what;
		}
		auto calls = server.calls();
		ASSERT_EQ(calls.size(), 1u) << what;
		const auto& request = calls[0].request;
		EXPECT_EQ(request.name(), "VS0001") << what;
		EXPECT_TRUE(request.depthhighdata() == std::string(high.begin(), high.end())) << what;
		EXPECT_TRUE(request.depthlowdata() == std::string(low.begin(), low.end())) << what;
		EXPECT_TRUE(request.velocitydata() == std::string(velocity.begin(), velocity.end())) << what;
		// The server has the whole request; the proxy counts its last bytes just after passing them on.
		for (int i = 0; i < 2000 && double(proxy.forwardedBytes()) < c.minWireShare * double(payloadBytes); ++i)
			std::this_thread::sleep_for(1ms);
		double share = double(proxy.forwardedBytes()) / double(payloadBytes);
		EXPECT_GE(share, c.minWireShare) << what << ": " << proxy.forwardedBytes() << " bytes on the wire";
		EXPECT_LE(share, c.maxWireShare) << what << ": " << proxy.forwardedBytes() << " bytes on the wire";
	}
}

TEST(TransmitClientDelivery, PostingsDuringACallBecomeOneCallWithTheNewest) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Hold);
	Client client(server.channel());
	post(client, "VS0001", 1);
	ASSERT_TRUE(server.waitForCalls(1));
	post(client, "VS0001", 2);
	post(client, "VS0001", 3);
	post(client, "VS0001", 4);
	server.answerWith(ScriptedServer::Answer::Reply);
	server.releaseHeldCalls();
	ASSERT_TRUE(server.waitForCalls(2));
	settle();
	auto calls = server.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(markerOf(calls[0].request.velocitydata()), 1u);
	EXPECT_EQ(markerOf(calls[1].request.velocitydata()), 4u);
	// The three payloads of a call come from one posting.
	EXPECT_EQ(markerOf(calls[1].request.depthhighdata()), 1004u);
	EXPECT_EQ(markerOf(calls[1].request.depthlowdata()), 2004u);
}

TEST(TransmitClientDelivery, AFailedCallIsReportedAndNotRetried) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Fail);
	testing::internal::CaptureStdout();
	Client::Statistics statistics;
	{
		Client client(server.channel());
		post(client, "VS0001", 1);
		ASSERT_TRUE(server.waitForCalls(1));
		server.answerWith(ScriptedServer::Answer::Reply);
		settle();
		EXPECT_EQ(server.callCount(), 1u) << "the failed posting was sent again";
		post(client, "VS0001", 2);
		ASSERT_TRUE(server.waitForCalls(2));
		settle();
		statistics = client.getStatistics();
	}
	std::string output = testing::internal::GetCapturedStdout();
	auto calls = server.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(markerOf(calls[1].request.velocitydata()), 2u);
	// RESOURCE_EXHAUSTED is gRPC code 8; the next call that goes through says so.
	EXPECT_EQ(output, "8: busy\nVS0001: sent again after 1 failed calls\n");
	EXPECT_EQ(statistics.sentCalls, 1u);
	EXPECT_EQ(statistics.failedCalls, 1u);
	EXPECT_EQ(statistics.lastError, "8: busy");
}

// The failure lines are the system's own: they reach the logger channel as they are, where a
// test sees them without reading a stream.
TEST(TransmitClientDelivery, ItsLinesGoThroughTheLoggerChannel) {
	testsupport::LogCapture log;
	auto printedAtLeast = [&](size_t count) {
		for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(5ms))
			if (log.printedLines().size() >= count) return true;
		return false;
	};
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Fail);
	{
		Client client(server.channel());
		post(client, "VS0001", 1);
		ASSERT_TRUE(printedAtLeast(1));
		server.answerWith(ScriptedServer::Answer::Reply);
		post(client, "VS0001", 2);
		ASSERT_TRUE(server.waitForCalls(2));
		ASSERT_TRUE(printedAtLeast(2));
	}
	EXPECT_EQ(log.printedLines(), (std::vector<std::string>{"8: busy", "VS0001: sent again after 1 failed calls"}));
	EXPECT_TRUE(log.lines().empty()) << "a fixed line was dressed as a log line";
}

TEST(TransmitClientDelivery, TheSameFailureAgainIsHeldBackAndCounted) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Fail);
	testing::internal::CaptureStdout();
	Client::Statistics statistics;
	{
		Client client(server.channel());
		// Each posting after the call before it has failed: five failures in a row, well within 10 s.
		for (uint32_t i = 1; i <= 5; ++i) {
			post(client, "VS0001", i);
			ASSERT_TRUE(server.waitForCalls(i));
			settle();
		}
		server.answerWith(ScriptedServer::Answer::Reply);
		post(client, "VS0001", 6);
		ASSERT_TRUE(server.waitForCalls(6));
		settle();
		statistics = client.getStatistics();
	}
	std::string output = testing::internal::GetCapturedStdout();
	EXPECT_EQ(output, "8: busy\nVS0001: sent again after 5 failed calls\n");
	EXPECT_EQ(statistics.sentCalls, 1u);
	EXPECT_EQ(statistics.failedCalls, 5u);
}

TEST(TransmitClientDelivery, NamesGoInAscendingOrderWithinAPass) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Hold);
	Client client(server.channel());
	post(client, "Zulu", 1);
	ASSERT_TRUE(server.waitForCalls(1));
	// Both new names are posted while the first call is in flight: the next pass has all three.
	post(client, "Mike", 2);
	post(client, "Alpha", 3);
	server.answerWith(ScriptedServer::Answer::Reply);
	server.releaseHeldCalls();
	ASSERT_TRUE(server.waitForCalls(3));
	settle();
	auto calls = server.calls();
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0].request.name(), "Zulu");
	EXPECT_EQ(calls[1].request.name(), "Alpha");
	EXPECT_EQ(calls[2].request.name(), "Mike");
}

TEST(TransmitClientDelivery, AnEmptyVelocityPayloadPostsNothing) {
	ScriptedServer server;
	Client client(server.channel());
	for (int i = 0; i < 3; ++i) client.send("NoFlow", markedPayload(1), markedPayload(2), {});
	settle();
	EXPECT_EQ(server.callCount(), 0u);
	// Another name's postings go alone: the first name never got a slot to send.
	post(client, "WithFlow", 5);
	ASSERT_TRUE(server.waitForCalls(1));
	settle();
	auto calls = server.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].request.name(), "WithFlow");
}

TEST(TransmitClientDelivery, AReplyWithFieldsOutsideTheSchemaIsAccepted) {
	struct Case {
		const char* what;
		std::string reply;
		bool accepted;
	};
	const Case cases[] = {
		{"empty reply", std::string(), true},
		// result "ok", then field 15 (varint 7) and field 100 (bytes "xyz"), both unknown.
		{"unknown fields", std::string("\x0A\x02ok\x78\x07\xA2\x06\x03xyz", 12), true},
		// A result that is not UTF-8 cannot be parsed: the call fails.
		{"invalid UTF-8", std::string("\x0A\x01\xFF", 3), false},
	};
	for (const Case& c : cases) {
		ScriptedServer server;
		server.answerWith(ScriptedServer::Answer::Reply, c.reply);
		testing::internal::CaptureStdout();
		{
			Client client(server.channel());
			post(client, "VS0001", 1);
			ASSERT_TRUE(server.waitForCalls(1));
			settle();
		}
		std::string output = testing::internal::GetCapturedStdout();
		if (c.accepted) EXPECT_EQ(output, "") << c.what;
		else EXPECT_NE(output, "") << c.what;
	}
}

TEST(TransmitClientDelivery, ADeadlineEndsACallThatIsNotAnswered) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Never);
	testing::internal::CaptureStdout();
	{
		Client client(server.channel(), 300ms);
		post(client, "VS0001", 1);
		ASSERT_TRUE(server.waitForCalls(1));
		post(client, "VS0001", 2);
		server.answerWith(ScriptedServer::Answer::Reply);
		// The first call ends at its deadline; the newest posting goes next.
		ASSERT_TRUE(server.waitForCalls(2, 5s));
		EXPECT_EQ(markerOf(server.calls()[1].request.velocitydata()), 2u);
	}
	std::string output = testing::internal::GetCapturedStdout();
	// DEADLINE_EXCEEDED is gRPC code 4.
	EXPECT_EQ(output.rfind("4: ", 0), 0u) << output;
}

TEST(TransmitClientStop, DestructionWithAnUnreachableServerIsPrompt) {
	std::string target;
	{
		ScriptedServer gone;
		target = gone.target();
	}
	testing::internal::CaptureStdout();
	// A deadline far away: destruction must not wait for it, nor for the channel's reconnection.
	auto client = std::make_unique<Client>(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()), 60000ms);
	// Posts until a call has failed, then once more, so that a call may be starting as it goes.
	const auto giveUp = Clock::now() + 60s;
	uint32_t marker = 0;
	while (client->getStatistics().failedCalls == 0 && Clock::now() < giveUp) {
		post(*client, "VS0001", marker++);
		std::this_thread::sleep_for(10ms);
	}
	ASSERT_GT(client->getStatistics().failedCalls, 0u) << "no call to an unreachable server failed";
	post(*client, "VS0001", marker);
	auto start = Clock::now();
	client.reset();
	double seconds = secondsSince(start);
	std::string output = testing::internal::GetCapturedStdout();
	// Half the deadline tells a prompt end from a wait for it however busy the machine is.
	EXPECT_LT(seconds, 30.0);
	// UNAVAILABLE is gRPC code 14: at least one failed call was reported, one line each.
	EXPECT_EQ(output.rfind("14: ", 0), 0u) << output;
	EXPECT_EQ(output.back(), '\n');
}

TEST(TransmitClientStop, DestructionCancelsACallThatNeverReturns) {
	ScriptedServer server;
	server.answerWith(ScriptedServer::Answer::Never);
	// A deadline far away: only the cancellation can end the call in time.
	auto client = std::make_unique<Client>(server.channel(), std::chrono::milliseconds(60000));
	post(*client, "VS0001", 1);
	ASSERT_TRUE(server.waitForCalls(1));
	std::this_thread::sleep_for(100ms);
	testing::internal::CaptureStdout();
	auto start = Clock::now();
	client.reset();
	double seconds = secondsSince(start);
	std::string output = testing::internal::GetCapturedStdout();
	// Without the cancellation the call would end at its deadline, a minute away: half of that
	// tells the two apart however busy the machine is.
	EXPECT_LT(seconds, 30.0);
	EXPECT_EQ(output, "") << "the client's own cancellation is no failure to report";
	EXPECT_TRUE(server.waitForCancelled(1, 2s)) << "the server never saw the call cancelled";
}
