// Another process of the same user attacks a sender's shared memory: truncating, growing or
// scribbling over the directory and the frame area, wrong counters, huge sizes, unlinking, and
// holding the lock. The sender goes on publishing, the reader that is connected goes on
// receiving (or says why not), new readers and the tool refuse what they find with a line, and
// nobody faults.

#include "sharefixture.h"
#include "spoutstandin/sharedframepublisher.h"

#include <quenloft/texturesharing.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstddef>
#include <functional>

using namespace quenloft::sharing;
using spoutstandin::SharedFramePublisher;
using sharetest::randomBytes;
using sharetest::ScopedShareNamespace;

namespace {

std::vector<uint8_t> publishRandom(SharedFramePublisher& publisher, uint32_t seed, uint64_t sendIndex) {
	std::vector<uint8_t> bytes = randomBytes(size_t(publisher.frameBytes()), seed);
	std::memcpy(publisher.beginFrame(), bytes.data(), bytes.size());
	publisher.publish({sendIndex, monotonicNs(), false});
	return bytes;
}

void writeAt(int fd, const void* bytes, size_t size, uint64_t offset) {
	ASSERT_EQ(::pwrite(fd, bytes, size, off_t(offset)), ssize_t(size)) << std::strerror(errno);
}

// Opens the directory as an attacker does: by its path.
int openDirectory(const std::string& ns) {
	return ::open(directoryPath(ns).c_str(), O_RDWR | O_CLOEXEC);
}

// Puts a descriptor of this process in the sender's entry, as if it were the frame area.
void nameInEntry(const std::string& ns, int descriptor) {
	int fd = openDirectory(ns);
	ASSERT_GE(fd, 0);
	const int32_t other = descriptor;
	writeAt(fd, &other, 4, sizeof(DirectoryHeader) + offsetof(DirectoryEntry, areaFd));
	::close(fd);
}

// A huge-page memory file, sealed like a frame area; -1 where the kernel has no hugetlbfs.
int hugePageFile() {
	int fd = ::memfd_create("huge-pages", MFD_CLOEXEC | MFD_HUGETLB | MFD_ALLOW_SEALING);
	if (fd < 0) return -1;
	if (::ftruncate(fd, 2 << 20) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}


} // namespace

TEST(SharingAttacks, NoProcessCanMakeTheSenderOrAReaderFault) {
	struct Expected {
		bool senderListed;          // the sender still finds itself in the directory
		const char* connected;      // fragment of the connected reader's error; "": it receives on
		const char* listError;      // fragment of listSenders' error ("" : none)
		const char* newReader;      // fragment of a new reader's error; "" : it receives; "-": not found
	};
	struct Attack {
		const char* name;
		std::function<void(const std::string& ns, SharedFramePublisher& publisher)> attack;
		Expected expected;
	};
	std::vector<Attack> attacks = {
		{"truncate the frame area",
			[](const std::string&, SharedFramePublisher& publisher) {
				int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
				ASSERT_GE(fd, 0);
				EXPECT_EQ(::ftruncate(fd, 0), -1);
				EXPECT_EQ(errno, EPERM) << "sealed against shrinking";
				::close(fd);
			},
			{true, "", "", ""}},
		{"grow the frame area",
			[](const std::string&, SharedFramePublisher& publisher) {
				int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
				ASSERT_GE(fd, 0);
				EXPECT_EQ(::ftruncate(fd, off_t(1) << 32), -1);
				EXPECT_EQ(errno, EPERM) << "sealed against growing";
				EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1) << "the seals themselves are sealed";
				::close(fd);
			},
			{true, "", "", ""}},
		{"random bytes over the frame area",
			[](const std::string&, SharedFramePublisher& publisher) {
				int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
				ASSERT_GE(fd, 0);
				struct stat st {};
				ASSERT_EQ(::fstat(fd, &st), 0);
				std::vector<uint8_t> junk = randomBytes(size_t(st.st_size), 17);
				writeAt(fd, junk.data(), junk.size(), 0);
				::close(fd);
			},
			{true, "is not a frame area of this layout version (2)", "", "is not a frame area of this layout version (2)"}},
		{"huge sizes in the frame area",
			[](const std::string&, SharedFramePublisher& publisher) {
				int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
				ASSERT_GE(fd, 0);
				const uint64_t huge[3] = {uint64_t(1) << 62, uint64_t(1) << 61, ~uint64_t(0)};
				writeAt(fd, huge, sizeof huge, offsetof(FrameAreaHeader, frameBytes));
				const uint32_t side = 0xffffffffu;
				writeAt(fd, &side, 4, offsetof(FrameAreaHeader, width));
				::close(fd);
			},
			{true, "", "", "does not match its directory entry"}},
		{"wrong counters in the frame area",
			[](const std::string&, SharedFramePublisher& publisher) {
				int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
				ASSERT_GE(fd, 0);
				const uint64_t latest = ~uint64_t(0);   // slot 3 of 3, frame number 2^62 - 1
				writeAt(fd, &latest, 8, offsetof(FrameAreaHeader, latest));
				const uint64_t oddSequence = 12345;
				writeAt(fd, &oddSequence, 8, offsetof(FrameAreaHeader, slots));
				::close(fd);
			},
			{true, "", "", ""}},
		{"truncate the directory to nothing",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				ASSERT_EQ(::ftruncate(fd, 0), 0);
				::close(fd);
			},
			{false, "", "", "-"}},
		{"truncate the directory to 100 bytes",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				ASSERT_EQ(::ftruncate(fd, 100), 0);
				::close(fd);
			},
			{false, "", "has 100 bytes where this layout has 16448", "has 100 bytes where this layout has 16448"}},
		{"grow the directory",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
				::close(fd);
			},
			{false, "", "has 1073741824 bytes where this layout has 16448", "has 1073741824 bytes"}},
		{"random bytes over the directory",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				std::vector<uint8_t> junk = randomBytes(directoryBytes, 23);
				writeAt(fd, junk.data(), junk.size(), 0);
				::close(fd);
			},
			{false, "", "is not a directory of this layout version (2)", "is not a directory of this layout version (2)"}},
		{"wrong counters in the entry",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				const uint64_t entry = sizeof(DirectoryHeader);
				const uint64_t frames = ~uint64_t(0);
				const int64_t lastNs = INT64_MIN;
				const uint32_t rate = ~0u;
				writeAt(fd, &frames, 8, entry + offsetof(DirectoryEntry, frameCount));
				writeAt(fd, &lastNs, 8, entry + offsetof(DirectoryEntry, lastFrameNs));
				writeAt(fd, &rate, 4, entry + offsetof(DirectoryEntry, rateMilliHz));
				::close(fd);
			},
			{true, "", "", ""}},
		{"huge sizes in the entry",
			[](const std::string& ns, SharedFramePublisher&) {
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				const uint32_t sides[2] = {0xffffffffu, 0xffffffffu};
				writeAt(fd, sides, sizeof sides, sizeof(DirectoryHeader) + offsetof(DirectoryEntry, width));
				::close(fd);
			},
			{true, "", "", "does not match its directory entry"}},
		{"another descriptor in the entry",
			[](const std::string& ns, SharedFramePublisher&) {
				// A memory file of this process that is not sealed.
				static int unsealed = ::memfd_create("not-sealed", MFD_CLOEXEC);
				ASSERT_GE(unsealed, 0);
				ASSERT_EQ(::ftruncate(unsealed, 1 << 20), 0);
				nameInEntry(ns, unsealed);
			},
			{true, "", "", "is not a memory file sealed against shrinking"}},
		{"a FIFO in the entry (opening it would wait for a writer for ever)",
			[](const std::string& ns, SharedFramePublisher&) {
				static int fifo[2] = {-1, -1};
				if (fifo[0] < 0) {
					ASSERT_EQ(::pipe2(fifo, O_CLOEXEC), 0);
					::close(fifo[1]);   // no writer: an open for reading would block
				}
				nameInEntry(ns, fifo[0]);
			},
			{true, "", "", "is a FIFO, not a memory file"}},
		{"a socket in the entry",
			[](const std::string& ns, SharedFramePublisher&) {
				static int pair[2] = {-1, -1};
				if (pair[0] < 0) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
				nameInEntry(ns, pair[0]);
			},
			{true, "", "", "is a socket, not a memory file"}},
		{"unlink the directory",
			[](const std::string& ns, SharedFramePublisher&) { ASSERT_EQ(::unlink(directoryPath(ns).c_str()), 0); },
			{false, "", "", "-"}},
		{"a FIFO open to everyone in place of the directory",
			[](const std::string& ns, SharedFramePublisher&) {
				std::string path = directoryPath(ns);
				ASSERT_EQ(::unlink(path.c_str()), 0);
				ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
				ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
			},
			{false, "", "is a FIFO, not a directory of senders", "is a FIFO, not a directory of senders"}},
	};
	// A sealed huge-page file passes every other check; once mapped, its pages could be punched
	// out and taken, and the reader would fault. Refused for its file system.
	if (static int huge = hugePageFile(); huge >= 0) {
		attacks.push_back({"a sealed huge-page memory file in the entry",
			[](const std::string& ns, SharedFramePublisher&) { nameInEntry(ns, huge); },
			{true, "", "", "is not a memory file on tmpfs (its file system is 0x958458f6, hugetlbfs)"}});
	} else {
		std::printf("left out: a huge-page memory file (no hugetlbfs here: %s)\n", std::strerror(errno));
	}

	for (const Attack& a : attacks) {
		SCOPED_TRACE(a.name);
		ScopedShareNamespace space;
		SharedFramePublisher publisher;
		std::string error;
		ASSERT_TRUE(publisher.create(space.name(), "VS9-Position", 64, 48, formatRGBA16F, error)) << error;
		Receiver connected("VS9-Position", space.name());
		Frame frame;
		publishRandom(publisher, 1, 1);
		ASSERT_EQ(connected.receive(frame), Receiver::Status::NewFrame);

		a.attack(space.name(), publisher);

		// The sender publishes on; the reader that holds its area receives every frame whole.
		EXPECT_EQ(publisher.isListed(), a.expected.senderListed);
		for (uint32_t k = 2; k <= 3; ++k) {
			std::vector<uint8_t> bytes = publishRandom(publisher, k, k);
			Receiver::Status status = connected.receive(frame);
			if (*a.expected.connected) {
				// Marked released by the scribble: it looks again and refuses what it finds.
				EXPECT_EQ(status, Receiver::Status::Failed);
				EXPECT_NE(connected.error().find(a.expected.connected), std::string::npos) << connected.error();
				continue;
			}
			ASSERT_EQ(status, Receiver::Status::NewFrame) << connected.error();
			EXPECT_TRUE(frame.pixels == bytes) << k;
			EXPECT_EQ(frame.width, 64u);
		}
		SenderList list = listSenders(space.name());
		if (*a.expected.listError) {
			EXPECT_NE(list.error.find(a.expected.listError), std::string::npos) << list.error;
		} else {
			EXPECT_EQ(list.error, "");
			for (const SenderInfo& s : list.senders) EXPECT_EQ(s.name, "VS9-Position");
		}
		Receiver newcomer("VS9-Position", space.name());
		Receiver::Status status = newcomer.receive(frame);
		if (std::string(a.expected.newReader) == "-") {
			EXPECT_EQ(status, Receiver::Status::NotFound) << newcomer.error();
		} else if (*a.expected.newReader) {
			EXPECT_EQ(status, Receiver::Status::Failed);
			EXPECT_NE(newcomer.error().find(a.expected.newReader), std::string::npos) << newcomer.error();
		} else {
			EXPECT_EQ(status, Receiver::Status::NewFrame) << newcomer.error();
		}
		// The tool lists, dumps and watches without faulting or hanging: its own verdict, never a
		// signal. (The bound only catches a tool that waits for ever.)
		const std::string pfm = ::testing::TempDir() + "attack-" + std::to_string(::getpid()) + ".pfm";
		for (std::vector<std::string> command : {std::vector<std::string>{QUENLOFT_SHARE_TOOL, "list"},
				 {QUENLOFT_SHARE_TOOL, "dump", "VS9-Position", pfm},
				 {QUENLOFT_SHARE_TOOL, "watch", "VS9-Position", "--seconds", "1"}}) {
			sharetest::CommandResult tool = sharetest::runCommand(command, 120);
			EXPECT_FALSE(tool.timedOut) << command[1] << " hung";
			EXPECT_TRUE(tool.status == 0 || tool.status == 1) << command[1] << ": " << tool.status << "\n" << tool.output;
		}
		::unlink(pfm.c_str());

		// A sender that is no longer listed is created anew, as SpoutSender does at its next send;
		// a directory of the wrong size or content keeps being refused with its line.
		if (!publisher.isListed()) {
			bool again = publisher.create(space.name(), "VS9-Position", 64, 48, formatRGBA16F, error);
			if (*a.expected.listError) {
				EXPECT_FALSE(again);
				EXPECT_NE(error.find(a.expected.listError), std::string::npos) << error;
				::unlink(directoryPath(space.name()).c_str());
			} else {
				EXPECT_TRUE(again) << error;
				EXPECT_TRUE(publisher.isListed());
			}
		}
		publisher.remove();
		::unlink(directoryPath(space.name()).c_str());   // left damaged by the attack
	}
}

// The lock held by a stopped process: frames still flow both ways, and whoever needs the lock
// says so instead of waiting.
TEST(SharingAttacks, ALockHeldForeverStopsNoFrame) {
	ScopedShareNamespace space;
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "held", 64, 48, formatRGBA16F, error)) << error;
	Receiver connected("held", space.name());
	Frame frame;
	publishRandom(publisher, 1, 1);
	ASSERT_EQ(connected.receive(frame), Receiver::Status::NewFrame);
	int fd = openDirectory(space.name());
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::flock(fd, LOCK_EX), 0);
	for (uint32_t k = 2; k <= 4; ++k) {
		std::vector<uint8_t> bytes = publishRandom(publisher, k, k);
		ASSERT_EQ(connected.receive(frame), Receiver::Status::NewFrame);
		EXPECT_TRUE(frame.pixels == bytes);
	}
	EXPECT_TRUE(publisher.isListed());
	Receiver newcomer("held", space.name());
	EXPECT_EQ(newcomer.receive(frame), Receiver::Status::Failed);
	EXPECT_NE(newcomer.error().find("stays locked by another process"), std::string::npos) << newcomer.error();
	::flock(fd, LOCK_UN);
	::close(fd);
	EXPECT_EQ(newcomer.receive(frame), Receiver::Status::NewFrame) << newcomer.error();
}

// A sender's space is reserved when it is created: where it cannot be had (here a file size
// limit, in a child process) the sender is refused with the reason, and nothing is listed.
TEST(SharingAttacks, ASenderWhoseSpaceCannotBeReservedIsRefused) {
	ScopedShareNamespace space;
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		std::signal(SIGXFSZ, SIG_IGN);
		rlimit limit{};
		limit.rlim_cur = limit.rlim_max = 1 << 20;
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
		SharedFramePublisher publisher;
		std::string error;
		bool created = publisher.create(space.name(), "VS1-Position", 512, 424, formatRGBA16F, error);
		bool said = error.find("cannot reserve 5214208 bytes of memory for its frame area: File too large") !=
			std::string::npos;
		if (!said) std::fprintf(stderr, "%s\n", error.c_str());
		_exit(created ? 1 : said ? 0 : 2);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_TRUE(listSenders(space.name()).senders.empty());
	::unlink(directoryPath(space.name()).c_str());
}

// Another user makes the /dev/shm folder before this user's first sender: that user cannot
// read or change what is shared, and sharing is refused with a line naming that user, not
// turned off in silence. With a runtime folder (/run/user/UID, a login session's), which no
// other user can write into, sharing goes on. In a child with memory file systems of its own.
TEST(SharingAttacks, AnotherUserCannotTakeTheSharingFolder) {
	if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
	ScopedShareNamespace space;
	std::string result = sharetest::runInChild([&]() -> std::string {
		std::string why;
		if (!sharetest::isolateSharedMemory(1024, why)) return "skip: " + why;
		const std::string folder = "/dev/shm/" + sharingFolderName();
		pid_t other = ::fork();
		if (other == 0) {
			if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(1);
			::umask(0);
			_exit(::mkdir(folder.c_str(), 0777) == 0 ? 0 : 2);
		}
		int status = 0;
		if (::waitpid(other, &status, 0) != other || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
			return "user 65534 could not make " + folder;

		SharedFramePublisher publisher;
		std::string error;
		if (publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error))
			return "a sender was created in a folder of user 65534";
		const std::string said = folder + " belongs to user 65534";
		if (error.find(said) == std::string::npos || error.find("another user made it") == std::string::npos)
			return "the sender was refused with: " + error;
		SenderList list = listSenders(space.name());
		if (list.error.find(said) == std::string::npos) return "the list said: " + list.error;

		// The user's runtime folder: private by birth.
		const std::string runtime = "/run/user/" + std::to_string(::geteuid());
		if (::mkdir("/run/user", 0755) != 0 && errno != EEXIST) return "cannot make /run/user";
		if (::mkdir(runtime.c_str(), 0700) != 0) return "cannot make " + runtime;
		if (!publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error))
			return "with a runtime folder the sender was refused: " + error;
		if (directoryPath(space.name()).rfind(runtime + "/", 0) != 0) return "the directory is at " + directoryPath(space.name());
		list = listSenders(space.name());
		if (!list.error.empty() || list.senders.size() != 1) return "the list said: " + list.error;
		std::memset(publisher.beginFrame(), 7, size_t(publisher.frameBytes()));
		publisher.publish({1, monotonicNs(), false});
		Receiver receiver("VS1-Position", space.name());
		Frame frame;
		if (receiver.receive(frame) != Receiver::Status::NewFrame) return "no frame: " + receiver.error();
		return "";
	});
	if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
	EXPECT_EQ(result, "");
}

// A reader in another PID namespace (a container sharing the sharing folder) cannot judge the
// station's processes: the pid it finds means another process, or none, there. It must leave
// the entries alone (it used to remove the station's senders at every look) and say why it
// cannot read them.
TEST(SharingAttacks, AReaderInAnotherPidNamespaceRemovesNoSender) {
	ScopedShareNamespace space;
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error)) << error;
	publishRandom(publisher, 1, 1);
	std::string result = sharetest::runInChild([&]() -> std::string {
		std::string why;
		if (!sharetest::unshareProcessIds(why)) return "skip: " + why;
		return sharetest::runInChild([&]() -> std::string {
			if (::getpid() != 1) return "not in a new PID namespace (pid " + std::to_string(::getpid()) + ")";
			for (int look = 0; look < 3; ++look) {
				SenderList list = listSenders(space.name());
				if (!list.error.empty() || list.senders.size() != 1) return "the list said: " + list.error;
			}
			Receiver receiver("VS1-Position", space.name());
			Frame frame;
			if (receiver.receive(frame) != Receiver::Status::Failed) return "the reader did not refuse";
			if (receiver.error().find("of another PID namespace") == std::string::npos) return "the reader said: " + receiver.error();
			return "";
		});
	});
	if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
	EXPECT_EQ(result, "");
	EXPECT_TRUE(publisher.isListed()) << "removed by a reader that could not judge it";
	Receiver here("VS1-Position", space.name());
	Frame frame;
	EXPECT_EQ(here.receive(frame), Receiver::Status::NewFrame) << here.error();
}

// A full file system where the directory is to be made: the sender is refused with the reason
// and nothing is left behind, so that sharing works again as soon as there is room. A file
// left sized but empty by an earlier failure (or a creator that died) is laid out afresh.
TEST(SharingAttacks, AFullFileSystemLeavesNoDirectoryBehind) {
	ScopedShareNamespace space;
	std::string result = sharetest::runInChild([&]() -> std::string {
		std::string why;
		if (!sharetest::isolateSharedMemory(64, why)) return "skip: " + why;
		const std::string filler = "/dev/shm/filler";
		std::vector<uint8_t> bytes(56 * 1024, 1);
		int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return "cannot fill /dev/shm";
		::close(fd);

		SharedFramePublisher publisher;
		std::string error;
		if (publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error)) return "created on a full /dev/shm";
		if (error.find("cannot reserve 16448 bytes for " + directoryPath(space.name()) + ": No space left on device") ==
			std::string::npos)
			return "refused with: " + error;
		struct stat st {};
		if (::stat(directoryPath(space.name()).c_str(), &st) == 0) return "a directory of " + std::to_string(st.st_size) + " bytes was left";

		::unlink(filler.c_str());
		if (!publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error)) return "refused with room: " + error;
		publisher.remove();

		// What an earlier version left: the right size, all zero.
		fd = ::open(directoryPath(space.name()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0 || ::ftruncate(fd, off_t(directoryBytes)) != 0) return "cannot leave an empty directory";
		::close(fd);
		if (!listSenders(space.name()).error.empty()) return "an empty directory is refused by a reader";
		if (!publisher.create(space.name(), "VS1-Position", 8, 8, formatRGBA16F, error)) return "an empty directory refused: " + error;
		if (listSenders(space.name()).senders.size() != 1) return "not listed";
		return "";
	});
	if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
	EXPECT_EQ(result, "");
}

// The directory exists, but its last entry cannot be written (here a file size limit just
// short of it, in a child): the sender is refused with the reason, no half-written entry is
// listed, and the place is free for the next sender.
TEST(SharingAttacks, AnEntryThatCannotBeWrittenIsNotListed) {
	ScopedShareNamespace space;
	std::vector<std::unique_ptr<SharedFramePublisher>> publishers;
	std::string error;
	for (uint32_t i = 0; i + 1 < directoryCapacity; ++i) {
		publishers.push_back(std::make_unique<SharedFramePublisher>());
		ASSERT_TRUE(publishers.back()->create(space.name(), "s" + std::to_string(i), 1, 1, formatRGBA8, error)) << error;
	}
	std::string result = sharetest::runInChild([&]() -> std::string {
		std::signal(SIGXFSZ, SIG_IGN);
		rlimit limit{};
		limit.rlim_cur = limit.rlim_max = directoryBytes - 1;
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "cannot limit the file size";
		SharedFramePublisher last;
		std::string refused;
		if (last.create(space.name(), "last", 1, 1, formatRGBA8, refused)) return "created";
		if (refused.find("cannot write " + directoryPath(space.name()) + ": File too large") == std::string::npos)
			return "refused with: " + refused;
		return "";
	});
	EXPECT_EQ(result, "");
	SenderList list = listSenders(space.name());
	EXPECT_EQ(list.error, "");
	EXPECT_EQ(list.senders.size(), directoryCapacity - 1);
	for (const SenderInfo& s : list.senders) EXPECT_NE(s.name, "last");
	SharedFramePublisher last;
	EXPECT_TRUE(last.create(space.name(), "last", 1, 1, formatRGBA8, error)) << error;
}
