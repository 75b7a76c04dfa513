#include <libfreenect2/packet_pipeline.h>

namespace libfreenect2 {

PacketPipeline::~PacketPipeline() = default;
CpuPacketPipeline::CpuPacketPipeline() = default;
OpenGLPacketPipeline::OpenGLPacketPipeline(void*, bool) {}
OpenCLPacketPipeline::OpenCLPacketPipeline(const int) {}
CudaPacketPipeline::CudaPacketPipeline(const int) {}

} // namespace libfreenect2
