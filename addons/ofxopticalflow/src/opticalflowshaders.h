#pragma once
// The flow engine's kernels (shaders/ beside this header), embedded in the engine by the build
// (quenloft_embed_shaders in its CMakeLists.txt).

// Hands the shader library the embedded copies, so that a kernel missing on disk is still
// found; later calls change nothing. Main thread; cannot fail. ofxOpticalFlow::loadShaders calls
// it before it loads a kernel.
void registerOpticalFlowShaders();
