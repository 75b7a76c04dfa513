#pragma once
// The reference receiver's Resource service: checks each SendData request, decodes its
// payloads, counts what arrives per sensor and, when asked, saves every frame's depth (16-bit
// PNG, millimetres) and flow (Middlebury .flo) as DIR/NAME-NNNNNN-depth.png and
// DIR/NAME-NNNNNN-flow.flo, NNNNNN counting that sensor's frames on after the highest number
// the folder already holds for NAME (from 000000 in an empty folder): a new run never
// overwrites an earlier one's frames. Both files of a frame are written, or neither.
//
// A request is refused with INVALID_ARGUMENT and a message when its name is not 1 to 64
// letters and digits or its payloads are not the sizes of a 512 x 424 image; the service
// goes on serving. File names are made only from checked names and the receiver's counter.
// At most maxSensors names are held; a name not seen for forgetAfter makes room for a new
// one (its counts are dropped), so names sent once cannot lock new sensors out.
//
// Threads: gRPC calls SendData on its own threads, several at a time; counts() may be called
// from any thread and returns a copy. Failures: a refused request is answered with its status
// and counted; a frame whose files cannot be written is still answered OK and counted as
// unsaved with the reason (lastSaveError). Nothing is printed here: the tool's main reports.

#include "Brasswick.QuenloftTransmit.grpc.pb.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace receiver {

struct SensorCounts {
	uint64_t frames = 0;            // requests accepted
	uint64_t bytes = 0;             // payload bytes of those
	uint64_t pixels = 0;            // pixels of those frames
	uint64_t pixelsWithDepth = 0;   // of which have a depth reading
	uint64_t refused = 0;           // requests answered with an error
	std::string lastRefusal;        // why the last one was refused
	uint64_t unsaved = 0;           // frames whose files could not be written
	std::string lastSaveError;
	std::chrono::steady_clock::time_point lastSeen{};   // the last request under this name
};

// Per sensor name; requests whose name was refused are counted under refusedNameKey.
using ReceiverCounts = std::map<std::string, SensorCounts>;
constexpr const char* refusedNameKey = "";
// More distinct names than this, none of them idle for forgetAfter, are refused
// (RESOURCE_EXHAUSTED): the counts stay bounded.
constexpr size_t maxSensors = 256;
constexpr std::chrono::milliseconds defaultForgetAfter = std::chrono::minutes(1);

class ReceiverService final : public Brasswick::QuenloftTransmit::Resource::Service {
public:
	// saveDirectory: an existing folder for the frames' files, or empty to save nothing.
	explicit ReceiverService(std::string saveDirectory = {}, std::chrono::milliseconds forgetAfter = defaultForgetAfter);

	grpc::Status SendData(grpc::ServerContext* context, const Brasswick::QuenloftTransmit::DataRequest* request,
		Brasswick::QuenloftTransmit::DataReply* reply) override;

	ReceiverCounts counts() const;

private:
	grpc::Status refuse(const std::string& key, grpc::StatusCode code, const std::string& message);
	// Under countsMutex: holds name (making room by forgetting the longest idle name when it
	// may); false when every place is taken by a name seen within forgetAfter.
	bool takeName(const std::string& name);
	// Under countsMutex: the number of the name's next frame files.
	uint64_t takeFileNumber(const std::string& name);

	const std::string saveDirectory;
	const std::chrono::milliseconds forgetAfter;
	mutable std::mutex countsMutex;   // guards sensorCounts and nextFileNumbers
	ReceiverCounts sensorCounts;
	std::map<std::string, uint64_t> nextFileNumbers;
};

} // namespace receiver
