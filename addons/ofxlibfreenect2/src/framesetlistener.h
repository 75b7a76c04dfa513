#pragma once
// Collects the frames a Kinect v2 device hands over into complete sets and gives them to one
// waiting thread, with a wait that always ends on time.
//
// libfreenect2's own SyncMultiFrameListener cannot be relied on for that: in the library's
// default build (its own threading) the timed waitForNewFrame ignores its time limit, so a
// sensor that stops delivering would keep the waiting thread, and whoever joins it, waiting
// for ever. This listener uses the standard library's condition variable whatever the build.
//
// Sets: a set is complete when a frame of every subscribed type is there; a newer frame of a
// type replaces the older one not yet in a set. A complete set waits to be taken; a newer
// complete set replaces it (the older one is deleted unseen). Holding a taken set does not
// stop the next one from being assembled, so no frame is refused for that.
//
// Threads: onNewFrame runs on the library's threads (one for colour, one for infrared and
// depth); waitForSet, release and stopWaiting on the consumer's. Every member is thread-safe.

#include <libfreenect2/frame_listener.hpp>
#include <libfreenect2/frame_listener_impl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kinect2 {

class FrameSetListener : public libfreenect2::FrameListener {
public:
	// frameTypes: a mask of libfreenect2::Frame::Type values.
	explicit FrameSetListener(unsigned int frameTypes);
	// Deletes the frames it still holds. The device must no longer call it (stopped or closed).
	~FrameSetListener() override;
	FrameSetListener(const FrameSetListener&) = delete;
	FrameSetListener& operator=(const FrameSetListener&) = delete;

	// Takes over frames of the subscribed types (true); refuses the others (false: the library
	// keeps them).
	bool onNewFrame(libfreenect2::Frame::Type type, libfreenect2::Frame* frame) override;

	// Waits at most timeout for a complete set. True: the set is in frames (whose previous
	// frames are deleted first) and belongs to the caller until release(). False when none came
	// in time or stopWaiting() was called; frames is then left as it was.
	bool waitForSet(libfreenect2::FrameMap& frames, std::chrono::milliseconds timeout);
	// Deletes the frames of a taken set and empties the map; harmless on an empty map.
	void release(libfreenect2::FrameMap& frames);
	// Wakes a waiting thread at once and makes every later wait return false at once.
	void stopWaiting();

	// Complete sets that were replaced before anyone took them.
	uint64_t replacedSets() const;

private:
	static void deleteFrames(libfreenect2::FrameMap& frames);

	const unsigned int subscribed;
	mutable std::mutex mutex;              // guards everything below
	std::condition_variable setReady;
	libfreenect2::FrameMap assembling;     // the newest frame of each type, not yet a set
	libfreenect2::FrameMap ready;          // a complete set waiting to be taken
	bool stopped = false;
	uint64_t replaced = 0;
};

} // namespace kinect2
