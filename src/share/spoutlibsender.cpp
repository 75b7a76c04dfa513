#include "spoutlibsender.h"

#include "ofLog.h"

namespace SpoutLib {

Sender::Sender(const std::string& name) : logTag("SpoutLib::Sender"), senderName(name) {}

Sender::~Sender() {
	release();
}

void Sender::release() {
	if (!spoutSender) return;
	spoutSender->ReleaseSender(0);
	spoutSender.reset();
}

bool Sender::prepare(const ofTexture& texture, uint32_t format) {
	if (!texture.isAllocated()) {
		// An existing Spout sender stays.
		printRepeatable("[" + logTag + "] texture is not allocated");
		return false;
	}
	int32_t w = static_cast<int32_t>(texture.getWidth());
	int32_t h = static_cast<int32_t>(texture.getHeight());
	if (w != width || h != height) {
		release();
		width = w;
		height = h;
	}
	if (!spoutSender) {
		spoutSender = std::make_unique<SpoutSender>();
		if (!spoutSender->CreateSender(senderName.c_str(), static_cast<unsigned int>(width),
				static_cast<unsigned int>(height), format)) {
			// No message: the next send tries again.
			release();
			return false;
		}
		// An event, not a failure: always said, and a failure after it is news again.
		consoleLines.forget(senderName);
		ofLogLine("[" + logTag + "] '" + senderName + "' is created");
	}
	return true;
}

void Sender::settle(bool sent) {
	if (sent) ++framesPublished;
	else release();
}

void Sender::send(const ofTexture& texture, bool invert, uint32_t format) {
	if (!prepare(texture, format)) return;
	const ofTextureData& data = texture.getTextureData();
	settle(spoutSender->SendTexture(data.textureID, data.textureTarget, static_cast<unsigned int>(width),
		static_cast<unsigned int>(height), invert, 0));
}

void Sender::sendPair(Sender& first, const ofTexture& firstTexture, Sender& second, const ofTexture& secondTexture,
	bool invert, uint32_t format, const FrameTag& tag) {
#if QUENLOFT_SPOUT_STANDIN
	bool firstReady = first.prepare(firstTexture, format);
	bool secondReady = second.prepare(secondTexture, format);
	if (!firstReady || !secondReady || first.width != second.width || first.height != second.height) {
		// Each alone, as far as it can go: a pair needs both.
		if (firstReady) first.send(firstTexture, invert, format);
		if (secondReady) second.send(secondTexture, invert, format);
		return;
	}
	const ofTextureData& a = firstTexture.getTextureData();
	const ofTextureData& b = secondTexture.getTextureData();
	bool sent = first.spoutSender->SendTexturePair(a.textureID, *second.spoutSender, b.textureID, a.textureTarget,
		static_cast<unsigned int>(first.width), static_cast<unsigned int>(first.height), invert,
		{tag.updateNumber, tag.olderSourceTimestamp, tag.newerSourceTimestamp});
	first.settle(sent);
	second.settle(sent);
#else
	// The Spout library shares each texture as it is sent, in GL's order; it has no tags.
	(void)tag;
	first.send(firstTexture, invert, format);
	second.send(secondTexture, invert, format);
#endif
}

void Sender::printRepeatable(const std::string& line) {
	if (auto text = consoleLines.filter(senderName, line)) ofLogLine(*text);
}

} // namespace SpoutLib
