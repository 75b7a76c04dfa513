/*
 * Moves frame sets from the caller to a writer thread by swapping their maps through a queue under
 * one mutex. run() pops a set, unlocks for the slow depth copy and disk write, deletes the frames,
 * then locks again to record the result. One failed write ends the writing, and close() lets the
 * queue drain before joining.
 */
#include "backgroundwriter.h"

#include "depthreadings.h"

BackgroundWriter::BackgroundWriter(recording::RecordingWriter& writer, size_t places, bool withColor, WriteGate gate)
	: writer(writer), places(places), withColor(withColor), gate(std::move(gate)), thread(&BackgroundWriter::run, this) {}

BackgroundWriter::~BackgroundWriter() {
	close();
	// The thread has been joined, so no lock is needed. Sets remain here only after a failed
	// write.
	for (QueuedSet& set : queue) deleteFrames(set.frames);
}

void BackgroundWriter::deleteFrames(libfreenect2::FrameMap& frames) {
	for (auto& entry : frames) delete entry.second;
	frames.clear();
}

bool BackgroundWriter::offer(libfreenect2::FrameMap& frames, double seconds) {
	{
		std::lock_guard<std::mutex> lock(mutex);
		// The set being written has already left the queue, so with places = 2 up to three sets
		// can be held at once.
		if (writeFailed || closing || queue.size() >= places) {
			++refusedOffers;
			if (gate) queued.notify_one();   // the gate may be waiting for refusals
			return false;
		}
		queue.emplace_back();
		queue.back().frames.swap(frames);
		queue.back().seconds = seconds;
	}
	queued.notify_one();
	return true;
}

bool BackgroundWriter::failed() const {
	std::lock_guard<std::mutex> lock(mutex);
	return writeFailed;
}

std::string BackgroundWriter::error() const {
	std::lock_guard<std::mutex> lock(mutex);
	return failure;
}

uint32_t BackgroundWriter::written() const {
	std::lock_guard<std::mutex> lock(mutex);
	return writtenSets;
}

void BackgroundWriter::close() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		closing = true;
	}
	queued.notify_one();
	if (thread.joinable()) thread.join();
}

void BackgroundWriter::run() {
	for (;;) {
		QueuedSet set;
		{
			std::unique_lock<std::mutex> lock(mutex);
			// The gate runs with the mutex held, so it must not call back into this object.
			// Closing bypasses it, so close() cannot be held up by a gate that stays false.
			queued.wait(lock, [&] { return closing || (!queue.empty() && (!gate || gate(refusedOffers))); });
			// An empty queue gets past the wait only when closing, so queued sets are still
			// written first.
			if (queue.empty() || writeFailed) return;
			set.frames.swap(queue.front().frames);
			set.seconds = queue.front().seconds;
			queue.pop_front();
		}
		const libfreenect2::Frame* depth = set.frames[libfreenect2::Frame::Depth];
		const libfreenect2::Frame* ir = set.frames[libfreenect2::Frame::Ir];
		const libfreenect2::Frame* color = withColor ? set.frames[libfreenect2::Frame::Color] : nullptr;
		// Recordings mark "no reading" as 0 only.
		depthReadings.resize(depth->width * depth->height);
		kinect2::copyDepthReadings(reinterpret_cast<const float*>(depth->data), depthReadings.data(), depthReadings.size());
		bool ok = writer.writeFrame(set.seconds, reinterpret_cast<const float*>(ir->data), depthReadings.data(),
			color ? color->data : nullptr);
		deleteFrames(set.frames);
		std::lock_guard<std::mutex> lock(mutex);
		if (ok) {
			++writtenSets;
		} else {
			writeFailed = true;
			failure = writer.error();
		}
	}
}
