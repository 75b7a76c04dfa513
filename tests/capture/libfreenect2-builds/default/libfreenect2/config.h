#pragma once
// The build configuration of libfreenect2 0.2.0 as its own instructions build it (OpenGL and
// TurboJPEG on, CUDA and OpenCL off, its own threading), for compiling the capture against the
// API that build declares. Not the stand-in: no virtual sensors.

#define LIBFREENECT2_VERSION "0.2.0"
#define LIBFREENECT2_API_VERSION ((0 << 16) | 2)
#define LIBFREENECT2_API

#define LIBFREENECT2_WITH_OPENGL_SUPPORT
#define LIBFREENECT2_THREADING_TINYTHREAD
