#pragma once
// A request's bytes as the receiver takes them from gRPC: gRPC is told to leave the messages
// compressed (its own inflation has no bound: its message size limit applies to the compressed
// bytes, so a call of under 1 MiB could inflate to gigabytes), and the service inflates a gzip
// message here, stopping as soon as the inflated bytes pass the bound.
//
// No state; any thread. Nothing logs: the result says what happened and error why.

#include <cstddef>
#include <string>

namespace receiver {

enum class Inflation {
	Plain,      // not compressed: the message is its bytes
	Inflated,   // a gzip stream, inflated whole within the bound
	TooLarge,   // a gzip stream that inflates to more than the bound (inflation stopped there)
	Damaged,    // a gzip stream that does not inflate (cut short, corrupt, or with bytes after its end)
};

// True when message begins as a gzip stream does (1f 8b). No protocol buffer message can: 0x1f
// would be field 3 with wire type 7, which does not exist.
bool isGzipStream(const std::string& message);

// message inflated into out when it is a gzip stream (out holds at most maxBytes; it is left
// empty unless Inflated); Plain, with out untouched, otherwise.
Inflation inflateRequest(const std::string& message, size_t maxBytes, std::string& out, std::string& error);

} // namespace receiver
