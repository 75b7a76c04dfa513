/*
 * Maps GL internal formats to the client formats, types and sizes that go with them, and reports
 * GL errors by name. The lookups are plain switches that need no context, and an unlisted value
 * gets a default such as RGBA or unsigned byte, not an error. Two atomic flags hold process-wide
 * state: whether a context is alive, which ofGpuStageTimer asks before freeing its queries, and
 * whether rectangle textures are in use.
 */
#include "ofGLUtils.h"

#include "ofLog.h"

#include <atomic>

namespace {
std::atomic<bool> contextAlive{false};
std::atomic<bool> usingArbTex{false};
} // namespace

GLenum ofGetGLFormatFromInternal(GLint f) {
	switch (f) {
	case GL_RED: case GL_R8: case GL_R16: case GL_R16F: case GL_R32F: case GL_R8UI: case GL_R16UI: case GL_R32UI:
	case GL_COMPRESSED_RED_RGTC1: case GL_COMPRESSED_SIGNED_RED_RGTC1:
		return GL_RED;
	case GL_RG: case GL_RG8: case GL_RG16: case GL_RG16F: case GL_RG32F:
	case GL_COMPRESSED_RG_RGTC2: case GL_COMPRESSED_SIGNED_RG_RGTC2:
		return GL_RG;
	case GL_RGB: case GL_RGB8: case GL_RGB16: case GL_RGB16F: case GL_RGB32F:
		return GL_RGB;
	case GL_DEPTH_COMPONENT: case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32F:
		return GL_DEPTH_COMPONENT;
	default:
		return GL_RGBA;
	}
}

GLenum ofGetGLTypeFromInternal(GLint f) {
	switch (f) {
	case GL_R16F: case GL_RG16F: case GL_RGB16F: case GL_RGBA16F:
	case GL_R32F: case GL_RG32F: case GL_RGB32F: case GL_RGBA32F:
	case GL_DEPTH_COMPONENT32F:
		return GL_FLOAT;
	case GL_R16: case GL_RG16: case GL_RGB16: case GL_RGBA16: case GL_DEPTH_COMPONENT16:
		return GL_UNSIGNED_SHORT;
	case GL_DEPTH_COMPONENT24:
		return GL_UNSIGNED_INT;
	default:
		return GL_UNSIGNED_BYTE;
	}
}

int ofGetNumChannelsFromGLFormat(GLenum format) {
	switch (format) {
	case GL_RED: case GL_DEPTH_COMPONENT: return 1;
	case GL_RG: return 2;
	case GL_RGB: case GL_BGR: return 3;
	default: return 4;
	}
}

int ofGetBytesPerChannelFromGLType(GLenum type) {
	switch (type) {
	case GL_UNSIGNED_BYTE: case GL_BYTE: return 1;
	case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT: return 2;
	// Covers the four-byte types, GL_FLOAT and GL_UNSIGNED_INT among them, and any type not
	// listed.
	default: return 4;
	}
}

bool ofIsCompressedGLFormat(GLint f) {
	switch (f) {
	case GL_COMPRESSED_RED_RGTC1: case GL_COMPRESSED_SIGNED_RED_RGTC1:
	case GL_COMPRESSED_RG_RGTC2: case GL_COMPRESSED_SIGNED_RG_RGTC2:
	case GL_COMPRESSED_RED: case GL_COMPRESSED_RG: case GL_COMPRESSED_RGB: case GL_COMPRESSED_RGBA:
		return true;
	default:
		return false;
	}
}

// The compressed RGTC1 formats count too, since they map to GL_RED; depth formats do not.
bool ofIsOneChannelGLFormat(GLint f) {
	return ofGetGLFormatFromInternal(f) == GL_RED;
}

// The largest GL row alignment that divides the stride, so GL expects no padding after a row: 12
// gives 4, 6 gives 2, 5 gives 1.
int ofGetAlignmentForStride(size_t stride) {
	if (stride % 8 == 0) return 8;
	if (stride % 4 == 0) return 4;
	if (stride % 2 == 0) return 2;
	return 1;
}

std::string ofGLErrorName(GLenum error) {
	switch (error) {
	case GL_NO_ERROR: return "GL_NO_ERROR";
	case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
	case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
	case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
	case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
	case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
	default: return "GL error " + std::to_string(error);
	}
}

bool ofCheckGLError(const std::string& where) {
	bool ok = true;
	// GL can hold several error flags and each glGetError clears one, so it is asked until none is
	// left. Errors left by earlier calls are reported under where too.
	for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
		ofLogError("ofGLUtils") << where << ": " << ofGLErrorName(e);
		ok = false;
	}
	return ok;
}

void ofSetGLContextAlive(bool alive) { contextAlive = alive; }
bool ofIsGLContextAlive() { return contextAlive; }

void ofDisableArbTex() { usingArbTex = false; }
// Only warns; usingArbTex keeps its value.
void ofEnableArbTex() {
	ofLogWarning("ofTexture") << "rectangle textures are not supported; textures stay GL_TEXTURE_2D";
}
bool ofGetUsingArbTex() { return usingArbTex; }
