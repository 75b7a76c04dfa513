#pragma once
// Texture-sharing tests: a namespace of the test's own (tests of other builds share this
// machine's /dev/shm), the shared-memory objects in it, and child processes.

#include <quenloft/texturesharing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// What a namespace has in the sharing folders (paths of its directory files).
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
	// True once its output has ended (it closed it, or ended).
	bool outputClosed() const { return outFd < 0; }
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
	bool timedOut = false;   // still running after the timeout: killed
};
// Runs a program to its end and collects its standard output. The timeout only guards against
// a program that hangs (a fault the caller tests for); it is killed then.
CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds = 300);

// Runs body in a forked child of this process and returns what it returned ("" when all went
// well, else what failed, "skip: ..." when it could not be tried); a child that ends otherwise
// (a signal, a hang past timeoutSeconds) is said so.
std::string runInChild(const std::function<std::string()>& body, double timeoutSeconds = 300);
// In such a child: its own mount namespace, with empty memory file systems of sizeKiB on
// /dev/shm and /run/user, so that what it does to the sharing folders (fill them, take them as
// another user) touches no other test. Needs root, or user namespaces (then the child is root
// of its own, and cannot become another user). False with the reason when it cannot be had.
bool isolateSharedMemory(size_t sizeKiB, std::string& why);
// In such a child: the processes it starts from now on live in a new PID namespace (it stays
// in its own). False with the reason when it cannot be had.
bool unshareProcessIds(std::string& why);

// size bytes of a fixed pseudo-random sequence: every bit pattern, the same for a seed.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed);

} // namespace sharetest
