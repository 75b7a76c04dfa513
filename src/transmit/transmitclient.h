#pragma once
// Delivers the newest motion data of each sensor to a Resource server (SendData), without
// ever making the caller wait for the network.
//
// send() copies the three payloads into the sensor's triple buffer and returns; a worker
// thread of the client's own takes the newest data of each name and makes one blocking call
// at a time, names in ascending order. Data posted while a call is in flight replace each
// other: a slow or absent server costs dropped frames, never memory or frame time. A failed
// call is not retried (the next posting goes instead) and is reported as one of the system's
// own lines (ofLogLine: standard output on the console): the numeric gRPC status code, ": ",
// the status message. The same failure of the same
// name again is printed at most once every 10 s with the count of repeats since; the first call
// that succeeds after failures prints "NAME: sent again after N failed calls".
//
// The worker sleeps on a condition variable until send() posts: a posting's call starts as soon
// as the worker is free, with no polling interval in between.
//
// With Compression::gzip every request is sent with gRPC's standard message compression (the
// "grpc-encoding: gzip" of the gRPC protocol), which any gRPC server decompresses by itself.
//
// Every call has a deadline. Destruction cancels a call in flight (without a line), so a
// server that accepts calls and never answers cannot hold up the owner's exit.
//
// Threads: construct and destroy on one thread; send from one thread at a time, always the same
// (the application's main thread, or a sensor's encoder thread); the worker makes every network
// call; getStatistics from any thread. A server that cannot be reached shows as failed calls:
// the lines above and getStatistics(); no function returns an error.

#include "Brasswick.QuenloftTransmit.grpc.pb.h"

#include "console/repeatedlines.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Brasswick::QuenloftTransmit {

class Client {
public:
	static constexpr std::chrono::milliseconds defaultDeadline{2000};
	// How the requests travel: as they are, or gzip-compressed by gRPC.
	enum class Compression { off, gzip };

	// Starts the worker. The channel is the server's (grpc::CreateChannel with the target and
	// grpc::InsecureChannelCredentials); a call that has not ended after deadline fails.
	explicit Client(std::shared_ptr<grpc::ChannelInterface> channel, std::chrono::milliseconds deadline = defaultDeadline,
		Compression compression = Compression::off);
	// Stops the worker, cancelling a call in flight, and joins it.
	~Client();
	Client(const Client&) = delete;
	Client& operator=(const Client&) = delete;

	// Posts the newest data for name and returns at once. An empty velocity payload posts
	// nothing (the pipeline has no flow yet). The first posting of a name creates its slot.
	void send(const std::string& name, const std::vector<uint8_t>& depthHighData,
		const std::vector<uint8_t>& depthLowData, const std::vector<uint8_t>& velocityData);

	// Counts of the calls made so far, all names together: a copy, taken under a lock.
	struct Statistics {
		uint64_t sentCalls = 0;    // answered with status OK
		uint64_t failedCalls = 0;  // ended with another status (not the client's own cancellation)
		std::string lastError;     // the newest failure line, "code: message"; empty until one
	};
	Statistics getStatistics() const;

private:
	struct TransmitEntry {
		std::vector<uint8_t> depthHighData;
		std::vector<uint8_t> depthLowData;
		std::vector<uint8_t> velocityData;
	};

	// One name's triple buffer: send fills the back entry and swaps it with the middle one,
	// the worker swaps the middle one to the front and sends it.
	struct TransmitSlot {
		std::mutex slotMutex;                  // guards middleIndex, the swaps and hasNew
		std::array<TransmitEntry, 3> entries;
		uint32_t frontIndex = 0;               // the worker's
		uint32_t middleIndex = 1;              // handed over
		uint32_t backIndex = 2;                // send's
		std::atomic<bool> hasNew{false};       // the middle entry holds data not yet sent
	};

	// One SendData call; the reply's result, or "RPC failed" after printing the failure.
	std::string sendBlocking(const std::string& name, const std::vector<uint8_t>& depthHighData,
		const std::vector<uint8_t>& depthLowData, const std::vector<uint8_t>& velocityData);
	// The worker's body.
	void sendLoop();

	std::unique_ptr<Resource::Stub> stub;
	std::chrono::milliseconds deadline;
	Compression compression;
	// Held only to insert a slot (send) and to list the slots (worker): a slot, once made,
	// lives as long as the client, so lookups of a known name need no lock.
	std::mutex slotsMutex;
	std::map<std::string, std::unique_ptr<TransmitSlot>> slots;
	std::mutex callMutex;                       // guards callInFlight
	grpc::ClientContext* callInFlight = nullptr;   // the worker's call, for cancelling on destruction
	console::RepeatedLines failureLines;         // the worker's failure lines, keyed by name
	mutable std::mutex statisticsMutex;         // guards statistics
	Statistics statistics;
	std::atomic<bool> running{false};
	std::mutex wakeMutex;                       // guards posted
	std::condition_variable wake;               // send() and the destructor wake the worker
	bool posted = false;                        // something was posted since the worker last looked
	std::thread worker;
};

} // namespace Brasswick::QuenloftTransmit
