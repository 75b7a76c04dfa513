#pragma once
// Reads textures back to main memory without waiting for the GPU: each read goes into one of a
// ring of pixel pack buffers, guarded by a fence; a later call maps the newest read whose fence
// has signalled. A read is usually ready at the next frame, so frames arrive one frame late,
// and the frame loop never stalls on the transfer. When every buffer is still in flight (the GPU
// is frames behind) the new read is dropped.
//
// Each read has a slot (0 .. ringSize - 1) that the caller may key data of its own by (the
// frame the read belongs to, a time stamp): the slot's data stay the caller's until the read
// is delivered or dropped.
//
// Main thread only, with the GL context current. GL names are owned here and deleted only while
// the context lives.

#include "ofConstants.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// A buffer object's GL name (move-only).
class ofGLBufferName {
public:
	ofGLBufferName() = default;
	~ofGLBufferName() { reset(); }
	ofGLBufferName(ofGLBufferName&& other) noexcept : id(other.id) { other.id = 0; }
	ofGLBufferName& operator=(ofGLBufferName&& other) noexcept;
	ofGLBufferName(const ofGLBufferName&) = delete;
	ofGLBufferName& operator=(const ofGLBufferName&) = delete;
	void create();
	void reset();
	GLuint get() const { return id; }

private:
	GLuint id = 0;
};

// A fence sync object (move-only).
class ofGLFence {
public:
	ofGLFence() = default;
	~ofGLFence() { reset(); }
	ofGLFence(ofGLFence&& other) noexcept : sync(other.sync) { other.sync = nullptr; }
	ofGLFence& operator=(ofGLFence&& other) noexcept;
	ofGLFence(const ofGLFence&) = delete;
	ofGLFence& operator=(const ofGLFence&) = delete;
	// Inserts a fence after the commands issued so far.
	void insert();
	// True once the GPU has passed the fence; never waits.
	bool hasSignalled() const;
	void reset();
	explicit operator bool() const { return sync != nullptr; }

private:
	GLsync sync = nullptr;
};

// The ring a read-back keeps: ringSize buffers, each fenced while the GPU work that fills it is
// in flight, numbered in the order the work was issued. A slot is free again when the owner
// releases it after reading. Fences of one context signal in order, so the finished slots are
// always the oldest ones in flight. Main thread, with the context current; nothing here logs:
// no free slot and nothing finished are `none`.
class ofReadbackRing {
public:
	static constexpr size_t ringSize = 3;
	static constexpr size_t none = ringSize;

	// ringSize buffers of `bytes` bytes each for `target`, made with `usage`; the target's binding
	// is 0 afterwards.
	void allocate(GLenum target, uint64_t bytes, GLenum usage);
	void release();
	uint64_t bufferBytes() const { return bytes; }
	GLuint buffer(size_t slot) const { return slots[slot].buffer.get(); }

	// A slot with nothing in flight; none while every buffer is in flight.
	size_t freeSlot() const;
	// The work filling slot's buffer has been issued: fences it and sends the commands on (a
	// fence that never reaches the GPU would never signal).
	void issued(size_t slot);
	bool isInFlight(size_t slot) const { return slot < ringSize && bool(slots[slot].fence); }
	// The oldest and the newest slot whose work has finished; none when no work has. Never waits.
	size_t oldestFinished() const;
	size_t newestFinished() const;
	// Frees slot and every slot issued before it.
	void releaseUpTo(size_t slot);

private:
	struct Slot {
		ofGLBufferName buffer;
		ofGLFence fence;   // set while the slot's work is in flight
		uint64_t order = 0;
	};
	size_t oldestInFlight() const;

	std::array<Slot, ringSize> slots;
	uint64_t bytes = 0;
	uint64_t issuedCount = 0;   // orders the slots
};

class ofTextureReadback {
public:
	// Receives the pixels of a finished read (width * height texels, row 0 first, as GL wrote
	// them) and the slot that queue() gave it.
	using Delivery = std::function<void(const uint8_t* pixels, size_t slot)>;
	enum class Queued {
		started,   // the read is under way in the slot given back
		dropped,   // every buffer still in flight: this read is left out
		refused,   // the texture does not have the allocated size at level 0
	};

	// Buffers for reads of width x height texels in glFormat/glType (bytesPerPixel each).
	void allocate(uint32_t width, uint32_t height, GLenum glFormat, GLenum glType, uint32_t bytesPerPixel);
	void release();
	bool isAllocated() const { return frameBytes != 0; }

	// Starts reading level 0 of the texture into a free buffer, whose slot goes into slot.
	// Restores every binding and pixel-store setting it changes.
	Queued queue(GLuint texture, GLenum target, size_t& slot);
	// Hands the newest finished read to deliver and frees every finished buffer. Never waits.
	void collect(const Delivery& deliver);

	// Whether the read in slot has neither been delivered nor dropped yet.
	bool isInFlight(size_t slot) const { return ring.isInFlight(slot); }

	static constexpr size_t ringSize = ofReadbackRing::ringSize;

private:
	ofReadbackRing ring;
	uint32_t width = 0, height = 0;
	GLenum format = GL_RGBA, type = GL_HALF_FLOAT;
	uint64_t frameBytes = 0;
};
