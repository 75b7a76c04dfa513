#pragma once
// Which libfreenect2 packet pipeline decodes a sensor's streams.
//
// CUDA when the library has it, else OpenCL, else the CPU pipeline. Never the OpenGL
// pipeline unless the user names it: it creates a GLFW window and context of its own on the
// library's thread, beside the station's, and when that fails (no display) the library ends
// the whole process. Nor the library's default, which is OpenGL whenever it is built in.
// LIBFREENECT2_PIPELINE (gl, cl, cuda, cpu), the library's own variable, still decides when it
// names a pipeline this build has.
//
// No openFrameworks here: the recorder uses it too. Any thread. Nothing fails: a choice the
// build or the environment cannot have falls back to one it can, with the reason for the
// caller's log line.

#include <libfreenect2/packet_pipeline.h>

#include <string>

namespace kinect2 {

enum class PacketPipelineKind { Cpu, OpenGL, OpenCL, Cuda };

// The pipelines a build of libfreenect2 declares; the CPU one always exists.
struct PacketPipelinesBuilt {
	bool openGL = false;
	bool openCL = false;
	bool cuda = false;
};

struct PacketPipelineChoice {
	PacketPipelineKind kind = PacketPipelineKind::Cpu;
	std::string reason;   // why, for the log line
};

constexpr const char* pipelineVariable = "LIBFREENECT2_PIPELINE";

// What the libfreenect2 this is compiled against declares (its config.h).
PacketPipelinesBuilt builtPacketPipelines();

// pipelineType: 0 CPU, 1 OpenGL, 2 OpenCL, 3 CUDA, anything else no preference.
// environment: the value of LIBFREENECT2_PIPELINE, null when it is not set.
PacketPipelineChoice choosePacketPipeline(int pipelineType, const PacketPipelinesBuilt& built, const char* environment);
// The same for this build and this process's environment.
PacketPipelineChoice choosePacketPipeline(int pipelineType);

// "CPU", "OpenGL", "OpenCL", "CUDA".
const char* packetPipelineName(PacketPipelineKind kind);

// A new pipeline of the kind, for Freenect2::openDevice, which takes it over. A kind this
// build lacks gives the CPU pipeline.
libfreenect2::PacketPipeline* createPacketPipeline(PacketPipelineKind kind);

} // namespace kinect2
