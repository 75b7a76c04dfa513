#include "spoutlibsender.h"

#include <cstdio>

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
		std::printf("[%s] texture is not allocated\n", logTag.c_str());
		std::fflush(stdout);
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
		std::printf("[%s] '%s' is created\n", logTag.c_str(), senderName.c_str());
		std::fflush(stdout);
	}
	const ofTextureData& data = texture.getTextureData();
	if (!spoutSender->SendTexture(data.textureID, data.textureTarget, static_cast<unsigned int>(width),
			static_cast<unsigned int>(height), invert, 0)) {
		release();
	}
}

} // namespace SpoutLib
