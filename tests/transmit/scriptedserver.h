#pragma once
// A Resource server inside the test process, on 127.0.0.1 at a port of the system's choosing,
// that records every SendData request as it arrived on the wire and answers as the test says:
// at once with given reply bytes, with an error, only when released, or never (until the
// caller cancels or the server stops).

#include "Brasswick.QuenloftTransmit.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transmittest {

class ScriptedServer {
public:
	enum class Answer {
		Reply,   // OK with the reply bytes
		Fail,    // RESOURCE_EXHAUSTED "busy"
		Hold,    // OK with the reply bytes once releaseHeldCalls() is called
		Never,   // no answer; ends only when the caller cancels or the server stops
	};
	struct Call {
		std::string wire;                                   // the request message as sent
		Brasswick::QuenloftTransmit::DataRequest request;   // parsed from it
	};

	ScriptedServer();
	~ScriptedServer();   // cancels calls still open
	ScriptedServer(const ScriptedServer&) = delete;
	ScriptedServer& operator=(const ScriptedServer&) = delete;

	std::string target() const { return "127.0.0.1:" + std::to_string(port); }
	std::shared_ptr<grpc::Channel> channel() const;

	// How calls arriving from now on are answered; reply is the DataReply's bytes.
	void answerWith(Answer answer, std::string reply = {});
	// Answers the held calls (OK with the reply bytes in force when they arrived).
	void releaseHeldCalls();

	std::vector<Call> calls() const;
	size_t callCount() const;
	// Calls ended by the caller's cancellation.
	size_t cancelledCount() const;
	// Waits until at least n calls have arrived; false after the timeout.
	bool waitForCalls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
	bool waitForCancelled(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

	class PendingCall;
	class Service;

private:
	friend class PendingCall;
	friend class Service;
	grpc::ServerUnaryReactor* onCall(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* response);

	mutable std::mutex mutex;                 // guards everything below but the server
	mutable std::condition_variable changed;
	Answer answer = Answer::Reply;
	std::string reply;
	std::vector<Call> recorded;
	size_t cancelled = 0;
	std::vector<PendingCall*> held;           // Hold calls not yet released
	std::vector<std::unique_ptr<PendingCall>> pending;   // every call not answered at once; freed last
	std::unique_ptr<Service> service;
	std::unique_ptr<grpc::Server> server;
	int port = 0;
};

// A payload whose first bytes carry a marker, for telling postings apart.
std::vector<uint8_t> markedPayload(uint32_t marker, size_t size = 64);
uint32_t markerOf(const std::string& payload);

} // namespace transmittest
