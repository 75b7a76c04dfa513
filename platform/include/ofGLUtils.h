#pragma once
// Helpers around GL formats and errors, and the liveness of the GL context (GL objects
// destroyed after their context is gone must not call into GL).
//
// The format helpers are pure (any thread; an unknown format gives the RGBA answer); the rest are
// the GL thread's.

#include "ofConstants.h"

#include <string>

GLenum ofGetGLFormatFromInternal(GLint glInternalFormat);
GLenum ofGetGLTypeFromInternal(GLint glInternalFormat);
int ofGetNumChannelsFromGLFormat(GLenum glFormat);
int ofGetBytesPerChannelFromGLType(GLenum glType);
bool ofIsCompressedGLFormat(GLint glInternalFormat);
bool ofIsOneChannelGLFormat(GLint glInternalFormat);
// Largest alignment (8, 4, 2 or 1) that divides a row of that many bytes.
int ofGetAlignmentForStride(size_t strideBytes);
std::string ofGLErrorName(GLenum error);
// Logs (module "ofGLUtils") and returns false when GL has recorded errors since the last check.
bool ofCheckGLError(const std::string& where);

// Set by the window that owns the context; GL objects skip their glDelete* calls while false.
void ofSetGLContextAlive(bool alive);
bool ofIsGLContextAlive();

// Toolkit switches kept for the idiom; this layer always allocates GL_TEXTURE_2D textures
// with normalised coordinates.
void ofDisableArbTex();
void ofEnableArbTex();
bool ofGetUsingArbTex();
