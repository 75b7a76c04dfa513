#include "sharefixture.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>

extern char** environ;

namespace sharetest {

namespace {
std::atomic<int> namespaceCount{0};

int statusOf(int raw) {
	if (WIFEXITED(raw)) return WEXITSTATUS(raw);
	if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
	return -1;
}
} // namespace

ScopedShareNamespace::ScopedShareNamespace()
	: ns("t" + std::to_string(::getpid()) + "_" + std::to_string(namespaceCount++)) {
	::setenv(quenloft::sharing::namespaceVariable, ns.c_str(), 1);
}

ScopedShareNamespace::~ScopedShareNamespace() {
	std::vector<std::string> left = sharedObjects(ns);
	for (const std::string& object : left) {
		ADD_FAILURE() << "left in /dev/shm: " << object;
		::shm_unlink(("/" + object).c_str());
	}
	::unsetenv(quenloft::sharing::namespaceVariable);
}

std::vector<std::string> sharedObjects(const std::string& ns) {
	std::string prefix = "quenloft-" + std::to_string(::geteuid()) + "-" + ns + ".";
	std::vector<std::string> objects;
	std::error_code ec;
	for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
		std::string name = entry.path().filename().string();
		if (name.compare(0, prefix.size(), prefix) == 0) objects.push_back(name);
	}
	std::sort(objects.begin(), objects.end());
	return objects;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
	int fds[2];
	if (::pipe2(fds, O_CLOEXEC) != 0) return;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
	std::vector<char*> args;
	for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
	args.push_back(nullptr);
	pid_t child = -1;
	int rc = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	::close(fds[1]);
	if (rc != 0) {
		::close(fds[0]);
		ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
		return;
	}
	pid = child;
	outFd = fds[0];
}

ChildProcess::~ChildProcess() {
	if (pid > 0) kill(SIGKILL);
	if (outFd >= 0) ::close(outFd);
}

bool ChildProcess::readLine(std::string& line, double timeoutSeconds) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
	while (true) {
		size_t end = buffered.find('\n');
		if (end != std::string::npos) {
			line = buffered.substr(0, end);
			buffered.erase(0, end + 1);
			return true;
		}
		if (outFd < 0) return false;
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) return false;
		pollfd p{outFd, POLLIN, 0};
		if (::poll(&p, 1, int(left.count())) <= 0) continue;
		char chunk[4096];
		ssize_t n = ::read(outFd, chunk, sizeof chunk);
		if (n <= 0) {
			::close(outFd);
			outFd = -1;
			continue;
		}
		buffered.append(chunk, size_t(n));
	}
}

std::string ChildProcess::readAll() {
	while (outFd >= 0) {
		char chunk[4096];
		ssize_t n = ::read(outFd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) {
			::close(outFd);
			outFd = -1;
			break;
		}
		buffered.append(chunk, size_t(n));
	}
	std::string all;
	all.swap(buffered);
	return all;
}

int ChildProcess::kill(int signal) {
	if (pid <= 0) return -1;
	::kill(pid, signal);
	return wait();
}

int ChildProcess::wait() {
	if (pid <= 0) return -1;
	int raw = 0;
	while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
	}
	pid = -1;
	return statusOf(raw);
}

CommandResult runCommand(const std::vector<std::string>& argv) {
	ChildProcess child(argv);
	CommandResult result;
	if (!child.started()) return result;
	result.output = child.readAll();
	result.status = child.wait();
	return result;
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
	std::vector<uint8_t> bytes(size);
	std::mt19937 random(seed);
	for (auto& b : bytes) b = uint8_t(random());
	return bytes;
}

} // namespace sharetest
