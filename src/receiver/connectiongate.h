#pragma once
// The receiver's listening sockets, in front of gRPC. The gate accepts every connection itself,
// so that their number is bounded per peer (its IP address) and in all, and hands each one it
// keeps to the gRPC server (grpc::AddInsecureChannelFromFd), which serves and closes it as if
// it had accepted it; the server's limits (receiverlimits.h) apply to it from then on. A
// connection over a bound is closed at once: its caller sees the connection closed (a gRPC
// client reports it UNAVAILABLE and tries again later), and the refusal is counted with its
// reason. Without the gate, many connections each holding a few calls that never send a
// message take the server's memory without end. When all places are taken, a peer that holds
// at least two fewer than the peer holding most takes the oldest of that peer's (shut down, and
// counted as evicted), so that many addresses together cannot shut a station out either.
//
// A connection counts as open until gRPC has closed it: the gate looks whether the descriptor
// it handed over still names that socket when a bound is reached (at most every 10 ms) and once
// a second.
//
// Threads: listen, start and stop on one thread (the tool's main); the gate accepts on a thread
// of its own, started by start(); counts() from any thread (a copy). Failures: listen returns
// the reason; refusals are counted, nothing is printed here.

#include <grpcpp/server.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace receiver {

class ConnectionGate {
public:
	struct Limits {
		size_t maxConnections = 256;       // open at once, all peers together
		size_t maxConnectionsPerPeer = 16; // open at once from one address
	};
	struct Counts {
		size_t open = 0;            // handed to gRPC and not closed yet
		uint64_t accepted = 0;      // handed to gRPC in all
		uint64_t refused = 0;       // closed at once for a bound
		uint64_t evicted = 0;       // shut down to make room for a peer that held fewer
		std::string lastRefusal;    // e.g. "10.0.0.5: 16 connections from it are open, the most one peer may have"
	};

	explicit ConnectionGate(Limits limits);
	~ConnectionGate();
	ConnectionGate(const ConnectionGate&) = delete;
	ConnectionGate& operator=(const ConnectionGate&) = delete;

	// Listens on host (a name, an IPv4 address or a bracketed IPv6 one) and port (0: one the
	// system chooses, the same on every address of the host). False with the reason when the
	// port is taken, or no address of the host can be had.
	bool listen(const std::string& host, int port, std::string& error);
	// The port listened on.
	int port() const { return boundPort; }
	// Hands accepted connections to server from now on; server must outlive stop().
	void start(grpc::Server* server);
	// Stops accepting and closes the listening sockets; connections handed over stay the server's.
	void stop();

	Counts counts() const;

private:
	struct Connection {
		uint64_t socketInode;
		int fd;              // gRPC's from the hand-over on; looked at, shut down, never closed here
		std::string peer;
	};
	void acceptLoop();
	void admit(int fd, const std::string& peer);
	// Forgets the connections whose sockets gRPC has closed (Locked: with mutex held).
	void forgetClosed();
	void forgetClosedLocked();
	// Under mutex, all places taken: shuts down the oldest connection of the peer holding most
	// when it holds at least two more than peer; false when none is taken.
	bool evictForFairness(const std::string& peer);

	const Limits limits;
	std::vector<int> listeners;
	int boundPort = 0;
	int wakeFd = -1;                 // an eventfd that stop() signals
	grpc::Server* server = nullptr;
	std::thread acceptor;
	std::atomic<bool> running{false};

	mutable std::mutex mutex;        // guards the members below
	std::vector<Connection> connections;
	std::map<std::string, size_t> perPeer;
	Counts totals;
	std::chrono::steady_clock::time_point lastSweep{};
};

} // namespace receiver
