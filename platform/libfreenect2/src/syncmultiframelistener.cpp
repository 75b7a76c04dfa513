#include <libfreenect2/frame_listener_impl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace libfreenect2 {

class SyncMultiFrameListenerImpl {
public:
	explicit SyncMultiFrameListenerImpl(unsigned int types) : subscribed(types) {}
	~SyncMultiFrameListenerImpl() {
		clear(pending);
		clear(ready);
	}

	static void clear(FrameMap& frames) {
		for (auto& entry : frames) delete entry.second;
		frames.clear();
	}

	bool complete(const FrameMap& frames) const {
		unsigned int have = 0;
		for (const auto& entry : frames) have |= entry.first;
		return have == subscribed;
	}

	// A complete pending set becomes the ready one (replacing one nobody took). Called with
	// the mutex held.
	void promote() {
		if (!complete(pending)) return;
		clear(ready);
		ready.swap(pending);
		available.notify_all();
	}

	const unsigned int subscribed;
	std::mutex mutex;
	std::condition_variable available;
	FrameMap pending;   // frames of the set being assembled
	FrameMap ready;     // a complete set waiting to be taken
	bool inUse = false; // the consumer holds a set it has not released
};

SyncMultiFrameListener::SyncMultiFrameListener(unsigned int frame_types)
	: impl_(new SyncMultiFrameListenerImpl(frame_types)) {}

SyncMultiFrameListener::~SyncMultiFrameListener() {
	delete impl_;
}

bool SyncMultiFrameListener::hasNewFrame() const {
	std::lock_guard<std::mutex> lock(impl_->mutex);
	return !impl_->ready.empty();
}

bool SyncMultiFrameListener::waitForNewFrame(FrameMap& frame, int milliseconds) {
#ifdef LIBFREENECT2_THREADING_TINYTHREAD
	// The library's own threading has no timed wait: the limit is ignored.
	(void)milliseconds;
	waitForNewFrame(frame);
	return true;
#else
	std::unique_lock<std::mutex> lock(impl_->mutex);
	if (!impl_->available.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !impl_->ready.empty(); }))
		return false;
	SyncMultiFrameListenerImpl::clear(frame);   // a set still held is released, not leaked
	frame.swap(impl_->ready);
	impl_->ready.clear();
	impl_->inUse = true;
	return true;
#endif
}

void SyncMultiFrameListener::waitForNewFrame(FrameMap& frame) {
	std::unique_lock<std::mutex> lock(impl_->mutex);
	impl_->available.wait(lock, [&] { return !impl_->ready.empty(); });
	SyncMultiFrameListenerImpl::clear(frame);
	frame.swap(impl_->ready);
	impl_->ready.clear();
	impl_->inUse = true;
}

void SyncMultiFrameListener::release(FrameMap& frame) {
	SyncMultiFrameListenerImpl::clear(frame);
	std::lock_guard<std::mutex> lock(impl_->mutex);
	impl_->inUse = false;
}

bool SyncMultiFrameListener::onNewFrame(Frame::Type type, Frame* frame) {
	if ((impl_->subscribed & type) == 0) return false;
	std::lock_guard<std::mutex> lock(impl_->mutex);
	// While the consumer holds a set, new frames are refused: the device deletes them.
	if (impl_->inUse) return false;
	// A type that is already pending begins a new set: frames of one set never mix with the
	// frames of another.
	if (impl_->pending.count(type)) SyncMultiFrameListenerImpl::clear(impl_->pending);
	impl_->pending[type] = frame;
	impl_->promote();
	return true;
}

} // namespace libfreenect2
