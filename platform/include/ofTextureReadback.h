#pragma once
// Reads textures back to main memory without waiting for the GPU: each read goes into one of a
// ring of pixel pack buffers, guarded by a fence; a later call maps the newest read whose fence
// has signalled. A read is usually ready at the next frame, so frames arrive one frame late,
// and the frame loop never stalls on the transfer. When every buffer is still in flight (the GPU
// is frames behind) the new read is dropped.
//
// A read may take several textures of the same size at once (parts), back to back in one buffer,
// so that images of one frame arrive together: partOffset() says where each begins.
//
// Each read has a slot (0 .. ringSize + holdable - 1) that the caller may key data of its own by
// (the frame the read belongs to, a time stamp): the slot's data stay the caller's until the
// read is delivered or dropped.
//
// A consumer on another thread may take a delivered read's pixels where they lie instead of
// copying them: hold() keeps the buffer out of the ring until release(). That needs buffers
// mapped for good (GL 4.4 or ARB_buffer_storage); without them hold() refuses and the pixels
// are valid only during the delivery, as always.
//
// Main thread only, with the GL context current (the held pixels alone may be read on any
// thread). GL names are owned here and deleted only while the context lives.

#include "ofConstants.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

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

	// How one texture of a read is stored: GL format and type, bytes a texel.
	struct Part {
		GLenum glFormat = GL_RGBA;
		GLenum glType = GL_HALF_FLOAT;
		uint32_t bytesPerPixel = 8;
	};
	// A texture to read: its GL name and target.
	struct Source {
		GLuint texture = 0;
		GLenum target = GL_TEXTURE_2D;
	};
	static constexpr size_t maxParts = 4;

	// Buffers for reads of width x height texels in glFormat/glType (bytesPerPixel each), and
	// room for holdable (at most maxHoldable) held reads beside the ring. Releases held reads:
	// their pixels are gone.
	void allocate(uint32_t width, uint32_t height, GLenum glFormat, GLenum glType, uint32_t bytesPerPixel,
		size_t holdable = 0);
	// The same for reads of parts.size() (1 to maxParts; more are left out) textures of width x
	// height texels at once, stored one after the other.
	void allocate(uint32_t width, uint32_t height, std::initializer_list<Part> parts, size_t holdable = 0);
	void release();
	bool isAllocated() const { return frameBytes != 0; }
	// Where part i of a read begins in the pixels delivered, in bytes.
	size_t partOffset(size_t part) const { return part < partCount ? size_t(parts[part].offset) : 0; }

	// Starts reading level 0 of the texture into a free buffer, whose slot goes into slot.
	// Restores every binding and pixel-store setting it changes.
	Queued queue(GLuint texture, GLenum target, size_t& slot);
	// The same for one texture per part, in the parts' order (refused unless there is one for
	// each, all of the allocated size).
	Queued queue(std::initializer_list<Source> sources, size_t& slot);
	// Hands the newest finished read to deliver and frees every finished buffer. Never waits.
	void collect(const Delivery& deliver);

	// Whether the read in slot has neither been delivered nor dropped yet.
	bool isInFlight(size_t slot) const { return slot < slotCount && bool(slots[slot].fence); }

	// Called from a delivery for its own slot: keeps that buffer, pixels unchanged, until
	// release(slot); the pointer delivered stays valid for any thread meanwhile. False (nothing
	// held: copy the pixels within the delivery) without lasting mappings or with every holdable
	// buffer held.
	bool hold(size_t slot);
	// Gives a held buffer back to the ring; the consumer reads its pixels no more.
	void release(size_t slot);
	// How many buffers are held now.
	size_t heldCount() const;

	static constexpr size_t ringSize = 3;      // reads in flight at most
	static constexpr size_t maxHoldable = 3;   // held reads at most
	static constexpr size_t slotCapacity = ringSize + maxHoldable;

private:
	struct Slot {
		ofGLBufferName buffer;
		ofGLFence fence;   // set while a read is in flight
		uint64_t order = 0;
		const uint8_t* mapped = nullptr;   // the lasting mapping, if any
		bool held = false;
	};
	std::array<Slot, slotCapacity> slots;
	size_t slotCount = ringSize;   // slots in use: ringSize + holdable
	size_t delivering = slotCapacity;   // the slot being delivered, while it is
	struct StoredPart {
		Part part;
		uint64_t offset = 0;
	};
	uint32_t width = 0, height = 0;
	std::array<StoredPart, maxParts> parts{};
	size_t partCount = 0;
	uint64_t frameBytes = 0;   // all parts
	uint64_t queued = 0;   // reads queued so far (orders the slots)
};
