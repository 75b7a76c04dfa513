#pragma once
// Packet pipelines: how a device's raw streams are decoded. A pipeline handed to
// Freenect2::openDevice is taken over by the library.
// The stand-in's sensors deliver decoded frames, so its pipelines only record the choice.

#include <libfreenect2/config.h>

namespace libfreenect2 {

class LIBFREENECT2_API PacketPipeline {
public:
	virtual ~PacketPipeline();
	virtual const char* getName() const = 0;
};

class LIBFREENECT2_API CpuPacketPipeline : public PacketPipeline {
public:
	CpuPacketPipeline();
	const char* getName() const override { return "CpuPacketPipeline"; }
};

class LIBFREENECT2_API OpenGLPacketPipeline : public PacketPipeline {
public:
	OpenGLPacketPipeline(void* parent_opengl_context = 0, bool debug = false);
	const char* getName() const override { return "OpenGLPacketPipeline"; }
};

class LIBFREENECT2_API OpenCLPacketPipeline : public PacketPipeline {
public:
	OpenCLPacketPipeline(const int deviceIndex = -1);   // -1: the default device
	const char* getName() const override { return "OpenCLPacketPipeline"; }
};

class LIBFREENECT2_API CudaPacketPipeline : public PacketPipeline {
public:
	CudaPacketPipeline(const int deviceIndex = -1);     // -1: the default device
	const char* getName() const override { return "CudaPacketPipeline"; }
};

} // namespace libfreenect2
