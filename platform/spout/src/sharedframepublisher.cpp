#include "spoutstandin/sharedframepublisher.h"

#include <sys/mman.h>

#include <cstddef>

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

	SenderDirectory dir(ns, SenderDirectory::Mode::CreateIfAbsent);
	if (!dir.exists()) {
		error = dir.error().empty() ? "cannot open the directory " + dir.name() : dir.error();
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
		error = "the directory " + dir.name() + " is full (" + std::to_string(directoryCapacity) + " senders)";
		return false;
	}

	// The frame area: a memory file of this process, its space reserved now (a full memory
	// would otherwise fault in a later copy) and sealed, so that no other process can shrink it
	// under this one's mapping or a reader's. It goes away with this process.
	uint64_t newToken = dir.header().nextToken;
	std::string fileName = frameAreaFileName(ns, newToken, name);
	uint64_t totalBytes = frameAreaBytes(bytes);
	int fd = ::memfd_create(fileName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
	void* map = MAP_FAILED;
	if (fd < 0) {
		error = systemError("cannot create a memory file for its frame area");
	} else if (int failed = ::posix_fallocate(fd, 0, off_t(totalBytes)); failed != 0) {
		errno = failed;
		error = systemError("cannot reserve " + std::to_string(totalBytes) + " bytes of memory for its frame area");
	} else if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
		error = systemError("cannot seal its frame area");
	} else {
		map = ::mmap(nullptr, size_t(totalBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (map == MAP_FAILED) error = systemError("cannot map its frame area");
	}
	int directoryFile = map == MAP_FAILED ? -1 : dir.keepFile();
	if (map != MAP_FAILED && directoryFile < 0) error = systemError("cannot keep the directory open");
	if (directoryFile < 0) {
		if (map != MAP_FAILED) ::munmap(map, size_t(totalBytes));
		if (fd >= 0) ::close(fd);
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
	h->token = newToken;
	h->latest.store(0);
	h->released.store(0);

	// Listed once the area is whole; written to the directory when the lock is given up.
	dir.header().nextToken = newToken + 1;
	std::memset(e->name, 0, sizeof e->name);
	std::memcpy(e->name, name.data(), name.size());
	e->width = width;
	e->height = height;
	e->format = format;
	e->ownerPid = ::getpid();
	e->areaFd = fd;
	e->ownerStartTicks = processStartTicks(::getpid());
	e->ownerPidNamespace = currentPidNamespace();
	e->token.store(newToken);
	e->frameCount.store(0);
	e->lastFrameNs.store(0);
	e->rateMilliHz.store(0);
	e->state.store(entryActive);
	// Written now, under the lock: a directory that cannot be written (a full file system)
	// refuses the sender, and nothing of it is listed.
	if (!dir.commit()) {
		error = dir.error();
		::munmap(map, size_t(totalBytes));
		::close(fd);
		::close(directoryFile);
		dir.removeIfEmpty();
		return false;
	}

	space = ns;
	senderName = name;
	areaPathName = frameAreaPath(::getpid(), fd);
	token = newToken;
	areaFile = fd;
	area = map;
	areaBytes = totalBytes;
	bytesPerFrame = bytes;
	pixelOffset = h->pixelOffset;
	slotStride = h->slotStride;
	directory = directoryFile;
	entryOffset = SenderDirectory::entryOffset(dir.indexOf(*e));
	frameNumber = 0;
	writing = false;
	rateWindowStartNs = monotonicNs();
	rateWindowFrames = 0;
	rateMilliHz = 0;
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
	slot.olderSourceTimestamp = stamp.olderSourceTimestamp;
	slot.newerSourceTimestamp = stamp.newerSourceTimestamp;
	slot.updateNumber = stamp.updateNumber;
	slot.sequence.store(slot.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	h->latest.store(frameNumber * 4 + writingSlot, std::memory_order_release);

	if (isListed()) {
		++rateWindowFrames;
		int64_t elapsed = now - rateWindowStartNs;
		if (elapsed >= 1000000000) {
			rateMilliHz = uint32_t(double(rateWindowFrames) * 1e12 / double(elapsed) + 0.5);
			rateWindowStartNs = now;
			rateWindowFrames = 0;
		}
		// The entry's counters, in its layout (frameCount, lastFrameNs, rateMilliHz), without the
		// lock: only this process writes them.
		uint8_t counters[20];
		std::memcpy(counters, &frameNumber, 8);
		std::memcpy(counters + 8, &now, 8);
		std::memcpy(counters + 16, &rateMilliHz, 4);
		static_assert(offsetof(DirectoryEntry, lastFrameNs) == offsetof(DirectoryEntry, frameCount) + 8 &&
			offsetof(DirectoryEntry, rateMilliHz) == offsetof(DirectoryEntry, frameCount) + 16);
		(void)!::pwrite(directory, counters, sizeof counters, off_t(entryOffset + offsetof(DirectoryEntry, frameCount)));
	}
}

bool SharedFramePublisher::isListed() const {
	if (directory < 0) return false;
	// Read, never mapped: a directory cut short or removed by another process is "not listed".
	struct stat st {};
	if (::fstat(directory, &st) != 0 || st.st_nlink == 0 || uint64_t(st.st_size) != directoryBytes) return false;
	uint8_t head[offsetof(DirectoryEntry, frameCount)];
	if (::pread(directory, head, sizeof head, off_t(entryOffset)) != ssize_t(sizeof head)) return false;
	uint32_t state;
	uint64_t listedToken;
	std::memcpy(&state, head + offsetof(DirectoryEntry, state), 4);
	std::memcpy(&listedToken, head + offsetof(DirectoryEntry, token), 8);
	return state == entryActive && listedToken == token;
}

void SharedFramePublisher::remove() {
	if (area) {
		header()->released.store(1, std::memory_order_release);
		::munmap(area, size_t(areaBytes));
		area = nullptr;
		areaBytes = 0;
		::close(areaFile);
		areaFile = -1;
		::close(directory);
		directory = -1;
	}
	if (token == 0) return;

	SenderDirectory dir(space, SenderDirectory::Mode::OpenExisting);
	// A directory that cannot be locked now (another process holds it too long) still lists
	// this sender, whose process lives on: the token stays, and the next remove() (create()
	// begins with one) tries again.
	if (!dir.exists() && !dir.error().empty()) return;
	DirectoryEntry* e = dir.find(senderName);
	if (e && e->token.load() == token) dir.removeEntry(*e, space);
	// Not written (a full file system): still listed, and tried again like a lock not had.
	if (!dir.commit()) return;
	dir.removeIfEmpty();
	token = 0;
	frameNumber = 0;
}

} // namespace spoutstandin
