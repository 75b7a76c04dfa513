#pragma once
// A listener that collects one frame of each subscribed type into complete sets and hands
// them to a waiting thread.

#include <libfreenect2/frame_listener.hpp>

#include <map>

namespace libfreenect2 {

typedef std::map<Frame::Type, Frame*> FrameMap;

class SyncMultiFrameListenerImpl;

// A set is complete when one frame of every subscribed type has arrived with no type
// repeated (a repeated type starts a new set). The newest complete set wins: a set that is
// not taken before the next one completes is deleted unseen. While the consumer holds a set
// it has not released, every new frame is refused (onNewFrame returns false and the device
// deletes it), as in the real library. Thread-safe between one producer and one consumer.
class LIBFREENECT2_API SyncMultiFrameListener : public FrameListener {
public:
	// frame_types: a mask of Frame::Type values.
	explicit SyncMultiFrameListener(unsigned int frame_types);
	~SyncMultiFrameListener() override;
	SyncMultiFrameListener(const SyncMultiFrameListener&) = delete;
	SyncMultiFrameListener& operator=(const SyncMultiFrameListener&) = delete;

	// True when a complete set waits to be taken.
	bool hasNewFrame() const;
	// Waits up to the given time for a set; false (and frame untouched) when none came. A set
	// still in frame is released first. With LIBFREENECT2_THREADING_TINYTHREAD (the library's
	// default build, and this stand-in) the time limit is ignored: it waits until a set comes.
	bool waitForNewFrame(FrameMap& frame, int milliseconds);
	// Waits as long as it takes.
	void waitForNewFrame(FrameMap& frame);
	// Deletes the frames of a taken set and empties the map; harmless on an empty map.
	void release(FrameMap& frame);

	bool onNewFrame(Frame::Type type, Frame* frame) override;

private:
	SyncMultiFrameListenerImpl* impl_;
};

} // namespace libfreenect2
