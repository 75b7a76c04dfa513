#pragma once
// Publishes one texture, frame after frame, under a fixed sender name through Spout (on Linux the
// shared-memory stand-in of platform/spout). The Spout sender is created on the first send,
// created anew when the texture's size changes, and given up after any failure, so that the
// next send starts again. The system's own lines (ofLogLine: on the console, standard output):
//   [SpoutLib::Sender] 'NAME' is created          when a Spout sender comes into being
//   [SpoutLib::Sender] texture is not allocated   for a send of an unallocated texture; while it
//                                                 goes on, at most once every 10 s with the count
//                                                 of repeats since ("... (N more since)")
// Main thread only, with the GL context current (a send reads the texture through GL). The
// application holds each Sender through a shared pointer and never copies it.

#include "ofTexture.h"

#include "SpoutSender.h"

#include "console/repeatedlines.h"

#include <cstdint>
#include <memory>
#include <string>

namespace SpoutLib {

class Sender {
public:
	// Stores the name; creates no Spout sender.
	explicit Sender(const std::string& senderName);
	// Releases the Spout sender, if any.
	~Sender();
	Sender(const Sender&) = delete;
	Sender& operator=(const Sender&) = delete;

	// Publishes the texture's current content; format is a DXGI format number (formatRGBA16F
	// for the station's images), invert flips the image vertically. A failure is logged
	// (Spout's stand-in says why) and gives the Spout sender up; the next send tries again.
	// getFramesPublished() counts the sends that went out.
	void send(const ofTexture& texture, bool invert, uint32_t format);
	// Publishes first's and second's textures (of one size) as the frames of one update, tagged
	// with what they were made from, so that a reader can pair them: through the shared-memory
	// stand-in in one read-back, so that both reach the readers together; through the Spout
	// library, which carries no tags, as two sends. Each sender fails, logs and recovers as
	// send() does.
	struct FrameTag {
		uint64_t updateNumber = 0;          // the update that made both frames
		uint32_t olderSourceTimestamp = 0;  // device clock (0.125 ms ticks) of the older source frame
		uint32_t newerSourceTimestamp = 0;  // and of the newer one
	};
	static void sendPair(Sender& first, const ofTexture& firstTexture, Sender& second, const ofTexture& secondTexture,
		bool invert, uint32_t format, const FrameTag& tag);
	// Gives up the Spout sender, if any; the next send creates it again.
	void release();

	bool isPublishing() const { return spoutSender != nullptr; }
	const std::string& getName() const { return senderName; }
	// The size the current (or last) Spout sender was created with; 0 before the first.
	int32_t getWidth() const { return width; }
	int32_t getHeight() const { return height; }
	// Frames handed to Spout successfully since construction.
	uint64_t getFramesPublished() const { return framesPublished; }

	static constexpr uint32_t formatRGBA16F = 10;  // DXGI_FORMAT_R16G16B16A16_FLOAT

private:
	// Creates the Spout sender for the texture's size and format when there is none; false
	// (logged) when the texture cannot be sent or the sender cannot be created.
	bool prepare(const ofTexture& texture, uint32_t format);
	// Counts a send that went out, or gives the Spout sender up after one that failed.
	void settle(bool sent);
	// Prints a failure line, or holds it back while it only repeats.
	void printRepeatable(const std::string& line);

	std::string logTag;                        // "SpoutLib::Sender", prefix of the console lines
	std::unique_ptr<SpoutSender> spoutSender;  // null while no Spout sender exists
	std::string senderName;                    // given at construction, never changed
	int32_t width = 0;                         // size the current Spout sender was created with
	int32_t height = 0;
	uint64_t framesPublished = 0;
	console::RepeatedLines consoleLines;       // keeps a line that repeats every frame quiet
};

} // namespace SpoutLib
