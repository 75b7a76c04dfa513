#include "shaderlibrary.h"

#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofUtils.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace {

const char* logModule = "ofShader";
constexpr int maxIncludeDepth = 32;

// Built on first use, so that registration works from any point of the program.
std::map<std::string, const char*>& registeredFiles() {
	static std::map<std::string, const char*> table;
	return table;
}

bool isSeparator(char c) {
	return c == '/' || c == '\\';
}

bool isWhiteSpace(char c) {
	return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "\a\b\c.glsl" -> "c.glsl"
std::string lastPathComponent(const std::string& path) {
	auto separator = path.find_last_of("/\\");
	return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool isAbsolutePath(const std::string& path) {
	return (!path.empty() && isSeparator(path[0])) ||
		(path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

// A path join: a name that is itself absolute replaces the directory.
std::string joinShaderPath(const std::string& directory, const std::string& name) {
	if (directory.empty() || isAbsolutePath(name)) return name;
	return isSeparator(directory.back()) ? directory + name : directory + "\\" + name;
}

// The absolute form of a path in either separator convention: relative paths are taken
// from the working directory, "." and ".." segments are resolved. Keys hold a path with
// backslashes even on systems whose own separator is '/', so this cannot be left to
// std::filesystem, which would read "\home\x" as a relative file name.
std::string absoluteShaderPath(const std::string& path) {
	std::string root;
	std::string rest = path;
	if (!path.empty() && isSeparator(path[0])) {
		root = "\\";
		rest = path.substr(1);
	} else if (isAbsolutePath(path)) {
		root = path.substr(0, 2) + "\\";
		rest = path.substr(2);
	} else {
		std::error_code error;
		return absoluteShaderPath(std::filesystem::current_path(error).string() + "/" + path);
	}
	std::vector<std::string> segments;
	std::string segment;
	auto flush = [&]() {
		if (segment == "..") {
			if (!segments.empty()) segments.pop_back();
		} else if (!segment.empty() && segment != ".") {
			segments.push_back(segment);
		}
		segment.clear();
	};
	for (char c : rest) {
		if (isSeparator(c)) flush();
		else segment += c;
	}
	flush();
	std::string result = root;
	for (size_t i = 0; i < segments.size(); ++i) result += (i ? "\\" : "") + segments[i];
	return result;
}

// The file that a shader path names on disk. Components name their shaders as written in
// their code ("shaders/IxIy.comp"), which on a case-insensitive file system finds the file
// whatever the case of its name ("ixiy.comp"). Here, when the exact path does not exist, the
// file name (only the name, not the directories) is matched in its directory without regard
// to case; of several such files the first in name order wins. Nothing found: the path itself.
std::string findShaderFile(const std::string& path) {
	namespace fs = std::filesystem;
	std::error_code error;
	fs::path exact(path);
	if (fs::exists(exact, error) || !exact.has_filename()) return path;
	fs::path directory = exact.parent_path();
	if (directory.empty()) directory = ".";
	std::string wanted = ofToLower(exact.filename().string());
	std::string match;
	fs::directory_iterator entries(directory, error);
	for (fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
		std::string name = entries->path().filename().string();
		if (ofToLower(name) != wanted || !entries->is_regular_file(error)) continue;
		if (match.empty() || name < match) match = name;
	}
	return match.empty() ? path : (directory / match).string();
}

std::string expandShaderIncludes(const std::string& source, std::vector<std::string>& included, int level,
	const std::string& directory) {
	if (level > maxIncludeDepth) {
		ofLogError(logModule) << "glsl header inclusion depth limit reached, might be caused by cyclic header inclusion";
		return "";
	}
	std::string output;
	size_t begin = 0;
	while (begin < source.size()) {
		size_t end = source.find('\n', begin);
		if (end == std::string::npos) end = source.size();
		std::string line = source.substr(begin, end - begin);
		begin = end + 1;

		std::string name;
		if (!matchPragmaInclude(line, name)) {
			output += line;
			output += '\n';
			continue;
		}
		bool alreadyIncluded = false;
		for (auto& path : included) alreadyIncluded = alreadyIncluded || path == name;
		if (alreadyIncluded) {
			ofLogVerbose(logModule) << name << " already included";
			continue;
		}
		std::string resolved = normalizeShaderPath(absoluteShaderPath(joinShaderPath(directory, name)));
		included.push_back(resolved);
		auto entry = embeddedShaderSources.find(resolved);
		if (entry == embeddedShaderSources.end()) {
			ofLogError(logModule) << "Could not open glsl include file " << resolved;
			continue;
		}
		output += expandShaderIncludes(entry->second, included, level + 1,
			normalizeShaderPath(ofFilePath::getEnclosingDirectory(resolved)));
		output += '\n';
	}
	return output;
}

} // namespace

const std::map<std::string, const char*>& embeddedShaderSources = registeredFiles();

void registerEmbeddedShaderFiles(const EmbeddedShaderFile* files) {
	for (; files && files->key; ++files) registeredFiles().emplace(files->key, files->text);
}

std::string normalizeShaderPath(const std::string& path) {
	std::string normalized = ofToLower(path);
	for (char& c : normalized)
		if (c == '/') c = '\\';
	return normalized;
}

bool matchPragmaInclude(const std::string& line, std::string& fileName) {
	fileName = "";
	size_t i = 0;
	while (i < line.size() && isWhiteSpace(line[i])) ++i;
	if (i >= line.size() || line[i] != '#') return false;
	++i;
	std::string words[3];
	for (auto& word : words) {
		while (i < line.size() && isWhiteSpace(line[i])) ++i;
		while (i < line.size() && !isWhiteSpace(line[i])) word += line[i++];
	}
	const std::string& name = words[2];
	if (words[0].empty() || words[1].empty() || name.size() < 2) return false;
	if (words[0] != "pragma" || words[1] != "include") return false;
	char open = name.front(), close = name.back();
	if (open == '<' && close != '>') return false;
	if ((open == '"' || open == '\'') && close != open) return false;
	fileName = name.substr(1, name.size() - 2);
	return true;
}

std::string expandShaderIncludes(const std::string& source, const std::string& directory) {
	std::vector<std::string> included;
	return expandShaderIncludes(source, included, 0, directory);
}

bool setupShaderStage(ofShader& shader, GLenum stage, const std::string& path) {
	// Read with the sources' bound applied while reading; a file that is not a regular file
	// (never opened) or too large counts as unreadable, with a line.
	ofBuffer onDisk;
	std::string kind;
	const std::string file = findShaderFile(path);
	switch (ofBufferFromFileLimited(file, ofShader::maxSourceBytes, onDisk, &kind)) {
	case ofFileRead::read:
	case ofFileRead::missing: break;
	case ofFileRead::notRegular:
		ofLogError(logModule) << "shader file " << file << " is " << kind << ", not a regular file; not read";
		break;
	case ofFileRead::tooLarge:
		ofLogError(logModule) << "shader file " << file << " is larger than " << (ofShader::maxSourceBytes >> 20)
							  << " MB; not read";
		break;
	}
	std::string text = onDisk.getText();
	std::string key = normalizeShaderPath(path);
	std::string includeDirectory = normalizeShaderPath(ofFilePath::getEnclosingDirectory(key));
	if (text.empty()) {
		auto entry = embeddedShaderSources.find(key);
		if (entry != embeddedShaderSources.end()) {
			ofLogNotice() << "Can't find \"" << lastPathComponent(key) << "\", so use default shader!!!";
			text = entry->second;
		}
		text = expandShaderIncludes(text, includeDirectory);
	}
	// A text read from disk keeps its #pragma include lines for the platform, which reads
	// them from disk: it gets the directory as it is on disk, since the key form (lower case,
	// backslashes) names no directory on a case-sensitive file system with '/' separators.
	// Embedded texts arrive expanded and have no include line left.
	return shader.setupShaderFromSource(stage, text, ofFilePath::getEnclosingDirectory(path));
}

namespace {

// Builds every named stage into a new program and takes it only when all of them compiled
// and it linked: a typo in a kernel edited on disk while the station runs leaves the last
// good program computing (the driver's message is logged by the platform). A shader that
// holds no working program yet takes the new one whatever came of it, as at set-up.
bool replaceWhenBuilt(ofShader& shader, const std::vector<std::pair<GLenum, std::string>>& stages) {
	ofShader candidate;
	std::string failedStages;
	std::string allStages;
	for (auto& [stage, path] : stages) {
		std::string name = lastPathComponent(path);
		allStages += (allStages.empty() ? "" : ", ") + name;
		if (!setupShaderStage(candidate, stage, path)) failedStages += (failedStages.empty() ? "" : ", ") + name;
	}
	bool linked = candidate.linkProgram();
	if (!shader.isLoaded() || (failedStages.empty() && linked)) {
		shader = std::move(candidate);
		return linked;
	}
	ofLogError(logModule) << "keeping the last good program: "
						  << (failedStages.empty() ? allStages + " did not link" : failedStages + " did not compile");
	return false;
}

} // namespace

bool loadShaderProgram(ofShader& shader, const std::string& sourcePath, const std::string& vertName,
	const std::string& fragName, const std::string& geomName) {
	std::string directory = ofFilePath::getEnclosingDirectory(sourcePath);
	std::vector<std::pair<GLenum, std::string>> stages;
	if (!vertName.empty()) stages.emplace_back(GL_VERTEX_SHADER, directory + vertName);
	if (!fragName.empty()) stages.emplace_back(GL_FRAGMENT_SHADER, directory + fragName);
	if (!geomName.empty()) stages.emplace_back(GL_GEOMETRY_SHADER, directory + geomName);
	return replaceWhenBuilt(shader, stages);
}

bool loadComputeShader(ofShader& shader, const std::string& sourcePath, const std::string& compName) {
	std::string directory = ofFilePath::getEnclosingDirectory(sourcePath);
	std::vector<std::pair<GLenum, std::string>> stages;
	if (!compName.empty()) stages.emplace_back(GL_COMPUTE_SHADER, directory + compName);
	return replaceWhenBuilt(shader, stages);
}
