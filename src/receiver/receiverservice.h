#pragma once
// The reference receiver's Resource service: checks each SendData request, decodes its
// payloads, counts what arrives per sensor and, when asked, saves every frame's depth (16-bit
// PNG, millimetres) and flow (Middlebury .flo) as DIR/NAME-NNNNNN-depth.png and
// DIR/NAME-NNNNNN-flow.flo, NNNNNN counting that sensor's frames on after the highest number
// the folder already holds for NAME (from 000000 in an empty folder): a new run never
// overwrites an earlier one's frames. Both files of a frame are written, or neither.
//
// A request is refused with INVALID_ARGUMENT and a message when it is not a DataRequest, its
// name is not 1 to 64 letters and digits or its payloads are not the sizes of a 512 x 424
// image, and with RESOURCE_EXHAUSTED when it inflates (gzip) to more than maxRequestBytes; the
// service goes on serving. File names are made only from checked names and the receiver's
// counter. A name is taken only by a request that is accepted; at most maxSensors names are
// held, and a name not seen for forgetAfter makes room for a new one (its counts are dropped),
// so that names sent once, or refused, cannot lock new sensors out. Requests refused under a
// name not held are counted together under refusedNameKey.
//
// The service takes the method's messages as gRPC receives them (applyReceiverLimits tells gRPC
// to leave them compressed) and inflates a gzip message itself, within maxRequestBytes: gRPC's
// own inflation has no bound. It serves a server that inflates them too.
//
// Threads: gRPC calls the method on its own threads, several at a time; counts() may be called
// from any thread and returns a copy. Failures: a refused request is answered with its status
// and counted; a frame whose files cannot be written is still answered OK and counted as
// unsaved with the reason (lastSaveError). Nothing is printed here: the tool's main reports.

#include "Brasswick.QuenloftTransmit.grpc.pb.h"

#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/byte_buffer.h>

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

// Per sensor name; requests refused under no name that is held are counted under refusedNameKey.
using ReceiverCounts = std::map<std::string, SensorCounts>;
constexpr const char* refusedNameKey = "";
// More distinct names than this, none of them idle for forgetAfter, are refused
// (RESOURCE_EXHAUSTED): the counts stay bounded.
constexpr size_t maxSensors = 256;
constexpr std::chrono::milliseconds defaultForgetAfter = std::chrono::minutes(1);

// Inflated requests larger than this are refused: the receiver's message size limit.
constexpr size_t defaultMaxRequestBytes = size_t(1) << 20;

// Serves Resource/SendData ("/Brasswick.QuenloftTransmit.Resource/SendData").
class ReceiverService final : public grpc::Service {
public:
	// saveDirectory: an existing folder for the frames' files, or empty to save nothing.
	explicit ReceiverService(std::string saveDirectory = {}, std::chrono::milliseconds forgetAfter = defaultForgetAfter,
		size_t maxRequestBytes = defaultMaxRequestBytes);

	// One call as it arrives: the message's bytes, gzip-compressed or not.
	grpc::Status receive(grpc::ServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* reply);
	// One request, parsed.
	grpc::Status SendData(grpc::ServerContext* context, const Brasswick::QuenloftTransmit::DataRequest* request,
		Brasswick::QuenloftTransmit::DataReply* reply);

	ReceiverCounts counts() const;

private:
	grpc::Status refuse(const std::string& key, grpc::StatusCode code, const std::string& message);
	// Counted under the name when it is held, else under refusedNameKey (with the name).
	grpc::Status refuseUnder(const std::string& name, grpc::StatusCode code, const std::string& message);
	// Under countsMutex: holds name (making room by forgetting the longest idle name when it
	// may); false when every place is taken by a name seen within forgetAfter.
	bool takeName(const std::string& name);
	// Under countsMutex: the number of the name's next frame files.
	uint64_t takeFileNumber(const std::string& name);

	const std::string saveDirectory;
	const std::chrono::milliseconds forgetAfter;
	const size_t maxRequestBytes;
	mutable std::mutex countsMutex;   // guards sensorCounts and nextFileNumbers
	ReceiverCounts sensorCounts;
	std::map<std::string, uint64_t> nextFileNumbers;
};

} // namespace receiver
