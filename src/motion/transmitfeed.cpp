#include "transmitfeed.h"

#include "ofUtils.h"

#include <utility>

namespace {
const char* logModule = "KinectOpticalFlow";
} // namespace

TransmitFeed::TransmitFeed(TransmitImages& images, ofFloatPixels& flowPixels, const std::string& serial)
	: images(images), flowPixels(flowPixels), serial(serial) {}

void TransmitFeed::encodeNow(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& flow) {
	makeHere(frameIndex, [&] {
		images.updateDepth(depth);
		// Flow: once the engine has computed (its barrier covers this read-back).
		if (flow.isAllocated() && flow.readToPixels(flowPixels)) images.updateFlow(flowPixels);
	});
}

void TransmitFeed::start(uint64_t frameIndex, const ofFloatPixels& depth, const ofTexture& depthTexture,
	const ofTexture& flow, const std::function<void(bool finished)>& readbackMark) {
	if (!flow.isAllocated()) {
		// No flow yet: the depth goes alone, at once.
		encodeDepthAlone(frameIndex, depth);
		return;
	}
	const int w = static_cast<int>(flow.getWidth()), h = static_cast<int>(flow.getHeight());
	if (!flowReadback.isAllocated() || flowPixels.getWidth() != size_t(w) || flowPixels.getHeight() != size_t(h)) {
		// The encoder reads nothing from buffers about to go (its frames in hand are dropped).
		if (flowReadback.heldCount() > 0) encoder.reset();
		flowReadback.allocate(uint32_t(w), uint32_t(h),
			{{GL_RG, GL_FLOAT, 2 * sizeof(float)}, {GL_RED, GL_FLOAT, sizeof(float)}}, flowsHeldAtMost);
		flowPixels.allocate(size_t(w), size_t(h), 2);
	}
	ofTextureReadback::Queued queued = ofTextureReadback::Queued::refused;
	size_t slot = 0;
	if (depthTexture.isAllocated()) {
		readbackMark(false);
		queued = flowReadback.queue({{flow.getTextureData().textureID, flow.getTextureData().textureTarget},
			{depthTexture.getTextureData().textureID, depthTexture.getTextureData().textureTarget}}, slot);
		readbackMark(true);
	}
	switch (queued) {
	case ofTextureReadback::Queued::started:
		frameIndexInFlight[slot] = frameIndex;
		break;
	case ofTextureReadback::Queued::dropped:
		// The GPU is frames behind: this frame is not sent.
		break;
	case ofTextureReadback::Queued::refused:
		ofLogError(logModule) << serial << ": the flow and depth textures are not both " << w << " x " << h
							  << "; not sent";
		break;
	}
	// A read the GPU has already finished goes on within this frame.
	collect();
}

void TransmitFeed::collect() {
	if (!flowReadback.isAllocated()) return;
	flowReadback.collect([this](const uint8_t* pixels, size_t slot) { encodeRead(frameIndexInFlight[slot], pixels, slot); });
}

void TransmitFeed::takeFinished() {
	if (encoder) encoder->takeFinished();
}

void TransmitFeed::releaseHeldFlow(TransmitEncoder::Frame& frame) {
	if (!frame.heldFlow) return;
	flowReadback.release(frame.heldFlowMark);
	frame.heldFlow = nullptr;
	frame.heldDepth = nullptr;
}

template <typename Update>
void TransmitFeed::makeHere(uint64_t frameIndex, Update update) {
	double start = ofGetThreadCpuTimeMillis();
	update();
	frameIndexMadeHere = frameIndex;
	millisecondsHere = ofGetThreadCpuTimeMillis() - start;
}

void TransmitFeed::encodeDepthAlone(uint64_t frameIndex, const ofFloatPixels& depth) {
	// The driver's encoder is GL: it stays on this thread.
	if (images.getEncoder() == RgtcEncoder::driver) return makeHere(frameIndex, [&] { images.updateDepth(depth); });
	TransmitEncoder::Frame& frame = frameToFill(frameIndex);
	frame.depth = depth;
	frame.hasFlow = false;
	post();
}

void TransmitFeed::encodeRead(uint64_t frameIndex, const uint8_t* pixels, size_t slot) {
	const float* flow = reinterpret_cast<const float*>(pixels);
	const float* depth = reinterpret_cast<const float*>(pixels + flowReadback.partOffset(1));
	const size_t w = flowPixels.getWidth(), h = flowPixels.getHeight();
	if (images.getEncoder() == RgtcEncoder::driver) {
		return makeHere(frameIndex, [&] {
			images.updateDepth(depth, w, h);
			images.updateFlow(flow, w, h);
		});
	}
	TransmitEncoder::Frame& frame = frameToFill(frameIndex);
	frame.hasFlow = true;
	if (flowReadback.hold(slot)) {
		// The encoder reads both where the read-back put them; the buffer waits for it.
		frame.heldFlow = flow;
		frame.heldDepth = depth;
		frame.flowWidth = w;
		frame.flowHeight = h;
		frame.heldFlowMark = slot;
	} else {
		copyInto(frame.flow, flow, 2);
		copyInto(frame.depth, depth, 1);
	}
	post();
}

TransmitEncoder::Frame& TransmitFeed::frameToFill(uint64_t frameIndex) {
	if (!encoder) encoder = std::make_unique<TransmitEncoder>(payloadSink);
	TransmitEncoder::Frame& frame = encoder->frameToFill();
	frame.frameIndex = frameIndex;
	// A stalled sensor's last images are not passed off as fresh ones.
	frame.deliver = !deliveryTest || deliveryTest();
	return frame;
}

void TransmitFeed::copyInto(ofFloatPixels& target, const float* source, size_t channels) {
	target.setFromPixels(source, flowPixels.getWidth(), flowPixels.getHeight(), channels);
}

void TransmitFeed::post() {
	encoder->post();
	// The frame that is ours again is read no more: its buffer goes back to the ring.
	releaseHeldFlow(encoder->frameToFill());
}
