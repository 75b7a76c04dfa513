#pragma once
// The motion pipeline's shaders (shaders/ beside this header; KINECTOPTICALFLOW_SOURCE_PATH
// names this folder), embedded in quenloft_motion by the build (quenloft_embed_shaders in its
// CMakeLists.txt).

// Hands the shader library the embedded copies, so that a shader missing on disk is still
// found; later calls change nothing. Main thread; cannot fail. Called before a shader of the
// pipeline is loaded.
void registerMotionShaders();
