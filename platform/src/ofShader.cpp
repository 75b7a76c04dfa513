/*
 * Compiles GLSL stages, links them into a program and sets its uniforms, optionally expanding
 * include lines from disk first. The stages go in one by one through setupShaderFromSource() and
 * are then joined by linkProgram(), which marks the shader loaded and gives it a fresh serial that
 * the renderer uses to cache uniform locations. Between begin() and end() the program is current
 * and the renderer draws with it. The uniform setters write to the current program, so they belong
 * inside that span. The object owns its GL names and hands them over when moved.
 */
#include "ofShader.h"

#include "ofFileUtils.h"
#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"
#include "ofTexture.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <vector>

namespace {

const char* logModule = "ofShader";

std::string trimmed(std::string text) {
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\0'))
		text.pop_back();
	return text;
}

std::string shaderInfoLog(GLuint shader) {
	GLint length = 0;
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
	// The reported length counts the terminating null, so 1 means an empty log.
	if (length <= 1) return "";
	std::vector<char> log(static_cast<size_t>(length));
	glGetShaderInfoLog(shader, length, nullptr, log.data());
	return trimmed(log.data());
}

std::string programInfoLog(GLuint program) {
	GLint length = 0;
	glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
	if (length <= 1) return "";
	std::vector<char> log(static_cast<size_t>(length));
	glGetProgramInfoLog(program, length, nullptr, log.data());
	return trimmed(log.data());
}

// #pragma include <file> / "file" / 'file' in a source read from disk.
bool parseIncludeLine(const std::string& line, std::string& fileName) {
	std::istringstream in(line);
	std::string hash, word1, word2, word3;
	char c;
	if (!(in >> c) || c != '#') return false;
	if (!(in >> word1 >> word2 >> word3)) return false;
	if (word1 != "pragma" || word2 != "include" || word3.size() < 2) return false;
	char open = word3.front(), close = word3.back();
	if (open == '<' && close != '>') return false;
	if ((open == '"' || open == '\'') && close != open) return false;
	// The length check above ensures both enclosing characters exist, so "a.glsl" in quotes yields
	// a.glsl.
	fileName = word3.substr(1, word3.size() - 2);
	return true;
}

// Sources that include one file several times, at every level, would grow without bound
// within the depth limit (twice per level is 2^33 copies, each read from disk): the whole
// expansion is capped in size and in the files it reads.
constexpr size_t maxExpandedBytes = ofShader::maxSourceBytes;
constexpr int maxIncludedFiles = 1024;

// One instance is passed through the whole recursion, which makes both caps count across all
// levels rather than per file.
struct DiskExpansion {
	std::string out;
	int filesRead = 0;
};

// Appends the source line by line, replacing each include line with the expanded file. Returning
// false means a cap was hit and abandons the whole expansion, while a missing file or too deep a
// nesting is only logged and the rest goes on.
bool expandDiskIncludes(const std::string& source, const std::string& directory, int level, DiskExpansion& expansion) {
	// The top source is level 0, so 32 levels of nested files are expanded and a 33rd is left out.
	// A file including itself ends here.
	if (level > 32) {
		ofLogError(logModule) << "glsl header inclusion depth limit reached, might be caused by cyclic header inclusion";
		return true;
	}
	std::istringstream in(source);
	std::string line;
	while (std::getline(in, line)) {
		std::string name;
		if (!parseIncludeLine(line, name)) {
			expansion.out += line;
			expansion.out += '\n';
		} else {
			// Counted before reading, so files that turn out missing or empty use up the allowance
			// too; the 1025th include stops the expansion.
			if (++expansion.filesRead > maxIncludedFiles) return false;
			std::string path = ofFilePath::join(directory, name);
			// Read within what is left of the bound: a huge or endless file stops at it.
			ofBuffer buffer;
			std::string kind;
			// The min keeps the unsigned subtraction from wrapping round to a huge allowance if
			// the output has already passed the cap.
			size_t left = maxExpandedBytes - std::min(expansion.out.size(), maxExpandedBytes);
			ofFileRead read = ofBufferFromFileLimited(path, left, buffer, &kind);
			if (read == ofFileRead::tooLarge) return false;
			if (read == ofFileRead::notRegular) {
				ofLogError(logModule) << "Could not open glsl include file " << path << ": it is " << kind
									  << ", not a regular file";
				continue;
			}
			// An unreadable file and an empty one look the same here, and both get this message.
			if (buffer.size() == 0) {
				ofLogError(logModule) << "Could not open glsl include file " << path;
				continue;
			}
			// Nested names are resolved against the directory of the file that contains them, not
			// that of the top source.
			if (!expandDiskIncludes(buffer.getText(), ofFilePath::getEnclosingDirectory(path), level + 1, expansion))
				return false;
			expansion.out += '\n';
		}
		// Checked after every line as well, since ordinary text counts towards the cap just like
		// included files.
		if (expansion.out.size() > maxExpandedBytes) return false;
	}
	return true;
}

} // namespace

std::string ofShader::expandIncludesFromDisk(const std::string& source, const std::string& directory) {
	DiskExpansion expansion;
	if (!expandDiskIncludes(source, directory, 0, expansion)) {
		ofLogError(logModule) << "glsl include expansion passed " << (maxExpandedBytes >> 20) << " MB or "
							  << maxIncludedFiles << " included files, might be caused by a file included over and over; "
							  << "the source is left empty";
		return "";
	}
	return expansion.out;
}

std::string ofShader::stageName(GLenum type) {
	switch (type) {
	case GL_VERTEX_SHADER: return "GL_VERTEX_SHADER";
	case GL_FRAGMENT_SHADER: return "GL_FRAGMENT_SHADER";
	case GL_GEOMETRY_SHADER: return "GL_GEOMETRY_SHADER";
	case GL_COMPUTE_SHADER: return "GL_COMPUTE_SHADER";
	case GL_TESS_CONTROL_SHADER: return "GL_TESS_CONTROL_SHADER";
	case GL_TESS_EVALUATION_SHADER: return "GL_TESS_EVALUATION_SHADER";
	default: return "shader stage " + std::to_string(type);
	}
}

ofShader::~ofShader() {
	release();
}

// The serial travels with the program, so locations the renderer has cached for it stay valid. The
// source is reset to the empty state, or its destructor would delete the names now owned here.
ofShader::ofShader(ofShader&& other) noexcept
	: program(other.program), shaders(std::move(other.shaders)), loaded(other.loaded), linkSerial(other.linkSerial) {
	other.program = 0;
	other.shaders.clear();
	other.loaded = false;
	other.linkSerial = 0;
}

ofShader& ofShader::operator=(ofShader&& other) noexcept {
	if (this != &other) {
		release();
		program = other.program;
		shaders = std::move(other.shaders);
		loaded = other.loaded;
		linkSerial = other.linkSerial;
		other.program = 0;
		other.shaders.clear();
		other.loaded = false;
		other.linkSerial = 0;
	}
	return *this;
}

// Deletes the GL objects while a context exists and resets the fields in either case. Repeated
// calls do nothing more, because the first leaves no names behind.
void ofShader::release() {
	if (ofIsGLContextAlive()) {
		for (auto& [type, shader] : shaders) {
			if (program) glDetachShader(program, shader);
			glDeleteShader(shader);
		}
		if (program) glDeleteProgram(program);
	}
	shaders.clear();
	program = 0;
	loaded = false;
	linkSerial = 0;
}

void ofShader::unload() {
	release();
}

bool ofShader::setupShaderFromSource(GLenum type, const std::string& source, const std::string& sourceDirectoryPath) {
	// Adding a stage to a linked shader starts over: the old program and all its stages are
	// dropped, so every stage has to be supplied again before the next linkProgram().
	if (loaded) unload();
	// Include lines are expanded only when a directory is given; otherwise the source goes to GL
	// as it is.
	std::string text = sourceDirectoryPath.empty() ? source : expandIncludesFromDisk(source, sourceDirectoryPath);

	GLuint shader = glCreateShader(type);
	if (shader == 0) {
		ofLogError(logModule) << "setupShaderFromSource(): failed creating " << stageName(type) << " shader";
		return false;
	}
	const char* sourcePointer = text.c_str();
	// A null length array makes GL read up to the terminating null, so text has to stay alive and
	// unchanged until this call returns.
	glShaderSource(shader, 1, &sourcePointer, nullptr);
	glCompileShader(shader);
	GLint status = GL_FALSE;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	std::string log = shaderInfoLog(shader);
	if (status != GL_TRUE) {
		ofLogError(logModule) << "setupShaderFromSource(): " << stageName(type) << " shader failed to compile"
							  << (log.empty() ? "" : ":\n" + log);
		glDeleteShader(shader);
		return false;
	}
	if (!log.empty()) ofLogWarning(logModule) << "setupShaderFromSource(): " << stageName(type) << " shader reports:\n" << log;

	// The earlier stage of the same type is replaced only now that the new one has compiled, so a
	// failed compile leaves it in place. A program can exist here after a failed link, and then
	// still has the old stage attached.
	auto existing = shaders.find(type);
	if (existing != shaders.end()) {
		if (program) glDetachShader(program, existing->second);
		glDeleteShader(existing->second);
	}
	shaders[type] = shader;
	return true;
}

bool ofShader::linkProgram() {
	if (program == 0) program = glCreateProgram();
	for (auto& [type, shader] : shaders) glAttachShader(program, shader);
	// The renderer's standard attribute locations.
	glBindAttribLocation(program, 0, "position");
	// Bindings take effect only at the next link, so these must come before glLinkProgram(). A
	// layout qualifier in the shader source takes precedence over them.
	glBindAttribLocation(program, 1, "color");
	glBindAttribLocation(program, 2, "normal");
	glBindAttribLocation(program, 3, "texcoord");
	glLinkProgram(program);
	GLint status = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	std::string log = programInfoLog(program);
	if (status != GL_TRUE) {
		ofLogError(logModule) << "linkProgram(): program failed to link" << (log.empty() ? "" : ":\n" + log);
		// The program object and its stages are kept, but loaded stays false, so begin() won't use
		// it until a later link succeeds.
		loaded = false;
		linkSerial = 0;
		return false;
	}
	if (!log.empty()) ofLogWarning(logModule) << "linkProgram(): " << log;
	loaded = true;
	static std::atomic<uint64_t> linksSoFar{0};   // programs may be linked in more than one context
	// Counting up first makes the smallest serial 1, leaving 0 to mean not linked. A relink gets a
	// new number even though the program name is unchanged.
	linkSerial = ++linksSoFar;
	return true;
}

void ofShader::begin() const {
	// The program is made current before the renderer is told, because bindShader() uploads
	// uniforms at once. A shader that isn't loaded selects no user shader, so drawing falls back
	// to the built-in ones.
	glUseProgram(loaded ? program : 0);
	if (auto renderer = ofGetGLRenderer()) renderer->bindShader(loaded ? this : nullptr);
}

void ofShader::end() const {
	glUseProgram(0);
	if (auto renderer = ofGetGLRenderer()) renderer->unbindShader(this);
}

// Runs whichever program is current and doesn't select its own, so call it between begin() and
// end().
void ofShader::dispatchCompute(GLuint x, GLuint y, GLuint z) const {
	if (!loaded) return;
	glDispatchCompute(x, y, z);
}

// Returns -1 when not loaded and also when the linked program has no active uniform of that name,
// which includes ones the GLSL compiler removed as unused. The setters below skip the upload in
// both cases.
GLint ofShader::getUniformLocation(const std::string& name) const {
	if (!loaded) return -1;
	return glGetUniformLocation(program, name.c_str());
}

void ofShader::setUniform1i(const std::string& name, int v) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniform1i(location, v);
}

void ofShader::setUniform1f(const std::string& name, float v) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniform1f(location, v);
}

void ofShader::setUniform2f(const std::string& name, float x, float y) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniform2f(location, x, y);
}

void ofShader::setUniform3f(const std::string& name, float x, float y, float z) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniform3f(location, x, y, z);
}

void ofShader::setUniform4f(const std::string& name, float x, float y, float z, float w) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniform4f(location, x, y, z, w);
}

// Values are passed untransposed, in GL's column-major reading. With count above 1, m must be the
// first of that many matrices lying next to each other in memory.
void ofShader::setUniformMatrix4f(const std::string& name, const ofMatrix4x4& m, int count) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniformMatrix4fv(location, count, GL_FALSE, m.getPtr());
}

void ofShader::setUniformMatrix4f(const std::string& name, const glm::mat4& m) const {
	GLint location = getUniformLocation(name);
	if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, &m[0][0]);
}

void ofShader::setUniformTexture(const std::string& name, const ofTexture& texture, int textureUnit) const {
	// Reports the problem but carries on; a released texture has id 0, which leaves the unit with
	// no texture bound.
	if (!texture.isAllocated()) ofLogError("ofTexture") << "getTextureData(): texture has not been allocated";
	setUniformTexture(name, GL_TEXTURE_2D, texture.getTextureData().textureID, textureUnit);
}

void ofShader::setUniformTexture(const std::string& name, GLenum target, GLuint textureID, int textureUnit) const {
	glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
	glBindTexture(target, textureID);
	// Unit 0 is made active again because the texture code edits through the active unit and
	// expects no other to be left selected. The sampler uniform takes the plain unit number, 2 for
	// GL_TEXTURE2, not the texture id.
	glActiveTexture(GL_TEXTURE0);
	setUniform1i(name, textureUnit);
}
