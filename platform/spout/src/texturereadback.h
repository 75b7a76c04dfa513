#pragma once
// Reads textures back to main memory without waiting for the GPU: each read goes into one of a
// ring of pixel pack buffers, guarded by a fence; a later call maps the newest read whose fence
// has signalled. A read is usually ready at the next frame, so frames arrive one frame late,
// and the frame loop never stalls on the transfer. When every buffer is still in flight (the GPU
// is frames behind) the new read is dropped.
//
// Main thread only, with the GL context current. GL names are owned here and deleted only while
// the context lives.

#include "ofConstants.h"

#include <array>
#include <cstdint>
#include <functional>

namespace spoutstandin {

// A buffer object's GL name (move-only).
class GLBufferName {
public:
	GLBufferName() = default;
	~GLBufferName() { reset(); }
	GLBufferName(GLBufferName&& other) noexcept : id(other.id) { other.id = 0; }
	GLBufferName& operator=(GLBufferName&& other) noexcept;
	GLBufferName(const GLBufferName&) = delete;
	GLBufferName& operator=(const GLBufferName&) = delete;
	void create();
	void reset();
	GLuint get() const { return id; }

private:
	GLuint id = 0;
};

// A fence sync object (move-only).
class GLFence {
public:
	GLFence() = default;
	~GLFence() { reset(); }
	GLFence(GLFence&& other) noexcept : sync(other.sync) { other.sync = nullptr; }
	GLFence& operator=(GLFence&& other) noexcept;
	GLFence(const GLFence&) = delete;
	GLFence& operator=(const GLFence&) = delete;
	// Inserts a fence after the commands issued so far.
	void insert();
	// True once the GPU has passed the fence; never waits.
	bool hasSignalled() const;
	void reset();
	explicit operator bool() const { return sync != nullptr; }

private:
	GLsync sync = nullptr;
};

class TextureReadback {
public:
	struct Read {
		uint64_t sendIndex = 0;  // passed to queue()
		int64_t sendNs = 0;
		bool invert = false;
	};
	// Receives the pixels of a finished read: width * height texels, row 0 first, as GL wrote them.
	using Delivery = std::function<void(const uint8_t* pixels, const Read& read)>;

	// Buffers for reads of width x height texels in glFormat/glType (bytesPerPixel each).
	void allocate(uint32_t width, uint32_t height, GLenum glFormat, GLenum glType, uint32_t bytesPerPixel);
	void release();
	bool isAllocated() const { return frameBytes != 0; }

	// Starts reading level 0 of the texture (which must have the allocated size; false, nothing
	// queued, when it does not). Restores every binding and pixel-store setting it changes.
	bool queue(GLuint texture, GLenum target, const Read& read);
	// Hands the newest finished read to deliver and frees every finished buffer. Never waits.
	void collect(const Delivery& deliver);

	static constexpr int ringSize = 3;

private:
	struct Slot {
		GLBufferName buffer;
		GLFence fence;   // set while a read is in flight
		uint64_t order = 0;
		Read read;
	};
	std::array<Slot, ringSize> slots;
	uint32_t width = 0, height = 0;
	GLenum format = GL_RGBA, type = GL_HALF_FLOAT;
	uint64_t frameBytes = 0;
	uint64_t queued = 0;   // reads queued so far (orders the slots)
};

} // namespace spoutstandin
