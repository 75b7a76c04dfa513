#include "transmitfeed.h"

#include "ofUtils.h"

#include <cstring>
#include <utility>

namespace {
const char* logModule = "KinectOpticalFlow";
} // namespace

TransmitFeed::TransmitFeed(TransmitImages& images, ofFloatPixels& flowPixels, const std::string& serial)
	: images(images), flowPixels(flowPixels), serial(serial) {}

void TransmitFeed::encodeNow(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& flow) {
	double start = ofGetThreadCpuTimeMillis();
	images.updateDepth(depth);
	frameIndexMadeHere = frameIndex;
	// Flow: once the engine has computed (its barrier covers this read-back).
	if (flow.isAllocated() && flow.readToPixels(flowPixels)) images.updateFlow(flowPixels);
	millisecondsHere = ofGetThreadCpuTimeMillis() - start;
}

void TransmitFeed::start(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& flow,
	const std::function<void(bool finished)>& readbackMark) {
	if (!flow.isAllocated()) {
		// No flow yet: the depth goes alone, at once.
		encode(frameIndex, depth, nullptr);
		return;
	}
	const int w = static_cast<int>(flow.getWidth()), h = static_cast<int>(flow.getHeight());
	if (!flowReadback.isAllocated() || flowPixels.getWidth() != size_t(w) || flowPixels.getHeight() != size_t(h)) {
		// The encoder reads no flow from buffers about to go (its frames in hand are dropped).
		if (flowReadback.heldCount() > 0) encoder.reset();
		flowReadback.allocate(uint32_t(w), uint32_t(h), GL_RG, GL_FLOAT, 2 * sizeof(float), flowsHeldAtMost);
		flowPixels.allocate(size_t(w), size_t(h), 2);
	}
	size_t slot = 0;
	readbackMark(false);
	ofTextureReadback::Queued queued =
		flowReadback.queue(flow.getTextureData().textureID, flow.getTextureData().textureTarget, slot);
	readbackMark(true);
	switch (queued) {
	case ofTextureReadback::Queued::started:
		// The depth of the same set waits beside the flow (its buffer is reused).
		framesInFlight[slot].frameIndex = frameIndex;
		framesInFlight[slot].depth = depth;
		break;
	case ofTextureReadback::Queued::dropped:
		// The GPU is frames behind: this frame is not sent.
		break;
	case ofTextureReadback::Queued::refused:
		ofLogError(logModule) << serial << ": the flow texture is not " << w << " x " << h << "; not sent";
		break;
	}
	// A read the GPU has already finished goes on within this frame.
	collect();
}

void TransmitFeed::collect() {
	if (!flowReadback.isAllocated()) return;
	flowReadback.collect([this](const uint8_t* pixels, size_t slot) {
		FrameInFlight& frame = framesInFlight[slot];
		encode(frame.frameIndex, frame.depth, pixels, &frame.depth, slot);
	});
}

void TransmitFeed::takeFinished() {
	if (encoder) encoder->takeFinished();
}

void TransmitFeed::releaseHeldFlow(TransmitEncoder::Frame& frame) {
	if (!frame.heldFlow) return;
	flowReadback.release(frame.heldFlowMark);
	frame.heldFlow = nullptr;
}

void TransmitFeed::encode(uint64_t frameIndex, const ofFloatPixels& depth, const uint8_t* flow,
	ofFloatPixels* depthToTake, size_t flowSlot) {
	if (images.getEncoder() == RgtcEncoder::driver) {
		// The driver's encoder is GL: it stays on this thread.
		double start = ofGetThreadCpuTimeMillis();
		images.updateDepth(depth);
		if (flow) {
			std::memcpy(flowPixels.getData(), flow, flowPixels.size() * sizeof(float));
			images.updateFlow(flowPixels);
		}
		frameIndexMadeHere = frameIndex;
		millisecondsHere = ofGetThreadCpuTimeMillis() - start;
		return;
	}
	if (!encoder) encoder = std::make_unique<TransmitEncoder>(payloadSink);
	TransmitEncoder::Frame& frame = encoder->frameToFill();
	frame.frameIndex = frameIndex;
	// A stalled sensor's last images are not passed off as fresh ones.
	frame.deliver = !deliveryTest || deliveryTest();
	// A depth that waited beside its read-back is not needed again: its buffer is taken, and the
	// frame's former one (of the same size) waits for the next read-back instead of a copy.
	if (depthToTake) std::swap(frame.depth, *depthToTake);
	else frame.depth = depth;
	frame.hasFlow = flow != nullptr;
	if (flow && flowReadback.hold(flowSlot)) {
		// The encoder reads the flow where the read-back put it; the buffer waits for it.
		frame.heldFlow = reinterpret_cast<const float*>(flow);
		frame.flowWidth = flowPixels.getWidth();
		frame.flowHeight = flowPixels.getHeight();
		frame.heldFlowMark = flowSlot;
	} else if (flow) {
		if (frame.flow.getWidth() != flowPixels.getWidth() || frame.flow.getHeight() != flowPixels.getHeight())
			frame.flow.allocate(flowPixels.getWidth(), flowPixels.getHeight(), 2);
		std::memcpy(frame.flow.getData(), flow, frame.flow.size() * sizeof(float));
	}
	encoder->post();
	// The frame that is ours again is read no more: its flow's buffer goes back to the ring.
	releaseHeldFlow(encoder->frameToFill());
}
