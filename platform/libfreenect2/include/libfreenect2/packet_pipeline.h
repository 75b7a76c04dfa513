#pragma once
// Packet pipelines: how a device's raw streams are decoded. A pipeline handed to
// Freenect2::openDevice is taken over by the library. As in the real library, only the
// pipelines the library was built with are declared (config.h); the CPU one always is.
// The stand-in's sensors deliver decoded frames, so its pipelines only record the choice.
// Constructing one cannot fail.

#include <libfreenect2/config.h>

namespace libfreenect2 {

class LIBFREENECT2_API PacketPipeline {
public:
	virtual ~PacketPipeline();
};

class LIBFREENECT2_API CpuPacketPipeline : public PacketPipeline {
public:
	CpuPacketPipeline();
};

#ifdef LIBFREENECT2_WITH_OPENGL_SUPPORT
class LIBFREENECT2_API OpenGLPacketPipeline : public PacketPipeline {
public:
	OpenGLPacketPipeline(void* parent_opengl_context = 0, bool debug = false);
};
#endif

#ifdef LIBFREENECT2_WITH_OPENCL_SUPPORT
class LIBFREENECT2_API OpenCLPacketPipeline : public PacketPipeline {
public:
	OpenCLPacketPipeline(const int deviceIndex = -1);   // -1: the default device
};
#endif

#ifdef LIBFREENECT2_WITH_CUDA_SUPPORT
class LIBFREENECT2_API CudaPacketPipeline : public PacketPipeline {
public:
	CudaPacketPipeline(const int deviceIndex = -1);     // -1: the default device
};
#endif

} // namespace libfreenect2
