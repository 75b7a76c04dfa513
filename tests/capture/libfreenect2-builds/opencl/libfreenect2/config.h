#pragma once
// A libfreenect2 0.2.0 build with OpenCL and OpenGL but no CUDA, threading through the C++
// standard library (ENABLE_CXX11 on), for compiling the capture against the API that build
// declares. Not the stand-in.

#define LIBFREENECT2_VERSION "0.2.0"
#define LIBFREENECT2_API_VERSION ((0 << 16) | 2)
#define LIBFREENECT2_API

#define LIBFREENECT2_WITH_OPENGL_SUPPORT
#define LIBFREENECT2_WITH_OPENCL_SUPPORT
#define LIBFREENECT2_THREADING_STDLIB
