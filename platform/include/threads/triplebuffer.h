#pragma once
// Hands values from one writer thread to one reader thread without either waiting for the
// other's work: the writer fills its own back entry and publishes it; the reader takes the
// newest published entry to the front and reads it as long as it likes. A value published
// while an earlier one was still waiting replaces it (the newest wins); each published value
// is taken at most once; an entry is never written while the other side can see it.
//
// Threads: back() and publish() belong to the one writer thread, take() and front() to the one
// reader thread; hasNew() may be called from any thread; entries() only while neither runs
// (before the threads start: to allocate every entry). The lock is held for an index swap only.
// Nothing fails or logs: a reader with nothing new is take()'s false.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

template <typename T>
class TripleBuffer {
public:
	// The writer's entry: what it held last time it was the back one (for reusing its storage).
	T& back() { return entryAt[backIndex]; }

	// Hands the back entry over as the newest value. True when it replaced one the reader had
	// not taken (that one is dropped).
	bool publish() {
		std::lock_guard<std::mutex> lock(swapMutex);
		std::swap(middleIndex, backIndex);
		return fresh.exchange(true);
	}

	// Whether a published value waits to be taken.
	bool hasNew() const { return fresh; }

	// Brings the newest published value to the front; false (front unchanged) when none waits.
	bool take() {
		if (!fresh) return false;
		std::lock_guard<std::mutex> lock(swapMutex);
		std::swap(frontIndex, middleIndex);
		fresh = false;
		return true;
	}

	// The reader's entry: the value last taken (a default or allocated one before any).
	T& front() { return entryAt[frontIndex]; }
	const T& front() const { return entryAt[frontIndex]; }

	std::array<T, 3>& entries() { return entryAt; }

private:
	std::array<T, 3> entryAt{};
	uint32_t frontIndex = 0, middleIndex = 1, backIndex = 2;
	std::mutex swapMutex;             // guards middleIndex, the swaps and fresh's meaning
	std::atomic<bool> fresh{false};   // the middle entry holds a value not yet taken
};
