#pragma once
// What both ends of the transmit protocol agree on besides the schema: the image size the
// payloads describe and the form of a server address.
//
// Pure: any thread. A text that is no address gives nothing; nothing is logged here.

#include <optional>
#include <string>

namespace Brasswick::QuenloftTransmit {

// Every payload describes the sensor's 512 x 424 depth grid as 4 x 4 texel RGTC blocks.
constexpr int imageWidth = 512;
constexpr int imageHeight = 424;
constexpr const char* defaultTarget = "127.0.0.1:50051";

// A server address in host:port form, as gRPC takes it: host is a name of letters, digits,
// '-' and '.', an IPv4 address, or an IPv6 address in brackets ("[::1]:50051"); port is a
// decimal number from 1 to 65535 (0 too where allowZeroPort: a listener that lets the
// system choose). Nothing for anything else: no schemes, paths, spaces or other ports.
struct HostPort {
	std::string host;   // as written, brackets included for IPv6
	int port = 0;
};
std::optional<HostPort> parseHostPort(const std::string& text, bool allowZeroPort = false);

} // namespace Brasswick::QuenloftTransmit
