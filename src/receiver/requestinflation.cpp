/*
 * Inflates a gzip request with zlib in pieces of at most 64 KiB, until the stream ends, passes the
 * caller's bound or proves damaged.
 */
#include "requestinflation.h"

#include <zlib.h>

#include <algorithm>

namespace receiver {

bool isGzipStream(const std::string& message) {
	return message.size() >= 2 && static_cast<unsigned char>(message[0]) == 0x1f &&
		static_cast<unsigned char>(message[1]) == 0x8b;
}

Inflation inflateRequest(const std::string& message, size_t maxBytes, std::string& out, std::string& error) {
	if (!isGzipStream(message)) return Inflation::Plain;
	out.clear();
	z_stream stream{};
	// 16 + the largest window: gzip framing only, as gRPC's "gzip" encoding sends.
	if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
		error = "cannot start inflating";
		return Inflation::Damaged;
	}
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.data()));
	stream.avail_in = static_cast<uInt>(message.size());
	constexpr size_t chunk = 64 * 1024;
	Inflation result = Inflation::Inflated;
	int status = Z_OK;
	// With maxBytes at 100000 the first round offers 65536 bytes and the second up to 34465;
	// filling those gives 100001 and TooLarge. A round that continues leaves out within the bound,
	// so the next has at least one byte of room.
	while (status != Z_STREAM_END) {
		// One byte past the bound shows that the stream is longer than it.
		size_t room = std::min(chunk, maxBytes + 1 - out.size());
		size_t before = out.size();
		out.resize(before + room);
		stream.next_out = reinterpret_cast<Bytef*>(&out[before]);
		stream.avail_out = static_cast<uInt>(room);
		status = inflate(&stream, Z_NO_FLUSH);
		out.resize(before + room - stream.avail_out);
		// Tested before the status, since a stream can end exactly on the extra byte and is still
		// too large.
		if (out.size() > maxBytes) {
			error = "the request inflates to more than " + std::to_string(maxBytes) + " bytes (from " +
				std::to_string(message.size()) + " gzip bytes)";
			result = Inflation::TooLarge;
			break;
		}
		if (status == Z_STREAM_END || status == Z_OK) continue;
		// Z_BUF_ERROR with output room left: the input ended before the stream did.
		error = status == Z_BUF_ERROR ? "the request's gzip stream is cut short"
									  : std::string("the request's gzip stream is damaged: ") + (stream.msg ? stream.msg : "");
		result = Inflation::Damaged;
		break;
	}
	// inflate stops at the end of the first gzip member, so a second member appended to it also
	// counts as bytes left over.
	if (result == Inflation::Inflated && stream.avail_in != 0) {
		error = "the request has " + std::to_string(stream.avail_in) + " bytes after its gzip stream";
		result = Inflation::Damaged;
	}
	// Each way out of the loop passes here, which frees zlib's state.
	inflateEnd(&stream);
	if (result != Inflation::Inflated) {
		out.clear();
		out.shrink_to_fit();
	}
	return result;
}

} // namespace receiver
