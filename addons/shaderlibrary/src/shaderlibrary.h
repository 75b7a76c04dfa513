#pragma once
// The shader source library: every GLSL source of the station is carried inside the program.
//
// A component names a shader relative to the directory of its own header, as that header's
// path was when the program was built ("shaders/optical_flow.comp"). Each stage is read from
// that file on disk when it can be, so an edited shader takes effect at the next reload
// without a rebuild; otherwise the copy embedded at build time is used, and the embedded
// copy's #pragma include lines are expanded from the embedded table only. On disk, a file
// name that differs only in case is found when the exact one does not exist ("IxIy.comp"
// finds ixiy.comp), as on the case-insensitive file systems the shader names come from.
//
// Main thread only (the one that owns the GL context), but for the pure text functions at the
// end (any thread). The table is immutable after static initialisation. A stage that does not
// compile or a program that does not link is logged with the driver's message and returns
// false; the caller decides what that means (a pipeline logs which sensor is affected).

#include "ofShader.h"

#include <map>
#include <string>

// Key: the normalised build-time absolute path of a shader file (see normalizeShaderPath);
// value: its complete, zero-terminated text.
extern const std::map<std::string, const char*> embeddedShaderSources;

// Sets up the vertex, fragment and geometry stages (each name that is not empty, in that
// order) relative to the directory of sourcePath into a new program, then links; returns the
// link result. The new program replaces the shader's only when every stage compiled and it
// linked, or when the shader has no working program: a failed reload keeps the last good
// program and logs "keeping the last good program: ..." after the driver's message.
bool loadShaderProgram(ofShader& shader, const std::string& sourcePath, const std::string& vertName,
	const std::string& fragName, const std::string& geomName = "");
// The same with the single stage GL_COMPUTE_SHADER.
bool loadComputeShader(ofShader& shader, const std::string& sourcePath, const std::string& compName);

// One stage from the file at path (or the file whose name matches it but for case), or
// from the table when no such file can be read. False when it does not compile (logged).
bool setupShaderStage(ofShader& shader, GLenum stage, const std::string& path);

// Expands the #pragma include lines of an embedded source from the table; directory is the
// normalised directory that relative names are resolved against. Nesting deeper than 32
// levels is cut off with an error line; an include that is not in the table is logged and left out.
std::string expandShaderIncludes(const std::string& source, const std::string& directory);

// Recognises   #pragma include <name>  (or "name", 'name'); fileName gets the third word
// without its first and last character.
bool matchPragmaInclude(const std::string& line, std::string& fileName);

// The key form of a path: '/' becomes '\' and ASCII capitals become lower case.
std::string normalizeShaderPath(const std::string& path);
