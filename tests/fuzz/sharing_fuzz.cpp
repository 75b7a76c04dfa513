// Fuzz target: the texture-sharing directory and a frame area as a reader finds them. The first
// 16,448 bytes (zero-padded) are the directory of a namespace of this process; the rest is the
// frame area, a sealed memory file that the first entry names (owner: this process). A reader
// lists the senders and receives from the first entry's name: whatever the bytes, it refuses
// with a line or hands out whole frames of the size it checked, and never faults.

#include <quenloft/texturesharing.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace quenloft::sharing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const std::string ns = "fuzz" + std::to_string(::getpid());
	std::vector<uint8_t> directory(directoryBytes, 0);
	std::memcpy(directory.data(), data, std::min(size, directoryBytes));
	const uint8_t* areaBytes = size > directoryBytes ? data + directoryBytes : nullptr;
	const size_t areaSize = size > directoryBytes ? size - directoryBytes : 0;

	int area = ::memfd_create("sharing-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (area < 0) __builtin_trap();
	if (areaSize && ::pwrite(area, areaBytes, areaSize, 0) != ssize_t(areaSize)) __builtin_trap();
	::fcntl(area, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
	// The first entry's owner is this process (alive, in this PID namespace) and its area the
	// memory file.
	const int32_t pid = ::getpid(), fd = area;
	const uint64_t pidNamespace = currentPidNamespace();
	std::memcpy(directory.data() + sizeof(DirectoryHeader) + offsetof(DirectoryEntry, ownerPid), &pid, 4);
	std::memcpy(directory.data() + sizeof(DirectoryHeader) + offsetof(DirectoryEntry, areaFd), &fd, 4);
	std::memcpy(directory.data() + sizeof(DirectoryHeader) + offsetof(DirectoryEntry, ownerPidNamespace), &pidNamespace, 8);

	std::string problem;
	int folder = openSharingFolder(sharingFolders().front(), true, problem);
	if (folder < 0) __builtin_trap();
	const std::string object = directoryFileName(ns);
	int file = ::openat(folder, object.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (file < 0 || ::pwrite(file, directory.data(), directory.size(), 0) != ssize_t(directory.size())) __builtin_trap();
	::close(file);

	SenderList list = listSenders(ns);
	std::string name(reinterpret_cast<const char*>(directory.data()) + sizeof(DirectoryHeader) + offsetof(DirectoryEntry, name),
		::strnlen(reinterpret_cast<const char*>(directory.data()) + sizeof(DirectoryHeader) + offsetof(DirectoryEntry, name),
			maxNameLength + 1));
	Receiver receiver(name, ns);
	Frame frame;
	for (int i = 0; i < 2; ++i) {
		if (receiver.receive(frame) == Receiver::Status::NewFrame) {
			const PixelFormat* format = findPixelFormat(frame.format);
			if (!format || frame.pixels.size() != size_t(frame.width) * frame.height * format->bytesPerPixel) __builtin_trap();
		}
	}
	::unlinkat(folder, object.c_str(), 0);
	::close(folder);
	::close(area);
	return 0;
}
