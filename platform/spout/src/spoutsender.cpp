#include "SpoutSender.h"

#include "spoutstandin/calljournal.h"
#include "spoutstandin/sharedframepublisher.h"
#include "ofLog.h"
#include "ofTextureReadback.h"

#include <array>
#include <climits>
#include <mutex>
#include <set>

using namespace quenloft::sharing;
using spoutstandin::recordCall;

namespace {

const char* logModule = "SpoutSender";

// How GL hands out texels of each shared format.
struct GLPixelTransfer {
	GLenum format;
	GLenum type;
};
bool glTransferFor(uint32_t dxgi, GLPixelTransfer& transfer) {
	switch (dxgi) {
	case formatRGBA32F: transfer = {GL_RGBA, GL_FLOAT}; return true;
	case formatRGBA16F: transfer = {GL_RGBA, GL_HALF_FLOAT}; return true;
	case formatRGBA8: transfer = {GL_RGBA, GL_UNSIGNED_BYTE}; return true;
	case formatBGRA8: transfer = {GL_BGRA, GL_UNSIGNED_BYTE}; return true;
	default: return false;
	}
}

std::string sizeText(unsigned int width, unsigned int height) {
	return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

namespace spoutstandin {
// The platform's read-back ring, with what each read's frame is published with.
class TextureReadback {
public:
	struct Read {
		uint64_t sendIndex = 0;
		int64_t sendNs = 0;
		bool invert = false;
	};
	ofTextureReadback ring;
	std::array<Read, ofTextureReadback::ringSize> reads;
};
} // namespace spoutstandin

SpoutSender::SpoutSender()
	: publisher(std::make_unique<spoutstandin::SharedFramePublisher>()),
	  readback(std::make_unique<spoutstandin::TextureReadback>()) {
	recordCall("SpoutSender()");
}

SpoutSender::~SpoutSender() {
	// The read-back buffers go first, then the published sender (the members' own order).
	recordCall("~SpoutSender()");
}

void SpoutSender::releaseAll() {
	readback->ring.release();
	publisher->remove();
	senderName.clear();
	width = height = 0;
}

void SpoutSender::reportOnce(const std::string& problem) const {
	// The caller retries every frame after a failure: one line per problem is enough.
	static std::mutex mutex;
	static std::set<std::string> reported;
	std::lock_guard<std::mutex> lock(mutex);
	if (reported.insert(problem).second) ofLogError(logModule) << problem;
}

bool SpoutSender::CreateSender(const char* name, unsigned int w, unsigned int h, unsigned long format) {
	std::string text = name ? name : "";
	if (spoutstandin::isJournalKept())
		recordCall("CreateSender " + printable(text) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
			std::to_string(format));
	releaseAll();

	std::string refused = "cannot create sender \"" + printable(text) + "\": ";
	// Spout's format 0 is its default, BGRA8.
	uint32_t dxgi = format == 0 ? formatBGRA8 : format > UINT32_MAX ? 0 : uint32_t(format);
	GLPixelTransfer transfer{};
	const PixelFormat* pixelFormat = findPixelFormat(dxgi);
	if (!pixelFormat || !glTransferFor(dxgi, transfer)) {
		reportOnce(refused + "the format " + std::to_string(format) +
			" is not one of RGBA32F (2), RGBA16F (10), RGBA8 (28), BGRA8 (87 or 0)");
		return false;
	}
	NamespaceChoice ns = namespaceFromEnvironment();
	if (!ns.problem.empty()) reportOnce(ns.problem);
	std::string error;
	if (!publisher->create(ns.name, text, w, h, dxgi, error)) {
		reportOnce(refused + error);
		return false;
	}
	readback->ring.allocate(w, h, transfer.format, transfer.type, pixelFormat->bytesPerPixel);
	senderName = text;
	width = w;
	height = h;
	sendCount = 0;
	return true;
}

bool SpoutSender::SendTexture(GLuint textureID, GLuint textureTarget, unsigned int w, unsigned int h, bool invert,
	GLuint hostFbo) {
	if (spoutstandin::isJournalKept())
		recordCall("SendTexture " + std::to_string(textureID) + " " + std::to_string(textureTarget) + " " +
			std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(int(invert)) + " " + std::to_string(hostFbo));
	// No frame buffer is bound here, so the caller's (hostFbo in Spout) stays bound.
	if (!publisher->isCreated()) return false;
	auto refuse = [this](const std::string& problem) {
		reportOnce("sender \"" + senderName + "\": " + problem);
		return false;
	};
	if (w != width || h != height)
		return refuse("a texture of " + sizeText(w, h) + " sent to a sender of " + sizeText(width, height));
	if ((textureTarget != GL_TEXTURE_2D && textureTarget != GL_TEXTURE_RECTANGLE) || !glIsTexture(textureID))
		return refuse("texture " + std::to_string(textureID) + " of target " + std::to_string(textureTarget) +
			" is not a 2-D or rectangle texture");
	if (!publisher->isListed()) return refuse("removed from the directory by another process; it is created again");

	auto deliver = [this](const uint8_t* pixels, size_t slot) {
		const spoutstandin::TextureReadback::Read& read = readback->reads[slot];
		uint8_t* frame = publisher->beginFrame();
		size_t frameBytes = size_t(publisher->frameBytes());
		size_t rowBytes = frameBytes / height;
		if (read.invert) {
			for (uint32_t y = 0; y < height; ++y)
				std::memcpy(frame + y * rowBytes, pixels + (height - 1 - y) * rowBytes, rowBytes);
		} else {
			std::memcpy(frame, pixels, frameBytes);
		}
		publisher->publish({read.sendIndex, read.sendNs, read.invert});
	};
	// The newest earlier read that has arrived goes out first, then this texture's read starts.
	readback->ring.collect(deliver);
	++sendCount;
	size_t slot = 0;
	ofTextureReadback::Queued queued = readback->ring.queue(textureID, textureTarget, slot);
	if (queued == ofTextureReadback::Queued::refused)
		return refuse("texture " + std::to_string(textureID) + " is not " + sizeText(width, height) + " at level 0");
	if (queued == ofTextureReadback::Queued::started) readback->reads[slot] = {sendCount, monotonicNs(), invert};
	// A driver that finished the read already has it published within this same send.
	readback->ring.collect(deliver);
	return true;
}

void SpoutSender::ReleaseSender(unsigned long delayMilliseconds) {
	recordCall("ReleaseSender " + std::to_string(delayMilliseconds));
	releaseAll();
}
