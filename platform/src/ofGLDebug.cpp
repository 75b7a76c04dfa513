/*
 * Routes the GL driver's debug messages into the log and hands errors to one replaceable hook.
 * ofEnableGLDebugOutput registers onDebugMessage, but refuses when the context was created without
 * the debug flag. From then on the driver calls onDebugMessage, which picks a log level by the
 * message's source and type.
 */
#include "ofGLDebug.h"

#include "ofConstants.h"
#include "ofLog.h"

namespace {

std::function<void(const std::string&)>& errorHook() {
	static std::function<void(const std::string&)> hook;
	return hook;
}

const char* sourceName(GLenum source) {
	switch (source) {
	case GL_DEBUG_SOURCE_API: return "API";
	case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "window system";
	case GL_DEBUG_SOURCE_SHADER_COMPILER: return "shader compiler";
	case GL_DEBUG_SOURCE_THIRD_PARTY: return "third party";
	case GL_DEBUG_SOURCE_APPLICATION: return "application";
	default: return "other";
	}
}

const char* typeName(GLenum type) {
	switch (type) {
	case GL_DEBUG_TYPE_ERROR: return "error";
	case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "deprecated";
	case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "undefined behaviour";
	case GL_DEBUG_TYPE_PORTABILITY: return "portability";
	case GL_DEBUG_TYPE_PERFORMANCE: return "performance";
	default: return "other";
	}
}

void GLAPIENTRY onDebugMessage(GLenum source, GLenum type, GLuint id, GLenum, GLsizei length, const GLchar* message,
	const void*) {
	// A negative length means the message ends at its null character.
	std::string text = length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message);
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
	std::string line = std::string(sourceName(source)) + " " + typeName(type) + " " + std::to_string(id) + ": " + text;
	// A shader that does not compile is no GL error (the call succeeds); ofShader logs it with
	// the driver's message.
	if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) {
		ofLogVerbose("GL") << line;
	} else if (type == GL_DEBUG_TYPE_ERROR) {
		ofLogError("GL") << line;
		// An empty hook is skipped, since calling an empty std::function throws.
		if (errorHook()) errorHook()(line);
	} else if (type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR || type == GL_DEBUG_TYPE_PORTABILITY) {
		ofLogWarning("GL") << line;
	} else {
		ofLogVerbose("GL") << line;
	}
}

} // namespace

bool ofEnableGLDebugOutput() {
	GLint flags = 0;
	glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
	if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) {
		ofLogError("GL") << "the context has no debug flag: no GL debug output";
		return false;
	}
	glEnable(GL_DEBUG_OUTPUT);
	// Makes the driver call back inside the GL call at fault, on its thread, so a stack trace or
	// the log order points at that call.
	glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
	glDebugMessageCallback(onDebugMessage, nullptr);
	// Turns on messages of every severity; GL leaves low ones off by default.
	glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
	ofLogNotice("GL") << "debug output on (KHR_debug): GL errors are logged where they happen";
	return true;
}

std::function<void(const std::string&)> ofSetGLDebugErrorHook(std::function<void(const std::string&)> hook) {
	// After the swap, hook holds the previous function, so the caller can put it back later.
	std::swap(errorHook(), hook);
	return hook;
}

bool ofIsGLDebugOutputOn() {
	GLint flags = 0;
	glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
	return (flags & GL_CONTEXT_FLAG_DEBUG_BIT) && glIsEnabled(GL_DEBUG_OUTPUT);
}
