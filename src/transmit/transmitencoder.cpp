/*
 * Moves frames and payloads between the owner and one worker thread by swapping slot indices, not
 * data. post() swaps the filled frame into the middle slot, encodeLoop() swaps it to the front and
 * encodes it, and takeFinished() fetches the result the same way. The mutex covers the swaps and
 * flags, so neither side waits while the other fills or encodes.
 */
#include "transmitencoder.h"

#include "ofUtils.h"

TransmitEncoder::TransmitEncoder(FinishedHandler handler) : onFinished(std::move(handler)) {
	images.setEncoder(RgtcEncoder::precise);
	worker = std::thread(&TransmitEncoder::encodeLoop, this);
}

TransmitEncoder::~TransmitEncoder() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		running = false;
	}
	posted.notify_one();
	if (worker.joinable()) worker.join();
}

void TransmitEncoder::post() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::swap(frameMiddle, frameBack);
		hasNewFrame = true;
	}
	posted.notify_one();
}

bool TransmitEncoder::takeFinished() {
	std::lock_guard<std::mutex> lock(mutex);
	if (!hasNewPayload) return false;
	std::swap(payloadFront, payloadMiddle);
	hasNewPayload = false;
	return true;
}

void TransmitEncoder::encodeLoop() {
	while (true) {
		{
			std::unique_lock<std::mutex> lock(mutex);
			posted.wait(lock, [this] { return hasNewFrame || !running; });
			// Tested before the swap, so a frame posted but not started is dropped at destruction.
			if (!running) return;
			std::swap(frameFront, frameMiddle);
			hasNewFrame = false;
		}
		double start = ofGetThreadCpuTimeMillis();
		const Frame& frame = frames[frameFront];
		if (frame.heldDepth) images.updateDepth(frame.heldDepth, frame.flowWidth, frame.flowHeight);
		else images.updateDepth(frame.depth);
		if (frame.hasFlow && frame.heldFlow) images.updateFlow(frame.heldFlow, frame.flowWidth, frame.flowHeight);
		else if (frame.hasFlow) images.updateFlow(frame.flow);
		Payload& out = payloads[payloadBack];
		out.frameIndex = frame.frameIndex;
		out.depthHighData = images.getDepthHighData();
		out.depthLowData = images.getDepthLowData();
		out.velocityData = images.getVelocityData();
		lastEncodeMillis = ofGetThreadCpuTimeMillis() - start;
		// Runs without the lock and before the swap, while this slot is still the worker's: a slow
		// handler delays the next encode, not post().
		if (onFinished && frame.deliver) onFinished(out);
		std::lock_guard<std::mutex> lock(mutex);
		std::swap(payloadMiddle, payloadBack);
		hasNewPayload = true;
	}
}
