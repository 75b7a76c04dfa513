/*
 * Checks a server address purely by its text: nothing is resolved or connected. parseHostPort()
 * splits off the port at the last colon, then picks one of three host checks by the look of the
 * host: brackets, digits and dots only, or anything else as a name.
 */
#include "transmitformat.h"

namespace Brasswick::QuenloftTransmit {

namespace {

bool isDigit(char c) {
	return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
	return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A DNS name: dot-separated labels of letters, digits and '-', no label empty or beginning or
// ending with '-'.
bool isHostName(const std::string& host) {
	if (host.empty() || host.size() > 253) return false;
	size_t start = 0;
	// With <= a trailing dot is still looked at: for "a." the second round has start 2 and end 2,
	// an empty label, and fails.
	while (start <= host.size()) {
		size_t end = host.find('.', start);
		if (end == std::string::npos) end = host.size();
		if (end == start || host[start] == '-' || host[end - 1] == '-') return false;
		for (size_t i = start; i < end; ++i) {
			char c = host[i];
			if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
		}
		start = end + 1;
	}
	return true;
}

// A host of digits and dots only is read as an IPv4 address, never as a name.
bool isAllDigitsAndDots(const std::string& host) {
	for (char c : host)
		if (!isDigit(c) && c != '.') return false;
	return true;
}

// Four decimal numbers 0..255 without leading zeros.
bool isIpv4(const std::string& host) {
	int parts = 0;
	size_t start = 0;
	while (start <= host.size()) {
		size_t end = host.find('.', start);
		if (end == std::string::npos) end = host.size();
		std::string part = host.substr(start, end - start);
		// The limit of three characters also keeps std::stoi below within int, whatever the length
		// of the input.
		if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
		for (char c : part)
			if (!isDigit(c)) return false;
		if (std::stoi(part) > 255) return false;
		++parts;
		start = end + 1;
	}
	return parts == 4;
}

// The inside of [...]: hex groups and colons (with at most one "::"), optionally ending in an
// IPv4 address.
bool isIpv6(const std::string& address) {
	// 45 characters is the longest form: six groups of four digits with their colons (30) and a
	// 15-character IPv4 tail.
	if (address.size() < 2 || address.size() > 45) return false;
	size_t doubleColon = address.find("::");
	// Searching from one past the first match also finds an overlapping one, so ":::" is refused.
	if (doubleColon != std::string::npos && address.find("::", doubleColon + 1) != std::string::npos) return false;
	int groups = 0;
	size_t start = 0;
	while (start < address.size()) {
		size_t end = address.find(':', start);
		if (end == std::string::npos) end = address.size();
		std::string group = address.substr(start, end - start);
		if (!group.empty()) {
			if (end == address.size() && group.find('.') != std::string::npos) {
				if (!isIpv4(group)) return false;
				groups += 2;
			} else {
				if (group.size() > 4) return false;
				for (char c : group)
					if (!isHexDigit(c)) return false;
				++groups;
			}
		}
		start = end + 1;
	}
	// The loop skips empty groups, so a single colon at either end is caught only here and in the
	// next check.
	if (address.front() == ':' && address.compare(0, 2, "::") != 0) return false;
	if (address.back() == ':' && address.size() >= 2 && address.compare(address.size() - 2, 2, "::") != 0) return false;
	// A "::" stands for at least one group, so at most seven may be written beside it; without
	// one, exactly eight.
	return doubleColon != std::string::npos ? groups < 8 : groups == 8;
}

} // namespace

std::optional<HostPort> parseHostPort(const std::string& text, bool allowZeroPort) {
	// The last colon, since an IPv6 host has its own: "[::1]:50051" splits into "[::1]" and
	// "50051".
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon == 0) return std::nullopt;
	std::string host = text.substr(0, colon);
	std::string portText = text.substr(colon + 1);
	if (portText.empty() || portText.size() > 5) return std::nullopt;
	for (char c : portText)
		if (!isDigit(c)) return std::nullopt;
	int port = std::stoi(portText);
	if (port > 65535 || (port == 0 && !allowZeroPort)) return std::nullopt;

	bool hostValid = false;
	if (host.front() == '[') {
		hostValid = host.size() > 2 && host.back() == ']' && isIpv6(host.substr(1, host.size() - 2));
	} else if (isAllDigitsAndDots(host)) {
		hostValid = isIpv4(host);
	} else {
		hostValid = isHostName(host);
	}
	if (!hostValid) return std::nullopt;
	return HostPort{host, port};
}

} // namespace Brasswick::QuenloftTransmit
