#include "ofFileUtils.h"

#include "ofLog.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::mutex dataRootMutex;
std::string dataRoot;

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

bool ofBufferToFile(const std::string& path, const ofBuffer& buffer, bool) {
	std::error_code ec;
	fs::path target(path);
	fs::path temporary = target;
	temporary += ".tmp" + std::to_string(::getpid());
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		if (!out) {
			ofLogError("ofBufferToFile") << "couldn't open \"" << path << "\" for writing";
			return false;
		}
		out.write(buffer.getData(), static_cast<std::streamsize>(buffer.size()));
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
	return absolute.lexically_normal().string();
}

std::string ofFilePath::join(const std::string& a, const std::string& b) {
	if (a.empty()) return b;
	if (b.empty()) return a;
	bool aEnds = a.back() == '/' || a.back() == '\\';
	bool bStarts = b.front() == '/' || b.front() == '\\';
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
