// Fuzz target: any bytes as a SendData request to the reference receiver. The request is parsed
// as gRPC would, handled by the service (no files are written), and answered with OK or a
// refusal that says why; the service's counts stay consistent.

#include "receiverservice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static receiver::ReceiverService service;
	Brasswick::QuenloftTransmit::DataRequest request;
	if (!request.ParseFromArray(data, int(size))) return 0;
	Brasswick::QuenloftTransmit::DataReply reply;
	grpc::Status status = service.SendData(nullptr, &request, &reply);
	if (!status.ok() && status.error_message().empty()) __builtin_trap();
	uint64_t accepted = 0;
	for (const auto& [name, counts] : service.counts()) {
		accepted += counts.frames;
		if (counts.pixelsWithDepth > counts.pixels) __builtin_trap();
	}
	(void)accepted;
	return 0;
}
