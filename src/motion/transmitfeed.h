#pragma once
// Takes each frame set of a sensor's pipeline to its transmit images: the flow and the depth
// texture of the same frame set read back together through a ring of pixel buffers (never
// waiting for the GPU, and no copy of the depth on this thread), and handed to the encoder's
// worker thread (TransmitEncoder), which reads them where the read-back left them. The
// driver's encoder needs GL: with it, or when asked for within the frame (encodeNow), the
// images are made on this thread in the pipeline's own TransmitImages (and its flowPixels),
// bound here at construction.
//
// Main thread only (the one that owns the GL context); the payload sink runs on the encoder's
// thread. Failures are logged here under "KinectOpticalFlow" (a flow texture of the wrong size:
// that frame is not sent); a frame the GPU is too far behind for is dropped without a word.

#include "transmitencoder.h"
#include "transmitimages.h"

#include "ofMain.h"
#include "ofTextureReadback.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TransmitFeed {
public:
	// images and flowPixels: the pipeline's, used on this thread; serial names the sensor in log
	// lines (references kept: they outlive this part).
	TransmitFeed(TransmitImages& images, ofFloatPixels& flowPixels, const std::string& serial);
	TransmitFeed(const TransmitFeed&) = delete;
	TransmitFeed& operator=(const TransmitFeed&) = delete;

	// Receives each payload on the encoder's thread; set before the first frame. Main thread;
	// never fails.
	void setPayloadSink(TransmitEncoder::FinishedHandler sink) { payloadSink = std::move(sink); }
	bool hasPayloadSink() const { return bool(payloadSink); }
	// Whether a frame set's payloads go on to the sink: false while the sensor is stalled (its
	// last images are not passed off as fresh ones). Asked as each frame is handed over. Main
	// thread; never fails.
	void setDeliveryTest(std::function<bool()> test) { deliveryTest = std::move(test); }

	// Makes the images of frame frameIndex within this frame, on this thread: the depth, and
	// the flow read back at once (once it exists). Main thread; never fails.
	void encodeNow(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& flow);
	// Starts the images of frame frameIndex: the flow and depthTexture (the same set's depth, as
	// depth holds it, in a one-channel float texture of the flow's size) read back together (no
	// flow yet: depth goes alone, at once). readbackMark is called before (false) and after
	// (true) the read is queued. Main thread; textures of the wrong size are logged and that
	// frame is not sent.
	void start(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& depthTexture, const ofTexture& flow,
		const std::function<void(bool finished)>& readbackMark);
	// Hands the newest finished read-back on to the encoder (never waits). Main thread; never fails.
	void collect();
	// Brings the encoder's newest finished payload forward. Main thread; never fails.
	void takeFinished();

	// Whether the encoder's thread has been made (with the first deferred frame).
	bool hasEncoderThread() const { return bool(encoder); }
	// The encoder thread's payload taken last; only while hasEncoderThread().
	const TransmitEncoder::Payload& getEncoderPayload() const { return encoder->getPayload(); }
	double getEncoderMilliseconds() const { return encoder->getLastEncodeMilliseconds(); }
	// Which frame the images made on this thread are of (0: none), and that encoding's thread
	// CPU time (ms).
	uint64_t getFrameIndexMadeHere() const { return frameIndexMadeHere; }
	double getMillisecondsHere() const { return millisecondsHere; }

private:
	// Makes a frame's images here with update, timing it (getMillisecondsHere).
	template <typename Update>
	void makeHere(uint64_t frameIndex, Update update);
	// Encodes a frame's depth before there is any flow: off this thread, or here with the
	// driver's encoder.
	void encodeDepthAlone(uint64_t frameIndex, const ofFloatPixels& depth);
	// The same for a finished read-back: flow and depth where they lie in its slot, which the
	// encoder may read them from (no copy).
	void encodeRead(uint64_t frameIndex, const uint8_t* pixels, size_t slot);
	// The encoder's frame to fill (made with the first), marked as frameIndex's.
	TransmitEncoder::Frame& frameToFill(uint64_t frameIndex);
	// Copies a read-back image of the flow's size into target.
	void copyInto(ofFloatPixels& target, const float* source, size_t channels);
	// Posts the frame filled and frees the buffer of the one it replaces.
	void post();
	// Gives the read-back buffer of a frame no longer read from back to the ring.
	void releaseHeldFlow(TransmitEncoder::Frame& frame);

	TransmitImages& images;
	ofFloatPixels& flowPixels;      // the flow's size; the flow read back within the frame (encodeNow)
	const std::string& serial;
	TransmitEncoder::FinishedHandler payloadSink;
	std::function<bool()> deliveryTest;
	uint64_t frameIndexMadeHere = 0;
	double millisecondsHere = 0;
	// The read-backs in flight (the flow, then the depth, of one frame each), and the frame each
	// belongs to. The encoder's frames read theirs in its buffer, held out of the ring meanwhile:
	// the one it works on, the one waiting, and the one being filled (until posting it frees the
	// one it replaces). With fewer, a busy encoder would make this thread copy them.
	ofTextureReadback flowReadback;
	static constexpr size_t flowsHeldAtMost = 3;
	std::array<uint64_t, ofTextureReadback::slotCapacity> frameIndexInFlight{};
	// It reads held flows: it goes before the read-back.
	std::unique_ptr<TransmitEncoder> encoder;
};
