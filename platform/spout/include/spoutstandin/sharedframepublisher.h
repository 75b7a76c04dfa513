#pragma once
// The writing side of one shared sender (the layout and the directory are in
// quenloft/texturesharing.h, the sender's part of them in texturesharingwriter.h): registers the name in its namespace's directory, owns the frame
// area (a sealed memory file, its space reserved at creation), publishes whole frames and removes
// both again. No other process can shrink the area or make the directory fault this one: the
// directory is only read and written, never mapped. No GL: the caller fills the pixels.
//
// Writing a frame: beginFrame() hands out the pixels of a slot that no reader is told about, the
// caller fills frameBytes() bytes, publish() makes it the newest frame. A reader that copies a
// slot while it is rewritten notices and copies the newest one instead.
//
// One thread at a time per object. Failures are returned with a reason; nothing is logged here.

#include "spoutstandin/texturesharingwriter.h"

#include <cstdint>
#include <string>

namespace spoutstandin {

class SharedFramePublisher {
public:
	SharedFramePublisher() = default;
	~SharedFramePublisher() { remove(); }
	SharedFramePublisher(const SharedFramePublisher&) = delete;
	SharedFramePublisher& operator=(const SharedFramePublisher&) = delete;

	// Registers name in namespace ns with frames of width x height in the DXGI format and creates
	// its frame area. Removes the senders of dead processes first. False, with error set, when a
	// name, size or format is refused, the name is published by a living process (this one
	// included), the directory is full, or shared memory fails.
	bool create(const std::string& ns, const std::string& name, uint32_t width, uint32_t height, uint32_t format,
		std::string& error);
	bool isCreated() const { return area != nullptr; }

	// The pixels of the next frame (frameBytes() of them, row 0 first); call publish() after.
	uint8_t* beginFrame();
	struct Stamp {
		uint64_t sendIndex = 0;  // the sender's count of sends when it took this frame
		int64_t sendNs = 0;      // CLOCK_MONOTONIC when it was sent
		bool inverted = false;
		uint64_t updateNumber = 0;            // the update that made the frame (0: not said)
		uint32_t olderSourceTimestamp = 0;    // device clock of its source frames (0: not said)
		uint32_t newerSourceTimestamp = 0;
	};
	// Makes the frame begun last the newest one, and counts it in the directory.
	void publish(const Stamp& stamp);

	// False once the directory no longer lists this sender (another process took it for dead).
	bool isListed() const;
	// Marks the area released for its readers, removes it and the directory entry (and the
	// directory itself when it is left empty). Nothing when not created.
	void remove();

	uint64_t frameBytes() const;
	// Where other processes open the frame area: /proc/PID/fd/FD.
	const std::string& areaPath() const { return areaPathName; }

private:
	quenloft::sharing::FrameAreaHeader* header() const { return static_cast<quenloft::sharing::FrameAreaHeader*>(area); }

	std::string space;                   // namespace
	std::string senderName;
	std::string areaPathName;            // /proc/PID/fd/FD of the frame area
	uint64_t token = 0;                  // of this registration
	int areaFile = -1;                   // the frame area's sealed memory file
	void* area = nullptr;                // the frame area, mapped read-write
	uint64_t areaBytes = 0;
	uint64_t bytesPerFrame = 0;          // the area's geometry as created (its header can be written over)
	uint64_t pixelOffset = 0;
	uint64_t slotStride = 0;
	int directory = -1;                  // the directory, kept open to count frames without the lock
	uint64_t entryOffset = 0;            // of this sender's entry in it
	uint64_t frameNumber = 0;            // frames published
	uint32_t writingSlot = 0;            // slot handed out by beginFrame
	bool writing = false;
	int64_t rateWindowStartNs = 0;       // frame-rate measurement
	uint64_t rateWindowFrames = 0;
	uint32_t rateMilliHz = 0;
};

} // namespace spoutstandin
