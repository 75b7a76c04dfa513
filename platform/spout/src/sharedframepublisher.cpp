#include "spoutstandin/sharedframepublisher.h"

namespace spoutstandin {

using namespace quenloft::sharing;

bool SharedFramePublisher::create(const std::string& ns, const std::string& name, uint32_t width, uint32_t height,
	uint32_t format, std::string& error) {
	remove();
	if (std::string problem = namespaceProblem(ns); !problem.empty()) {
		error = "namespace \"" + printable(ns) + "\" " + problem;
		return false;
	}
	if (std::string problem = senderNameProblem(name); !problem.empty()) {
		error = "the name " + problem;
		return false;
	}
	const PixelFormat* pixelFormat = findPixelFormat(format);
	if (!pixelFormat) {
		error = "the format " + std::to_string(format) + " is not one of RGBA32F (2), RGBA16F (10), RGBA8 (28), BGRA8 (87)";
		return false;
	}
	uint64_t bytes = uint64_t(width) * height * pixelFormat->bytesPerPixel;
	if (width == 0 || height == 0 || width > maxFrameSide || height > maxFrameSide || bytes > maxFrameBytes) {
		error = "the size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1 to " +
			std::to_string(maxFrameSide) + " a side (or over 1 GiB a frame)";
		return false;
	}

	LockedDirectory dir(ns, LockedDirectory::Mode::CreateIfAbsent);
	if (!dir.exists()) {
		error = dir.error();
		return false;
	}
	dir.removeDeadSenders(ns);
	if (DirectoryEntry* taken = dir.find(name)) {
		error = "the name is already published by " +
			(taken->ownerPid == ::getpid() ? std::string("this process") : "process " + std::to_string(taken->ownerPid));
		return false;
	}
	DirectoryEntry* e = dir.findFree();
	if (!e) {
		error = "the directory " + shmPath(dir.name()) + " is full (" + std::to_string(directoryCapacity) + " senders)";
		return false;
	}

	// The entry is filled before the area exists: should this process die in between, whoever
	// looks next removes both.
	uint64_t newToken = dir.header().nextToken++;
	std::memset(e->name, 0, sizeof e->name);
	std::memcpy(e->name, name.data(), name.size());
	e->width = width;
	e->height = height;
	e->format = format;
	e->ownerPid = ::getpid();
	e->ownerStartTicks = processStartTicks(::getpid());
	e->token.store(newToken);
	e->frameCount.store(0);
	e->lastFrameNs.store(0);
	e->rateMilliHz.store(0);
	e->state.store(entryActive);

	std::string objectName = frameAreaObjectName(ns, newToken, name);
	uint64_t totalBytes = frameAreaBytes(bytes);
	int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	if (fd < 0 && errno == EEXIST) {
		// A leftover of a process whose directory was lost: the name is ours now.
		::shm_unlink(objectName.c_str());
		fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	}
	void* map = MAP_FAILED;
	if (fd < 0) {
		error = systemError("cannot create " + shmPath(objectName));
	} else if (::ftruncate(fd, off_t(totalBytes)) != 0) {
		error = systemError("cannot size " + shmPath(objectName) + " to " + std::to_string(totalBytes) + " bytes");
	} else {
		map = ::mmap(nullptr, size_t(totalBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (map == MAP_FAILED) error = systemError("cannot map " + shmPath(objectName));
	}
	if (fd >= 0) ::close(fd);
	if (map == MAP_FAILED) {
		dir.removeEntry(*e, ns);
		dir.removeIfEmpty();
		return false;
	}

	auto* h = static_cast<FrameAreaHeader*>(map);
	h->magic = frameAreaMagic;
	h->version = layoutVersion;
	h->width = width;
	h->height = height;
	h->format = format;
	h->bytesPerPixel = pixelFormat->bytesPerPixel;
	h->frameBytes = bytes;
	h->pixelOffset = roundUpToPage(sizeof(FrameAreaHeader));
	h->slotStride = roundUpToPage(bytes);
	h->slotCount = frameSlotCount;
	h->ownerPid = ::getpid();
	h->latest.store(0);
	h->released.store(0);

	space = ns;
	senderName = name;
	areaName = objectName;
	token = newToken;
	area = map;
	areaBytes = totalBytes;
	bytesPerFrame = bytes;
	pixelOffset = h->pixelOffset;
	slotStride = h->slotStride;
	directory = dir.keepMapping();
	entry = e;
	frameNumber = 0;
	writing = false;
	rateWindowStartNs = monotonicNs();
	rateWindowFrames = 0;
	return true;
}

uint64_t SharedFramePublisher::frameBytes() const {
	return area ? bytesPerFrame : 0;
}

uint8_t* SharedFramePublisher::beginFrame() {
	if (!area) return nullptr;
	FrameAreaHeader* h = header();
	// Never the newest slot, which readers are sent to; with three slots a reader copying the
	// newest frame has two more frame times before its slot comes round again.
	uint64_t latest = h->latest.load(std::memory_order_relaxed);
	writingSlot = latest == 0 ? 0 : uint32_t((latest % 4 + 1) % frameSlotCount);
	FrameSlot& slot = h->slots[writingSlot];
	uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
	if (sequence % 2 == 0) slot.sequence.store(sequence + 1, std::memory_order_relaxed);
	// The odd sequence is visible before any pixel changes.
	std::atomic_thread_fence(std::memory_order_release);
	writing = true;
	return static_cast<uint8_t*>(area) + pixelOffset + writingSlot * slotStride;
}

void SharedFramePublisher::publish(const Stamp& stamp) {
	if (!area || !writing) return;
	writing = false;
	FrameAreaHeader* h = header();
	FrameSlot& slot = h->slots[writingSlot];
	int64_t now = monotonicNs();
	++frameNumber;
	slot.frameNumber = frameNumber;
	slot.sendIndex = stamp.sendIndex;
	slot.sendNs = stamp.sendNs;
	slot.publishNs = now;
	slot.inverted = stamp.inverted ? 1 : 0;
	slot.sequence.store(slot.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	h->latest.store(frameNumber * 4 + writingSlot, std::memory_order_release);

	if (isListed()) {
		entry->frameCount.store(frameNumber, std::memory_order_relaxed);
		entry->lastFrameNs.store(now, std::memory_order_relaxed);
		++rateWindowFrames;
		int64_t elapsed = now - rateWindowStartNs;
		if (elapsed >= 1000000000) {
			entry->rateMilliHz.store(uint32_t(double(rateWindowFrames) * 1e12 / double(elapsed) + 0.5),
				std::memory_order_relaxed);
			rateWindowStartNs = now;
			rateWindowFrames = 0;
		}
	}
}

bool SharedFramePublisher::isListed() const {
	return entry && entry->state.load(std::memory_order_relaxed) == entryActive &&
		entry->token.load(std::memory_order_relaxed) == token;
}

void SharedFramePublisher::remove() {
	if (area) {
		header()->released.store(1, std::memory_order_release);
		::munmap(area, size_t(areaBytes));
		area = nullptr;
		areaBytes = 0;
		entry = nullptr;
		if (directory) ::munmap(directory, directoryBytes);
		directory = nullptr;
	}
	if (token == 0) return;

	LockedDirectory dir(space, LockedDirectory::Mode::OpenExisting);
	// A directory that cannot be locked now (another process holds it too long) still lists
	// this sender, whose process lives on: the token stays, and the next remove() (create()
	// begins with one) tries again.
	if (!dir.exists() && !dir.error().empty()) return;
	DirectoryEntry* e = dir.find(senderName);
	if (e && e->token.load() == token) dir.removeEntry(*e, space);
	else ::shm_unlink(areaName.c_str());  // no longer listed: the area may still be there
	dir.removeIfEmpty();
	token = 0;
	frameNumber = 0;
}

} // namespace spoutstandin
