/*
 * Isolates sharing tests from each other and runs work outside the test process. A namespace name
 * travels in an environment variable, which spawned and forked children inherit. Children are
 * either programs started by posix_spawn or forks that run a function; both report through a pipe
 * that is polled against a deadline, and both are reaped with waitpid. The isolating functions
 * change the calling process for good, so they belong inside runInChild.
 */
#include "sharefixture.h"

#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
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
// Separates namespaces within one process, as the pid does between processes: pid 4711 gives
// t4711_0, then t4711_1.
std::atomic<int> namespaceCount{0};

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
int statusOf(int raw) {
	if (WIFEXITED(raw)) return WEXITSTATUS(raw);
	if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
	return -1;
}
} // namespace

// The variable is process-wide, so keep one of these alive at a time: a second would override it,
// and the first to go unsets it.
ScopedShareNamespace::ScopedShareNamespace()
	: ns("t" + std::to_string(::getpid()) + "_" + std::to_string(namespaceCount++)) {
	::setenv(quenloft::sharing::namespaceVariable, ns.c_str(), 1);
}

// Declare this object before the senders, so that they are destroyed first and are not reported
// here.
ScopedShareNamespace::~ScopedShareNamespace() {
	std::vector<std::string> left = sharedObjects(ns);
	for (const std::string& object : left) {
		// Not a fatal failure, so the loop goes on and unlinks the remaining objects too.
		ADD_FAILURE() << "left behind: " << object;
		::unlink(object.c_str());
	}
	::unsetenv(quenloft::sharing::namespaceVariable);
}

std::vector<std::string> sharedObjects(const std::string& ns) {
	std::vector<std::string> objects;
	for (const std::string& folder : quenloft::sharing::sharingFolders()) {
		std::string path = folder + "/" + quenloft::sharing::directoryFileName(ns);
		struct stat st {};
		// lstat does not follow links, so even a dangling link counts as left behind.
		if (::lstat(path.c_str(), &st) == 0) objects.push_back(path);
	}
	return objects;
}

// argv[0] must be a path, as posix_spawn does not search PATH. On failure pid and outFd stay -1,
// so started() is false and outputClosed() true.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
	int fds[2];
	// Both ends close on exec, but the copy made on stdout does not. The parent closes its own
	// write end after the spawn, or reading would never meet the end of output.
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

// Serves buffered lines before it looks at the pipe or the clock. If one read brings "a\nb\nc",
// two calls return "a" and "b", and "c" stays buffered for a later newline or for readAll.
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
		// A timeout or an interrupted poll goes back to the deadline check above.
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

// Blocks without a time limit until the child's output ends. The swap empties the buffer, so a
// second call returns "".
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
	// Guards more than a missing child: kill() with 0 or -1 would signal a whole group of
	// processes. The signal has to end the child, since wait() blocks until it does.
	if (pid <= 0) return -1;
	::kill(pid, signal);
	return wait();
}

// Read the output first, as runCommand does: a child blocked on a full pipe never ends.
int ChildProcess::wait() {
	if (pid <= 0) return -1;
	int raw = 0;
	while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
	}
	// The system may reuse the number once the child is reaped, so it must not be signalled again.
	pid = -1;
	return statusOf(raw);
}

CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds) {
	ChildProcess child(argv);
	CommandResult result;
	if (!child.started()) return result;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
	std::string line;
	while (true) {
		double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
		if (left <= 0 || !child.readLine(line, left)) break;
		result.output += line + "\n";
	}
	// The loop ends on timeout or at the end of output; only an open pipe means timeout. After a
	// normal end, readAll adds a last line that had no newline.
	if (!child.outputClosed()) {
		result.timedOut = true;
		result.status = child.kill(SIGKILL);
		return result;
	}
	result.output += child.readAll();
	result.status = child.wait();
	return result;
}

// Only the returned string comes back; what body changes in captured variables stays in the child.
std::string runInChild(const std::function<std::string()>& body, double timeoutSeconds) {
	int fds[2];
	if (::pipe2(fds, O_CLOEXEC) != 0) return "cannot make a pipe";
	// Text still buffered would be copied by the fork and could be printed twice.
	std::fflush(nullptr);
	pid_t child = ::fork();
	if (child < 0) return "cannot fork";
	if (child == 0) {
		::close(fds[0]);
		std::string result = body();
		(void)!::write(fds[1], result.data(), result.size());
		// Skips exit handlers and the destructors of the caller's objects, which the child holds
		// as copies.
		_exit(0);
	}
	::close(fds[1]);
	std::string result;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
	bool hung = false;
	while (true) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) {
			hung = true;
			break;
		}
		pollfd p{fds[0], POLLIN, 0};
		if (::poll(&p, 1, int(left.count())) <= 0) continue;
		char chunk[4096];
		ssize_t n = ::read(fds[0], chunk, sizeof chunk);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) break;
		result.append(chunk, size_t(n));
	}
	::close(fds[0]);
	// Must precede waitpid, which would otherwise wait for the hung child.
	if (hung) ::kill(child, SIGKILL);
	int raw = 0;
	while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
	}
	if (hung) return "the child hung for " + std::to_string(int(timeoutSeconds)) + " s" + (result.empty() ? "" : ": " + result);
	if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
		return "the child ended with status " + std::to_string(statusOf(raw)) + (result.empty() ? "" : ": " + result);
	return result;
}

namespace {
bool writeFile(const char* path, const std::string& text) {
	int fd = ::open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0) return false;
	// One write for the whole text, because the kernel accepts an id map only in a single write.
	bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
	::close(fd);
	return ok;
}

// Root of a user namespace of its own, mapped to this user: may then make namespaces.
bool enterUserNamespace(int extraFlags, std::string& why) {
	// Read before unshare: until the maps are written, the new namespace shows the overflow id
	// instead.
	uid_t uid = ::geteuid();
	gid_t gid = ::getegid();
	if (::unshare(CLONE_NEWUSER | extraFlags) != 0) {
		why = std::string("no namespaces here (not root, and user namespaces: ") + std::strerror(errno) + ")";
		return false;
	}
	// Denying setgroups comes first, as the kernel demands it before an unprivileged process
	// writes gid_map. A map line is inside id, outside id, count: "1000 1000 1" keeps the user's
	// own number.
	if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
		!writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
		why = std::string("cannot map this user into a user namespace: ") + std::strerror(errno);
		return false;
	}
	return true;
}
} // namespace

bool isolateSharedMemory(size_t sizeKiB, std::string& why) {
	if (::unshare(CLONE_NEWNS) != 0 && !enterUserNamespace(CLONE_NEWNS, why)) return false;
	// Without this, mounts made below could propagate back to the mount namespace the process came
	// from.
	if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
		why = std::string("cannot make the mounts private: ") + std::strerror(errno);
		return false;
	}
	std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=1777";
	for (const char* where : {"/dev/shm", "/run/user"}) {
		struct stat st {};
		// A folder that does not exist is skipped, so true does not promise that both are there.
		if (::stat(where, &st) != 0) continue;
		if (::mount("tmpfs", where, "tmpfs", 0, options.c_str()) != 0) {
			why = std::string("cannot mount a memory file system on ") + where + ": " + std::strerror(errno);
			return false;
		}
	}
	return true;
}

bool unshareProcessIds(std::string& why) {
	// The caller keeps its pid; its next child becomes pid 1 of the new namespace, hence a second
	// runInChild inside the first.
	if (::unshare(CLONE_NEWPID) == 0) return true;
	return enterUserNamespace(CLONE_NEWPID, why);
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
	std::vector<uint8_t> bytes(size);
	std::mt19937 random(seed);
	// Keeps the low 8 bits of each number. The standard fixes the mt19937 sequence, so a seed
	// gives the same bytes everywhere.
	for (auto& b : bytes) b = uint8_t(random());
	return bytes;
}

} // namespace sharetest
