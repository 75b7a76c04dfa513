/*
 * Passes bytes between callers and a server on the loopback address, and stops reading a caller
 * once its allowance is used up. The thread started by the constructor does all the socket traffic
 * in run, a poll loop that accepts, connects onward and forwards. The connection list and its
 * counts are shared with the waiting methods under the mutex, and run signals the condition
 * variable when a count or flag changes.
 */
#include "stallingproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace transmittest {

namespace {

sockaddr_in loopback(int port) {
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(port));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return address;
}

bool writeAll(int fd, const char* data, size_t size) {
	while (size > 0) {
		// send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
		// into an error return instead of a SIGPIPE that would end the process.
		ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
		if (written <= 0) return false;
		data += written;
		size -= static_cast<size_t>(written);
	}
	return true;
}

} // namespace

StallingProxy::StallingProxy(int serverPort, size_t stallAfter) : serverPort(serverPort), stallAfter(stallAfter) {
	listener = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback(0);
	::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
	::listen(listener, 64);
	// Port 0 left the choice to the system, so the real port has to be read back before port() can
	// report it.
	socklen_t length = sizeof address;
	::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
	listenPort = ntohs(address.sin_port);
	thread = std::thread(&StallingProxy::run, this);
}

StallingProxy::~StallingProxy() {
	running = false;
	// The loop sees the cleared flag after its poll, which waits at most 50 ms; the sockets are
	// closed only once the thread no longer uses them.
	thread.join();
	for (Connection& c : connections) {
		::close(c.client);
		if (c.server >= 0) ::close(c.server);
	}
	::close(listener);
}

void StallingProxy::run() {
	std::vector<char> buffer(64 * 1024);
	while (running) {
		std::vector<pollfd> fds{{listener, POLLIN, 0}};
		// Entry f of fds belongs to owners[f - 1], because the listener takes slot 0; both lists
		// must grow together.
		std::vector<std::pair<size_t, bool>> owners;   // (connection, from the server)
		{
			std::lock_guard<std::mutex> lock(mutex);
			for (size_t i = 0; i < connections.size(); ++i) {
				const Connection& c = connections[i];
				if (c.closedByServer) continue;
				fds.push_back({c.server, POLLIN, 0});
				owners.emplace_back(i, true);
				// A client that has used its allowance is simply not polled: its further bytes
				// stay unread in the socket while the server's side is still served.
				if (c.forwarded < stallAfter) {
					fds.push_back({c.client, POLLIN, 0});
					owners.emplace_back(i, false);
				}
			}
		}
		if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
		if (fds[0].revents & POLLIN) {
			int client = ::accept(listener, nullptr, nullptr);
			int server = ::socket(AF_INET, SOCK_STREAM, 0);
			sockaddr_in address = loopback(serverPort);
			if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
				std::lock_guard<std::mutex> lock(mutex);
				connections.push_back({client, server, 0, false});
			} else {
				if (client >= 0) ::close(client);
				::close(server);
			}
		}
		for (size_t f = 1; f < fds.size(); ++f) {
			if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR))) continue;
			auto [index, fromServer] = owners[f - 1];
			std::unique_lock<std::mutex> lock(mutex);
			Connection& c = connections[index];
			if (fromServer) {
				// The lock is not held across socket calls, which may block. The reference stays
				// valid because only this thread adds connections, and it does so before this
				// loop.
				lock.unlock();
				ssize_t got = ::recv(c.server, buffer.data(), buffer.size(), 0);
				if (got > 0 && writeAll(c.client, buffer.data(), static_cast<size_t>(got))) continue;
				lock.lock();
				c.closedByServer = true;
			} else {
				// Reads no more than what is left: with stallAfter 100 and 90 forwarded, at most
				// 10 bytes, so the count ends exactly at stallAfter.
				size_t wanted = std::min(buffer.size(), stallAfter - c.forwarded);
				lock.unlock();
				ssize_t got = ::recv(c.client, buffer.data(), wanted, 0);
				if (got <= 0 || !writeAll(c.server, buffer.data(), static_cast<size_t>(got))) continue;
				lock.lock();
				c.forwarded += static_cast<size_t>(got);
			}
			changed.notify_all();
		}
	}
}

bool StallingProxy::waitFor(std::chrono::seconds timeout, size_t count, bool Connection::*flag) {
	std::unique_lock<std::mutex> lock(mutex);
	return changed.wait_for(lock, timeout, [&] {
		size_t n = 0;
		// Without a flag a connection counts as stalled, or as closed early by the server, so a
		// wait for the stall also ends when the server gives up first.
		for (const Connection& c : connections) n += flag ? c.*flag : (c.forwarded >= stallAfter || c.closedByServer);
		return n >= count;
	});
}

size_t StallingProxy::forwardedBytes() {
	std::lock_guard<std::mutex> lock(mutex);
	size_t total = 0;
	for (const Connection& c : connections) total += c.forwarded;
	return total;
}

bool StallingProxy::waitUntilStalled(size_t count, std::chrono::seconds timeout) {
	return waitFor(timeout, count, nullptr);
}

bool StallingProxy::waitUntilClosedByServer(size_t count, std::chrono::seconds timeout) {
	return waitFor(timeout, count, &Connection::closedByServer);
}

} // namespace transmittest
