/*
 * Decides which libfreenect2 packet pipeline decodes the sensor's data, and creates it. The choice
 * weighs the environment variable first, then the requested type, against what the library was
 * built with, and carries a reason text for the log. Choosing is kept apart from reading the build
 * and the environment, so the three-argument overload depends on its arguments alone.
 */
#include "packetpipelinechoice.h"

#include <libfreenect2/config.h>

#include <cstdlib>

namespace kinect2 {

namespace {

constexpr const char* openGLHazard = "it opens a window of its own, and without a display the library ends the program";

bool isBuilt(PacketPipelineKind kind, const PacketPipelinesBuilt& built) {
	switch (kind) {
	case PacketPipelineKind::Cpu: return true;
	case PacketPipelineKind::OpenGL: return built.openGL;
	case PacketPipelineKind::OpenCL: return built.openCL;
	case PacketPipelineKind::Cuda: return built.cuda;
	}
	return false;
}

// CUDA, else OpenCL, else CPU, saying why it is not the one before.
PacketPipelineChoice bestBuilt(const PacketPipelinesBuilt& built, const std::string& because) {
	// OpenGL is not considered here even when built, so only the environment variable can select
	// it.
	if (built.cuda) return {PacketPipelineKind::Cuda, because + "CUDA is the fastest this libfreenect2 build has"};
	if (built.openCL) return {PacketPipelineKind::OpenCL, because + "this libfreenect2 build has no CUDA"};
	return {PacketPipelineKind::Cpu, because + "this libfreenect2 build has neither CUDA nor OpenCL"};
}

// Matches exact lower-case names. On false, kind is left unassigned, so the caller must test the
// result before reading it.
bool fromVariable(const std::string& value, PacketPipelineKind& kind) {
	if (value == "gl") kind = PacketPipelineKind::OpenGL;
	else if (value == "cl") kind = PacketPipelineKind::OpenCL;
	else if (value == "cuda") kind = PacketPipelineKind::Cuda;
	else if (value == "cpu") kind = PacketPipelineKind::Cpu;
	else return false;
	return true;
}

} // namespace

PacketPipelinesBuilt builtPacketPipelines() {
	PacketPipelinesBuilt built;
#ifdef LIBFREENECT2_WITH_OPENGL_SUPPORT
	built.openGL = true;
#endif
#ifdef LIBFREENECT2_WITH_OPENCL_SUPPORT
	built.openCL = true;
#endif
#ifdef LIBFREENECT2_WITH_CUDA_SUPPORT
	built.cuda = true;
#endif
	return built;
}

PacketPipelineChoice choosePacketPipeline(int pipelineType, const PacketPipelinesBuilt& built, const char* environment) {
	std::string ignored;
	// An unset and an empty variable are treated alike: neither adds a remark to the reason.
	if (environment && *environment) {
		const std::string value(environment);
		PacketPipelineKind named;
		if (fromVariable(value, named) && isBuilt(named, built)) {
			std::string reason = std::string(pipelineVariable) + "=" + value;
			if (named == PacketPipelineKind::OpenGL) reason += "; " + std::string(openGLHazard);
			return {named, reason};
		}
		// An unknown name, or "gl" in a build without OpenGL, does not fail: the requested type
		// decides below, and this text leads its reason.
		ignored = std::string(pipelineVariable) + "=\"" + value + "\" names no pipeline of this libfreenect2 build; ";
	}

	// The fallbacks differ. Type 2 without OpenCL goes straight to the CPU even if CUDA is built,
	// while type 3 without CUDA tries OpenCL first, with the reason "CUDA asked for; this
	// libfreenect2 build has no CUDA".
	switch (pipelineType) {
	case 0: return {PacketPipelineKind::Cpu, ignored + "asked for"};
	case 1: return bestBuilt(built, ignored + "OpenGL asked for but not used (" + openGLHazard + "); ");
	case 2:
		if (built.openCL) return {PacketPipelineKind::OpenCL, ignored + "asked for"};
		return {PacketPipelineKind::Cpu, ignored + "OpenCL asked for; this libfreenect2 build has none"};
	case 3:
		if (built.cuda) return {PacketPipelineKind::Cuda, ignored + "asked for"};
		return bestBuilt(built, ignored + "CUDA asked for; ");
	default: return bestBuilt(built, ignored + "no pipeline asked for; ");
	}
}

PacketPipelineChoice choosePacketPipeline(int pipelineType) {
	return choosePacketPipeline(pipelineType, builtPacketPipelines(), std::getenv(pipelineVariable));
}

const char* packetPipelineName(PacketPipelineKind kind) {
	switch (kind) {
	case PacketPipelineKind::Cpu: return "CPU";
	case PacketPipelineKind::OpenGL: return "OpenGL";
	case PacketPipelineKind::OpenCL: return "OpenCL";
	case PacketPipelineKind::Cuda: return "CUDA";
	}
	return "CPU";
}

// The preprocessor guards keep out classes that the library declares only when built with them. A
// kind that is not built breaks out of the switch to the CPU pipeline, so the result is never
// null. The caller owns it until a device takes it over.
libfreenect2::PacketPipeline* createPacketPipeline(PacketPipelineKind kind) {
	switch (kind) {
	case PacketPipelineKind::Cpu: break;
	case PacketPipelineKind::OpenGL:
#ifdef LIBFREENECT2_WITH_OPENGL_SUPPORT
		return new libfreenect2::OpenGLPacketPipeline(nullptr, false);
#else
		break;
#endif
	case PacketPipelineKind::OpenCL:
#ifdef LIBFREENECT2_WITH_OPENCL_SUPPORT
		return new libfreenect2::OpenCLPacketPipeline(-1);
#else
		break;
#endif
	case PacketPipelineKind::Cuda:
#ifdef LIBFREENECT2_WITH_CUDA_SUPPORT
		return new libfreenect2::CudaPacketPipeline(-1);
#else
		break;
#endif
	}
	return new libfreenect2::CpuPacketPipeline();
}

} // namespace kinect2
