#pragma once
// Texture-sharing tests: a namespace of the test's own (tests of other builds share this
// machine's /dev/shm), the shared-memory objects in it, and child processes.

#include <quenloft/texturesharing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sharetest {

// Sets QUENLOFT_SHARE_NAMESPACE to a namespace unique to this process and test while it lives.
// On leaving, fails the test if anything of the namespace is left in /dev/shm, and removes it.
class ScopedShareNamespace {
public:
	ScopedShareNamespace();
	~ScopedShareNamespace();
	ScopedShareNamespace(const ScopedShareNamespace&) = delete;
	ScopedShareNamespace& operator=(const ScopedShareNamespace&) = delete;
	const std::string& name() const { return ns; }

private:
	std::string ns;
};

// The /dev/shm objects of a namespace (file names), sorted.
std::vector<std::string> sharedObjects(const std::string& ns);

// A program started with arguments, stdout in a pipe (stderr stays the test's). Killed and
// reaped when it goes out of scope.
class ChildProcess {
public:
	explicit ChildProcess(const std::vector<std::string>& argv);
	~ChildProcess();
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	bool started() const { return pid > 0; }
	int processId() const { return pid; }
	// The next line of its output, without the newline; false at the end or after timeout.
	bool readLine(std::string& line, double timeoutSeconds);
	// The rest of its output.
	std::string readAll();
	// Sends the signal and reaps the process; the exit status, or 128 + signal.
	int kill(int signal);
	// Waits for it to end; the exit status, or 128 + signal.
	int wait();

private:
	int pid = -1;
	int outFd = -1;
	std::string buffered;
};

struct CommandResult {
	int status = -1;
	std::string output;
};
// Runs a program to its end and collects its standard output.
CommandResult runCommand(const std::vector<std::string>& argv);

// size bytes of a fixed pseudo-random sequence: every bit pattern, the same for a seed.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed);

} // namespace sharetest
