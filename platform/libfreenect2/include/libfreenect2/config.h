#pragma once
// Build configuration of the libfreenect2 stand-in: the same macros a real installation's
// config.h defines, so code can test for the packet pipelines that exist.
// The stand-in decodes nothing: every pipeline class exists and only names the choice made.

#define LIBFREENECT2_VERSION "0.2.0-quenloft-standin"
#define LIBFREENECT2_API_VERSION ((0 << 16) | 2)
#define LIBFREENECT2_API

#define LIBFREENECT2_WITH_OPENGL_SUPPORT
#define LIBFREENECT2_WITH_OPENCL_SUPPORT
#define LIBFREENECT2_WITH_CUDA_SUPPORT
#define LIBFREENECT2_THREADING_STDLIB

// Only the stand-in defines this: its sensors are virtual (see virtualsensor/).
#define LIBFREENECT2_QUENLOFT_STANDIN 1
