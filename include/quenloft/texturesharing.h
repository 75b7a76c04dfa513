#pragma once
// Receiving the textures that Quenloft shares with other programs on the same machine.
//
// The station publishes, per sensor, the senders SERIAL-Position and SERIAL-Velocity: 512 x 424
// texels of four half floats (x, y, z, 1), metres and metres per frame in the world frame:
//   FOLDER/NS.directory     the directory of active senders (one per namespace), read and
//                           written with pread/pwrite, never mapped; FOLDER is the user's own
//                           (mode 0700): /run/user/UID/quenloft-UID, or /dev/shm/quenloft-UID
//   /proc/PID/fd/FD         one frame area per sender: a memory file of the sender's process,
//                           sealed so that no process can shrink or grow it; the directory entry
//                           names PID and FD
// NS is the namespace: "default", or the value of QUENLOFT_SHARE_NAMESPACE. A reader never sees a
// frame half-written, and no other process can make a reader or the sender fault, or wait, by
// what it puts in their way. docs/texture-sharing.md describes the layout byte by byte.
//
//   quenloft::sharing::Receiver receiver("VS0001-Position");
//   quenloft::sharing::Frame frame;
//   if (receiver.receive(frame) == quenloft::sharing::Receiver::Status::NewFrame)
//       use(frame.pixels);   // frame.width * frame.height texels, row 0 first
//
// Header-only, C++17, Linux; needs nothing but the C library. Nothing here throws or aborts on
// what it finds in shared memory: every size is checked before it is used. Functions may be
// called from any thread; one Receiver belongs to one thread at a time.
// The sending side (the station's SpoutSender) builds on the same definitions, with a part of its
// own that a receiving program does not need (platform/spout: spoutstandin/texturesharingwriter.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quenloft::sharing {

constexpr uint32_t layoutVersion = 2;
constexpr uint32_t directoryMagic = 0x52494451;  // the bytes "QDIR"
constexpr uint32_t frameAreaMagic = 0x41524651;  // the bytes "QFRA"
constexpr uint32_t directoryCapacity = 64;       // senders per namespace
constexpr size_t maxNameLength = 127;
constexpr size_t maxNamespaceLength = 32;
constexpr uint32_t frameSlotCount = 3;
constexpr uint32_t maxFrameSide = 16384;
constexpr uint64_t maxFrameBytes = uint64_t(1) << 30;
constexpr uint64_t pageBytes = 4096;
constexpr const char* namespaceVariable = "QUENLOFT_SHARE_NAMESPACE";
constexpr const char* defaultNamespace = "default";

// ---------------------------------------------------------------------------------------------
// Pixel formats: the DXGI format numbers that senders are created with.

enum class ChannelType : uint32_t { UNorm8, Half, Float };

struct PixelFormat {
	uint32_t dxgi;          // DXGI format number
	const char* name;       // short name for people
	ChannelType type;       // type of each of the four channels
	uint32_t bytesPerPixel;
	bool bgra;              // channels stored blue, green, red, alpha
};

constexpr uint32_t formatRGBA32F = 2;   // DXGI_FORMAT_R32G32B32A32_FLOAT
constexpr uint32_t formatRGBA16F = 10;  // DXGI_FORMAT_R16G16B16A16_FLOAT: the station's images
constexpr uint32_t formatRGBA8 = 28;    // DXGI_FORMAT_R8G8B8A8_UNORM
constexpr uint32_t formatBGRA8 = 87;    // DXGI_FORMAT_B8G8R8A8_UNORM

// The format of a DXGI number; null for a number no sender uses.
inline const PixelFormat* findPixelFormat(uint32_t dxgi) {
	static const PixelFormat formats[] = {
		{formatRGBA32F, "RGBA32F", ChannelType::Float, 16, false},
		{formatRGBA16F, "RGBA16F", ChannelType::Half, 8, false},
		{formatRGBA8, "RGBA8", ChannelType::UNorm8, 4, false},
		{formatBGRA8, "BGRA8", ChannelType::UNorm8, 4, true},
	};
	for (const PixelFormat& format : formats)
		if (format.dxgi == dxgi) return &format;
	return nullptr;
}

// An IEEE 754 half float as a float; exact for every value, infinities and NaNs included.
inline float halfToFloat(uint16_t half) {
	uint32_t sign = uint32_t(half & 0x8000u) << 16;
	uint32_t exponent = (half >> 10) & 0x1fu;
	uint32_t mantissa = half & 0x3ffu;
	uint32_t bits;
	if (exponent == 0) {
		// Zero or subnormal: mantissa * 2^-24, exact in a float.
		float magnitude = std::ldexp(float(mantissa), -24);
		std::memcpy(&bits, &magnitude, 4);
		bits |= sign;
	} else if (exponent == 31) {
		bits = sign | 0x7f800000u | (mantissa << 13);
	} else {
		bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
	}
	float value;
	std::memcpy(&value, &bits, 4);
	return value;
}

// Texel i of pixels in the given format as red, green, blue, alpha floats (8-bit channels
// scaled to 0..1). The caller guarantees that texel i exists.
inline void texelToFloats(const PixelFormat& format, const uint8_t* pixels, size_t i, float rgba[4]) {
	const uint8_t* texel = pixels + i * format.bytesPerPixel;
	for (int c = 0; c < 4; ++c) {
		switch (format.type) {
		case ChannelType::Half: {
			uint16_t half;
			std::memcpy(&half, texel + 2 * c, 2);
			rgba[c] = halfToFloat(half);
			break;
		}
		case ChannelType::Float: std::memcpy(&rgba[c], texel + 4 * c, 4); break;
		case ChannelType::UNorm8: rgba[c] = float(texel[c]) / 255.0f; break;
		}
	}
	if (format.bgra) std::swap(rgba[0], rgba[2]);
}

// ---------------------------------------------------------------------------------------------
// Names. Sender names and namespaces become parts of shared-memory object names, so they are
// checked before they name anything.

inline bool isAsciiLetterOrDigit(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for a non-empty text of ASCII letters and digits only: the station's rule for sensor
// serials and every name that becomes part of a file name (settings files, received frames).
inline bool isLettersAndDigits(std::string_view text) {
	if (text.empty()) return false;
	for (char c : text)
		if (!isAsciiLetterOrDigit(c)) return false;
	return true;
}

// The text with anything but printable ASCII written as \xNN, for messages.
inline std::string printable(std::string_view text) {
	std::string out;
	for (char c : text) {
		if (c >= 0x20 && c < 0x7f) {
			out += c;
		} else {
			char escaped[8];
			std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
			out += escaped;
		}
	}
	return out;
}

// Empty when name can name a sender: 1 to 127 letters, digits, '-', '_' and '.'. Otherwise the
// reason, to follow the name in a message.
inline std::string senderNameProblem(std::string_view name) {
	if (name.empty()) return "is empty";
	if (name.size() > maxNameLength) return "is longer than 127 characters";
	for (char c : name) {
		if (!isAsciiLetterOrDigit(c) && c != '-' && c != '_' && c != '.')
			return "contains '" + printable(std::string_view(&c, 1)) +
				"': only letters, digits, '-', '_' and '.' are allowed";
	}
	return {};
}

// Empty when ns can name a namespace: 1 to 32 letters, digits and '_'. Otherwise the reason.
inline std::string namespaceProblem(std::string_view ns) {
	if (ns.empty()) return "is empty";
	if (ns.size() > maxNamespaceLength) return "is longer than 32 characters";
	for (char c : ns)
		if (!isAsciiLetterOrDigit(c) && c != '_')
			return "contains '" + printable(std::string_view(&c, 1)) + "': only letters, digits and '_' are allowed";
	return {};
}

struct NamespaceChoice {
	std::string name;     // always usable
	std::string problem;  // when QUENLOFT_SHARE_NAMESPACE was set but refused: why ("" otherwise)
};

// QUENLOFT_SHARE_NAMESPACE when set and valid, else "default" (with the reason when refused).
inline NamespaceChoice namespaceFromEnvironment() {
	const char* value = std::getenv(namespaceVariable);
	if (!value) return {defaultNamespace, {}};
	std::string problem = namespaceProblem(value);
	if (problem.empty()) return {value, {}};
	return {defaultNamespace, std::string(namespaceVariable) + "=\"" + printable(value) + "\" " + problem +
		"; using \"" + defaultNamespace + "\""};
}

// Where another process of the same user opens a sender's frame area.
inline std::string frameAreaPath(int32_t ownerPid, int32_t areaFd) {
	return "/proc/" + std::to_string(ownerPid) + "/fd/" + std::to_string(areaFd);
}

// ---------------------------------------------------------------------------------------------
// Layout in shared memory (host byte order; both sides run on one machine). Fields that one
// side changes while another may read them without the directory lock are atomics; atomics of
// these sizes are lock-free and work across processes.

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

struct DirectoryHeader {
	uint32_t magic;        // directoryMagic
	uint32_t version;      // layoutVersion
	uint32_t capacity;     // directoryCapacity
	uint32_t entryBytes;   // sizeof(DirectoryEntry)
	uint64_t nextToken;    // token of the next frame area created (changed under the lock)
	uint8_t reserved[40];
};
static_assert(sizeof(DirectoryHeader) == 64);

enum EntryState : uint32_t { entryFree = 0, entryActive = 1 };

struct DirectoryEntry {
	std::atomic<uint32_t> state;          // entryFree or entryActive (changed under the lock)
	uint32_t width, height;               // size the sender was created with
	uint32_t format;                      // DXGI format number
	int32_t ownerPid;                     // process that publishes it
	int32_t areaFd;                       // its frame area: /proc/ownerPid/fd/areaFd
	uint64_t ownerStartTicks;             // that process's start (clock ticks after boot): tells a reused pid apart
	std::atomic<uint64_t> token;          // names the frame area (changed under the lock)
	std::atomic<uint64_t> frameCount;     // frames published so far (owner, no lock)
	std::atomic<int64_t> lastFrameNs;     // CLOCK_MONOTONIC of the newest frame; 0 before the first (owner)
	std::atomic<uint32_t> rateMilliHz;    // frames a second x 1000 over about the last second (owner)
	uint32_t reserved1;
	char name[maxNameLength + 1];         // zero-terminated
	uint64_t ownerPidNamespace;           // inode of the owner's /proc/self/ns/pid: where ownerPid means it; 0 unknown
	uint8_t reserved2[56];
};
static_assert(sizeof(DirectoryEntry) == 256);

constexpr size_t directoryBytes = sizeof(DirectoryHeader) + directoryCapacity * sizeof(DirectoryEntry);

struct FrameSlot {
	std::atomic<uint64_t> sequence;  // odd while the owner writes the slot, even when it is whole
	uint64_t frameNumber;            // 1, 2, ... in publishing order
	uint64_t sendIndex;              // the sender's count of sends when it took this frame (1 for the first)
	int64_t sendNs;                  // CLOCK_MONOTONIC when the texture was sent
	int64_t publishNs;               // CLOCK_MONOTONIC when its pixels were complete here
	uint32_t inverted;               // 1: rows were flipped on the way (invert)
	// What the frame was made from, where the sender says (0 otherwise; a sender of before these
	// fields left them 0): the device clock (0.125 ms ticks, wrapping) of the older and the newer
	// source frame, and the sender's update that made it. The station publishes a sensor's
	// Position and Velocity of one update with the same update number.
	uint32_t olderSourceTimestamp;
	uint32_t newerSourceTimestamp;
	uint32_t reserved;
	uint64_t updateNumber;
};
static_assert(sizeof(FrameSlot) == 64 && offsetof(FrameSlot, updateNumber) == 56);

struct FrameAreaHeader {
	uint32_t magic;                  // frameAreaMagic
	uint32_t version;                // layoutVersion
	uint32_t width, height;
	uint32_t format;                 // DXGI format number
	uint32_t bytesPerPixel;
	uint64_t frameBytes;             // width * height * bytesPerPixel
	uint64_t pixelOffset;            // from the start of the area to slot 0's pixels
	uint64_t slotStride;             // from one slot's pixels to the next
	uint32_t slotCount;              // frameSlotCount
	int32_t ownerPid;
	std::atomic<uint64_t> latest;    // frameNumber * 4 + slot of the newest whole frame; 0 before the first
	std::atomic<uint32_t> released;  // 1 once the sender is gone; a reader then looks the name up again
	uint32_t reserved0;
	uint64_t token;                  // the directory entry's token when the area was created
	uint8_t reserved[48];
	FrameSlot slots[frameSlotCount];
};
static_assert(sizeof(FrameAreaHeader) == 128 + frameSlotCount * sizeof(FrameSlot));

inline int64_t monotonicNs() {
	timespec t{};
	::clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline std::string systemError(const std::string& what) {
	return what + ": " + std::strerror(errno);
}

// "user 1001 (alice)", for messages.
inline std::string userText(uid_t uid) {
	std::string text = "user " + std::to_string(uid);
	passwd entry{};
	passwd* found = nullptr;
	char buffer[1024];
	if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
		text += std::string(" (") + found->pw_name + ")";
	return text;
}

// "a FIFO", "a socket", ... for a file that is not what was expected.
inline std::string fileKind(mode_t mode) {
	switch (mode & S_IFMT) {
	case S_IFREG: return "a regular file";
	case S_IFDIR: return "a folder";
	case S_IFIFO: return "a FIFO";
	case S_IFSOCK: return "a socket";
	case S_IFCHR: return "a character device";
	case S_IFBLK: return "a block device";
	case S_IFLNK: return "a symbolic link";
	default: return "a file of unknown kind";
	}
}

// ---------------------------------------------------------------------------------------------
// Where the directories lie: a folder of this user's own, which no other user can create,
// fill or take the names in:
//   /run/user/UID/quenloft-UID    when the user has a runtime folder (a login session's: a
//                                 memory file system of mode 0700), else
//   /dev/shm/quenloft-UID         made with mode 0700 by the user's first sender
// with one file NS.directory per namespace. A namespace's directory is looked for in both, in
// that order (a station started before the runtime folder existed keeps using /dev/shm); a new
// one is made in the first of them that is this user's. A /dev/shm folder of that name that
// another user made is refused with a line naming that user.

inline std::string sharingFolderName() {
	return "quenloft-" + std::to_string(::geteuid());
}

// The folders to look in, in order.
inline std::vector<std::string> sharingFolders() {
	std::vector<std::string> folders;
	std::string runtime = "/run/user/" + std::to_string(::geteuid());
	struct stat st {};
	if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
		folders.push_back(runtime + "/" + sharingFolderName());
	folders.push_back("/dev/shm/" + sharingFolderName());
	return folders;
}

inline std::string directoryFileName(const std::string& ns) {
	return ns + ".directory";
}

// A sharing folder opened (for openat) and checked: a real folder, not a link, of this user
// and reachable by nobody else (mode 0700 or stricter); made first when create is set. -1 with
// problem empty when it does not exist, -1 with the problem when it is refused.
inline int openSharingFolder(const std::string& folder, bool create, std::string& problem) {
	problem.clear();
	if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
		problem = systemError("cannot make the folder " + folder);
		return -1;
	}
	int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT) return -1;
		if (errno == ENOTDIR || errno == ELOOP) problem = folder + " is not a folder (a link or a file in its place)";
		else problem = systemError("cannot open the folder " + folder);
		return -1;
	}
	struct stat st {};
	if (::fstat(fd, &st) != 0) {
		problem = systemError("cannot inspect the folder " + folder);
	} else if (st.st_uid != ::geteuid()) {
		problem = folder + " belongs to " + userText(st.st_uid) + ", not to this " + userText(::geteuid()) +
			": another user made it, so this user's textures cannot be shared through it; it has to be removed (by " +
			userText(st.st_uid) + " or root)";
	} else if ((st.st_mode & 077) != 0) {
		char mode[8];
		std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
		problem = folder + " is open to other users (mode " + mode + "); sharing needs it private (chmod 700 " + folder + ")";
	}
	if (!problem.empty()) {
		::close(fd);
		return -1;
	}
	return fd;
}

// Where the directory of a namespace is, or where the first sender would make it; for messages
// and for tests that play another process of this user.
inline std::string directoryPath(const std::string& ns) {
	std::vector<std::string> folders = sharingFolders();
	for (const std::string& folder : folders) {
		struct stat st {};
		std::string path = folder + "/" + directoryFileName(ns);
		if (::lstat(path.c_str(), &st) == 0) return path;
	}
	return folders.front() + "/" + directoryFileName(ns);
}

// ---------------------------------------------------------------------------------------------
// Liveness of a sender's process.

// The state letter and start time (clock ticks after boot) of a process, from /proc/PID/stat;
// false when it cannot be read.
inline bool readProcessStat(int32_t pid, char& state, uint64_t& startTicks) {
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	FILE* file = std::fopen(path.c_str(), "re");
	if (!file) return false;
	char buffer[1024];
	size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
	std::fclose(file);
	buffer[n] = '\0';
	// "pid (comm) state ppid ...": comm may hold spaces and ')'; the fields follow the last ')'.
	const char* fields = std::strrchr(buffer, ')');
	if (!fields) return false;
	fields += 1;
	// Field 3 is the state, field 22 the start time.
	int field = 2;
	const char* p = fields;
	while (*p) {
		while (*p == ' ') ++p;
		if (!*p) break;
		++field;
		if (field == 3) state = *p;
		if (field == 22) {
			startTicks = std::strtoull(p, nullptr, 10);
			return true;
		}
		while (*p && *p != ' ') ++p;
	}
	return false;
}

// False when the process that registered a sender is gone: no such process, a zombie, or its
// pid now belongs to a process that started later. Only meaningful for a pid of this process's
// own PID namespace (see ownerState).
inline bool isProcessAlive(int32_t pid, uint64_t startTicks) {
	if (pid <= 0) return false;
	if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
	char state = 0;
	uint64_t ticks = 0;
	if (!readProcessStat(pid, state, ticks)) return true;  // /proc hidden: trust kill()
	if (state == 'Z' || state == 'X') return false;
	return startTicks == 0 || ticks == startTicks;
}

// The PID namespace this process lives in (the inode of /proc/self/ns/pid); 0 when it cannot
// be told (no /proc).
inline uint64_t currentPidNamespace() {
	struct stat st {};
	return ::stat("/proc/self/ns/pid", &st) == 0 ? uint64_t(st.st_ino) : 0;
}

enum class OwnerState { Alive, Gone, Unknown };

// Whether a sender's process lives. A pid is a number of its own PID namespace: from another
// one (a container sharing /dev/shm) or when either side's namespace is unknown, nothing can be
// judged, and an entry is never removed on such a guess.
inline OwnerState ownerState(const DirectoryEntry& e, uint64_t pidNamespace = currentPidNamespace()) {
	if (pidNamespace == 0 || e.ownerPidNamespace != pidNamespace) return OwnerState::Unknown;
	return isProcessAlive(e.ownerPid, e.ownerStartTicks) ? OwnerState::Alive : OwnerState::Gone;
}

// ---------------------------------------------------------------------------------------------
// The directory of a namespace, opened and locked for the life of this object (keep it short).
// Every process that looks at the directory also removes the senders of processes that died.

class LockedDirectory {
public:
	// Opens the directory when there is one (a reader never creates it).
	explicit LockedDirectory(const std::string& ns) : LockedDirectory(ns, Mode::OpenExisting) {}
	~LockedDirectory() {
		if (fd >= 0) {
			if (loaded) (void)writeBack();   // a reader's removals of dead senders; a failure leaves them listed
			// Explicitly: a descriptor kept by a sender (SenderDirectory::keepFile) shares this one's lock.
			::flock(fd, LOCK_UN);
			::close(fd);
		}
		if (folderFd >= 0) ::close(folderFd);
	}
	LockedDirectory(const LockedDirectory&) = delete;
	LockedDirectory& operator=(const LockedDirectory&) = delete;

	// Why the directory could not be used; empty when it could (or when there is none to open).
	const std::string& error() const { return errorText; }
	// False when there is no directory (OpenExisting and nothing shared yet), or on an error.
	bool exists() const { return loaded; }
	// Its path, for messages.
	const std::string& name() const { return path; }

	// The directory is read into memory while the lock is taken, and what changed in it is
	// written back when the lock is given up: it is never mapped, so a process that truncates
	// the object makes a read come up short (a refusal), never a fault.
	DirectoryHeader& header() { return *reinterpret_cast<DirectoryHeader*>(image.data()); }
	DirectoryEntry& entry(uint32_t i) {
		return reinterpret_cast<DirectoryEntry*>(reinterpret_cast<uint8_t*>(image.data()) + sizeof(DirectoryHeader))[i];
	}

	// The active entry of that name, or null.
	DirectoryEntry* find(std::string_view senderName) {
		if (!exists()) return nullptr;
		for (uint32_t i = 0; i < directoryCapacity; ++i) {
			DirectoryEntry& e = entry(i);
			if (e.state.load() == entryActive && entryName(e) == senderName) return &e;
		}
		return nullptr;
	}
	// The entry's name, never reading past its field.
	static std::string entryName(const DirectoryEntry& e) {
		return std::string(e.name, ::strnlen(e.name, sizeof e.name));
	}

	// Removes the senders whose processes are known to be gone (never those it cannot judge:
	// ownerState); returns how many.
	int removeDeadSenders(const std::string& ns) {
		int removed = 0;
		if (!exists()) return 0;
		const uint64_t pidNamespace = currentPidNamespace();
		for (uint32_t i = 0; i < directoryCapacity; ++i) {
			DirectoryEntry& e = entry(i);
			if (e.state.load() != entryActive || ownerState(e, pidNamespace) != OwnerState::Gone) continue;
			removeEntry(e, ns);
			++removed;
		}
		return removed;
	}

	// The last one out removes the directory itself, so nothing is left behind. A process
	// waiting for the lock meanwhile sees the file unlinked and opens a fresh one.
	void removeIfEmpty() {
		if (!exists()) return;
		for (uint32_t i = 0; i < directoryCapacity; ++i)
			if (entry(i).state.load() != entryFree) return;
		unlinkOwnFile();
	}

protected:
	// The sender's side (spoutstandin/texturesharingwriter.h) also creates the directory.
	enum class Mode { OpenExisting, CreateIfAbsent };

	LockedDirectory(const std::string& ns, Mode mode) : fileName(directoryFileName(ns)) { open(mode); }

	// Frees an entry. Its frame area belongs to the sender's process and goes with it.
	void removeEntry(DirectoryEntry& e, const std::string& /*ns*/) {
		e.state.store(entryFree);
		e.token.store(0);
		e.ownerPid = 0;
		e.areaFd = 0;
		e.ownerStartTicks = 0;
		e.ownerPidNamespace = 0;
		e.frameCount.store(0);
		e.lastFrameNs.store(0);
		e.rateMilliHz.store(0);
		std::memset(e.name, 0, sizeof e.name);
	}

	// Writes back the header and the entries that changed (only those: an owner counts its
	// frames in its own entry without the lock). An entry that becomes active is written with its
	// state last, one that is freed with its state first, so that a write cut short (a full file
	// system, a size limit) never lists a half-written entry. False, with the reason in
	// errorText, when a write fails; what was written stays (each entry whole or not listed).
	bool writeBack() {
		if (!loaded) return true;
		const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
		auto put = [&](uint64_t offset, size_t size) {
			size_t done = 0;
			while (done < size) {
				ssize_t wrote = ::pwrite(fd, bytes + offset + done, size - done, off_t(offset + done));
				if (wrote < 0 && errno == EINTR) continue;
				if (wrote <= 0) {
					if (wrote == 0) errno = ENOSPC;
					errorText = systemError("cannot write " + path);
					return false;
				}
				done += size_t(wrote);
			}
			std::memcpy(snapshot.data() + offset, bytes + offset, size);
			return true;
		};
		auto changed = [&](uint64_t offset, size_t size) {
			return std::memcmp(bytes + offset, snapshot.data() + offset, size) != 0;
		};
		for (uint32_t i = 0; i < directoryCapacity; ++i) {
			uint64_t offset = sizeof(DirectoryHeader) + uint64_t(i) * sizeof(DirectoryEntry);
			if (!changed(offset, sizeof(DirectoryEntry))) continue;
			constexpr size_t stateBytes = sizeof(DirectoryEntry::state);
			bool listed = entry(i).state.load() == entryActive;
			bool ok = listed ? put(offset + stateBytes, sizeof(DirectoryEntry) - stateBytes) && put(offset, stateBytes)
							 : put(offset, stateBytes) && put(offset + stateBytes, sizeof(DirectoryEntry) - stateBytes);
			if (!ok) return false;
		}
		if (changed(0, sizeof(DirectoryHeader)) && !put(0, sizeof(DirectoryHeader))) return false;
		return true;
	}

	// Removes the file this object has open (not another one put in its place meanwhile).
	void unlinkOwnFile() {
		struct stat mine {}, named {};
		if (::fstat(fd, &mine) == 0 && ::fstatat(folderFd, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
			mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
			::unlinkat(folderFd, fileName.c_str(), 0);
	}

	// Created (CreateIfAbsent) and locked, but not laid out yet: the sender's side lays it out.
	bool needsLayout() const { return fd >= 0 && !loaded && errorText.empty() && createdEmpty; }

	std::string fileName;            // NS.directory
	std::string path;                // folder/NS.directory, for messages
	std::string errorText;
	int folderFd = -1;               // the checked folder it lies in
	int fd = -1;
	bool loaded = false;
	bool createdEmpty = false;
	std::vector<uint64_t> image;     // the directory as read (8-byte aligned for its atomics)
	std::vector<uint8_t> snapshot;   // as it is in the file, to find what changed

private:
	// The folder that holds the namespace's directory, or (to create one) the first folder that
	// can be this user's; folderFd is -1 and errorText set when there is none.
	void findFolder(Mode mode) {
		std::string firstProblem;
		std::string creatable;
		for (const std::string& folder : sharingFolders()) {
			std::string problem;
			int dir = openSharingFolder(folder, false, problem);
			if (dir >= 0) {
				struct stat st {};
				if (::fstatat(dir, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
					folderFd = dir;
					path = folder + "/" + fileName;
					return;
				}
				::close(dir);
			}
			if (!problem.empty()) {
				if (firstProblem.empty() && creatable.empty()) firstProblem = problem;
			} else if (creatable.empty()) {
				creatable = folder;
			}
		}
		// No directory yet. A folder refused before the first usable one is where a sender would
		// have made it: that is why nothing can be shared.
		if (creatable.empty() || !firstProblem.empty()) {
			errorText = firstProblem;
			return;
		}
		path = creatable + "/" + fileName;
		if (mode == Mode::OpenExisting) return;
		folderFd = openSharingFolder(creatable, true, errorText);
	}

	void open(Mode mode) {
		for (int attempt = 0; attempt < 16; ++attempt) {
			if (folderFd >= 0) ::close(folderFd);
			folderFd = -1;
			findFolder(mode);
			if (folderFd < 0) return;
			// Never blocks (a FIFO put in its place), never follows a link; checked to be a file.
			int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
			fd = ::openat(folderFd, fileName.c_str(), flags | (mode == Mode::CreateIfAbsent ? O_CREAT : 0), 0600);
			if (fd < 0) {
				if (errno == ENOENT && mode == Mode::OpenExisting) return;
				if (errno == ENOENT) continue;   // removed between the look and the open
				errorText = errno == ELOOP ? path + " is a symbolic link, not a directory of senders"
										   : systemError("cannot open " + path);
				return;
			}
			struct stat st {};
			if (::fstat(fd, &st) != 0) {
				errorText = systemError("cannot inspect " + path);
				return;
			}
			if (!S_ISREG(st.st_mode)) {
				errorText = path + " is " + fileKind(st.st_mode) + ", not a directory of senders";
				return;
			}
			if (st.st_uid != ::geteuid()) {
				errorText = path + " belongs to " + userText(st.st_uid) + ", not to this one";
				return;
			}
			if (!lock()) return;
			if (::fstat(fd, &st) != 0) {
				errorText = systemError("cannot inspect " + path);
				return;
			}
			if (st.st_nlink == 0) {
				// Removed by its last sender while we waited for the lock: open the name again.
				::flock(fd, LOCK_UN);
				::close(fd);
				fd = -1;
				continue;
			}
			image.assign(directoryBytes / sizeof(uint64_t), 0);
			if (st.st_size == 0) {
				// Created just now (or by a process that died before it was ready, or truncated):
				// nothing to read; a sender lays it out.
				createdEmpty = mode == Mode::CreateIfAbsent;
				return;
			} else if (uint64_t(st.st_size) != directoryBytes) {
				errorText = path + " has " + std::to_string(st.st_size) + " bytes where this layout has " +
					std::to_string(directoryBytes) + " (another version of Quenloft?)";
				return;
			} else if (!readAll()) {
				errorText = path + " could not be read whole (cut short by another process?)";
				return;
			} else if (isAllZero()) {
				// Sized but never laid out (its creator died, or could not write it): nobody is
				// listed in it, and a sender lays it out afresh.
				createdEmpty = mode == Mode::CreateIfAbsent;
				return;
			} else if (header().magic != directoryMagic || header().version != layoutVersion ||
					   header().capacity != directoryCapacity || header().entryBytes != sizeof(DirectoryEntry)) {
				errorText = path + " is not a directory of this layout version (" + std::to_string(layoutVersion) + ")";
				return;
			}
			snapshot.assign(directoryBytes, 0);
			std::memcpy(snapshot.data(), image.data(), directoryBytes);
			loaded = true;
			return;
		}
		errorText = path + " keeps being removed while it is opened";
	}

	bool readAll() {
		size_t done = 0;
		auto* bytes = reinterpret_cast<uint8_t*>(image.data());
		while (done < directoryBytes) {
			ssize_t got = ::pread(fd, bytes + done, directoryBytes - done, off_t(done));
			if (got < 0 && errno == EINTR) continue;
			if (got <= 0) return false;
			done += size_t(got);
		}
		return true;
	}

	bool isAllZero() const {
		for (uint64_t word : image)
			if (word != 0) return false;
		return true;
	}

	// Holders keep the lock for microseconds; waiting is bounded all the same, so that a
	// process stopped while it holds the lock cannot stall the frame loops of the others.
	bool lock() {
		int64_t deadline = monotonicNs() + 250000000;
		while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
			if (errno == EINTR) continue;
			if (errno != EWOULDBLOCK) {
				errorText = systemError("cannot lock " + path);
				return false;
			}
			if (monotonicNs() > deadline) {
				errorText = path + " stays locked by another process";
				return false;
			}
			::usleep(200);
		}
		return true;
	}
};

// ---------------------------------------------------------------------------------------------
// Listing the senders.

struct SenderInfo {
	std::string name;
	uint32_t width = 0, height = 0;
	uint32_t format = 0;                  // DXGI format number
	int32_t ownerPid = 0;
	uint64_t frameCount = 0;              // frames published so far
	double secondsSinceLastFrame = -1;    // -1 before the first frame
	double framesPerSecond = 0;           // over about the last second; 0 when idle for 2 s
};

struct SenderList {
	std::vector<SenderInfo> senders;      // in directory order
	std::string error;                    // why the directory could not be read ("" when it could)
	std::string ns;                       // the namespace listed
};

// The active senders of a namespace (the senders of dead processes are removed on the way).
inline SenderList listSenders(const std::string& ns) {
	SenderList list;
	list.ns = ns;
	if (std::string problem = namespaceProblem(ns); !problem.empty()) {
		list.error = "namespace \"" + printable(ns) + "\" " + problem;
		return list;
	}
	LockedDirectory directory(ns);
	list.error = directory.error();
	if (!directory.exists()) return list;
	directory.removeDeadSenders(ns);
	int64_t now = monotonicNs();
	for (uint32_t i = 0; i < directoryCapacity; ++i) {
		DirectoryEntry& e = directory.entry(i);
		if (e.state.load() != entryActive) continue;
		SenderInfo info;
		info.name = LockedDirectory::entryName(e);
		info.width = e.width;
		info.height = e.height;
		info.format = e.format;
		info.ownerPid = e.ownerPid;
		info.frameCount = e.frameCount.load();
		int64_t last = e.lastFrameNs.load();
		if (last > 0) {
			// In doubles: the entry may hold any value another process wrote there.
			info.secondsSinceLastFrame = (double(now) - double(last)) * 1e-9;
			if (info.secondsSinceLastFrame < 2.0) info.framesPerSecond = e.rateMilliHz.load() * 1e-3;
		}
		list.senders.push_back(std::move(info));
	}
	directory.removeIfEmpty();
	return list;
}

inline SenderList listSenders() {
	return listSenders(namespaceFromEnvironment().name);
}

// ---------------------------------------------------------------------------------------------
// Receiving the newest frames of one sender.

constexpr long tmpfsMagic = 0x01021994;   // statfs f_type of tmpfs, where memory files live

// Opens a sender's frame area as a reader may, whatever the directory entry names: the path is
// looked at before it is opened (a FIFO or a device is never opened: that could block or act),
// then opened without blocking and checked again through the descriptor. It must be a memory
// file on tmpfs (a huge-page file, for one, can have its pages taken away under a mapping, and
// the reader would fault), of this user, sealed against shrinking, of a possible size. Returns
// the descriptor with st filled; -1 with problem empty when the file is gone (the sender went
// away meanwhile), -1 with the problem when it is refused.
inline int openFrameArea(const std::string& path, const std::string& label, struct stat& st, std::string& problem) {
	problem.clear();
	auto refuse = [&](int fd, const std::string& why) {
		problem = label + " " + why;
		if (fd >= 0) ::close(fd);
		return -1;
	};
	if (::stat(path.c_str(), &st) != 0) {
		if (errno == ENOENT || errno == ESRCH) return -1;
		problem = systemError("cannot inspect " + label);
		return -1;
	}
	if (!S_ISREG(st.st_mode)) return refuse(-1, "is " + fileKind(st.st_mode) + ", not a memory file");
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	if (fd < 0) {
		if (errno == ENOENT || errno == ESRCH) return -1;
		problem = systemError("cannot open " + label);
		return -1;
	}
	if (::fstat(fd, &st) != 0) {
		problem = systemError("cannot inspect " + label);
		::close(fd);
		return -1;
	}
	if (!S_ISREG(st.st_mode)) return refuse(fd, "is " + fileKind(st.st_mode) + ", not a memory file");
	struct statfs fs {};
	if (::fstatfs(fd, &fs) != 0) {
		problem = systemError("cannot inspect the file system of " + label);
		::close(fd);
		return -1;
	}
	if (long(fs.f_type) != tmpfsMagic) {
		char type[32];
		std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fs.f_type));
		return refuse(fd, std::string("is not a memory file on tmpfs (its file system is ") + type +
			(static_cast<unsigned long>(fs.f_type) == 0x958458f6ul ? ", hugetlbfs" : "") +
			"): a file whose pages can be taken away would fault the reader");
	}
	if (st.st_uid != ::geteuid()) return refuse(fd, "belongs to " + userText(st.st_uid) + ", not to this one");
	int seals = ::fcntl(fd, F_GET_SEALS);
	if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return refuse(fd, "is not a memory file sealed against shrinking");
	if (uint64_t(st.st_size) < sizeof(FrameAreaHeader) || uint64_t(st.st_size) > 4 * maxFrameBytes)
		return refuse(fd, "has an impossible size (" + std::to_string(st.st_size) + " bytes)");
	return fd;
}

struct Frame {
	uint32_t width = 0, height = 0;
	uint32_t format = 0;          // DXGI format number (findPixelFormat tells its layout)
	uint64_t frameNumber = 0;     // 1, 2, ... per sender; a jump means frames this reader missed
	uint64_t sendIndex = 0;       // the sender's count of sends when it took the frame
	int64_t sendNs = 0;           // CLOCK_MONOTONIC when the texture was sent
	int64_t publishNs = 0;        // CLOCK_MONOTONIC when the frame was complete in shared memory
	bool inverted = false;        // the sender flipped the rows
	// What the frame was made from (0 where the sender does not say): the update that made it
	// (the station's Position and Velocity of one update share it: pair them by it) and the
	// device clock of its older and newer source frames (0.125 ms ticks, wrapping).
	uint64_t updateNumber = 0;
	uint32_t olderSourceTimestamp = 0;
	uint32_t newerSourceTimestamp = 0;
	std::vector<uint8_t> pixels;  // width * height texels, row 0 first, tightly packed
};

class Receiver {
public:
	enum class Status {
		NewFrame,    // frame holds a frame newer than the last one received
		NoNewFrame,  // the sender is there; nothing new since the last receive
		NotFound,    // no sender of that name (yet, or any more)
		Failed,      // the name, the namespace or shared memory failed: error() says why
	};

	explicit Receiver(std::string senderName, std::string ns = namespaceFromEnvironment().name)
		: name(std::move(senderName)), space(std::move(ns)) {}
	~Receiver() { disconnect(); }
	Receiver(const Receiver&) = delete;
	Receiver& operator=(const Receiver&) = delete;

	// Copies the sender's newest frame into frame when it is newer than the last one received;
	// with any other status frame is left as it was. Finds the sender by name (again) whenever it
	// is not connected or the sender went away or was created anew (a new size). Never waits for
	// the sender (only, at worst, a quarter of a second for the directory's lock).
	Status receive(Frame& frame) {
		if (!area && !connect()) return errorText.empty() ? Status::NotFound : Status::Failed;
		if (header()->released.load(std::memory_order_acquire) != 0) {
			disconnect();
			if (!connect()) return errorText.empty() ? Status::NotFound : Status::Failed;
		}
		for (int attempt = 0; attempt < 64; ++attempt) {
			uint64_t latest = header()->latest.load(std::memory_order_acquire);
			if (latest == 0 || latest / 4 == lastFrameNumber) return noNewFrame();
			if (copySlot(uint32_t(latest % 4), latest / 4, scratch)) {
				// Whole: handed out by a swap, so that a torn copy never reaches the caller.
				std::swap(frame, scratch);
				lastFrameNumber = frame.frameNumber;
				lastNewFrameNs = monotonicNs();
				return Status::NewFrame;
			}
			++tornReads;
			std::this_thread::yield();
		}
		return Status::NoNewFrame;  // the sender rewrote the slot every time: try again later
	}

	const std::string& senderName() const { return name; }
	const std::string& getNamespace() const { return space; }
	bool isConnected() const { return area != nullptr; }
	// Why the last receive failed.
	const std::string& error() const { return errorText; }
	// Reads that met a frame being rewritten and tried another (never handed out).
	uint64_t tornReadCount() const { return tornReads; }

private:
	const FrameAreaHeader* header() const { return static_cast<const FrameAreaHeader*>(area); }

	// When nothing new came for a second, checks that the sender still lives under this name
	// (a sender that died never marks its area released).
	Status noNewFrame() {
		int64_t now = monotonicNs();
		if (now - lastNewFrameNs > 1000000000 && now - lastCheckNs > 1000000000) {
			lastCheckNs = now;
			LockedDirectory directory(space);
			if (!directory.error().empty()) return Status::NoNewFrame;  // cannot tell now; later
			directory.removeDeadSenders(space);
			DirectoryEntry* e = directory.find(name);
			bool same = e && e->token.load() == token;
			directory.removeIfEmpty();
			if (!same) {
				disconnect();
				return Status::NotFound;
			}
		}
		return Status::NoNewFrame;
	}

	bool copySlot(uint32_t slotIndex, uint64_t expectedFrame, Frame& frame) {
		const FrameAreaHeader* h = header();
		if (slotIndex >= frameSlotCount) return false;
		const FrameSlot& slot = h->slots[slotIndex];
		uint64_t before = slot.sequence.load(std::memory_order_acquire);
		if (before % 2 != 0) return false;
		// The geometry checked at connect, not the header's: it may have been written over since.
		frame.width = geometry.width;
		frame.height = geometry.height;
		frame.format = geometry.format;
		frame.frameNumber = slot.frameNumber;
		frame.sendIndex = slot.sendIndex;
		frame.sendNs = slot.sendNs;
		frame.publishNs = slot.publishNs;
		frame.inverted = slot.inverted != 0;
		frame.updateNumber = slot.updateNumber;
		frame.olderSourceTimestamp = slot.olderSourceTimestamp;
		frame.newerSourceTimestamp = slot.newerSourceTimestamp;
		frame.pixels.resize(size_t(geometry.frameBytes));
		std::memcpy(frame.pixels.data(),
			static_cast<const uint8_t*>(area) + geometry.pixelOffset + slotIndex * geometry.slotStride,
			size_t(geometry.frameBytes));
		// The copy raced with nothing if the slot's sequence is still what it was.
		std::atomic_thread_fence(std::memory_order_acquire);
		uint64_t after = slot.sequence.load(std::memory_order_relaxed);
		return after == before && frame.frameNumber == expectedFrame;
	}

	bool connect() {
		errorText.clear();
		if (std::string problem = senderNameProblem(name); !problem.empty()) {
			errorText = "sender name \"" + printable(name) + "\" " + problem;
			return false;
		}
		if (std::string problem = namespaceProblem(space); !problem.empty()) {
			errorText = "namespace \"" + printable(space) + "\" " + problem;
			return false;
		}
		uint32_t width = 0, height = 0, format = 0;
		int32_t ownerPid = 0, areaFd = 0;
		uint64_t ownerPidNamespace = 0;
		{
			LockedDirectory directory(space);
			if (!directory.error().empty()) {
				errorText = directory.error();
				return false;
			}
			directory.removeDeadSenders(space);
			DirectoryEntry* e = directory.find(name);
			if (e) {
				token = e->token.load();
				width = e->width;
				height = e->height;
				format = e->format;
				ownerPid = e->ownerPid;
				areaFd = e->areaFd;
				ownerPidNamespace = e->ownerPidNamespace;
			}
			directory.removeIfEmpty();
			if (!e) return false;
		}
		const std::string path = frameAreaPath(ownerPid, areaFd);
		const std::string label = "the frame area of \"" + name + "\" (" + path + ")";
		if (uint64_t here = currentPidNamespace(); here != 0 && ownerPidNamespace != 0 && ownerPidNamespace != here) {
			errorText = "\"" + name + "\" is shared by process " + std::to_string(ownerPid) +
				" of another PID namespace, whose frame area cannot be reached from this one (" + path +
				" names another process here): read it from the sender's PID namespace";
			return false;
		}
		struct stat st {};
		int fd = openFrameArea(path, label, st, errorText);
		if (fd < 0) return false;
		void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
		if (map == MAP_FAILED) errorText = systemError("cannot map " + label);
		::close(fd);
		if (map == MAP_FAILED) return false;
		area = map;
		areaBytes = size_t(st.st_size);
		if (std::string problem = areaProblem(width, height, format); !problem.empty()) {
			errorText = label + " " + problem;
			disconnect();
			return false;
		}
		if (header()->token != token) {
			// The descriptor number now names another area (the sender went away meanwhile).
			disconnect();
			return false;
		}
		const FrameAreaHeader* h = header();
		geometry = {h->width, h->height, h->format, h->frameBytes, h->pixelOffset, h->slotStride};
		lastFrameNumber = 0;
		lastNewFrameNs = lastCheckNs = monotonicNs();
		return true;
	}

	// Empty when the mapped area matches the directory's entry and its sizes fit in the mapping.
	std::string areaProblem(uint32_t width, uint32_t height, uint32_t format) const {
		const FrameAreaHeader* h = header();
		if (h->magic != frameAreaMagic || h->version != layoutVersion)
			return "is not a frame area of this layout version (" + std::to_string(layoutVersion) + ")";
		const PixelFormat* pixelFormat = findPixelFormat(h->format);
		if (!pixelFormat || h->bytesPerPixel != pixelFormat->bytesPerPixel) return "has an unknown pixel format";
		if (h->width != width || h->height != height || h->format != format)
			return "does not match its directory entry";
		if (h->width == 0 || h->height == 0 || h->width > maxFrameSide || h->height > maxFrameSide ||
			h->frameBytes != uint64_t(h->width) * h->height * h->bytesPerPixel || h->frameBytes > maxFrameBytes)
			return "has an impossible frame size";
		if (h->slotCount != frameSlotCount || h->slotStride < h->frameBytes || h->slotStride > maxFrameBytes + pageBytes ||
			h->pixelOffset < sizeof(FrameAreaHeader) || h->pixelOffset > pageBytes ||
			h->pixelOffset + uint64_t(frameSlotCount) * h->slotStride > areaBytes)
			return "is smaller than its frames";
		return {};
	}

	void disconnect() {
		if (area) ::munmap(area, areaBytes);
		area = nullptr;
		areaBytes = 0;
	}

	std::string name;
	std::string space;
	std::string errorText;
	void* area = nullptr;         // the sender's frame area, read-only
	size_t areaBytes = 0;
	struct Geometry {
		uint32_t width, height, format;
		uint64_t frameBytes, pixelOffset, slotStride;
	} geometry{};                 // of the area, as checked against the mapping at connect
	uint64_t token = 0;           // of the mapped area
	Frame scratch;                // each copy lands here first
	uint64_t lastFrameNumber = 0; // of the last frame handed out
	int64_t lastNewFrameNs = 0;
	int64_t lastCheckNs = 0;
	uint64_t tornReads = 0;
};

} // namespace quenloft::sharing
