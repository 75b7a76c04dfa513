#pragma once
// Writes the frame sets a recorder takes on a thread of its own, so that a slow disk never
// keeps the recorder from taking the sensor's next set. Sets wait in a queue of a fixed number
// of places; a set offered while every place is taken is refused (the caller counts it).
//
// Threads: offer, failed and close run on the recorder's thread; the writing on the writer's.

#include "recording/recordingwriter.h"

#include <libfreenect2/frame_listener_impl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BackgroundWriter {
public:
	// Holds the writer thread back before each set until it returns true, given how many offers
	// were refused so far: tests make a disk that is slower than the sensor with it.
	using WriteGate = std::function<bool(uint64_t refusedOffers)>;

	// The writer must be open; it is used only by the writer thread from now on.
	BackgroundWriter(recording::RecordingWriter& writer, size_t places, bool withColor, WriteGate gate = {});
	// Writes what is still queued, then joins.
	~BackgroundWriter();
	BackgroundWriter(const BackgroundWriter&) = delete;
	BackgroundWriter& operator=(const BackgroundWriter&) = delete;

	// Takes over the frames of a set (frames is left empty) when a place is free, true; false
	// when the queue is full or writing has failed (frames are left to the caller).
	bool offer(libfreenect2::FrameMap& frames, double seconds);
	// Writing has failed: nothing more is written; error() says why.
	bool failed() const;
	std::string error() const;
	// Sets written so far.
	uint32_t written() const;
	// Writes what is queued and stops the thread.
	void close();

private:
	struct QueuedSet {
		libfreenect2::FrameMap frames;
		double seconds = 0;
	};
	void run();
	static void deleteFrames(libfreenect2::FrameMap& frames);

	recording::RecordingWriter& writer;
	const size_t places;
	const bool withColor;
	const WriteGate gate;
	std::vector<float> depthReadings;   // the writer thread's
	mutable std::mutex mutex;           // guards the fields below
	std::condition_variable queued;
	std::deque<QueuedSet> queue;
	bool closing = false;
	bool writeFailed = false;
	std::string failure;
	uint32_t writtenSets = 0;
	uint64_t refusedOffers = 0;
	std::thread thread;                 // last: started when everything above exists
};
