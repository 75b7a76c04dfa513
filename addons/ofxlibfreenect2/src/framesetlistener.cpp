/*
 * Merges frames arriving from the library's threads into one map per set, and hands complete sets
 * over by swapping maps under a mutex. A set moves from assembling to ready and then to the
 * consumer's map, and whoever swaps a frame out deletes it after unlocking.
 */
#include "framesetlistener.h"

namespace kinect2 {

FrameSetListener::FrameSetListener(unsigned int frameTypes) : subscribed(frameTypes) {}

FrameSetListener::~FrameSetListener() {
	deleteFrames(assembling);
	deleteFrames(ready);
}

void FrameSetListener::deleteFrames(libfreenect2::FrameMap& frames) {
	for (auto& entry : frames) delete entry.second;
	frames.clear();
}

bool FrameSetListener::onNewFrame(libfreenect2::Frame::Type type, libfreenect2::Frame* frame) {
	if ((subscribed & unsigned(type)) == 0 || !frame) return false;
	libfreenect2::FrameMap replacedSet;   // deleted outside the lock
	libfreenect2::Frame* older = nullptr;
	{
		std::lock_guard<std::mutex> lock(mutex);
		libfreenect2::Frame*& slot = assembling[type];
		older = slot;
		slot = frame;
		unsigned int have = 0;
		for (const auto& entry : assembling) have |= unsigned(entry.first);
		// With colour 1, infrared 2 and depth 4 subscribed, the mask is 7; colour and depth alone
		// give 5 and keep waiting.
		if (have == subscribed) {
			if (!ready.empty()) ++replaced;
			replacedSet.swap(ready);
			// ready was emptied by the swap before, so this also leaves assembling empty for the
			// next set.
			ready.swap(assembling);
			setReady.notify_all();
		}
	}
	delete older;
	deleteFrames(replacedSet);
	return true;
}

bool FrameSetListener::waitForSet(libfreenect2::FrameMap& frames, std::chrono::milliseconds timeout) {
	libfreenect2::FrameMap taken;
	{
		std::unique_lock<std::mutex> lock(mutex);
		// Stopping wins even when a set is ready; that set stays for the destructor.
		if (!setReady.wait_for(lock, timeout, [&] { return stopped || !ready.empty(); }) || stopped) return false;
		taken.swap(ready);
	}
	deleteFrames(frames);   // a set still held is released, not leaked
	frames.swap(taken);
	return true;
}

void FrameSetListener::release(libfreenect2::FrameMap& frames) {
	deleteFrames(frames);
}

void FrameSetListener::stopWaiting() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		stopped = true;
	}
	setReady.notify_all();
}

uint64_t FrameSetListener::replacedSets() const {
	std::lock_guard<std::mutex> lock(mutex);
	return replaced;
}

} // namespace kinect2
