/*
 * Brings data written by a shader pass back to the CPU later: begin() picks a free ring slot and
 * zeroes it, end() marks it issued, and takeFinished() copies out a slot the ring reports as
 * finished. begin() returns 0 when nothing is allocated or no slot is free, so callers must check
 * for that.
 */
#include "ofBufferReadback.h"

void ofBufferReadback::allocate(size_t byteSize) {
	release();
	ring.allocate(GL_SHADER_STORAGE_BUFFER, byteSize, GL_DYNAMIC_READ);
}

void ofBufferReadback::release() {
	ring.release();
	writing = ofReadbackRing::none;
}

GLuint ofBufferReadback::begin() {
	if (!isAllocated()) return 0;
	// A begin() repeated without end() reuses the slot in hand instead of taking a second one.
	if (writing == ofReadbackRing::none) writing = ring.freeSlot();
	if (writing == ofReadbackRing::none) return 0;
	GLuint buffer = ring.buffer(writing);
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
	// A command like any other: ordered before the pass's writes.
	glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
	return buffer;
}

void ofBufferReadback::end() {
	if (writing == ofReadbackRing::none) return;
	// The pass's storage writes must be visible to the buffer read of takeFinished.
	glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
	ring.issued(writing);
	writing = ofReadbackRing::none;
}

bool ofBufferReadback::takeFinished(std::vector<uint8_t>& out) {
	size_t oldest = ring.oldestFinished();
	if (oldest == ofReadbackRing::none) return false;
	out.resize(size_t(ring.bufferBytes()));
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, ring.buffer(oldest));
	glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(out.size()), out.data());
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
	// Comes after the copy, since a released slot can be handed out and cleared by begin().
	ring.releaseUpTo(oldest);
	return true;
}
