// Another process of the same user attacks a sender's shared memory: truncating, growing or
// scribbling over the directory and the frame area, wrong counters, huge sizes, unlinking, and
// holding the lock. The sender goes on publishing, the reader that is connected goes on
// receiving (or says why not), new readers and the tool refuse what they find with a line, and
// nobody faults.

#include "sharefixture.h"
#include "spoutstandin/sharedframepublisher.h"

#include <quenloft/texturesharing.h>

#include <sys/resource.h>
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

// Opens the directory as an attacker does: by its name in /dev/shm.
int openDirectory(const std::string& ns) {
	return ::shm_open(directoryObjectName(ns).c_str(), O_RDWR, 0);
}

void writeAt(int fd, const void* bytes, size_t size, uint64_t offset) {
	ASSERT_EQ(::pwrite(fd, bytes, size, off_t(offset)), ssize_t(size)) << std::strerror(errno);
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
	const std::vector<Attack> attacks = {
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
				int fd = openDirectory(ns);
				ASSERT_GE(fd, 0);
				// A memory file of this process that is not sealed.
				static int unsealed = ::memfd_create("not-sealed", MFD_CLOEXEC);
				ASSERT_GE(unsealed, 0);
				ASSERT_EQ(::ftruncate(unsealed, 1 << 20), 0);
				const int32_t other = unsealed;
				writeAt(fd, &other, 4, sizeof(DirectoryHeader) + offsetof(DirectoryEntry, areaFd));
				::close(fd);
			},
			{true, "", "", "is not a memory file sealed against shrinking"}},
		{"unlink the directory",
			[](const std::string& ns, SharedFramePublisher&) { ASSERT_EQ(::shm_unlink(directoryObjectName(ns).c_str()), 0); },
			{false, "", "", "-"}},
	};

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
		// The tool lists and watches without faulting: its own verdict, never a signal.
		sharetest::CommandResult tool = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "list"});
		EXPECT_TRUE(tool.status == 0 || tool.status == 1) << tool.status << "\n" << tool.output;
		tool = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "watch", "VS9-Position", "--seconds", "1"});
		EXPECT_TRUE(tool.status == 0 || tool.status == 1) << tool.status << "\n" << tool.output;

		// A sender that is no longer listed is created anew, as SpoutSender does at its next send;
		// a directory of the wrong size or content keeps being refused with its line.
		if (!publisher.isListed()) {
			bool again = publisher.create(space.name(), "VS9-Position", 64, 48, formatRGBA16F, error);
			if (*a.expected.listError) {
				EXPECT_FALSE(again);
				EXPECT_NE(error.find(a.expected.listError), std::string::npos) << error;
				::shm_unlink(directoryObjectName(space.name()).c_str());
			} else {
				EXPECT_TRUE(again) << error;
				EXPECT_TRUE(publisher.isListed());
			}
		}
		publisher.remove();
		::shm_unlink(directoryObjectName(space.name()).c_str());   // left damaged by the attack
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
	::shm_unlink(directoryObjectName(space.name()).c_str());
}
