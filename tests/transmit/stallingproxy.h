#pragma once
// A TCP proxy in front of a server that plays a caller who sends part of a request and goes
// silent: each connection's bytes from the client are passed on until stallAfter of them have
// gone through, then no more are read from the client, while both sockets stay open and the
// server's bytes still reach the client. It notes when the server closes a connection.
// One thread of its own; the wait calls from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace transmittest {

class StallingProxy {
public:
	StallingProxy(int serverPort, size_t stallAfter);
	~StallingProxy();
	StallingProxy(const StallingProxy&) = delete;
	StallingProxy& operator=(const StallingProxy&) = delete;

	int port() const { return listenPort; }
	// Wait for `connections` connections to have passed on stallAfter bytes each, or to have
	// been closed by the server; false when that did not happen within timeout.
	bool waitUntilStalled(size_t connections, std::chrono::seconds timeout);
	bool waitUntilClosedByServer(size_t connections, std::chrono::seconds timeout);
	// Bytes passed on from callers to the server so far, all connections together.
	size_t forwardedBytes();

private:
	struct Connection {
		int client = -1;
		int server = -1;
		size_t forwarded = 0;
		bool closedByServer = false;
	};
	void run();
	bool waitFor(std::chrono::seconds timeout, size_t connections, bool Connection::*flag);

	const int serverPort;
	const size_t stallAfter;
	int listener = -1;
	int listenPort = 0;
	std::atomic<bool> running{true};
	std::mutex mutex;   // guards connections' counts for the waits
	std::condition_variable changed;
	std::vector<Connection> connections;
	std::thread thread;
};

} // namespace transmittest
