/*
 * Takes sensor frames over gRPC and keeps counts of them: a call's bytes are gathered, inflated
 * when gzip, parsed, checked, decoded, counted and, if a folder is set, written to files. receive
 * handles the raw bytes and hands the parsed request to SendData, which does the rest. A request
 * that fails a check ends in refuse or refuseUnder, which count it before the status goes back.
 * Concurrent calls share the counters and file numbers under one mutex, which is released while a
 * frame is decoded or its files are written.
 */
#include "receiverservice.h"

#include "framedecoding.h"
#include "framefiles.h"
#include "requestinflation.h"
#include "transmitformat.h"

#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/method_handler.h>

#include <algorithm>
#include <cstdio>

namespace receiver {

namespace transmit = Brasswick::QuenloftTransmit;

// The registered handler keeps this pointer, so the service must outlive the server that calls it.
// The base class takes ownership of the method object made here.
ReceiverService::ReceiverService(std::string saveDirectory, std::chrono::milliseconds forgetAfter, size_t maxRequestBytes)
	: saveDirectory(std::move(saveDirectory)), forgetAfter(forgetAfter), maxRequestBytes(maxRequestBytes) {
	// The method with its messages as bytes, the way generated services register theirs.
	AddMethod(new grpc::internal::RpcServiceMethod("/Brasswick.QuenloftTransmit.Resource/SendData",
		grpc::internal::RpcMethod::NORMAL_RPC,
		new grpc::internal::RpcMethodHandler<ReceiverService, grpc::ByteBuffer, grpc::ByteBuffer>(
			[](ReceiverService* service, grpc::ServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* reply) {
				return service->receive(context, request, reply);
			},
			this)));
}

// Finds or makes the entry for name and stamps it as just seen. In a full table the longest unseen
// name gives way, if it is old enough: with forgetAfter at 60 s, one last seen 59 s ago keeps its
// place and one at 60 s can go.
bool ReceiverService::takeName(const std::string& name) {
	auto now = std::chrono::steady_clock::now();
	auto held = sensorCounts.find(name);
	if (held == sensorCounts.end()) {
		// The entry for refusals under no held name takes no sensor's place: 257 entries including
		// it are 256 names.
		size_t names = sensorCounts.size() - sensorCounts.count(refusedNameKey);
		if (names >= maxSensors) {
			auto idlest = sensorCounts.end();
			for (auto entry = sensorCounts.begin(); entry != sensorCounts.end(); ++entry) {
				if (entry->first == refusedNameKey || now - entry->second.lastSeen < forgetAfter) continue;
				if (idlest == sensorCounts.end() || entry->second.lastSeen < idlest->second.lastSeen) idlest = entry;
			}
			if (idlest == sensorCounts.end()) return false;
			// This erase comes first because idlest->first no longer exists once sensorCounts
			// drops the entry. If the name returns, its file number is worked out from the folder
			// again.
			nextFileNumbers.erase(idlest->first);
			sensorCounts.erase(idlest);
		}
		held = sensorCounts.try_emplace(name).first;
	}
	held->second.lastSeen = now;
	return true;
}

// The folder is consulted only when the name has no number in the map; later calls just count on.
// A number is spent even if writing its files then fails.
uint64_t ReceiverService::takeFileNumber(const std::string& name) {
	auto next = nextFileNumbers.find(name);
	if (next == nextFileNumbers.end()) next = nextFileNumbers.emplace(name, nextFrameNumber(saveDirectory, name)).first;
	return next->second++;
}

ReceiverCounts ReceiverService::counts() const {
	std::lock_guard<std::mutex> lock(countsMutex);
	return sensorCounts;
}

// Locks countsMutex itself, so a caller must not hold it: a std::mutex cannot be locked twice by
// one thread.
grpc::Status ReceiverService::refuse(const std::string& key, grpc::StatusCode code, const std::string& message) {
	std::lock_guard<std::mutex> lock(countsMutex);
	SensorCounts& counts = sensorCounts[key];
	++counts.refused;
	counts.lastRefusal = message;
	return grpc::Status(code, message);
}

grpc::Status ReceiverService::refuseUnder(const std::string& name, grpc::StatusCode code, const std::string& message) {
	{
		std::lock_guard<std::mutex> lock(countsMutex);
		auto held = sensorCounts.find(name);
		if (held != sensorCounts.end() && name != refusedNameKey) {
			++held->second.refused;
			held->second.lastRefusal = message;
			return grpc::Status(code, message);
		}
	}
	// The block above has released the mutex by now, which refuse needs. The name goes into the
	// message because the shared entry's key does not tell it.
	return refuse(refusedNameKey, code, name + ": " + message);
}

grpc::Status ReceiverService::receive(grpc::ServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* reply) {
	// The message as it came: at most the server's message size limit, compressed or not.
	std::vector<grpc::Slice> slices;
	if (!request->Dump(&slices).ok())
		return refuse(refusedNameKey, grpc::StatusCode::INVALID_ARGUMENT, "the request cannot be read");
	std::string message;
	message.reserve(request->Length());
	for (const grpc::Slice& slice : slices) message.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
	slices.clear();

	std::string inflated, error;
	switch (inflateRequest(message, maxRequestBytes, inflated, error)) {
	case Inflation::Plain: break;
	case Inflation::Inflated: message.swap(inflated); break;
	case Inflation::TooLarge: return refuse(refusedNameKey, grpc::StatusCode::RESOURCE_EXHAUSTED, error);
	case Inflation::Damaged: return refuse(refusedNameKey, grpc::StatusCode::INVALID_ARGUMENT, error);
	}
	// After a swap, inflated holds the compressed bytes. clear alone would keep the capacity, so
	// shrink_to_fit asks for the memory back before parsing makes another copy of the payloads.
	inflated.clear();
	inflated.shrink_to_fit();
	transmit::DataRequest parsed;
	// The size is tested here as well because inflateRequest does not measure a message it returns
	// as Plain.
	if (message.size() > maxRequestBytes || !parsed.ParseFromString(message))
		return refuse(refusedNameKey, grpc::StatusCode::INVALID_ARGUMENT, "the request is not a DataRequest message");
	message.clear();
	message.shrink_to_fit();

	transmit::DataReply answer;
	grpc::Status status = SendData(context, &parsed, &answer);
	if (!status.ok()) return status;
	std::string bytes = answer.SerializeAsString();
	grpc::Slice slice(bytes);
	*reply = grpc::ByteBuffer(&slice, 1);
	return status;
}

grpc::Status ReceiverService::SendData(grpc::ServerContext*, const transmit::DataRequest* request, transmit::DataReply* reply) {
	const std::string& name = request->name();
	// Checked first because the name later becomes a map key and part of a file path.
	if (!isSensorName(name)) {
		return refuse(refusedNameKey, grpc::StatusCode::INVALID_ARGUMENT,
			"name must be 1 to " + std::to_string(maxSensorNameLength) + " ASCII letters and digits");
	}
	std::string sizeProblem = payloadSizeProblem(request->depthhighdata().size(), request->depthlowdata().size(),
		request->velocitydata().size(), transmit::imageWidth, transmit::imageHeight);
	// A refused request takes no name: names sent with nothing usable cannot lock sensors out.
	if (!sizeProblem.empty()) return refuseUnder(name, grpc::StatusCode::INVALID_ARGUMENT, sizeProblem);
	bool taken = false;
	{
		// Checked and taken under one lock, so that names arriving together cannot all pass.
		std::lock_guard<std::mutex> lock(countsMutex);
		taken = takeName(name);
	}
	if (!taken) {
		return refuse(refusedNameKey, grpc::StatusCode::RESOURCE_EXHAUSTED,
			std::to_string(maxSensors) + " sensor names were seen within the last " +
				std::to_string(std::chrono::duration_cast<std::chrono::seconds>(forgetAfter).count()) +
				" s; this one is not taken");
	}

	DecodedFrame frame = decodeFrame(request->depthhighdata(), request->depthlowdata(), request->velocitydata(),
		transmit::imageWidth, transmit::imageHeight);
	uint64_t withDepth = static_cast<uint64_t>(std::count_if(frame.depth.begin(), frame.depth.end(), [](uint16_t d) { return d != 0; }));

	uint64_t fileNumber = 0;
	{
		std::lock_guard<std::mutex> lock(countsMutex);
		// The lock was free during decoding, so another call may have dropped this name;
		// operator[] then makes its entry anew.
		SensorCounts& counts = sensorCounts[name];
		++counts.frames;
		// Taken under the lock, so two frames of one sensor handled at once get different numbers
		// and thus different files.
		if (!saveDirectory.empty()) fileNumber = takeFileNumber(name);
		counts.bytes += request->depthhighdata().size() + request->depthlowdata().size() + request->velocitydata().size();
		counts.pixels += frame.depth.size();
		counts.pixelsWithDepth += withDepth;
	}

	if (!saveDirectory.empty()) {
		char number[32];
		// Six digits is the least width, not a limit: 42 becomes 000042 and 1234567 is written in
		// full.
		std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(fileNumber));
		std::string stem = saveDirectory + "/" + name + "-" + number;
		std::string error;
		// Runs without the lock, so a slow disk does not hold up other calls' counting. On failure
		// the frame stays in frames as well, so unsaved is a part of that count, not an addition
		// to it.
		if (!writeFrameFiles(stem, frame.width, frame.height, frame.depth, frame.flow, error)) {
			std::lock_guard<std::mutex> lock(countsMutex);
			SensorCounts& counts = sensorCounts[name];
			++counts.unsaved;
			counts.lastSaveError = error;
		}
	}
	reply->set_result("received");
	return grpc::Status::OK;
}

} // namespace receiver
