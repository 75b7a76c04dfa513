// The triple buffer's contract: the newest published value wins, a value is taken at most once,
// and the reader never sees an entry the writer is filling.

#include "threads/triplebuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(TripleBuffer, TakesTheNewestValueOnceAndCountsWhatItReplaced) {
	TripleBuffer<int> buffer;
	EXPECT_FALSE(buffer.hasNew());
	EXPECT_FALSE(buffer.take()) << "nothing published";
	EXPECT_EQ(buffer.front(), 0);

	buffer.back() = 1;
	EXPECT_FALSE(buffer.publish()) << "nothing waited";
	buffer.back() = 2;
	EXPECT_TRUE(buffer.publish()) << "1 was waiting";
	buffer.back() = 3;
	EXPECT_TRUE(buffer.publish()) << "2 was waiting";
	EXPECT_TRUE(buffer.hasNew());

	ASSERT_TRUE(buffer.take());
	EXPECT_EQ(buffer.front(), 3);
	EXPECT_FALSE(buffer.hasNew());
	EXPECT_FALSE(buffer.take()) << "3 was taken already";
	EXPECT_EQ(buffer.front(), 3) << "the front stays until a new value is taken";

	// The writer's entry is never the front one, however the two sides interleave.
	for (int value = 4; value < 10; ++value) {
		buffer.back() = value;
		EXPECT_NE(&buffer.back(), &buffer.front());
		EXPECT_FALSE(buffer.publish());
		ASSERT_TRUE(buffer.take());
		EXPECT_EQ(buffer.front(), value);
		EXPECT_NE(&buffer.back(), &buffer.front());
	}
}

// A writer filling large entries with one number each, a reader taking as fast as it can.
TEST(TripleBuffer, AReaderOnAnotherThreadSeesWholeValuesInOrderEachOnceAndTheLastOne) {
	struct Entry {
		std::array<uint64_t, 4096> words{};
	};
	constexpr uint64_t published = 20000;
	TripleBuffer<Entry> buffer;
	std::atomic<bool> done{false};
	uint64_t dropped = 0;
	std::thread writer([&] {
		for (uint64_t value = 1; value <= published; ++value) {
			for (uint64_t& word : buffer.back().words) word = value;
			dropped += buffer.publish();
		}
		done = true;
	});

	std::vector<uint64_t> seen;
	uint64_t torn = 0;
	// Until the writer is done and the last value is taken: a loaded machine may be slow.
	while (true) {
		bool finished = done;
		if (buffer.take()) {
			const Entry& front = buffer.front();
			uint64_t first = front.words[0];
			for (uint64_t word : front.words) torn += word != first;
			seen.push_back(first);
		} else if (finished) {
			break;
		} else {
			std::this_thread::yield();
		}
	}
	writer.join();

	EXPECT_EQ(torn, 0u) << "words of another value in a taken entry";
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen.back(), published) << "the newest value is the one left to take";
	for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "taken twice or out of order at " << i;
	EXPECT_EQ(seen.size() + dropped, published) << "every value was either taken once or replaced";
}

} // namespace
