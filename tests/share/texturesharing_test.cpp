// Shared frames without GL: names, half floats, the directory, whole frames across processes,
// damaged shared memory and senders whose process died.

#include "sharefixture.h"
#include "spoutstandin/sharedframepublisher.h"

#include <quenloft/texturesharing.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

using namespace quenloft::sharing;
using spoutstandin::SharedFramePublisher;
using sharetest::ChildProcess;
using sharetest::ScopedShareNamespace;
using sharetest::sharedObjects;

// Tests the sharing library from both ends. Names, half floats and process liveness are checked
// alone first; then a fixture publishes frames and reads them back through Receiver and
// listSenders. The two ends meet in a directory object and a frame area, so several tests open
// those by hand and alter or lock them between one call and the next. The usual order is create,
// publish, receive. Tests with a writer process add what a single process can't show: frames
// rewritten during a read, and a sender killed before it could clean up.
TEST(ShareNames, AreCheckedBeforeTheyNameAnything) {
	struct Case {
		std::string name;
		const char* problem;  // fragment of the reason, "" when accepted
	};
	// 127 characters is the longest name accepted and 128 the shortest refused for its length. The
	// explicit length 8 keeps the zero byte: built from the literal alone, the string would end
	// after "nul".
	std::vector<Case> senderNames = {
		{"1234-Position", ""},
		{"VS0001-Velocity", ""},
		{"a", ""},
		{"cam_1.depth", ""},
		{std::string(127, 'x'), ""},
		{"", "is empty"},
		{std::string(128, 'x'), "longer than 127"},
		{"a/b", "contains '/'"},
		{"../directory", "contains '/'"},
		{"two words", "contains ' '"},
		{"line\nbreak", "contains '\\x0A'"},
		{std::string("nul\0byte", 8), "contains '\\x00'"},
		{"\xc3\xa4rger", "contains '\\xC3'"},
	};
	for (const Case& c : senderNames) {
		std::string problem = senderNameProblem(c.name);
		// find() with an empty fragment succeeds on any text, so an accepted name is compared with
		// "" instead.
		if (*c.problem) EXPECT_NE(problem.find(c.problem), std::string::npos) << printable(c.name) << ": " << problem;
		else EXPECT_EQ(problem, "") << c.name;
	}
	// Stricter than sender names: '-' and '.' pass there but are refused here, and the limit is 32
	// characters.
	std::vector<Case> namespaces = {
		{"default", ""},
		{"t1234_5", ""},
		{std::string(32, 'n'), ""},
		{"", "is empty"},
		{std::string(33, 'n'), "longer than 32"},
		{"a-b", "contains '-'"},
		{"a.b", "contains '.'"},
		{"a/b", "contains '/'"},
	};
	for (const Case& c : namespaces) {
		std::string problem = namespaceProblem(c.name);
		if (*c.problem) EXPECT_NE(problem.find(c.problem), std::string::npos) << printable(c.name) << ": " << problem;
		else EXPECT_EQ(problem, "") << c.name;
	}
}

// The station's one rule for serials and names that become file names (sensor serials,
// settings files, the receiver's sensor names).
TEST(ShareNames, LettersAndDigitsMeansNonEmptyAsciiLettersAndDigitsOnly) {
	for (const char* good : {"VS0001", "a", "Z", "0", "000123456789", "abcxyzABCXYZ0189"})
		EXPECT_TRUE(isLettersAndDigits(good)) << good;
	// '@', '[', '`', '{', '/' and ':' are the direct ASCII neighbours of A-Z, a-z and 0-9, so a
	// range that is one too wide at either end fails here.
	for (std::string bad : {std::string(), std::string("VS 1"), std::string("VS-1"), std::string("VS_1"),
			 std::string("VS.1"), std::string("VS/1"), std::string("VS1\n"), std::string("VS\xc3\x84"),
			 std::string("@"), std::string("["), std::string("`"), std::string("{"), std::string("/"), std::string(":"),
			 std::string("nul\0byte", 8)})
		EXPECT_FALSE(isLettersAndDigits(bad)) << printable(bad);
}

TEST(ShareNames, ARefusedNamespaceFromTheEnvironmentFallsBackToDefaultAndSaysSo) {
	::setenv(namespaceVariable, "no/slashes", 1);
	// The environment is read anew at each call, so the three settings in this test take effect
	// one after another. A refused value still yields a usable name, with the reason beside it in
	// problem.
	NamespaceChoice refused = namespaceFromEnvironment();
	EXPECT_EQ(refused.name, "default");
	EXPECT_NE(refused.problem.find("QUENLOFT_SHARE_NAMESPACE=\"no/slashes\" contains '/'"), std::string::npos)
		<< refused.problem;
	::setenv(namespaceVariable, "mine", 1);
	EXPECT_EQ(namespaceFromEnvironment().name, "mine");
	EXPECT_EQ(namespaceFromEnvironment().problem, "");
	::unsetenv(namespaceVariable);
	EXPECT_EQ(namespaceFromEnvironment().name, "default");
}

// Takes the compiler's _Float16 conversion as the reference for all 65536 bit patterns, which
// covers subnormals, infinities and both zeros.
TEST(ShareHalfFloats, EveryHalfConvertsExactlyAsTheCompilerConvertsIt) {
	// The counter is wider than a half: a uint16_t would wrap from 0xFFFF to 0 and the loop would
	// never end.
	for (uint32_t bits = 0; bits < 0x10000; ++bits) {
		uint16_t half = uint16_t(bits);
		_Float16 reference;
		std::memcpy(&reference, &half, 2);
		float expected = float(reference);
		float actual = halfToFloat(half);
		// NaN is unequal even to itself, so only being NaN and the sign are compared; the payload
		// bits may differ.
		if (std::isnan(expected)) {
			EXPECT_TRUE(std::isnan(actual)) << std::hex << bits;
			EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << std::hex << bits;
		} else {
			// Compared as bits because == takes -0 and +0 for equal: half 0x8000 must give
			// 0x80000000, not 0.
			uint32_t e, a;
			std::memcpy(&e, &expected, 4);
			std::memcpy(&a, &actual, 4);
			ASSERT_EQ(a, e) << std::hex << "half " << bits;
		}
	}
}

TEST(ShareProcesses, APidCountsAsAliveOnlyForTheProcessThatRegisteredIt) {
	// The start time is the second half of a process's identity, since the system hands out pids
	// again. 0 means that no start time was found.
	uint64_t ticks = processStartTicks(::getpid());
	ASSERT_NE(ticks, 0u);
	EXPECT_TRUE(isProcessAlive(::getpid(), ticks));
	// The same pid with another start time: a later process that was given the pid again.
	EXPECT_FALSE(isProcessAlive(::getpid(), ticks + 1));
	// To kill(), 0 and negative numbers address process groups, so neither may count as a living
	// owner.
	EXPECT_FALSE(isProcessAlive(0, 0));
	EXPECT_FALSE(isProcessAlive(-5, 0));

	sharetest::ChildProcess child({"/bin/sleep", "30"});
	ASSERT_TRUE(child.started());
	int pid = child.processId();
	uint64_t childTicks = 0;
	// Asks again while the start time is still 0, at most 100 times and without a pause.
	for (int i = 0; i < 100 && childTicks == 0; ++i) childTicks = processStartTicks(pid);
	EXPECT_TRUE(isProcessAlive(pid, childTicks));
	// Killed but not reaped: a zombie is gone too.
	::kill(pid, SIGKILL);
	bool gone = false;
	// SIGKILL takes effect some time after kill() returns, so this polls: 200 turns of 5 ms, about
	// one second at most.
	for (int i = 0; i < 200 && !gone; ++i) {
		gone = !isProcessAlive(pid, childTicks);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_TRUE(gone);
	// Until this wait the zombie keeps its pid taken, so the checks above can't meet a new process
	// under the same number.
	child.wait();
	EXPECT_FALSE(isProcessAlive(pid, childTicks));
}

class SharedFrames : public ::testing::Test {
protected:
	// Publishers and receivers are locals of the test bodies, so they are destroyed before this
	// member of the fixture.
	ScopedShareNamespace space;

	// Fills a frame of the publisher with bytes from seed and publishes it; returns the bytes.
	std::vector<uint8_t> publishRandom(SharedFramePublisher& publisher, uint32_t seed, uint64_t sendIndex) {
		// The same seed and size give the same bytes again; different seeds let a test tell an old
		// frame from a new one.
		std::vector<uint8_t> bytes(size_t(publisher.frameBytes()));
		std::mt19937 random(seed);
		for (auto& b : bytes) b = uint8_t(random());
		// The copy has to lie between beginFrame(), which hands out the memory to fill, and
		// publish(), which announces it to receivers.
		std::memcpy(publisher.beginFrame(), bytes.data(), bytes.size());
		// The send time is taken before publish() runs, which is why a receiver can expect sendNs
		// <= publishNs.
		publisher.publish({sendIndex, monotonicNs(), false});
		return bytes;
	}
};

TEST_F(SharedFrames, AReceiverGetsExactlyTheBytesPublishedEachFrameOnce) {
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "1234-Position", 512, 424, formatRGBA16F, error)) << error;
	// Four channels of two bytes make 8 bytes a texel: 512 x 424 x 8 = 1736704.
	EXPECT_EQ(publisher.frameBytes(), 512u * 424u * 8u);

	SenderList list = listSenders(space.name());
	ASSERT_EQ(list.error, "");
	ASSERT_EQ(list.senders.size(), 1u);
	EXPECT_EQ(list.senders[0].name, "1234-Position");
	EXPECT_EQ(list.senders[0].width, 512u);
	EXPECT_EQ(list.senders[0].height, 424u);
	EXPECT_EQ(list.senders[0].format, formatRGBA16F);
	EXPECT_EQ(list.senders[0].ownerPid, ::getpid());
	EXPECT_EQ(list.senders[0].frameCount, 0u);
	// A negative age stands for "no frame yet"; 0 would read as a frame published just now.
	EXPECT_LT(list.senders[0].secondsSinceLastFrame, 0);

	Receiver receiver("1234-Position", space.name());
	Frame frame;
	// The sender exists but has published nothing, which differs from NotFound.
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::NoNewFrame);
	for (uint64_t send = 1; send <= 5; ++send) {
		// The send index is ten times the frame number, so mixing up the two fields shows: the
		// third frame has number 3 and index 30.
		std::vector<uint8_t> bytes = publishRandom(publisher, uint32_t(send), send * 10);
		ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
		EXPECT_EQ(frame.frameNumber, send);
		EXPECT_EQ(frame.sendIndex, send * 10);
		EXPECT_EQ(frame.width, 512u);
		EXPECT_EQ(frame.height, 424u);
		EXPECT_EQ(frame.format, formatRGBA16F);
		EXPECT_FALSE(frame.inverted);
		EXPECT_LE(frame.sendNs, frame.publishNs);
		EXPECT_TRUE(frame.pixels == bytes) << "frame " << send;
		// Reading again without a publish in between must not deliver the same frame twice.
		EXPECT_EQ(receiver.receive(frame), Receiver::Status::NoNewFrame);
	}
	list = listSenders(space.name());
	ASSERT_EQ(list.senders.size(), 1u);
	EXPECT_EQ(list.senders[0].frameCount, 5u);
	EXPECT_GE(list.senders[0].secondsSinceLastFrame, 0);

	publisher.remove();
	// The receiver was connected until now, yet it must notice the removal at its very next call.
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::NotFound);
	EXPECT_TRUE(listSenders(space.name()).senders.empty());
	// The last sender out removes the directory too: nothing is left behind.
	EXPECT_TRUE(sharedObjects(space.name()).empty());
}

TEST_F(SharedFrames, ANameIsPublishedOnceAtATime) {
	SharedFramePublisher first, second;
	std::string error;
	ASSERT_TRUE(first.create(space.name(), "VS0001-Position", 64, 48, formatRGBA16F, error)) << error;
	// Holding the name in the same process gives no right to it: a second publisher is refused
	// while the first one lives.
	EXPECT_FALSE(second.create(space.name(), "VS0001-Position", 64, 48, formatRGBA16F, error));
	EXPECT_EQ(error, "the name is already published by this process");
	// A refused create() leaves the object usable for another attempt.
	ASSERT_TRUE(second.create(space.name(), "VS0001-Velocity", 64, 48, formatRGBA16F, error)) << error;
	first.remove();
	// Freed by its removal: the name can be taken again.
	ASSERT_TRUE(first.create(space.name(), "VS0001-Position", 32, 24, formatRGBA8, error)) << error;
	EXPECT_EQ(listSenders(space.name()).senders.size(), 2u);
}

TEST_F(SharedFrames, AReceiverFollowsASenderCreatedAnewWithAnotherSize) {
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "cam", 64, 48, formatRGBA16F, error)) << error;
	Receiver receiver("cam", space.name());
	Frame frame;
	publishRandom(publisher, 1, 1);
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
	EXPECT_EQ(frame.width, 64u);

	// Called on a publisher that is already created, without remove() between: the new area takes
	// the place of the old one under the same name.
	ASSERT_TRUE(publisher.create(space.name(), "cam", 32, 16, formatRGBA32F, error)) << error;
	// The new area is still empty, so the receiver may not offer the frame of the old one again.
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::NoNewFrame);
	std::vector<uint8_t> bytes = publishRandom(publisher, 2, 1);
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
	EXPECT_EQ(frame.width, 32u);
	EXPECT_EQ(frame.height, 16u);
	EXPECT_EQ(frame.format, formatRGBA32F);
	// Numbering starts over with the new area. This is the number the receiver last saw in the old
	// one, so comparing numbers alone would miss the frame.
	EXPECT_EQ(frame.frameNumber, 1u);
	EXPECT_TRUE(frame.pixels == bytes);
}

TEST_F(SharedFrames, BadNamesSizesAndFormatsAreRefusedWithTheReason) {
	struct Case {
		std::string name;
		uint32_t width, height, format;
		const char* reason;
	};
	// 16384 is the largest side, 16385 just past it. 16384 x 16384 passes that check but needs 16
	// bytes a texel, 4 GiB in all, and fails on the total.
	std::vector<Case> cases = {
		{"a/b", 4, 4, formatRGBA16F, "the name contains '/'"},
		{"", 4, 4, formatRGBA16F, "the name is empty"},
		{std::string(200, 'n'), 4, 4, formatRGBA16F, "the name is longer than 127 characters"},
		{"ok", 0, 4, formatRGBA16F, "the size 0 x 4 is outside"},
		{"ok", 4, 16385, formatRGBA16F, "the size 4 x 16385 is outside"},
		{"ok", 16384, 16384, formatRGBA32F, "over 1 GiB"},
		{"ok", 4, 4, 24, "the format 24 is not one of"},
	};
	for (const Case& c : cases) {
		SharedFramePublisher publisher;
		std::string error;
		EXPECT_FALSE(publisher.create(space.name(), c.name, c.width, c.height, c.format, error));
		EXPECT_NE(error.find(c.reason), std::string::npos) << error;
		// A failed create() must not leave the publisher half made.
		EXPECT_FALSE(publisher.isCreated());
	}
	SharedFramePublisher publisher;
	std::string error;
	EXPECT_FALSE(publisher.create("a.b", "ok", 4, 4, formatRGBA16F, error));
	EXPECT_NE(error.find("namespace \"a.b\" contains '.'"), std::string::npos) << error;
	// The constructor reports nothing about a bad name; the reason comes with the first receive(),
	// as Failed and not as NotFound.
	Receiver receiver("no/such", space.name());
	Frame frame;
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::Failed);
	EXPECT_NE(receiver.error().find("sender name \"no/such\" contains '/'"), std::string::npos) << receiver.error();
}

TEST_F(SharedFrames, TheDirectorySaysWhenItIsFull) {
	std::vector<std::unique_ptr<SharedFramePublisher>> publishers;
	std::string error;
	// Takes the names s0 to s63, one publisher each, all kept alive so that their entries stay
	// taken.
	for (uint32_t i = 0; i < directoryCapacity; ++i) {
		publishers.push_back(std::make_unique<SharedFramePublisher>());
		ASSERT_TRUE(publishers.back()->create(space.name(), "s" + std::to_string(i), 2, 2, formatRGBA8, error)) << error;
	}
	SharedFramePublisher oneMore;
	EXPECT_FALSE(oneMore.create(space.name(), "s64", 2, 2, formatRGBA8, error));
	EXPECT_NE(error.find("is full (64 senders)"), std::string::npos) << error;
	EXPECT_EQ(listSenders(space.name()).senders.size(), directoryCapacity);
	// Destroying a publisher frees its entry. This one is in the middle, so the free place must be
	// found there and not only at the end.
	publishers[10].reset();
	EXPECT_TRUE(oneMore.create(space.name(), "s64", 2, 2, formatRGBA8, error)) << error;
}

TEST_F(SharedFrames, ADamagedFrameAreaIsRefusedNotRead) {
	struct Case {
		const char* what;
		std::function<void(FrameAreaHeader&)> damage;
	};
	// Each case spoils one header field and leaves the directory entry right. For 64 x 48 texels
	// of 8 bytes a frame has 24576 bytes, so four times that is 98304.
	std::vector<Case> cases = {
		{"magic", [](FrameAreaHeader& h) { h.magic = 0; }},
		{"frame bytes past the area", [](FrameAreaHeader& h) { h.frameBytes *= 4; }},
		{"width beyond the entry", [](FrameAreaHeader& h) { h.width = 4096; }},
		{"slot stride past the area", [](FrameAreaHeader& h) { h.slotStride *= 2; }},
		{"pixel offset past the area", [](FrameAreaHeader& h) { h.pixelOffset = uint64_t(1) << 40; }},
		{"format", [](FrameAreaHeader& h) { h.format = 99; }},
	};
	for (const Case& c : cases) {
		// A new publisher for each case starts with an undamaged header; the one before has freed
		// the name in its destructor.
		SharedFramePublisher publisher;
		std::string error;
		ASSERT_TRUE(publisher.create(space.name(), "damaged", 64, 48, formatRGBA16F, error)) << error;
		publishRandom(publisher, 3, 1);
		// Another process of this user writes over the header.
		int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
		ASSERT_GE(fd, 0);
		// MAP_SHARED makes the write reach the area itself, and the mapping stays valid after the
		// descriptor is closed.
		void* map = ::mmap(nullptr, sizeof(FrameAreaHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		::close(fd);
		ASSERT_NE(map, MAP_FAILED);
		c.damage(*static_cast<FrameAreaHeader*>(map));
		::munmap(map, sizeof(FrameAreaHeader));

		// Created after the damage, so its first receive() meets the bad header while connecting.
		Receiver receiver("damaged", space.name());
		Frame frame;
		EXPECT_EQ(receiver.receive(frame), Receiver::Status::Failed) << c.what;
		EXPECT_NE(receiver.error().find(publisher.areaPath()), std::string::npos) << receiver.error();
		EXPECT_FALSE(receiver.isConnected());
	}
}

TEST_F(SharedFrames, AFrameAreaWrittenOverAfterItWasCheckedIsStillReadWithinItsMapping) {
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "scribbled", 64, 48, formatRGBA16F, error)) << error;
	Receiver receiver("scribbled", space.name());
	Frame frame;
	publishRandom(publisher, 4, 1);
	// This receive connects and checks the header while it is still whole; the overwriting below
	// comes after that check.
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
	int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	void* map = ::mmap(nullptr, sizeof(FrameAreaHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	::close(fd);
	ASSERT_NE(map, MAP_FAILED);
	auto* header = static_cast<FrameAreaHeader*>(map);
	// Offsets of 2^40 bytes and more would lead far outside the mapping if either side still took
	// them from the header.
	header->frameBytes = uint64_t(1) << 40;
	header->pixelOffset = uint64_t(1) << 41;
	header->slotStride = uint64_t(1) << 42;
	header->width = 1u << 30;
	::munmap(map, sizeof(FrameAreaHeader));

	// publishRandom sizes its buffer by frameBytes(), so the publisher too must go by the values
	// it kept: 24576 bytes, not 2^40.
	std::vector<uint8_t> bytes = publishRandom(publisher, 5, 2);
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
	EXPECT_EQ(frame.width, 64u);
	EXPECT_TRUE(frame.pixels == bytes);
}

TEST_F(SharedFrames, AFrameThatCannotBeCopiedWholeLeavesTheLastOneAsItWas) {
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "stuck", 64, 48, formatRGBA16F, error)) << error;
	Receiver receiver("stuck", space.name());
	Frame frame;
	std::vector<uint8_t> first = publishRandom(publisher, 6, 1);
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);
	publishRandom(publisher, 7, 2);
	// The newest slot no longer holds the frame it is announced as: every copy is refused.
	int fd = ::open(publisher.areaPath().c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	void* map = ::mmap(nullptr, sizeof(FrameAreaHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	::close(fd);
	ASSERT_NE(map, MAP_FAILED);
	auto* header = static_cast<FrameAreaHeader*>(map);
	// The remainder by 4 of latest is the index of the newest slot. Its number is now 999 while 2
	// is expected.
	header->slots[header->latest.load() % 4].frameNumber = 999;
	::munmap(map, sizeof(FrameAreaHeader));

	// Giving up on a copy is no failure of the connection: the caller hears NoNewFrame, and the
	// refused attempts show in tornReadCount().
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::NoNewFrame);
	EXPECT_GT(receiver.tornReadCount(), 0u);
	// The caller's frame must keep number and pixels of the first send, with nothing of the second
	// mixed in.
	EXPECT_EQ(frame.frameNumber, 1u);
	EXPECT_TRUE(frame.pixels == first);
}

TEST_F(SharedFrames, AForeignDirectoryIsRefusedNotUsed) {
	std::string problem;
	// open() with O_CREAT makes a file but not the folder it lies in, so the folder has to be
	// there first.
	int folder = openSharingFolder(sharingFolders().front(), true, problem);
	ASSERT_GE(folder, 0) << problem;
	::close(folder);
	std::string object = directoryPath(space.name());
	// O_EXCL fails if a directory already exists here, so the test surely works on a file of its
	// own.
	int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::ftruncate(fd, 1000), 0);
	::close(fd);
	SenderList list = listSenders(space.name());
	EXPECT_NE(list.error.find("has 1000 bytes where this layout has"), std::string::npos) << list.error;
	SharedFramePublisher publisher;
	std::string error;
	EXPECT_FALSE(publisher.create(space.name(), "cam", 4, 4, formatRGBA16F, error));
	EXPECT_NE(error.find("another version"), std::string::npos) << error;
	::unlink(object.c_str());
}

TEST_F(SharedFrames, ADirectoryLockedForLongIsReportedNotWaitedFor) {
	SharedFramePublisher publisher;
	std::string error;
	ASSERT_TRUE(publisher.create(space.name(), "held", 4, 4, formatRGBA16F, error)) << error;
	// Another holder of the lock, stopped while it holds it.
	int fd = ::open(directoryPath(space.name()).c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	// flock() belongs to the open file description, so this descriptor shuts out other opens of
	// the file even within the same process.
	ASSERT_EQ(::flock(fd, LOCK_EX), 0);
	auto start = std::chrono::steady_clock::now();
	SenderList list = listSenders(space.name());
	EXPECT_NE(list.error.find("stays locked by another process"), std::string::npos) << list.error;
	SharedFramePublisher other;
	EXPECT_FALSE(other.create(space.name(), "other", 4, 4, formatRGBA16F, error));
	EXPECT_NE(error.find("stays locked by another process"), std::string::npos) << error;
	// Covers both refused calls together: the listing and the create() each give up by themselves.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
	::flock(fd, LOCK_UN);
	::close(fd);
	// Once unlocked the directory works again, holding the first sender and no trace of the
	// refused one.
	list = listSenders(space.name());
	EXPECT_EQ(list.error, "");
	EXPECT_EQ(list.senders.size(), 1u);
}

TEST_F(SharedFrames, AReaderDuringContinuousWritingNeverSeesATornFrame) {
	// The writer rewrites its three slots as fast as it can, in a process of its own.
	ChildProcess writer({SHARE_TEST_WRITER, "torn", "512", "424"});
	std::string line;
	// "ready" comes after the writer's first publish, so from here on the sender and a frame
	// exist.
	ASSERT_TRUE(writer.readLine(line, 20)) << "the writer did not start";
	ASSERT_EQ(line, "ready");

	Receiver receiver("torn", space.name());
	Frame frame;
	uint64_t frames = 0, torn = 0, lastSend = 0;
	// Reads until 20 whole frames have come (the minute is only a bound for a writer that stopped).
	auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (frames < 20 && std::chrono::steady_clock::now() < end) {
		// Tries again at once, without sleeping, so that many reads fall into the middle of a
		// write.
		if (receiver.receive(frame) != Receiver::Status::NewFrame) continue;
		++frames;
		// Indices must grow but may skip: frames published between two reads are lost to this
		// reader.
		EXPECT_GT(frame.sendIndex, lastSend);
		lastSend = frame.sendIndex;
		const uint64_t texels = uint64_t(frame.width) * frame.height;
		for (uint64_t i = 0; i < texels; ++i) {
			uint64_t word;
			std::memcpy(&word, frame.pixels.data() + i * 8, 8);
			// For send 7, texel 3 must hold 0x0000000700000003. A texel left from another send
			// differs in the upper half, a misplaced one in the lower.
			if (word != ((frame.sendIndex << 32) | i)) {
				++torn;
				break;
			}
		}
	}
	EXPECT_EQ(torn, 0u) << "of " << frames << " frames";
	// Without this the test would pass on no frames at all, since torn would be 0 then too.
	EXPECT_GT(frames, 10u);
	RecordProperty("frames", int(frames));
	RecordProperty("retries", int(receiver.tornReadCount()));
	std::printf("read %llu whole frames; %llu reads met a frame being written and were retried\n",
		(unsigned long long)frames, (unsigned long long)receiver.tornReadCount());
	writer.kill(SIGTERM);
	// Terminated without releasing: cleaned up by the next look.
	EXPECT_TRUE(listSenders(space.name()).senders.empty());
}

TEST_F(SharedFrames, TheSenderOfAProcessThatDiedIsRemovedByTheNextOneThatLooks) {
	ChildProcess writer({SHARE_TEST_WRITER, "doomed", "64", "48"});
	std::string line;
	ASSERT_TRUE(writer.readLine(line, 20));
	ASSERT_EQ(line, "ready");
	int pid = writer.processId();
	SenderList list = listSenders(space.name());
	ASSERT_EQ(list.senders.size(), 1u);
	EXPECT_EQ(list.senders[0].ownerPid, pid);
	Receiver receiver("doomed", space.name());
	Frame frame;
	ASSERT_EQ(receiver.receive(frame), Receiver::Status::NewFrame);

	// SIGKILL can't be caught, so the writer's publisher never runs its destructor. The result is
	// 128 plus the signal number, here 137.
	EXPECT_EQ(writer.kill(SIGKILL), 128 + SIGKILL);
	// Nobody has looked yet: the directory is still there (the frame area, a memory file of the
	// process, went with it).
	EXPECT_EQ(sharedObjects(space.name()).size(), 1u);
	// A receiver that holds the area notices within about a second without frames.
	Receiver::Status status = Receiver::Status::NoNewFrame;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	// Early turns may still answer NoNewFrame; five seconds leave ample room for the check that
	// comes about once a second.
	while (status != Receiver::Status::NotFound && std::chrono::steady_clock::now() < deadline) {
		status = receiver.receive(frame);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_EQ(status, Receiver::Status::NotFound);
	// The receiver did the cleaning itself: no listing has run since the kill.
	EXPECT_TRUE(sharedObjects(space.name()).empty());
	EXPECT_TRUE(listSenders(space.name()).senders.empty());

	// Once more, found by a listing this time, and a new sender may take the name.
	ChildProcess second({SHARE_TEST_WRITER, "doomed", "64", "48"});
	// Waiting for the line makes sure the entry exists before the kill; otherwise there might be
	// nothing to clean up.
	ASSERT_TRUE(second.readLine(line, 20));
	second.kill(SIGKILL);
	EXPECT_TRUE(listSenders(space.name()).senders.empty());
	EXPECT_TRUE(sharedObjects(space.name()).empty());
	SharedFramePublisher successor;
	std::string error;
	EXPECT_TRUE(successor.create(space.name(), "doomed", 64, 48, formatRGBA16F, error)) << error;
}
