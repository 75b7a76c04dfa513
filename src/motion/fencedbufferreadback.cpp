#include "fencedbufferreadback.h"

FencedBufferReadback::~FencedBufferReadback() {
	release();
}

void FencedBufferReadback::release() {
	for (Slot& slot : slots) {
		slot.fence.reset();
		slot.buffer.reset();
	}
	byteSize = 0;
	writeSlot = readSlot = inFlight = 0;
	writing = false;
}

void FencedBufferReadback::allocate(size_t size) {
	release();
	byteSize = size;
	for (Slot& slot : slots) {
		slot.buffer.create();
		glBindBuffer(GL_SHADER_STORAGE_BUFFER, slot.buffer.get());
		glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(byteSize), nullptr, GL_DYNAMIC_READ);
	}
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

GLuint FencedBufferReadback::begin() {
	if (!isAllocated() || inFlight == ringSize) return 0;
	GLuint buffer = slots[writeSlot].buffer.get();
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
	// A command like any other: ordered before the pass's writes.
	glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
	writing = true;
	return buffer;
}

void FencedBufferReadback::end() {
	if (!writing) return;
	writing = false;
	// The pass's storage writes must be visible to the buffer read of takeFinished.
	glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
	slots[writeSlot].fence.insert();
	// The fence must reach the GPU, or a later poll with no flush could wait forever.
	glFlush();
	writeSlot = (writeSlot + 1) % ringSize;
	++inFlight;
}

bool FencedBufferReadback::takeFinished(std::vector<uint8_t>& out) {
	if (inFlight == 0) return false;
	Slot& slot = slots[readSlot];
	if (!slot.fence.hasSignalled()) return false;
	slot.fence.reset();
	out.resize(byteSize);
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, slot.buffer.get());
	glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(byteSize), out.data());
	glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
	readSlot = (readSlot + 1) % ringSize;
	--inFlight;
	return true;
}
