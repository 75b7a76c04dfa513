#pragma once
// The (key, text) list that the build generates from the shader directories
// (cmake/shadersources.cmake). Constant data: usable during static initialisation, from any thread.

#include <cstddef>

struct EmbeddedShaderFile {
	const char* key;   // normalised build-time absolute path of the file
	const char* text;  // its complete text, zero-terminated
};

extern const EmbeddedShaderFile embeddedShaderFiles[];  // ends with a null pair
extern const size_t embeddedShaderFileCount;
