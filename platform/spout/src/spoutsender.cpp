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
// What a read's frame is published with.
struct ReadStamp {
	uint64_t sendIndex = 0;
	int64_t sendNs = 0;
	bool invert = false;
	SpoutSender::FrameTag tag;
	const void* partner = nullptr;   // the partner a paired read was queued for (compared, never followed)
};

// The platform's read-back ring, with what each read's frame is published with. A ring reads
// one texture per send, or two (this sender's and its partner's) for a paired send.
class TextureReadback {
public:
	ofTextureReadback ring;
	size_t parts = 0;   // textures a read of the ring takes: 1, or 2 for paired sends
	std::array<ReadStamp, ofTextureReadback::ringSize> reads;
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
	readback->parts = 0;
	publisher->remove();
	senderName.clear();
	width = height = 0;
	format = 0;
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
	readback->ring.release();
	readback->parts = 0;
	pixelTransfer = ofTextureReadback::Part{transfer.format, transfer.type, pixelFormat->bytesPerPixel};
	senderName = text;
	this->format = dxgi;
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
	return send(textureID, nullptr, 0, textureTarget, w, h, invert, FrameTag{});
}

bool SpoutSender::SendTexturePair(GLuint textureID, SpoutSender& partner, GLuint partnerTextureID, GLuint textureTarget,
	unsigned int w, unsigned int h, bool invert, const FrameTag& tag) {
	if (spoutstandin::isJournalKept())
		recordCall("SendTexturePair " + std::to_string(textureID) + " " + std::to_string(partnerTextureID) + " " +
			std::to_string(textureTarget) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
			std::to_string(int(invert)) + " " + std::to_string(tag.updateNumber));
	if (&partner == this) {
		reportOnce("sender \"" + senderName + "\": paired with itself");
		return false;
	}
	return send(textureID, &partner, partnerTextureID, textureTarget, w, h, invert, tag);
}

bool SpoutSender::isReadyFor(GLuint textureID, GLuint textureTarget, unsigned int w, unsigned int h) const {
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
	return true;
}

void SpoutSender::publishRead(const uint8_t* pixels, const spoutstandin::ReadStamp& read) {
	uint8_t* frame = publisher->beginFrame();
	if (!frame) return;
	size_t frameBytes = size_t(publisher->frameBytes());
	size_t rowBytes = frameBytes / height;
	if (read.invert) {
		for (uint32_t y = 0; y < height; ++y)
			std::memcpy(frame + y * rowBytes, pixels + (height - 1 - y) * rowBytes, rowBytes);
	} else {
		std::memcpy(frame, pixels, frameBytes);
	}
	publisher->publish({read.sendIndex, read.sendNs, read.invert, read.tag.updateNumber, read.tag.olderSourceTimestamp,
		read.tag.newerSourceTimestamp});
}

bool SpoutSender::send(GLuint textureID, SpoutSender* partner, GLuint partnerTextureID, GLuint textureTarget,
	unsigned int w, unsigned int h, bool invert, const FrameTag& tag) {
	if (!isReadyFor(textureID, textureTarget, w, h)) return false;
	if (partner) {
		if (!partner->isReadyFor(partnerTextureID, textureTarget, w, h)) return false;
		if (partner->format != format) {
			reportOnce("sender \"" + senderName + "\": paired with \"" + partner->senderName + "\" of another format");
			return false;
		}
	}
	// One texture a read, or both of a pair back to back: the ring is made for what is sent
	// (a change of mode drops the reads in flight).
	const size_t parts = partner ? 2 : 1;
	if (readback->parts != parts) {
		const ofTextureReadback::Part part = pixelTransfer;
		if (partner) readback->ring.allocate(width, height, {part, part});
		else readback->ring.allocate(width, height, {part});
		readback->parts = parts;
	}

	auto deliver = [this, partner](const uint8_t* pixels, size_t slot) {
		const spoutstandin::ReadStamp& read = readback->reads[slot];
		publishRead(pixels, read);
		// Only to the partner the read was made for, and only while it is still paired here.
		if (readback->parts == 2 && partner && read.partner == partner && partner->publisher->isCreated())
			partner->publishRead(pixels + readback->ring.partOffset(1), read);
	};
	// The newest earlier read that has arrived goes out first, then this texture's read starts.
	readback->ring.collect(deliver);
	++sendCount;
	if (partner) ++partner->sendCount;
	size_t slot = 0;
	ofTextureReadback::Queued queued = partner
		? readback->ring.queue({{textureID, textureTarget}, {partnerTextureID, textureTarget}}, slot)
		: readback->ring.queue(textureID, textureTarget, slot);
	if (queued == ofTextureReadback::Queued::refused) {
		reportOnce("sender \"" + senderName + "\": texture " + std::to_string(textureID) +
			(partner ? " or " + std::to_string(partnerTextureID) : std::string()) + " is not " + sizeText(width, height) +
			" at level 0");
		return false;
	}
	if (queued == ofTextureReadback::Queued::started) readback->reads[slot] = {sendCount, monotonicNs(), invert, tag, partner};
	// A driver that finished the read already has it published within this same send.
	readback->ring.collect(deliver);
	return true;
}

void SpoutSender::ReleaseSender(unsigned long delayMilliseconds) {
	recordCall("ReleaseSender " + std::to_string(delayMilliseconds));
	releaseAll();
}
