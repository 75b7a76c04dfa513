#pragma once
// The writing side's part of texture sharing, on top of what every reader has
// (quenloft/texturesharing.h): the directory opened to register or remove a sender (created
// when absent), a free entry, the descriptor a sender keeps to count its frames, and the size
// and name of a frame area. Used by the shared-memory stand-in's publisher and by the tests that
// play a sender; a receiving program never needs it. docs/texture-sharing.md describes the
// layout byte by byte. Same threading as the reader's header: any thread, one object at a time.

#include <quenloft/texturesharing.h>

namespace quenloft::sharing {

// The directory of a namespace as a sender uses it: created (laid out afresh) when it does not
// exist yet in CreateIfAbsent mode.
class SenderDirectory : public LockedDirectory {
public:
	using LockedDirectory::Mode;

	SenderDirectory(const std::string& ns, Mode mode) : LockedDirectory(ns, mode) {
		if (needsLayout()) layOut();
	}

	using LockedDirectory::removeEntry;

	DirectoryEntry* findFree() {
		if (!exists()) return nullptr;
		for (uint32_t i = 0; i < directoryCapacity; ++i)
			if (entry(i).state.load() == entryFree) return &entry(i);
		return nullptr;
	}

	static uint64_t entryOffset(uint32_t i) { return sizeof(DirectoryHeader) + uint64_t(i) * sizeof(DirectoryEntry); }
	uint32_t indexOf(const DirectoryEntry& e) {
		return uint32_t((reinterpret_cast<const uint8_t*>(&e) - reinterpret_cast<const uint8_t*>(&entry(0))) /
			sizeof(DirectoryEntry));
	}

	// A descriptor of the directory for the caller (who closes it): a sender keeps one to count
	// its frames in its entry without taking the lock (with pread and pwrite). -1 on failure.
	int keepFile() { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

	// Writes what changed now, while the lock is held. False, with the reason in error(), when
	// the file cannot be written (a full file system): the changes not written are dropped, and
	// no entry is left half-listed.
	bool commit() {
		if (writeBack()) return true;
		discardChanges();
		return false;
	}
	// Forgets the changes not written yet (the directory stays as it is in the file).
	void discardChanges() {
		if (loaded) std::memcpy(image.data(), snapshot.data(), directoryBytes);
	}

private:
	// Created just now (or by a process that died before it was ready, or truncated): its space
	// reserved and its header written at once, so that a full file system refuses it here
	// instead of leaving a file without a header that every later run would refuse. On failure
	// the file is removed again: a failed creation leaves nothing.
	void layOut() {
		if (int failed = ::posix_fallocate(fd, 0, off_t(directoryBytes)); failed != 0) {
			errno = failed;
			errorText = systemError("cannot reserve " + std::to_string(directoryBytes) + " bytes for " + path);
			unlinkOwnFile();
			return;
		}
		std::memset(image.data(), 0, directoryBytes);
		header().magic = directoryMagic;
		header().version = layoutVersion;
		header().capacity = directoryCapacity;
		header().entryBytes = sizeof(DirectoryEntry);
		header().nextToken = 1;
		snapshot.assign(directoryBytes, 0);
		loaded = true;
		if (!writeBack()) {
			loaded = false;
			unlinkOwnFile();
		}
	}
};

inline uint64_t roundUpToPage(uint64_t bytes) {
	return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}
// Size of a frame area for frames of frameBytes.
inline uint64_t frameAreaBytes(uint64_t frameBytes) {
	return roundUpToPage(sizeof(FrameAreaHeader)) + frameSlotCount * roundUpToPage(frameBytes);
}

// The start of a process (clock ticks after boot), which its directory entry records so that a
// reader can tell a reused pid apart (ownerState); 0 when it cannot be read.
inline uint64_t processStartTicks(int32_t pid) {
	char state = 0;
	uint64_t ticks = 0;
	return readProcessStat(pid, state, ticks) ? ticks : 0;
}

// The name a frame area's memory file carries (shown in /proc/PID/fd; it names nothing).
inline std::string frameAreaFileName(const std::string& ns, uint64_t token, const std::string& name) {
	return "quenloft-" + std::to_string(::geteuid()) + "-" + ns + "." + std::to_string(token) + "." + name;
}

} // namespace quenloft::sharing
