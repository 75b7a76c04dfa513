/*
 * Reads textures back to CPU memory without waiting for the GPU. queue() starts a read into a free
 * pixel-pack buffer and puts a fence behind it; a later collect() delivers the newest read whose
 * fence has signalled and discards the older ones. A slot is busy while its fence is set or while
 * it is held. Slots with a lasting mapping can be kept by calling hold() from inside the delivery
 * callback, until release(slot) gives them back. allocate() has to come before all of this, with
 * the GL context current.
 */
#include "ofTextureReadback.h"

#include "ofGLUtils.h"
#include "ofLog.h"

#include <algorithm>

ofGLBufferName& ofGLBufferName::operator=(ofGLBufferName&& other) noexcept {
	// On a self-move, reset() would delete the very buffer that is to be kept.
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
	// Without a live context there is nothing to delete from, so the name is only forgotten.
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
	// Zero flags and a zero timeout make this a poll that returns at once. It does not flush, so
	// it relies on the glFlush() in queue() to get the fence to the GPU. An error counts as not
	// signalled.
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
		// The query and the later restore both act on the active texture unit, so that unit must
		// not change within the scope. Targets other than the rectangle one are taken to be 2D.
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

void ofTextureReadback::allocate(uint32_t w, uint32_t h, GLenum glFormat, GLenum glType, uint32_t bytesPerPixel,
	size_t holdable) {
	allocate(w, h, {Part{glFormat, glType, bytesPerPixel}}, holdable);
}

void ofTextureReadback::allocate(uint32_t w, uint32_t h, std::initializer_list<Part> readParts, size_t holdable) {
	release();
	width = w;
	height = h;
	frameBytes = 0;
	partCount = 0;
	for (const Part& part : readParts) {
		if (partCount == maxParts) break;
		// Parts lie one behind the other in a single buffer. For 4 x 2 pixels, a part of 4 bytes
		// per pixel followed by one of 1 byte gets offsets 0 and 32, and frameBytes ends at 40.
		parts[partCount++] = {part, frameBytes};
		frameBytes += uint64_t(w) * h * part.bytesPerPixel;
	}
	// One extra slot for each read that may be held, so that holding does not take buffers away
	// from the ring.
	slotCount = ringSize + std::min(holdable, maxHoldable);
	// Held reads are read where they lie, on another thread: their buffers stay mapped for good.
	const bool lasting = holdable > 0 && (epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage"));
	const GLbitfield lastingFlags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
	ScopedPackState keep;
	for (size_t i = 0; i < slotCount; ++i) {
		Slot& slot = slots[i];
		slot.buffer.create();
		glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer.get());
		if (lasting) {
			// A persistent mapping needs storage created with the same flags. Such storage cannot
			// be resized, which is why each allocation starts with new buffers.
			glBufferStorage(GL_PIXEL_PACK_BUFFER, GLsizeiptr(frameBytes), nullptr, lastingFlags);
			slot.mapped = static_cast<const uint8_t*>(
				glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(frameBytes), lastingFlags));
			// Not mapped: this slot is mapped for each delivery instead, and never held.
			if (!slot.mapped) ofLogWarning("ofTextureReadback") << "a read-back buffer could not stay mapped; its reads are copied";
		} else {
			glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(frameBytes), nullptr, GL_STREAM_READ);
		}
	}
}

// Pointers delivered for held slots are dead after this, so their readers must have finished
// before release() or allocate() is called.
void ofTextureReadback::release() {
	for (Slot& slot : slots) {
		slot.fence.reset();
		// Deleting a buffer unmaps it.
		slot.buffer.reset();
		slot.mapped = nullptr;
		slot.held = false;
	}
	width = height = 0;
	frameBytes = 0;
	partCount = 0;
	slotCount = ringSize;
}

ofTextureReadback::Queued ofTextureReadback::queue(GLuint texture, GLenum target, size_t& slot) {
	return queue({Source{texture, target}}, slot);
}

ofTextureReadback::Queued ofTextureReadback::queue(std::initializer_list<Source> sources, size_t& slot) {
	if (!isAllocated() || sources.size() != partCount) return Queued::refused;
	Slot* freeSlot = nullptr;
	// Reads in flight are limited to ringSize even if more slots are free: the extra ones are
	// there to make up for held slots.
	size_t inFlight = 0;
	for (size_t i = 0; i < slotCount; ++i) {
		Slot& candidate = slots[i];
		if (candidate.fence) ++inFlight;
		else if (!candidate.held) freeSlot = &candidate;
	}
	// Every buffer still in flight: this frame's read is dropped.
	if (!freeSlot || inFlight >= ringSize) return Queued::dropped;

	// Every texture is checked before any is read: a refused read leaves the buffer as it was.
	for (const Source& source : sources) {
		ScopedTextureBinding keepTexture(source.target);
		glBindTexture(source.target, source.texture);
		GLint w = 0, h = 0;
		glGetTexLevelParameteriv(source.target, 0, GL_TEXTURE_WIDTH, &w);
		glGetTexLevelParameteriv(source.target, 0, GL_TEXTURE_HEIGHT, &h);
		// glGetTexImage takes no size and reads the whole level, so a texture of another size
		// would not fit the layout set by allocate().
		if (uint32_t(w) != width || uint32_t(h) != height) return Queued::refused;
	}

	ScopedPackState keepPack;
	glBindBuffer(GL_PIXEL_PACK_BUFFER, freeSlot->buffer.get());
	// A row length or skip left by the caller would move the pixels away from the part offsets.
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	size_t part = 0;
	for (const Source& source : sources) {
		const StoredPart& stored = parts[part++];
		ScopedTextureBinding keepTexture(source.target);
		glBindTexture(source.target, source.texture);
		// GL pads each row to this alignment. At 4, a row of 5 one-byte pixels would take 8 bytes
		// and outgrow the tightly packed frameBytes.
		glPixelStorei(GL_PACK_ALIGNMENT, ofGetAlignmentForStride(size_t(width) * stored.part.bytesPerPixel));
		// With a pack buffer bound, the last argument is a byte offset into that buffer and not an
		// address.
		glGetTexImage(source.target, 0, stored.part.glFormat, stored.part.glType,
			reinterpret_cast<void*>(uintptr_t(stored.offset)));
	}
	// A coherent mapping shows what the GPU wrote once this fence has signalled.
	freeSlot->fence.insert();
	freeSlot->order = ++queued;
	slot = size_t(freeSlot - slots.data());
	// Sends the read and its fence on now rather than at the end of the frame.
	glFlush();
	return Queued::started;
}

void ofTextureReadback::collect(const Delivery& deliver) {
	// Fences of one context signal in order: the newest finished read has all older ones done.
	Slot* newest = nullptr;
	for (size_t i = 0; i < slotCount; ++i) {
		Slot& slot = slots[i];
		// Slots older than the best one so far are not polled, as their result could not change
		// the choice.
		if (slot.fence && (!newest || slot.order > newest->order) && slot.fence.hasSignalled()) newest = &slot;
	}
	if (!newest) return;

	const size_t index = size_t(newest - slots.data());
	if (newest->mapped) {
		// Lets hold() accept this slot for as long as the callback runs; slotCapacity means that
		// no delivery is under way.
		delivering = index;
		deliver(newest->mapped, index);
		delivering = slotCapacity;
	} else {
		ScopedPackState keep;
		glBindBuffer(GL_PIXEL_PACK_BUFFER, newest->buffer.get());
		const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(frameBytes), GL_MAP_READ_BIT);
		if (pixels) {
			// This pointer ends with the unmap below, so the callback must copy what it wants to
			// keep. As delivering is not set here, hold() refuses.
			deliver(static_cast<const uint8_t*>(pixels), index);
			glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
		}
	}
	uint64_t upTo = newest->order;
	for (size_t i = 0; i < slotCount; ++i) {
		Slot& slot = slots[i];
		// Frees the delivered slot and the older ones. With reads 5, 6 and 7 in flight and 6 the
		// newest finished, 5 is dropped undelivered and 7 stays queued.
		if (slot.fence && slot.order <= upTo) slot.fence.reset();
	}
}

bool ofTextureReadback::hold(size_t slot) {
	if (slot != delivering || !slots[slot].mapped) return false;
	// Holds are limited to the extra slots, which leaves ringSize of them for new reads.
	if (heldCount() >= slotCount - ringSize) return false;
	slots[slot].held = true;
	return true;
}

// From here on queue() may pick the slot again and overwrite its pixels, so the holder must be
// done reading.
void ofTextureReadback::release(size_t slot) {
	if (slot < slotCount) slots[slot].held = false;
}

size_t ofTextureReadback::heldCount() const {
	size_t held = 0;
	for (size_t i = 0; i < slotCount; ++i)
		if (slots[i].held) ++held;
	return held;
}
