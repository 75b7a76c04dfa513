/*
 * Defines the pipeline constructors and the base destructor with nothing in them: constructor
 * arguments are ignored and no processing is set up here.
 */
#include <libfreenect2/packet_pipeline.h>

namespace libfreenect2 {

PacketPipeline::~PacketPipeline() = default;
CpuPacketPipeline::CpuPacketPipeline() = default;
#ifdef LIBFREENECT2_WITH_OPENGL_SUPPORT
OpenGLPacketPipeline::OpenGLPacketPipeline(void*, bool) {}
#endif
#ifdef LIBFREENECT2_WITH_OPENCL_SUPPORT
OpenCLPacketPipeline::OpenCLPacketPipeline(const int) {}
#endif
#ifdef LIBFREENECT2_WITH_CUDA_SUPPORT
CudaPacketPipeline::CudaPacketPipeline(const int) {}
#endif

} // namespace libfreenect2
