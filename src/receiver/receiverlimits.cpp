/*
 * Copies the limits of one struct into a gRPC server builder, as channel arguments and a resource
 * quota shared by all its connections.
 */
#include "receiverlimits.h"

#include <grpcpp/resource_quota.h>

namespace receiver {

void applyReceiverLimits(grpc::ServerBuilder& builder, const ReceiverLimits& limits) {
	builder.SetMaxReceiveMessageSize(limits.maxMessageBytes);
	builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, limits.maxCallsPerConnection);
	// gRPC takes these times as int milliseconds, so each duration must stay below 2^31 ms, about
	// 24 days; the default age of 30 s is passed as 30000.
	builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, static_cast<int>(limits.maxConnectionAge.count()));
	builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, static_cast<int>(limits.connectionAgeGrace.count()));
	builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, static_cast<int>(limits.maxConnectionIdle.count()));
	// The service inflates requests itself, with a bound (ReceiverService::receive).
	builder.AddChannelArgument(GRPC_ARG_ENABLE_PER_MESSAGE_DECOMPRESSION, 0);
	builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
	grpc::ResourceQuota quota("quenloft-receiver");
	quota.SetMaxThreads(limits.maxThreads);
	quota.Resize(limits.maxBufferBytes);
	builder.SetResourceQuota(quota);
}

} // namespace receiver
