#pragma once
// The off-screen GL context of a benchmark program (OpenGL 4.3, EGL surfaceless), with the
// station's conventions: rectangle textures off, the log at warnings and errors, and a frame
// begun on the context's own frame buffer.

#include "ofMain.h"

#include <memory>

// Null, after one line on standard error that names the program, when no context can be made.
std::shared_ptr<ofAppBaseWindow> createBenchContext(const char* program, int size = 64);
