#pragma once
// A libfreenect2 0.2.0 build with no GPU pipeline at all (CPU decoding only, OpenGL off), for
// compiling the capture against the API that build declares. Not the stand-in.

#define LIBFREENECT2_VERSION "0.2.0"
#define LIBFREENECT2_API_VERSION ((0 << 16) | 2)
#define LIBFREENECT2_API

#define LIBFREENECT2_THREADING_TINYTHREAD
