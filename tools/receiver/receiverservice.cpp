/*
 * Answers SendData in stages: check the name, hold a place for it, check the payload sizes,
 * decode, count, and save if a folder is set. The first stage that fails ends the call through
 * refuse, which also counts it. Calls run side by side and share only sensorCounts, so countsMutex
 * is held for the short map updates and released while decoding and writing files.
 */
#include "receiverservice.h"

#include "framedecoding.h"
#include "framefiles.h"
#include "transmitformat.h"

#include <algorithm>
#include <cstdio>

namespace receiver {

namespace transmit = Brasswick::QuenloftTransmit;

ReceiverService::ReceiverService(std::string saveDirectory) : saveDirectory(std::move(saveDirectory)) {}

// The copy is made before the lock is released, so no request changes it halfway.
ReceiverCounts ReceiverService::counts() const {
	std::lock_guard<std::mutex> lock(countsMutex);
	return sensorCounts;
}

// Locks countsMutex itself, and the mutex is not recursive: call it only without the lock. An
// unknown key gets a new entry.
grpc::Status ReceiverService::refuse(const std::string& key, grpc::StatusCode code, const std::string& message) {
	std::lock_guard<std::mutex> lock(countsMutex);
	SensorCounts& counts = sensorCounts[key];
	++counts.refused;
	counts.lastRefusal = message;
	return grpc::Status(code, message);
}

grpc::Status ReceiverService::SendData(grpc::ServerContext*, const transmit::DataRequest* request, transmit::DataReply* reply) {
	const std::string& name = request->name();
	if (!isSensorName(name)) {
		return refuse(refusedNameKey, grpc::StatusCode::INVALID_ARGUMENT,
			"name must be 1 to " + std::to_string(maxSensorNameLength) + " ASCII letters and digits");
	}
	bool taken = false;
	{
		// Checked and taken under one lock, so that names arriving together cannot all pass.
		std::lock_guard<std::mutex> lock(countsMutex);
		// The entry for refused names takes no sensor's place: with 256 sensors and that entry the
		// map holds 257, 257 - 1 is not below 256, and a new name is turned away while known ones
		// pass.
		taken = sensorCounts.count(name) != 0 || sensorCounts.size() - sensorCounts.count(refusedNameKey) < maxSensors;
		// Leaves the counts of a known name untouched.
		if (taken) sensorCounts.try_emplace(name);
	}
	if (!taken) {
		return refuse(refusedNameKey, grpc::StatusCode::RESOURCE_EXHAUSTED,
			"more than " + std::to_string(maxSensors) + " sensor names; this one is not taken");
	}
	std::string sizeProblem = payloadSizeProblem(request->depthhighdata().size(), request->depthlowdata().size(),
		request->velocitydata().size(), transmit::imageWidth, transmit::imageHeight);
	if (!sizeProblem.empty()) return refuse(name, grpc::StatusCode::INVALID_ARGUMENT, sizeProblem);

	DecodedFrame frame = decodeFrame(request->depthhighdata(), request->depthlowdata(), request->velocitydata(),
		transmit::imageWidth, transmit::imageHeight);
	// Counted before locking, as it walks every pixel.
	uint64_t withDepth = static_cast<uint64_t>(std::count_if(frame.depth.begin(), frame.depth.end(), [](uint16_t d) { return d != 0; }));

	uint64_t frameNumber = 0;
	{
		std::lock_guard<std::mutex> lock(countsMutex);
		SensorCounts& counts = sensorCounts[name];
		// Number and count change in one locked step, so two calls under one name never get the
		// same number.
		frameNumber = counts.frames++;
		counts.bytes += request->depthhighdata().size() + request->depthlowdata().size() + request->velocitydata().size();
		counts.pixels += frame.depth.size();
		counts.pixelsWithDepth += withDepth;
	}

	if (!saveDirectory.empty()) {
		char number[32];
		// Pads to at least six digits: 42 becomes 000042, and 1000000 keeps all seven.
		std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(frameNumber));
		std::string stem = saveDirectory + "/" + name + "-" + number;
		std::string error;
		bool saved = writeDepthPng(stem + "-depth.png", frame.width, frame.height, frame.depth, error) &&
			writeFlowFlo(stem + "-flow.flo", frame.width, frame.height, frame.flow, error);
		// The frame stays in the counts above; unsaved only marks it in addition.
		if (!saved) {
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
