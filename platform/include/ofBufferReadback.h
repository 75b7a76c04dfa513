#pragma once
// Reads small GPU buffers back without ever waiting for the GPU: the read-back ring of
// ofTextureReadback over shader storage buffers, each written by a pass and fenced after it; a
// finished one is copied out a frame or more later, when its fence has signalled, oldest first.
// While every buffer is still in flight, the next pass is skipped (begin returns 0).
//
// Main thread only, with the GL context current; the buffers and fences are freed with the
// object (not copyable).

#include "ofTextureReadback.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ofBufferReadback {
public:
	static constexpr size_t ringSize = ofReadbackRing::ringSize;

	// Makes the ring's buffers, byteSize bytes each. Nothing here logs: a pass that cannot run
	// now is begin()'s 0, a result not ready takeFinished()'s false.
	void allocate(size_t byteSize);
	void release();
	bool isAllocated() const { return ring.bufferBytes() > 0; }

	// A free buffer, zeroed, for the next pass to write (bind it and dispatch); 0 while every
	// buffer is still in flight.
	GLuint begin();
	// The pass on the buffer of begin() has been issued: fences it.
	void end();
	// Copies the oldest finished buffer into out (resized to the buffer size) and frees it; false
	// when none has finished yet. Never waits.
	bool takeFinished(std::vector<uint8_t>& out);

private:
	ofReadbackRing ring;
	size_t writing = ofReadbackRing::none;   // the slot between begin() and end()
};
