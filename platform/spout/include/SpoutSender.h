#pragma once
// Stand-in for the Spout library's SpoutSender on Linux: the same calls, with the frames shared
// through POSIX shared memory instead of DirectX textures (quenloft/texturesharing.h reads
// them; docs/texture-sharing.md describes it).
//
// - CreateSender registers the name in the directory of senders of this user and namespace
//   (QUENLOFT_SHARE_NAMESPACE, else "default") and creates the frame area. It refuses, with one
//   error line per name and reason (module "SpoutSender"), a name that is not 1 to 127 letters,
//   digits, '-', '_' or '.', a size outside 1 to 16384 a side, a format other than 2, 10, 28, 87
//   (0 means 87, as in Spout), and a name another living sender has.
// - SendTexture starts an asynchronous read-back of the texture (pixel pack buffers and a fence)
//   and publishes the newest finished read: a frame reaches the readers one send later at most,
//   and the call never waits for the GPU. invert flips the rows on the way.
// - ReleaseSender removes the sender; its readers see it gone. The delay argument is ignored.
// Senders of a process that died are removed by the next process that looks at the directory.
//
// Main thread only, with the GL context that owns the textures current.

#include "ofConstants.h"

#include <cstdint>
#include <memory>
#include <string>

#include "ofTextureReadback.h"

namespace spoutstandin {
class SharedFramePublisher;
class TextureReadback;
struct ReadStamp;
} // namespace spoutstandin

class SpoutSender {
public:
	SpoutSender();
	~SpoutSender();
	SpoutSender(const SpoutSender&) = delete;
	SpoutSender& operator=(const SpoutSender&) = delete;

	// True when a sender of that name and size now exists (a sender this object had is
	// released first).
	bool CreateSender(const char* name, unsigned int width, unsigned int height, unsigned long format = 0);
	// False when the frame was not shared: no sender, a size or target that does not match the
	// sender, or the sender was removed from the directory meanwhile (each reason logged once).
	bool SendTexture(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height, bool invert = true,
		GLuint hostFbo = 0);
	// The sender is gone for the receivers. Nothing when there is none.
	void ReleaseSender(unsigned long delayMilliseconds = 0);

	// Not in Spout, the stand-in's own: what a frame was made from, published with it for the
	// readers (quenloft::sharing::Frame's updateNumber and source timestamps); 0 where not said.
	struct FrameTag {
		uint64_t updateNumber = 0;          // the sender's update that made the frame
		uint32_t olderSourceTimestamp = 0;  // device clock (0.125 ms ticks) of its older source frame
		uint32_t newerSourceTimestamp = 0;  // and of its newer one
	};
	// Not in Spout: sends textureID through this sender and partnerTextureID through partner (a
	// created sender of the same size and format) in one read-back, so that both frames reach
	// the readers together, each with tag. False, as SendTexture, when either cannot be sent
	// (each reason logged once).
	bool SendTexturePair(GLuint textureID, SpoutSender& partner, GLuint partnerTextureID, GLuint textureTarget,
		unsigned int width, unsigned int height, bool invert, const FrameTag& tag);

private:
	void releaseAll();  // the read-back, the published sender and the size: back to none
	void reportOnce(const std::string& problem) const;
	// One send: this sender's texture alone, or with a partner's in the same read.
	bool send(GLuint textureID, SpoutSender* partner, GLuint partnerTextureID, GLuint textureTarget, unsigned int width,
		unsigned int height, bool invert, const FrameTag& tag);
	// Whether a texture of that name, target and size can be sent now (the reason logged once if not).
	bool isReadyFor(GLuint textureID, GLuint textureTarget, unsigned int width, unsigned int height) const;
	// Publishes one frame's pixels (as read back) with what its read was stamped with.
	void publishRead(const uint8_t* pixels, const spoutstandin::ReadStamp& read);

	std::string senderName;                                         // as created; empty when none
	uint32_t width = 0, height = 0;                                 // of the sender
	uint32_t format = 0;                                            // DXGI format of the sender
	ofTextureReadback::Part pixelTransfer;                          // how its texels are read back
	uint64_t sendCount = 0;                                         // SendTexture calls on this sender
	std::unique_ptr<spoutstandin::SharedFramePublisher> publisher;  // shared memory side
	std::unique_ptr<spoutstandin::TextureReadback> readback;        // GL side
};
