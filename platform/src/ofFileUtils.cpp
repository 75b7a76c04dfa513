/*
 * Reads and writes whole files and resolves paths against a data folder. A failed read leaves an
 * empty buffer, and the limited variant also says why it refused. Writing goes to a temporary file
 * that is then renamed over the target. Helpers asked to work relative to the data folder go
 * through ofToDataPath, which puts a shared root in front of the path; that root is worked out at
 * first use and guarded by one mutex.
 */
#include "ofFileUtils.h"

#include "ofLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::mutex dataRootMutex;
// Empty means not set: ofGetDataPathRoot then fills in the default. Once set it ends in '/'.
std::string dataRoot;

// Runs while ofGetDataPathRoot holds dataRootMutex, so it must not call anything that takes that
// lock.
std::string defaultDataRoot() {
	return ofFilePath::join(ofFilePath::getCurrentExeDir(), "data") + "/";
}

} // namespace

ofBuffer ofBufferFromFile(const std::string& path, bool) {
	std::ifstream in(path, std::ios::binary);
	if (!in) return ofBuffer();
	std::ostringstream bytes;
	bytes << in.rdbuf();
	if (in.bad()) return ofBuffer();
	return ofBuffer(bytes.str());
}

namespace {
const char* fileKindName(mode_t mode) {
	switch (mode & S_IFMT) {
	case S_IFIFO: return "a FIFO";
	case S_IFCHR: return "a character device";
	case S_IFBLK: return "a block device";
	case S_IFDIR: return "a folder";
	case S_IFSOCK: return "a socket";
	default: return "not a regular file";
	}
}
} // namespace

ofFileRead ofBufferFromFileLimited(const std::string& path, size_t maxBytes, ofBuffer& buffer, std::string* kind) {
	buffer.clear();
	struct stat st {};
	// Looked at before opening, because merely opening a FIFO or a device can block or have
	// effects.
	if (::stat(path.c_str(), &st) != 0) return ofFileRead::missing;
	auto refuse = [&](mode_t mode) {
		if (kind) *kind = fileKindName(mode);
		return ofFileRead::notRegular;
	};
	if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
	if (uint64_t(st.st_size) > maxBytes) return ofFileRead::tooLarge;
	// O_NONBLOCK keeps the open from hanging if a FIFO has taken the path since the stat; O_NOCTTY
	// keeps a terminal from becoming the controlling one.
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	if (fd < 0) return ofFileRead::missing;
	// Replaced between the look and the open: looked at again.
	if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		::close(fd);
		return refuse(st.st_mode);
	}
	std::string bytes;
	ofFileRead result = ofFileRead::read;
	char chunk[65536];
	for (;;) {
		ssize_t got = ::read(fd, chunk, sizeof chunk);
		if (got < 0 && errno == EINTR) continue;
		if (got < 0) {
			result = ofFileRead::missing;
			break;
		}
		if (got == 0) break;
		// Counted again because the file can grow after the size check: with a limit of 100000, a
		// chunk of 65536 fits and a second one is refused.
		if (bytes.size() + size_t(got) > maxBytes) {
			result = ofFileRead::tooLarge;
			break;
		}
		bytes.append(chunk, size_t(got));
	}
	::close(fd);
	if (result == ofFileRead::read) buffer = ofBuffer(std::move(bytes));
	return result;
}

bool ofBufferToFile(const std::string& path, const ofBuffer& buffer, bool) {
	std::error_code ec;
	fs::path target(path);
	fs::path temporary = target;
	// Beside the target, so the rename stays in one folder and readers of path see the old file or
	// the new one, not half of one.
	temporary += ".tmp" + std::to_string(::getpid());
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		if (!out) {
			ofLogError("ofBufferToFile") << "couldn't open \"" << path << "\" for writing";
			return false;
		}
		out.write(buffer.getData(), static_cast<std::streamsize>(buffer.size()));
		// Pushes buffered bytes out so that a full disk shows up in the test below, before the old
		// file is replaced.
		out.flush();
		if (!out) {
			ofLogError("ofBufferToFile") << "couldn't write \"" << path << "\"";
			out.close();
			fs::remove(temporary, ec);
			return false;
		}
	}
	fs::rename(temporary, target, ec);
	if (ec) {
		// Logged first: the remove below overwrites ec.
		ofLogError("ofBufferToFile") << "couldn't replace \"" << path << "\": " << ec.message();
		fs::remove(temporary, ec);
		return false;
	}
	return true;
}

bool ofFile::doesFileExist(const std::string& path, bool relativeToData) {
	std::error_code ec;
	std::string resolved = relativeToData ? ofToDataPath(path) : path;
	return fs::exists(resolved, ec);
}

std::string ofFilePath::getEnclosingDirectory(const std::string& path, bool relativeToData) {
	std::string resolved = relativeToData ? ofToDataPath(path) : path;
	auto slash = resolved.find_last_of("/\\");
	if (slash == std::string::npos) return "";
	return resolved.substr(0, slash + 1);
}

std::string ofFilePath::getFileName(const std::string& path) {
	auto slash = path.find_last_of("/\\");
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ofFilePath::getAbsolutePath(const std::string& path, bool relativeToData) {
	std::string resolved = relativeToData ? ofToDataPath(path) : path;
	std::error_code ec;
	fs::path absolute = fs::absolute(resolved, ec);
	if (ec) return resolved;
	// Works on the text alone: "/a/../b" becomes "/b" without following links.
	return absolute.lexically_normal().string();
}

std::string ofFilePath::join(const std::string& a, const std::string& b) {
	if (a.empty()) return b;
	if (b.empty()) return a;
	bool aEnds = a.back() == '/' || a.back() == '\\';
	bool bStarts = b.front() == '/' || b.front() == '\\';
	// "a/" and "/b" give "a/b": one of the two separators is dropped.
	if (aEnds && bStarts) return a + b.substr(1);
	if (aEnds || bStarts) return a + b;
	return a + "/" + b;
}

std::string ofFilePath::getCurrentExeDir() {
	std::error_code ec;
	fs::path exe = fs::read_symlink("/proc/self/exe", ec);
	if (ec) return fs::current_path(ec).string() + "/";
	return exe.parent_path().string() + "/";
}

void ofSetDataPathRoot(const std::string& root) {
	std::lock_guard<std::mutex> lock(dataRootMutex);
	// An empty root brings the default back at the next ofGetDataPathRoot.
	dataRoot = root;
	if (!dataRoot.empty() && dataRoot.back() != '/') dataRoot += '/';
}

std::string ofGetDataPathRoot() {
	std::lock_guard<std::mutex> lock(dataRootMutex);
	if (dataRoot.empty()) dataRoot = defaultDataRoot();
	return dataRoot;
}

std::string ofToDataPath(const std::string& path, bool) {
	if (!path.empty() && path.front() == '/') return path;
	return ofGetDataPathRoot() + path;
}
