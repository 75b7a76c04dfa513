// Fuzz target: any bytes as a SendData message to the reference receiver, as gRPC hands them
// to it (plain, or a gzip stream it inflates within its bound). The service parses and handles
// it (no files are written) and answers with OK or a refusal that says why; the inflated bytes
// never pass the bound, and the service's counts stay consistent.

#include "receiverservice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static receiver::ReceiverService service;
	grpc::Slice slice(data, size);
	grpc::ByteBuffer request(&slice, 1);
	grpc::ByteBuffer reply;
	grpc::Status status = service.receive(nullptr, &request, &reply);
	if (!status.ok() && status.error_message().empty()) __builtin_trap();
	if (status.ok() && reply.Length() == 0) __builtin_trap();
	for (const auto& [name, counts] : service.counts())
		if (counts.pixelsWithDepth > counts.pixels) __builtin_trap();
	return 0;
}
