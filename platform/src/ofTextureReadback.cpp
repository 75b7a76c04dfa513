#include "ofTextureReadback.h"

#include "ofGLUtils.h"

ofGLBufferName& ofGLBufferName::operator=(ofGLBufferName&& other) noexcept {
	if (this != &other) {
		reset();
		id = other.id;
		other.id = 0;
	}
	return *this;
}

void ofGLBufferName::create() {
	reset();
	glGenBuffers(1, &id);
}

void ofGLBufferName::reset() {
	if (id != 0 && ofIsGLContextAlive()) glDeleteBuffers(1, &id);
	id = 0;
}

ofGLFence& ofGLFence::operator=(ofGLFence&& other) noexcept {
	if (this != &other) {
		reset();
		sync = other.sync;
		other.sync = nullptr;
	}
	return *this;
}

void ofGLFence::insert() {
	reset();
	sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool ofGLFence::hasSignalled() const {
	if (!sync) return false;
	GLenum status = glClientWaitSync(sync, 0, 0);
	return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

void ofGLFence::reset() {
	if (sync && ofIsGLContextAlive()) glDeleteSync(sync);
	sync = nullptr;
}

namespace {

// Keeps the pixel-pack buffer binding and pack settings of the caller, and gives them back.
class ScopedPackState {
public:
	ScopedPackState() {
		glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
		glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
		glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
		glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
		glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
	}
	~ScopedPackState() {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(buffer));
		glPixelStorei(GL_PACK_ALIGNMENT, alignment);
		glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
		glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
		glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
	}
	ScopedPackState(const ScopedPackState&) = delete;
	ScopedPackState& operator=(const ScopedPackState&) = delete;

private:
	GLint buffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
};

class ScopedTextureBinding {
public:
	explicit ScopedTextureBinding(GLenum target) : target(target) {
		glGetIntegerv(target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D, &previous);
	}
	~ScopedTextureBinding() { glBindTexture(target, GLuint(previous)); }
	ScopedTextureBinding(const ScopedTextureBinding&) = delete;
	ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
	GLenum target;
	GLint previous = 0;
};

} // namespace

void ofReadbackRing::allocate(GLenum target, uint64_t byteSize, GLenum usage) {
	release();
	bytes = byteSize;
	for (Slot& slot : slots) {
		slot.buffer.create();
		glBindBuffer(target, slot.buffer.get());
		glBufferData(target, GLsizeiptr(bytes), nullptr, usage);
	}
	glBindBuffer(target, 0);
}

void ofReadbackRing::release() {
	for (Slot& slot : slots) {
		slot.fence.reset();
		slot.buffer.reset();
	}
	bytes = 0;
}

size_t ofReadbackRing::freeSlot() const {
	size_t found = none;
	for (size_t i = 0; i < ringSize; ++i)
		if (!slots[i].fence) found = i;
	return found;
}

void ofReadbackRing::issued(size_t slot) {
	slots[slot].fence.insert();
	slots[slot].order = ++issuedCount;
	glFlush();
}

size_t ofReadbackRing::oldestInFlight() const {
	size_t oldest = none;
	for (size_t i = 0; i < ringSize; ++i)
		if (slots[i].fence && (oldest == none || slots[i].order < slots[oldest].order)) oldest = i;
	return oldest;
}

size_t ofReadbackRing::oldestFinished() const {
	size_t oldest = oldestInFlight();
	return oldest != none && slots[oldest].fence.hasSignalled() ? oldest : none;
}

size_t ofReadbackRing::newestFinished() const {
	size_t newest = none;
	for (size_t i = 0; i < ringSize; ++i)
		if (slots[i].fence && (newest == none || slots[i].order > slots[newest].order) && slots[i].fence.hasSignalled())
			newest = i;
	return newest;
}

void ofReadbackRing::releaseUpTo(size_t slot) {
	uint64_t upTo = slots[slot].order;
	for (Slot& candidate : slots)
		if (candidate.fence && candidate.order <= upTo) candidate.fence.reset();
}

void ofTextureReadback::allocate(uint32_t w, uint32_t h, GLenum glFormat, GLenum glType, uint32_t bytesPerPixel) {
	release();
	width = w;
	height = h;
	format = glFormat;
	type = glType;
	frameBytes = uint64_t(w) * h * bytesPerPixel;
	ScopedPackState keep;
	ring.allocate(GL_PIXEL_PACK_BUFFER, frameBytes, GL_STREAM_READ);
}

void ofTextureReadback::release() {
	ring.release();
	width = height = 0;
	frameBytes = 0;
}

ofTextureReadback::Queued ofTextureReadback::queue(GLuint texture, GLenum target, size_t& slot) {
	if (!isAllocated()) return Queued::refused;
	size_t freeSlot = ring.freeSlot();
	// Every buffer still in flight: this frame's read is dropped.
	if (freeSlot == ofReadbackRing::none) return Queued::dropped;

	ScopedTextureBinding keepTexture(target);
	ScopedPackState keepPack;
	glBindTexture(target, texture);
	GLint w = 0, h = 0;
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
	if (uint32_t(w) != width || uint32_t(h) != height) return Queued::refused;

	glBindBuffer(GL_PIXEL_PACK_BUFFER, ring.buffer(freeSlot));
	glPixelStorei(GL_PACK_ALIGNMENT, ofGetAlignmentForStride(size_t(frameBytes / height)));
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glGetTexImage(target, 0, format, type, nullptr);
	// Sends the read and its fence on now rather than at the end of the frame.
	ring.issued(freeSlot);
	slot = freeSlot;
	return Queued::started;
}

void ofTextureReadback::collect(const Delivery& deliver) {
	// Fences of one context signal in order: the newest finished read has all older ones done.
	size_t newest = ring.newestFinished();
	if (newest == ofReadbackRing::none) return;

	{
		ScopedPackState keep;
		glBindBuffer(GL_PIXEL_PACK_BUFFER, ring.buffer(newest));
		const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(frameBytes), GL_MAP_READ_BIT);
		if (pixels) {
			deliver(static_cast<const uint8_t*>(pixels), newest);
			glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
		}
	}
	ring.releaseUpTo(newest);
}
