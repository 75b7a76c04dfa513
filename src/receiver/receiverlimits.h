#pragma once
// What one client may hold of the receiver. A request is read whole before the service sees
// it, so a caller that sends part of a request and goes silent holds the server's buffers for
// that request (up to the 1 MiB message limit) as long as its connection lives. The receiver
// therefore caps the calls a connection may have open, the memory and threads all calls may
// take together, and the age of a connection: a connection older than maxConnectionAge is
// asked to go away (a station's client reconnects at its next call without losing one), and
// one that still holds a call after the grace period is closed, which frees what it held.
// An idle connection (no call) is closed after maxConnectionIdle.
//
// The number of connections is capped per peer (its address) and in all by the receiver's
// ConnectionGate, which accepts them before gRPC does. Compressed requests stay compressed
// through gRPC, whose inflation has no bound; the service inflates gzip requests itself, within
// maxMessageBytes (requestinflation.h). "deflate" is not taken (refused as UNIMPLEMENTED): a
// deflate stream cannot be told from a protocol buffer message by its first bytes.

#include <grpcpp/server_builder.h>

#include <chrono>
#include <cstddef>

namespace receiver {

struct ReceiverLimits {
	int maxMessageBytes = 1 << 20;   // a request is about 434 kB; anything much larger is no station's (also inflated)
	int maxCallsPerConnection = 4;   // a station's client makes one call at a time per sensor
	int maxThreads = 16;             // calls being handled at once (a thread each), all connections
	size_t maxBufferBytes = size_t(64) << 20;   // memory all calls may hold together
	std::chrono::milliseconds maxConnectionAge = std::chrono::seconds(30);
	std::chrono::milliseconds connectionAgeGrace = std::chrono::seconds(5);
	std::chrono::milliseconds maxConnectionIdle = std::chrono::seconds(60);
	size_t maxConnections = 256;       // open at once, all peers
	size_t maxConnectionsPerPeer = 16; // a station holds one per sensor, two while one is replaced
};

// On the thread that builds the server, before BuildAndStart; nothing fails here.
void applyReceiverLimits(grpc::ServerBuilder& builder, const ReceiverLimits& limits = {});

} // namespace receiver
