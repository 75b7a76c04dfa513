/*
 * Runs a gRPC server inside the test whose SendData is served raw, so requests can be kept byte
 * for byte. Calls come in through Service on gRPC's threads and go to onCall, which records them
 * and either finishes them at once or parks a PendingCall. The test steers with answerWith and
 * releaseHeldCalls and watches through the counts and waits; one mutex and one condition variable
 * join the two sides.
 */
#include "scriptedserver.h"

#include <atomic>
#include <cstring>

namespace transmittest {

using Brasswick::QuenloftTransmit::Resource;

class ScriptedServer::Service : public Resource::WithRawCallbackMethod_SendData<Resource::Service> {
public:
	explicit Service(ScriptedServer& owner) : owner(owner) {}
	grpc::ServerUnaryReactor* SendData(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
		grpc::ByteBuffer* response) override {
		return owner.onCall(context, request, response);
	}

private:
	ScriptedServer& owner;
};

// A call answered later: by releaseHeldCalls, or with CANCELLED when the caller cancels.
class ScriptedServer::PendingCall : public grpc::ServerUnaryReactor {
public:
	PendingCall(ScriptedServer& owner, grpc::ByteBuffer* response, std::string reply)
		: owner(owner), response(response), reply(std::move(reply)) {}
	void answer() {
		// A held call that was cancelled stays in the held list, so a later release still reaches
		// it. The exchange lets one side finish the call and turns the other away, as a reactor
		// may be finished just once.
		if (finished.exchange(true)) return;
		grpc::Slice slice(reply);
		*response = grpc::ByteBuffer(&slice, 1);
		Finish(grpc::Status::OK);
	}
	void OnCancel() override {
		if (finished.exchange(true)) return;
		{
			std::lock_guard<std::mutex> lock(owner.mutex);
			++owner.cancelled;
		}
		owner.changed.notify_all();
		Finish(grpc::Status::CANCELLED);
	}
	void OnDone() override {}   // the server frees it

private:
	ScriptedServer& owner;
	grpc::ByteBuffer* response;
	std::string reply;
	std::atomic<bool> finished{false};
};

ScriptedServer::ScriptedServer() : service(std::make_unique<Service>(*this)) {
	grpc::ServerBuilder builder;
	builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
	// The builder keeps a bare pointer, so service has to outlive server.
	builder.RegisterService(service.get());
	server = builder.BuildAndStart();
}

ScriptedServer::~ScriptedServer() {
	// At the deadline gRPC cancels the calls still open, which runs OnCancel, so the mutex and the
	// pending calls must still exist here.
	if (server) server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
	server.reset();
}

std::shared_ptr<grpc::Channel> ScriptedServer::channel() const {
	return grpc::CreateChannel(target(), grpc::InsecureChannelCredentials());
}

void ScriptedServer::answerWith(Answer a, std::string r) {
	std::lock_guard<std::mutex> lock(mutex);
	answer = a;
	reply = std::move(r);
}

void ScriptedServer::releaseHeldCalls() {
	std::vector<PendingCall*> release;
	{
		std::lock_guard<std::mutex> lock(mutex);
		// Taken under the lock but answered after it, since OnCancel on another thread needs the
		// same mutex.
		release.swap(held);
	}
	for (PendingCall* call : release) call->answer();
}

grpc::ServerUnaryReactor* ScriptedServer::onCall(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
	grpc::ByteBuffer* response) {
	Call call;
	std::vector<grpc::Slice> slices;
	if (request->Dump(&slices).ok()) {
		for (const grpc::Slice& slice : slices) call.wire.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
	}
	call.request.ParseFromString(call.wire);

	std::unique_lock<std::mutex> lock(mutex);
	// Recorded before any answer goes out, so a caller holding its reply already finds the call
	// counted.
	recorded.push_back(std::move(call));
	Answer now = answer;
	std::string replyNow = reply;
	grpc::ServerUnaryReactor* reactor = nullptr;
	if (now == Answer::Reply || now == Answer::Fail) {
		reactor = context->DefaultReactor();
		if (now == Answer::Reply) {
			grpc::Slice slice(replyNow);
			*response = grpc::ByteBuffer(&slice, 1);
			reactor->Finish(grpc::Status::OK);
		} else {
			reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "busy"));
		}
	} else {
		// gRPC uses the bare reactor pointer until OnDone, so pending owns the object; the
		// unique_ptr keeps its address fixed as the vector grows.
		pending.push_back(std::make_unique<PendingCall>(*this, response, replyNow));
		reactor = pending.back().get();
		if (now == Answer::Hold) held.push_back(pending.back().get());
	}
	lock.unlock();
	changed.notify_all();
	return reactor;
}

std::vector<ScriptedServer::Call> ScriptedServer::calls() const {
	std::lock_guard<std::mutex> lock(mutex);
	return recorded;
}

size_t ScriptedServer::callCount() const {
	std::lock_guard<std::mutex> lock(mutex);
	return recorded.size();
}

size_t ScriptedServer::cancelledCount() const {
	std::lock_guard<std::mutex> lock(mutex);
	return cancelled;
}

bool ScriptedServer::waitForCalls(size_t n, std::chrono::milliseconds timeout) const {
	std::unique_lock<std::mutex> lock(mutex);
	return changed.wait_for(lock, timeout, [&] { return recorded.size() >= n; });
}

bool ScriptedServer::waitForCancelled(size_t n, std::chrono::milliseconds timeout) const {
	std::unique_lock<std::mutex> lock(mutex);
	return changed.wait_for(lock, timeout, [&] { return cancelled >= n; });
}

// The marker takes the first 4 bytes in the machine's own byte order, so a smaller size is raised:
// size 2 gives 4 bytes, all marker.
std::vector<uint8_t> markedPayload(uint32_t marker, size_t size) {
	std::vector<uint8_t> payload(std::max<size_t>(size, 4), 0xA5);
	std::memcpy(payload.data(), &marker, 4);
	return payload;
}

// Gives 0 for fewer than 4 bytes, which looks the same as a marker of 0.
uint32_t markerOf(const std::string& payload) {
	uint32_t marker = 0;
	if (payload.size() >= 4) std::memcpy(&marker, payload.data(), 4);
	return marker;
}

} // namespace transmittest
