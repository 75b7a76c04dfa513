#include "receiverservice.h"

#include "framedecoding.h"
#include "framefiles.h"
#include "transmitformat.h"

#include <algorithm>
#include <cstdio>

namespace receiver {

namespace transmit = Brasswick::QuenloftTransmit;

ReceiverService::ReceiverService(std::string saveDirectory, std::chrono::milliseconds forgetAfter)
	: saveDirectory(std::move(saveDirectory)), forgetAfter(forgetAfter) {}

bool ReceiverService::takeName(const std::string& name) {
	auto now = std::chrono::steady_clock::now();
	auto held = sensorCounts.find(name);
	if (held == sensorCounts.end()) {
		size_t names = sensorCounts.size() - sensorCounts.count(refusedNameKey);
		if (names >= maxSensors) {
			auto idlest = sensorCounts.end();
			for (auto entry = sensorCounts.begin(); entry != sensorCounts.end(); ++entry) {
				if (entry->first == refusedNameKey || now - entry->second.lastSeen < forgetAfter) continue;
				if (idlest == sensorCounts.end() || entry->second.lastSeen < idlest->second.lastSeen) idlest = entry;
			}
			if (idlest == sensorCounts.end()) return false;
			nextFileNumbers.erase(idlest->first);
			sensorCounts.erase(idlest);
		}
		held = sensorCounts.try_emplace(name).first;
	}
	held->second.lastSeen = now;
	return true;
}

uint64_t ReceiverService::takeFileNumber(const std::string& name) {
	auto next = nextFileNumbers.find(name);
	if (next == nextFileNumbers.end()) next = nextFileNumbers.emplace(name, nextFrameNumber(saveDirectory, name)).first;
	return next->second++;
}

ReceiverCounts ReceiverService::counts() const {
	std::lock_guard<std::mutex> lock(countsMutex);
	return sensorCounts;
}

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
		taken = takeName(name);
	}
	if (!taken) {
		return refuse(refusedNameKey, grpc::StatusCode::RESOURCE_EXHAUSTED,
			std::to_string(maxSensors) + " sensor names were seen within the last " +
				std::to_string(std::chrono::duration_cast<std::chrono::seconds>(forgetAfter).count()) +
				" s; this one is not taken");
	}
	std::string sizeProblem = payloadSizeProblem(request->depthhighdata().size(), request->depthlowdata().size(),
		request->velocitydata().size(), transmit::imageWidth, transmit::imageHeight);
	if (!sizeProblem.empty()) return refuse(name, grpc::StatusCode::INVALID_ARGUMENT, sizeProblem);

	DecodedFrame frame = decodeFrame(request->depthhighdata(), request->depthlowdata(), request->velocitydata(),
		transmit::imageWidth, transmit::imageHeight);
	uint64_t withDepth = static_cast<uint64_t>(std::count_if(frame.depth.begin(), frame.depth.end(), [](uint16_t d) { return d != 0; }));

	uint64_t fileNumber = 0;
	{
		std::lock_guard<std::mutex> lock(countsMutex);
		SensorCounts& counts = sensorCounts[name];
		++counts.frames;
		if (!saveDirectory.empty()) fileNumber = takeFileNumber(name);
		counts.bytes += request->depthhighdata().size() + request->depthlowdata().size() + request->velocitydata().size();
		counts.pixels += frame.depth.size();
		counts.pixelsWithDepth += withDepth;
	}

	if (!saveDirectory.empty()) {
		char number[32];
		std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(fileNumber));
		std::string stem = saveDirectory + "/" + name + "-" + number;
		std::string error;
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
