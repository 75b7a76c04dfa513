#pragma once
// GL debug output (KHR_debug, core since 4.3) for a context created with the debug flag
// (ofGLWindowSettings::debugContext). Every message the driver reports goes to the log under
// module "GL": errors at error level, undefined behaviour and portability at warning level,
// everything else, and the shader compiler's messages (ofShader logs those), at verbose level. An error also goes to the error hook, where tests fail
// on it. The messages are synchronous: they arrive on the thread that made the call, inside it.
//
// Main thread (the one that owns the context).

#include <functional>
#include <string>

// Turns the output on for the current context; false (logged) when the context has no debug
// flag or the driver lacks the calls.
bool ofEnableGLDebugOutput();

// Called with each GL error message (type GL_DEBUG_TYPE_ERROR), after it is logged. Empty: none.
// Returns the hook it replaces.
std::function<void(const std::string&)> ofSetGLDebugErrorHook(std::function<void(const std::string&)> hook);
// True when the current context reports GL debug output.
bool ofIsGLDebugOutputOn();
