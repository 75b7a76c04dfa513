#include "transmitclient.h"

#include "ofLog.h"

#include <utility>

namespace Brasswick::QuenloftTransmit {

Client::Client(std::shared_ptr<grpc::ChannelInterface> channel, std::chrono::milliseconds deadline,
	Compression compression)
	: stub(Resource::NewStub(channel)), deadline(deadline), compression(compression) {
	// Raised before the worker starts, so a client destroyed at once still stops it.
	running = true;
	worker = std::thread(&Client::sendLoop, this);
}

Client::~Client() {
	{
		std::lock_guard<std::mutex> lock(wakeMutex);
		running = false;
	}
	wake.notify_one();
	{
		// A call registered before this point is cancelled; the worker makes no call after it.
		std::lock_guard<std::mutex> lock(callMutex);
		if (callInFlight) callInFlight->TryCancel();
	}
	if (worker.joinable()) worker.join();
}

void Client::send(const std::string& name, const std::vector<uint8_t>& depthHighData,
	const std::vector<uint8_t>& depthLowData, const std::vector<uint8_t>& velocityData) {
	if (velocityData.empty()) return;

	// Only this thread inserts, so looking up without the lock is safe.
	auto found = slots.find(name);
	if (found == slots.end()) {
		std::lock_guard<std::mutex> lock(slotsMutex);
		found = slots.emplace(name, std::make_unique<TransmitSlot>()).first;
	}
	TransmitSlot& slot = *found->second;

	// The back entry is this thread's alone; its vectors keep their capacity.
	TransmitEntry& back = slot.entries[slot.backIndex];
	back.depthHighData.assign(depthHighData.begin(), depthHighData.end());
	back.depthLowData.assign(depthLowData.begin(), depthLowData.end());
	back.velocityData.assign(velocityData.begin(), velocityData.end());

	{
		std::lock_guard<std::mutex> lock(slot.slotMutex);
		std::swap(slot.middleIndex, slot.backIndex);
		slot.hasNew = true;
	}
	{
		std::lock_guard<std::mutex> lock(wakeMutex);
		posted = true;
	}
	wake.notify_one();
}

void Client::sendLoop() {
	std::vector<std::pair<const std::string*, TransmitSlot*>> pass;
	while (true) {
		{
			// Asleep until something is posted; a posting during the pass below is seen at once
			// by the next wait.
			std::unique_lock<std::mutex> lock(wakeMutex);
			wake.wait(lock, [this] { return posted || !running; });
			if (!running) return;
			posted = false;
		}
		{
			std::lock_guard<std::mutex> lock(slotsMutex);
			pass.clear();
			for (auto& [name, slot] : slots) pass.emplace_back(&name, slot.get());
		}
		for (auto& [name, slot] : pass) {
			if (!running) break;
			if (!slot->hasNew) continue;
			{
				std::lock_guard<std::mutex> lock(slot->slotMutex);
				std::swap(slot->frontIndex, slot->middleIndex);
				slot->hasNew = false;
			}
			const TransmitEntry& front = slot->entries[slot->frontIndex];
			sendBlocking(*name, front.depthHighData, front.depthLowData, front.velocityData);
		}
	}
}

std::string Client::sendBlocking(const std::string& name, const std::vector<uint8_t>& depthHighData,
	const std::vector<uint8_t>& depthLowData, const std::vector<uint8_t>& velocityData) {
	DataRequest request;
	request.set_name(name);
	request.set_depthhighdata(depthHighData.data(), depthHighData.size());
	request.set_depthlowdata(depthLowData.data(), depthLowData.size());
	request.set_velocitydata(velocityData.data(), velocityData.size());
	request.set_information("");

	grpc::ClientContext context;
	context.set_deadline(std::chrono::system_clock::now() + deadline);
	if (compression == Compression::gzip) context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
	DataReply reply;
	{
		std::lock_guard<std::mutex> lock(callMutex);
		if (!running) return "RPC failed";   // the owner is leaving: no new call
		callInFlight = &context;
	}
	grpc::Status status = stub->SendData(&context, request, &reply);
	{
		std::lock_guard<std::mutex> lock(callMutex);
		callInFlight = nullptr;
	}
	if (status.ok()) {
		{
			std::lock_guard<std::mutex> lock(statisticsMutex);
			++statistics.sentCalls;
		}
		if (uint64_t failed = failureLines.forget(name))
			ofLogLine(name + ": sent again after " + std::to_string(failed) + " failed calls");
		return reply.result();
	}
	// Cancelled by the destructor: the owner is leaving, not a failure of the server.
	if (!running && status.error_code() == grpc::StatusCode::CANCELLED) return "RPC failed";

	std::string line = std::to_string(static_cast<int>(status.error_code())) + ": " + status.error_message();
	{
		std::lock_guard<std::mutex> lock(statisticsMutex);
		++statistics.failedCalls;
		statistics.lastError = line;
	}
	// The same failure again is summed up now and then instead of printed each time.
	if (auto text = failureLines.filter(name, line)) ofLogLine(*text);
	return "RPC failed";
}

Client::Statistics Client::getStatistics() const {
	std::lock_guard<std::mutex> lock(statisticsMutex);
	return statistics;
}

} // namespace Brasswick::QuenloftTransmit
