// quenloft-bench-share: what sharing the station's images costs, for one and for four senders of
// 512 x 424 RGBA16F (the station's position and velocity images of two sensors make four).
//   1. the main thread's time per send (SpoutLib::Sender::send), beside a plain synchronous
//      glGetTexImage of the same texture, measured in the same run
//   2. the delay from a send to a reader seeing its frame, in frames and milliseconds, with
//      sends paced at 30 frames a second as in the station
//   3. a reader's frames per second with the senders sending as fast as they can
// The reader is a thread of this process on the receiving header. Figures only: no pass or
// fail. Run on an otherwise idle machine for stable numbers.

#include "benchcontext.h"
#include "ofMain.h"
#include "spoutlibsender.h"
#include "statistics.h"

#include <quenloft/texturesharing.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quenloft::sharing::Frame;
using quenloft::sharing::Receiver;

constexpr int width = 512, height = 424;

using statistics::percentile;

double mean(const std::vector<double>& values) {
	double sum = 0;
	for (double v : values) sum += v;
	return values.empty() ? 0 : sum / double(values.size());
}

// The images being shared: frame buffers that change every frame, as the station's do.
struct SharedImage {
	ofFbo fbo;
	std::shared_ptr<SpoutLib::Sender> sender;

	void change(int frame) {
		GLint previous = 0;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo.getIdDrawBuffer());
		float value[4] = {float(frame % 1000) * 0.01f, 1.5f, -2.25f, 1.0f};
		glClearBufferfv(GL_COLOR, 0, value);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
	}
};

std::vector<SharedImage> makeImages(int count) {
	std::vector<SharedImage> images(static_cast<size_t>(count));
	ofFbo::Settings settings;
	settings.width = width;
	settings.height = height;
	settings.internalformat = GL_RGBA16F;
	settings.minFilter = settings.maxFilter = GL_NEAREST;
	for (int i = 0; i < count; ++i) {
		images[size_t(i)].fbo.allocate(settings);
		images[size_t(i)].sender = std::make_shared<SpoutLib::Sender>("BENCH" + std::to_string(i) + "-Position");
	}
	return images;
}

void sendAll(std::vector<SharedImage>& images) {
	for (SharedImage& image : images)
		image.sender->send(image.fbo.getTexture(), false, SpoutLib::Sender::formatRGBA16F);
}

// Readers of every image on one thread, polling; what they saw, under a mutex.
class ReaderThread {
public:
	struct Sighting {
		uint64_t sendIndex;
		int64_t sendNs;
		int64_t seenNs;
		uint64_t sendsDoneWhenSeen;
	};

	ReaderThread(int count, const std::atomic<uint64_t>& sendsDone) : sends(sendsDone) {
		for (int i = 0; i < count; ++i) receivers.push_back(std::make_unique<Receiver>("BENCH" + std::to_string(i) + "-Position"));
		sightings.resize(size_t(count));
		thread = std::thread([this] { run(); });
	}
	~ReaderThread() {
		running = false;
		thread.join();
	}
	// Every reader's sightings so far.
	std::vector<std::vector<Sighting>> take() {
		std::lock_guard<std::mutex> lock(mutex);
		auto all = sightings;
		for (auto& s : sightings) s.clear();
		return all;
	}
	uint64_t tornReads() const {
		uint64_t n = 0;
		for (auto& r : receivers) n += r->tornReadCount();
		return n;
	}

private:
	void run() {
		Frame frame;
		while (running) {
			bool any = false;
			for (size_t i = 0; i < receivers.size(); ++i) {
				if (receivers[i]->receive(frame) != Receiver::Status::NewFrame) continue;
				any = true;
				Sighting s{frame.sendIndex, frame.sendNs, quenloft::sharing::monotonicNs(), sends.load()};
				std::lock_guard<std::mutex> lock(mutex);
				sightings[i].push_back(s);
			}
			if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	}

	const std::atomic<uint64_t>& sends;
	std::vector<std::unique_ptr<Receiver>> receivers;
	std::mutex mutex;
	std::vector<std::vector<Sighting>> sightings;
	std::atomic<bool> running{true};
	std::thread thread;
};

void mainThreadCost(int count) {
	std::vector<SharedImage> images = makeImages(count);
	std::vector<double> perFrame, sync;
	for (int frame = 0; frame < 150; ++frame) {
		for (SharedImage& image : images) image.change(frame);
		auto start = Clock::now();
		sendAll(images);
		double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		if (frame >= 10) perFrame.push_back(ms);
	}
	// The plain way for comparison: every texture read into main memory, waiting for it.
	std::vector<uint8_t> pixels(size_t(width) * height * 8);
	for (int frame = 0; frame < 60; ++frame) {
		for (SharedImage& image : images) image.change(frame);
		auto start = Clock::now();
		for (SharedImage& image : images) {
			glBindTexture(GL_TEXTURE_2D, image.fbo.getTexture().getTextureData().textureID);
			glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, pixels.data());
		}
		glBindTexture(GL_TEXTURE_2D, 0);
		sync.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
	}
	std::printf("  %d sender%s  send, main thread   median %6.3f ms/frame (%6.3f ms/send)  p95 %6.3f ms/frame"
				"   synchronous glGetTexImage: median %6.3f ms/frame\n",
		count, count == 1 ? " " : "s", percentile(perFrame, 0.5), percentile(perFrame, 0.5) / count,
		percentile(perFrame, 0.95), percentile(sync, 0.5));
}

void delayAtThirtyFramesASecond(int count) {
	std::vector<SharedImage> images = makeImages(count);
	std::atomic<uint64_t> sendsDone{0};
	ReaderThread reader(count, sendsDone);
	auto next = Clock::now();
	const int frames = 90;
	for (int frame = 0; frame < frames; ++frame) {
		for (SharedImage& image : images) image.change(frame);
		// Counted as it begins: a frame seen during its own send has no delay.
		sendsDone = uint64_t(frame + 1);
		sendAll(images);
		next += std::chrono::microseconds(33333);
		std::this_thread::sleep_until(next);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	std::vector<double> delayFrames, delayMs;
	size_t seen = 0;
	for (auto& perSender : reader.take()) {
		seen += perSender.size();
		for (auto& s : perSender) {
			delayFrames.push_back(double(s.sendsDoneWhenSeen) - double(s.sendIndex));
			delayMs.push_back(double(s.seenNs - s.sendNs) * 1e-6);
		}
	}
	std::printf("  %d sender%s  send to reader at 30 fps   %5.2f frames mean, %3.0f max   %6.2f ms mean, %6.2f ms max"
				"   (%zu of %d frames seen)\n",
		count, count == 1 ? " " : "s", mean(delayFrames), percentile(delayFrames, 1.0), mean(delayMs),
		percentile(delayMs, 1.0), seen, frames * count);
}

void readerRate(int count) {
	std::vector<SharedImage> images = makeImages(count);
	std::atomic<uint64_t> sendsDone{0};
	ReaderThread reader(count, sendsDone);
	auto start = Clock::now();
	uint64_t frame = 0;
	while (Clock::now() - start < std::chrono::seconds(3)) {
		for (SharedImage& image : images) image.change(int(frame));
		sendsDone = ++frame;
		sendAll(images);
	}
	double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	size_t seen = 0;
	for (auto& perSender : reader.take()) seen += perSender.size();
	std::printf("  %d sender%s  unpaced: %6.1f sends/s a sender   reader %6.1f frames/s a sender, %6.1f in all"
				"   (%4.1f %% of the frames; %llu reads retried)\n",
		count, count == 1 ? " " : "s", double(frame) / seconds, double(seen) / count / seconds, double(seen) / seconds,
		100.0 * double(seen) / double(frame * uint64_t(count)), (unsigned long long)reader.tornReads());
}

} // namespace

int main() {
	// A namespace of its own: the figures' senders never appear beside a running station's.
	std::string ns = "bench" + std::to_string(::getpid());
	::setenv(quenloft::sharing::namespaceVariable, ns.c_str(), 1);
	auto window = createBenchContext("quenloft-bench-share", 256);
	if (!window) return 1;
	std::printf("texture sharing, 512 x 424 RGBA16F per sender (GL: %s)\n", glGetString(GL_RENDERER));
	std::printf("1. main-thread cost\n");
	for (int count : {1, 4}) mainThreadCost(count);
	std::printf("2. delay from send to reader\n");
	for (int count : {1, 4}) delayAtThirtyFramesASecond(count);
	std::printf("3. reader frames per second\n");
	for (int count : {1, 4}) readerRate(count);
	window.reset();
	return 0;
}
