/*
 * Listens on the addresses a host name resolves to, accepts connections on one thread and passes
 * those it admits to a gRPC server. listen collects the sockets and fixes the port, start needs
 * those sockets and launches the accept loop, and stop ends that loop before it closes them. The
 * loop gives each new descriptor to admit, which applies the two bounds, may evict an older
 * connection, and records the newcomer before the hand-over. The connection list and the per-peer
 * tallies change together under one mutex, so a tally equals the number of listed connections of
 * that peer.
 */
#include "connectiongate.h"

#include <grpcpp/server_posix.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace receiver {

namespace {

std::string peerAddress(const sockaddr_storage& address) {
	char text[INET6_ADDRSTRLEN] = "";
	if (address.ss_family == AF_INET) {
		inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
	} else if (address.ss_family == AF_INET6) {
		const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
		// An IPv4 peer on an IPv6 socket is the same peer as on an IPv4 one.
		if (IN6_IS_ADDR_V4MAPPED(&v6)) inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
		else inet_ntop(AF_INET6, &v6, text, sizeof text);
	}
	return text[0] ? text : "an unknown address";
}

} // namespace

ConnectionGate::ConnectionGate(Limits limits) : limits(limits) {}

ConnectionGate::~ConnectionGate() {
	stop();
}

bool ConnectionGate::listen(const std::string& host, int port, std::string& error) {
	// getaddrinfo takes IPv6 addresses without brackets, so [::1] becomes ::1.
	std::string name = host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_PASSIVE;
	addrinfo* found = nullptr;
	if (int failed = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found); failed != 0) {
		error = host + " does not resolve: " + gai_strerror(failed);
		return false;
	}
	std::string lastProblem = "no address";
	for (addrinfo* a = found; a; a = a->ai_next) {
		int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
		// An address whose family the system does not support is passed over; the others can still
		// serve.
		if (fd < 0) continue;
		int on = 1;
		::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
		// Without this, a socket on the IPv6 wildcard address would claim the port for IPv4 too,
		// and binding the IPv4 wildcard beside it would fail as taken.
		if (a->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
		// The port the first address was given, for the others too.
		if (boundPort != 0) {
			if (a->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port = htons(uint16_t(boundPort));
			if (a->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_port = htons(uint16_t(boundPort));
		}
		if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
			// Saved first, because close may change errno.
			int failed = errno;
			::close(fd);
			// A taken port fails the whole call, even if earlier addresses were bound; stop closes
			// those. Other errors only drop this one address.
			if (failed == EADDRINUSE) {
				::freeaddrinfo(found);
				stop();
				error = "the port " + std::to_string(boundPort ? boundPort : port) + " is taken";
				return false;
			}
			lastProblem = std::strerror(failed);
			continue;
		}
		sockaddr_storage bound{};
		socklen_t length = sizeof bound;
		// With port 0 the system picks a number at the first bind. It is read back here, and the
		// addresses that follow are bound to the same one.
		if (boundPort == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
			boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
														 : reinterpret_cast<sockaddr_in&>(bound).sin_port);
		listeners.push_back(fd);
	}
	::freeaddrinfo(found);
	if (listeners.empty()) {
		error = "no address of " + host + " can be listened on (" + lastProblem + ")";
		return false;
	}
	return true;
}

// Does nothing when already running or when listen has opened no socket.
void ConnectionGate::start(grpc::Server* grpcServer) {
	if (running || listeners.empty()) return;
	server = grpcServer;
	wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	// Set before the thread exists: the loop tests it at once and would end if it were still
	// false.
	running = true;
	acceptor = std::thread(&ConnectionGate::acceptLoop, this);
}

// May be called again, as the destructor does: by then there is no thread to join, no listener
// left and wakeFd is -1.
void ConnectionGate::stop() {
	// Cleared before the wake-up, so that the thread finds it false when poll returns. Without the
	// wake-up, stop could wait up to a second for the poll to time out.
	running = false;
	if (wakeFd >= 0) {
		uint64_t one = 1;
		(void)!::write(wakeFd, &one, sizeof one);
	}
	// The thread polls these descriptors, so it has to be gone before they are closed.
	if (acceptor.joinable()) acceptor.join();
	for (int fd : listeners) ::close(fd);
	listeners.clear();
	if (wakeFd >= 0) ::close(wakeFd);
	wakeFd = -1;
}

ConnectionGate::Counts ConnectionGate::counts() const {
	std::lock_guard<std::mutex> lock(mutex);
	Counts copy = totals;
	// Taken from the list, since totals.open is not maintained. It can lag behind gRPC's closing
	// until the next sweep.
	copy.open = connections.size();
	return copy;
}

void ConnectionGate::acceptLoop() {
	std::vector<pollfd> watched;
	for (int fd : listeners) watched.push_back({fd, POLLIN, 0});
	// The wake-up descriptor goes last; the accepting loop below stops one short of it.
	watched.push_back({wakeFd, POLLIN, 0});
	auto lastTick = std::chrono::steady_clock::now();
	while (running) {
		// The timeout lets the once-a-second sweep run even when nobody connects.
		int ready = ::poll(watched.data(), watched.size(), 1000);
		if (!running) break;
		if (std::chrono::steady_clock::now() - lastTick >= std::chrono::seconds(1)) {
			forgetClosed();
			lastTick = std::chrono::steady_clock::now();
		}
		if (ready <= 0) continue;
		for (size_t i = 0; i + 1 < watched.size(); ++i) {
			if (!(watched[i].revents & POLLIN)) continue;
			// Empties the queue of this listener. The listener is non-blocking, so accept4 fails
			// once nothing waits, and the break below leaves the loop.
			for (;;) {
				sockaddr_storage address{};
				socklen_t length = sizeof address;
				int fd = ::accept4(watched[i].fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
				if (fd >= 0) {
					admit(fd, peerAddress(address));
					continue;
				}
				// An interrupted call, or a caller that gave up while queued, says nothing about
				// the connections behind it.
				if (errno == EINTR || errno == ECONNABORTED) continue;
				if (errno == EMFILE || errno == ENFILE) {
					// Out of descriptors: the waiting connections stay queued until some close.
					std::lock_guard<std::mutex> lock(mutex);
					++totals.refused;
					totals.lastRefusal = std::string("no descriptor left to accept a connection: ") + std::strerror(errno);
					std::this_thread::sleep_for(std::chrono::milliseconds(100));
				}
				break;
			}
		}
	}
}

// Decides about one accepted descriptor, which is closed here if refused and belongs to gRPC once
// handed over.
void ConnectionGate::admit(int fd, const std::string& peer) {
	std::unique_lock<std::mutex> lock(mutex);
	auto heldBy = [&](const std::string& who) {
		auto found = perPeer.find(who);
		return found == perPeer.end() ? size_t(0) : found->second;
	};
	// Some of those counted may have been closed by gRPC since the last look (looked at most
	// every 10 ms: a flood of refusals stays cheap).
	auto now = std::chrono::steady_clock::now();
	if ((heldBy(peer) >= limits.maxConnectionsPerPeer || connections.size() >= limits.maxConnections) &&
		now - lastSweep >= std::chrono::milliseconds(10)) {
		forgetClosedLocked();
		lastSweep = now;
	}
	std::string refusal;
	// The peer's own bound is tested first, so a peer already at it cannot evict anyone. Eviction
	// is tried only when the total is reached, and a success leaves the refusal empty.
	if (size_t held = heldBy(peer); held >= limits.maxConnectionsPerPeer)
		refusal = peer + ": " + std::to_string(held) + " connections from it are open, the most one peer may have";
	else if (connections.size() >= limits.maxConnections && !evictForFairness(peer))
		refusal = peer + ": " + std::to_string(connections.size()) + " connections are open, the most the receiver takes";
	if (!refusal.empty()) {
		::close(fd);
		++totals.refused;
		totals.lastRefusal = refusal;
		return;
	}
	// The inode is read while the descriptor is still held here. It identifies the socket later,
	// when the same number may name another file.
	struct stat st {};
	if (::fstat(fd, &st) != 0) {
		::close(fd);
		return;
	}
	int on = 1;
	::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	// Recorded before the hand-over, because gRPC may close the descriptor at any time afterwards.
	// The lock is released first, so gRPC's work does not hold up counts.
	connections.push_back({uint64_t(st.st_ino), fd, peer});
	++perPeer[peer];
	++totals.accepted;
	lock.unlock();
	grpc::AddInsecureChannelFromFd(server, fd);
}

void ConnectionGate::forgetClosed() {
	std::lock_guard<std::mutex> lock(mutex);
	forgetClosedLocked();
}

void ConnectionGate::forgetClosedLocked() {
	// A descriptor that no longer names the socket handed over (closed, or its number taken
	// again for another file) is a connection gRPC has closed.
	auto closed = std::remove_if(connections.begin(), connections.end(), [&](const Connection& c) {
		struct stat st {};
		bool gone = ::fstat(c.fd, &st) != 0 || uint64_t(st.st_ino) != c.socketInode;
		// Keeps the tally in step with the list. A peer with none left loses its entry, so the map
		// does not grow with every address ever seen.
		if (gone && --perPeer[c.peer] == 0) perPeer.erase(c.peer);
		return gone;
	});
	connections.erase(closed, connections.end());
}

bool ConnectionGate::evictForFairness(const std::string& peer) {
	auto mine = perPeer.find(peer);
	size_t held = mine == perPeer.end() ? 0 : mine->second;
	auto largest = std::max_element(perPeer.begin(), perPeer.end(),
		[](const auto& a, const auto& b) { return a.second < b.second; });
	// The gap of two keeps peers from evicting each other in turn. If the newcomer holds 3 and the
	// largest 5, both end at 4; with 3 against 4 they would merely swap places, so the newcomer is
	// refused.
	if (largest == perPeer.end() || largest->second < held + 2) return false;
	// A copy, since erasing the map entry below would destroy the key it came from.
	const std::string victim = largest->first;
	// The oldest of that peer's: shut down, not closed (the descriptor stays gRPC's, which sees
	// the connection end and closes it).
	for (auto c = connections.begin(); c != connections.end(); ++c) {
		// New connections are appended and removals keep the order, so the first match is the
		// oldest.
		if (c->peer != victim) continue;
		struct stat st {};
		// The inode check keeps the shutdown from hitting another socket that has since been given
		// this number.
		if (::fstat(c->fd, &st) == 0 && uint64_t(st.st_ino) == c->socketInode) ::shutdown(c->fd, SHUT_RDWR);
		// Forgotten now rather than when gRPC closes it, which frees the place for the newcomer at
		// once.
		if (--perPeer[victim] == 0) perPeer.erase(victim);
		connections.erase(c);
		++totals.evicted;
		return true;
	}
	return false;
}

} // namespace receiver
