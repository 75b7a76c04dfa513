#pragma once
// Reads small GPU buffers back without ever waiting for the GPU: a ring of shader storage
// buffers, each written by a pass and fenced after it; a finished one is copied out a frame or
// more later, when its fence has signalled. While every buffer is still in flight, the next
// pass is skipped (begin returns 0).
//
// Main thread only, with the GL context current; the buffers and fences are freed with the
// object (not copyable).

#include "ofTextureReadback.h"   // ofGLBufferName, ofGLFence

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class FencedBufferReadback {
public:
	static constexpr size_t ringSize = 3;

	FencedBufferReadback() = default;
	~FencedBufferReadback();
	FencedBufferReadback(const FencedBufferReadback&) = delete;
	FencedBufferReadback& operator=(const FencedBufferReadback&) = delete;

	// Makes the ring's buffers, byteSize bytes each, zeroed. Nothing here logs: a pass that
	// cannot run now is begin()'s 0, a result not ready takeFinished()'s false.
	void allocate(size_t byteSize);
	bool isAllocated() const { return byteSize > 0; }

	// A free buffer, zeroed, for the next pass to write (bind it and dispatch); 0 while every
	// buffer is still in flight.
	GLuint begin();
	// The pass on the buffer of begin() has been issued: fences it.
	void end();
	// Copies the oldest finished buffer into out (resized to byteSize) and frees it; false when
	// none has finished yet. Never waits.
	bool takeFinished(std::vector<uint8_t>& out);

private:
	struct Slot {
		ofGLBufferName buffer;
		ofGLFence fence;   // set while the slot's pass is in flight
	};
	void release();

	std::array<Slot, ringSize> slots;
	size_t byteSize = 0;
	size_t writeSlot = 0;   // the slot begin() hands out next
	size_t readSlot = 0;    // the oldest slot in flight
	size_t inFlight = 0;
	bool writing = false;   // between begin() and end()
};
