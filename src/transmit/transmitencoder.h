#pragma once
// Encodes a sensor's transmit images on a worker thread of its own, so that the frame loop
// only hands pixels over. Newest wins at both ends: a frame posted while the one before is
// still being encoded replaces the one waiting (never queues behind it), and a payload
// finished before the owner took the one before replaces it. The bytes are those of
// TransmitImages with the precise encoder, the same as encoding on the main thread.
//
// Threads: construct, fill, post, take and destroy on one thread (the owner's); the worker
// encodes. Each side works on its own slot of a triple buffer; the lock covers the swaps.

#include "transmitimages.h"

#include "ofPixels.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TransmitEncoder {
public:
	// What one frame set sends: the depth and the flow of the same set.
	struct Frame {
		uint64_t frameIndex = 0;   // the owner's count of frames taken in
		ofFloatPixels depth;       // millimetres, one channel (unless heldDepth is set)
		ofFloatPixels flow;        // pixels per frame, two channels (unless heldFlow is set)
		// Or the flow where it lies (its read-back's buffer: no copy), flowWidth x flowHeight
		// pixels of two floats, and the depth read with it (null: the depth above), as many
		// millimetres; the owner keeps them unchanged until this frame is its own to fill again,
		// and marks where they lie in heldFlowMark (not read here).
		const float* heldFlow = nullptr;
		const float* heldDepth = nullptr;
		size_t flowWidth = 0, flowHeight = 0;
		size_t heldFlowMark = 0;
		bool hasFlow = false;      // false: no flow yet, the velocity payload stays as it was
		bool deliver = true;       // hand the payload to onFinished (false: keep it only)
	};
	struct Payload {
		uint64_t frameIndex = 0;
		std::vector<uint8_t> depthHighData, depthLowData, velocityData;
	};
	// Called on the worker with each finished payload of a frame posted with deliver set, as
	// soon as it is encoded (it must not keep the reference).
	using FinishedHandler = std::function<void(const Payload& payload)>;

	explicit TransmitEncoder(FinishedHandler onFinished = {});
	// Lets the worker finish the frame in hand, then joins it.
	~TransmitEncoder();
	TransmitEncoder(const TransmitEncoder&) = delete;
	TransmitEncoder& operator=(const TransmitEncoder&) = delete;

	// The owner's slot to fill; its buffers keep their size from frame to frame. From the moment
	// it is the owner's (at construction and after each post) the worker reads it no more.
	Frame& frameToFill() { return frames[frameBack]; }
	// Hands the filled frame to the worker (replacing one it has not started).
	void post();
	// Brings the newest finished payload forward; true when there was a new one.
	bool takeFinished();
	// The payload taken last (empty before the first).
	const Payload& getPayload() const { return payloads[payloadFront]; }
	// Thread time the worker spent on its last frame, milliseconds.
	double getLastEncodeMilliseconds() const { return lastEncodeMillis; }

private:
	void encodeLoop();

	std::mutex mutex;                    // guards the middle indices, the flags and running
	std::condition_variable posted;
	std::array<Frame, 3> frames;
	uint32_t frameFront = 0, frameMiddle = 1, frameBack = 2;      // worker, handed over, owner
	bool hasNewFrame = false;
	std::array<Payload, 3> payloads;
	uint32_t payloadFront = 0, payloadMiddle = 1, payloadBack = 2;   // owner, handed over, worker
	bool hasNewPayload = false;
	bool running = true;
	std::atomic<double> lastEncodeMillis{0};
	TransmitImages images;               // the worker's: precise encoder, no GL
	FinishedHandler onFinished;
	std::thread worker;
};
