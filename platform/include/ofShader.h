#pragma once
// A GLSL program that owns its GL names (move-only).
//
// setupShaderFromSource() compiles one stage; setting up a stage of a program that is
// already linked first discards the whole old program, so a reload replaces it as a whole.
// linkProgram() links whatever stages are attached (none is an error that the driver
// reports). Compile and link failures are logged under module "ofShader" with the driver's
// log; a successful step with a non-empty driver log is logged as a warning.
//
// Sources from disk may contain   #pragma include "file"   lines; they are expanded from
// files relative to the source directory passed to setupShaderFromSource.
//
// Main thread only, with the GL context current (expandIncludesFromDisk and stageName: any
// thread). setupShaderFromSource and linkProgram return false on failure (logged as above);
// on a shader that is not loaded, begin() binds no program, dispatchCompute does nothing and
// the uniform setters find no location.

#include "ofConstants.h"
#include "ofVectorMath.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <map>
#include <string>

class ofTexture;

class ofShader {
public:
	ofShader() = default;
	~ofShader();
	ofShader(const ofShader&) = delete;
	ofShader& operator=(const ofShader&) = delete;
	ofShader(ofShader&& other) noexcept;
	ofShader& operator=(ofShader&& other) noexcept;

	bool setupShaderFromSource(GLenum type, const std::string& source, const std::string& sourceDirectoryPath = "");
	bool linkProgram();
	void unload();
	bool isLoaded() const { return loaded; }
	GLuint getProgram() const { return program; }
	// Names this program as last linked: every successful link of any program gets a number
	// no link had before (GL may hand a deleted program's name out again); 0 while not linked.
	// Whoever keeps uniform locations keys them by it. GL thread; never fails.
	uint64_t getLinkSerial() const { return loaded ? linkSerial : 0; }

	void begin() const;
	void end() const;
	void dispatchCompute(GLuint x, GLuint y, GLuint z) const;

	GLint getUniformLocation(const std::string& name) const;
	void setUniform1i(const std::string& name, int v) const;
	void setUniform1f(const std::string& name, float v) const;
	void setUniform2f(const std::string& name, float x, float y) const;
	void setUniform3f(const std::string& name, float x, float y, float z) const;
	void setUniform4f(const std::string& name, float x, float y, float z, float w) const;
	void setUniformMatrix4f(const std::string& name, const ofMatrix4x4& m, int count = 1) const;
	void setUniformMatrix4f(const std::string& name, const glm::mat4& m) const;
	void setUniformTexture(const std::string& name, const ofTexture& texture, int textureUnit) const;
	void setUniformTexture(const std::string& name, GLenum target, GLuint textureID, int textureUnit) const;

	static std::string stageName(GLenum type);
	// The most a shader source may hold, its includes expanded: 4 MB.
	static constexpr size_t maxSourceBytes = size_t(4) << 20;
	// A source read from disk with its #pragma include lines replaced by the files they name,
	// relative to directory (nested up to 32 levels); empty, with an error line, when the
	// expansion grows past maxSourceBytes or 1024 included files. Each file is read with what
	// is left of that bound applied while reading; one that is not a regular file (a FIFO, a
	// device) is left out with an error line, never opened.
	static std::string expandIncludesFromDisk(const std::string& source, const std::string& directory);

private:
	void release();

	GLuint program = 0;
	std::map<GLenum, GLuint> shaders;
	bool loaded = false;
	uint64_t linkSerial = 0;
};
