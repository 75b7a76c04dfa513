#pragma once
// Files, paths and the data folder. Any thread (the data folder's root is kept under a lock).

#include <string>
#include <vector>

class ofBuffer {
public:
	ofBuffer() = default;
	explicit ofBuffer(std::string bytes) : bytes(std::move(bytes)) {}

	const std::string& getText() const { return bytes; }
	const char* getData() const { return bytes.data(); }
	char* getData() { return bytes.data(); }
	size_t size() const { return bytes.size(); }
	void set(const char* data, size_t size) { bytes.assign(data, size); }
	void clear() { bytes.clear(); }

private:
	std::string bytes;
};

// The whole file; an empty buffer when the file is missing or cannot be read.
// Text mode and binary mode read the same bytes on this platform.
ofBuffer ofBufferFromFile(const std::string& path, bool binary = false);

// A file read with a bound, for files anyone may put in place (shader sources on disk): only a
// regular file is opened (a FIFO or a device is refused before it is opened: it could block or
// never end), and the bound applies while reading, so a huge file, or one that grows while it
// is read, costs no more than maxBytes. Nothing is logged: the result says what happened.
enum class ofFileRead {
	read,          // buffer holds the whole file
	missing,       // not there, or cannot be read
	notRegular,    // a FIFO, a device, a folder, ... (kind names it)
	tooLarge,      // more than maxBytes
};
ofFileRead ofBufferFromFileLimited(const std::string& path, size_t maxBytes, ofBuffer& buffer, std::string* kind = nullptr);
// Writes the buffer, replacing the file (through a temporary file and a rename, so a
// reader never sees half a file). Returns false and logs on failure.
bool ofBufferToFile(const std::string& path, const ofBuffer& buffer, bool binary = false);

namespace ofFile {
bool doesFileExist(const std::string& path, bool relativeToData = true);
}

namespace ofFilePath {
// The directory of a path, with a trailing separator: "/a/b/c.h" -> "/a/b/".
std::string getEnclosingDirectory(const std::string& path, bool relativeToData = false);
std::string getFileName(const std::string& path);
std::string getAbsolutePath(const std::string& path, bool relativeToData = false);
// Joins two paths with exactly one separator between them.
std::string join(const std::string& a, const std::string& b);
std::string getCurrentExeDir();
} // namespace ofFilePath

// Relative paths resolve into the data folder ("data" beside the executable by default);
// absolute paths are returned unchanged.
std::string ofToDataPath(const std::string& path, bool absolute = false);
void ofSetDataPathRoot(const std::string& root);
std::string ofGetDataPathRoot();
