#pragma once
// Build configuration of the libfreenect2 stand-in: the macros a real installation's config.h
// defines, so code can test for the packet pipelines that exist and for the threading in use.
// The stand-in decodes nothing: its pipelines only name the choice made.
//
// Like the library's default build (ENABLE_CXX11 off) it uses its own threading, under which
// SyncMultiFrameListener::waitForNewFrame ignores its time limit.

#define LIBFREENECT2_VERSION "0.2.0-quenloft-standin"
#define LIBFREENECT2_API_VERSION ((0 << 16) | 2)
#define LIBFREENECT2_API

#define LIBFREENECT2_WITH_OPENGL_SUPPORT
#define LIBFREENECT2_WITH_OPENCL_SUPPORT
#define LIBFREENECT2_WITH_CUDA_SUPPORT
#define LIBFREENECT2_THREADING_TINYTHREAD

// Only the stand-in defines this: its sensors are virtual (see virtualsensor/).
#define LIBFREENECT2_QUENLOFT_STANDIN 1
