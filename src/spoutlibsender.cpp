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

void Sender::send(const ofTexture& texture, bool invert, uint32_t format) {
	if (!texture.isAllocated()) {
		// An existing Spout sender stays.
		printRepeatable("[" + logTag + "] texture is not allocated");
		return;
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
			return;
		}
		// An event, not a failure: always said, and a failure after it is news again.
		consoleLines.forget(senderName);
		ofLogLine("[" + logTag + "] '" + senderName + "' is created");
	}
	const ofTextureData& data = texture.getTextureData();
	if (!spoutSender->SendTexture(data.textureID, data.textureTarget, static_cast<unsigned int>(width),
			static_cast<unsigned int>(height), invert, 0)) {
		release();
		return;
	}
	++framesPublished;
}

void Sender::printRepeatable(const std::string& line) {
	if (auto text = consoleLines.filter(senderName, line)) ofLogLine(*text);
}

} // namespace SpoutLib
