// The driver side of the capture, with either libfreenect2: the packet pipeline choice, the
// frame-set listener and its timed wait, and depth without "no reading" marks.

#include "depthreadings.h"
#include "framesetlistener.h"
#include "packetpipelinechoice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using kinect2::PacketPipelineKind;
using libfreenect2::Frame;
using Clock = std::chrono::steady_clock;

namespace {

// A frame that counts its deletion and carries a sequence number.
struct CountedFrame : Frame {
	CountedFrame(int& deleted, uint32_t seq) : Frame(4, 1, 4), deleted(deleted) { sequence = seq; }
	~CountedFrame() override { ++deleted; }
	int& deleted;
};

double secondsSince(Clock::time_point start) {
	return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(PacketPipelineChoice, CudaElseOpenCLElseCpuNeverOpenGLUnlessNamed) {
	struct Case {
		int type;
		kinect2::PacketPipelinesBuilt built;   // OpenGL, OpenCL, CUDA
		const char* environment;
		PacketPipelineKind chosen;
		const char* reason;   // a fragment of the reason
	};
	const kinect2::PacketPipelinesBuilt all{true, true, true}, glOnly{true, false, false}, none{false, false, false},
		glCl{true, true, false}, cuda{false, false, true};
	const Case cases[] = {
		// What the station asks for: CUDA, falling back as the build requires.
		{3, all, nullptr, PacketPipelineKind::Cuda, "asked for"},
		{3, cuda, nullptr, PacketPipelineKind::Cuda, "asked for"},
		{3, glCl, nullptr, PacketPipelineKind::OpenCL, "CUDA asked for; this libfreenect2 build has no CUDA"},
		{3, glOnly, nullptr, PacketPipelineKind::Cpu, "neither CUDA nor OpenCL"},
		{3, none, nullptr, PacketPipelineKind::Cpu, "neither CUDA nor OpenCL"},
		// The other types.
		{0, all, nullptr, PacketPipelineKind::Cpu, "asked for"},
		{2, all, nullptr, PacketPipelineKind::OpenCL, "asked for"},
		{2, glOnly, nullptr, PacketPipelineKind::Cpu, "OpenCL asked for; this libfreenect2 build has none"},
		{1, all, nullptr, PacketPipelineKind::Cuda, "OpenGL asked for but not used"},
		{1, glCl, nullptr, PacketPipelineKind::OpenCL, "OpenGL asked for but not used"},
		{1, glOnly, nullptr, PacketPipelineKind::Cpu, "OpenGL asked for but not used"},
		{7, glOnly, nullptr, PacketPipelineKind::Cpu, "no pipeline asked for"},
		{-1, all, nullptr, PacketPipelineKind::Cuda, "no pipeline asked for"},
		// LIBFREENECT2_PIPELINE decides when it names a pipeline the build has.
		{3, all, "cl", PacketPipelineKind::OpenCL, "LIBFREENECT2_PIPELINE=cl"},
		{3, glOnly, "cpu", PacketPipelineKind::Cpu, "LIBFREENECT2_PIPELINE=cpu"},
		{3, glOnly, "gl", PacketPipelineKind::OpenGL, "without a display the library ends the program"},
		{0, all, "cuda", PacketPipelineKind::Cuda, "LIBFREENECT2_PIPELINE=cuda"},
		{3, glOnly, "cuda", PacketPipelineKind::Cpu, "LIBFREENECT2_PIPELINE=\"cuda\" names no pipeline of this libfreenect2 build"},
		{3, all, "vulkan", PacketPipelineKind::Cuda, "LIBFREENECT2_PIPELINE=\"vulkan\" names no pipeline"},
		{3, glCl, "GL", PacketPipelineKind::OpenCL, "names no pipeline"},
		{3, all, "", PacketPipelineKind::Cuda, "asked for"},
	};
	for (const Case& c : cases) {
		kinect2::PacketPipelineChoice choice = kinect2::choosePacketPipeline(c.type, c.built, c.environment);
		std::string label = "type " + std::to_string(c.type) + " built gl/cl/cuda " + std::to_string(c.built.openGL) +
			std::to_string(c.built.openCL) + std::to_string(c.built.cuda) + " variable " +
			(c.environment ? c.environment : "unset");
		EXPECT_EQ(kinect2::packetPipelineName(choice.kind), std::string(kinect2::packetPipelineName(c.chosen))) << label;
		EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << label << ": " << choice.reason;
	}
}

TEST(PacketPipelineChoice, CreatesOnlyWhatTheBuildDeclares) {
	kinect2::PacketPipelinesBuilt built = kinect2::builtPacketPipelines();
	for (PacketPipelineKind kind : {PacketPipelineKind::Cpu, PacketPipelineKind::OpenCL, PacketPipelineKind::Cuda}) {
		// Every kind gives a pipeline (the CPU one where the build lacks it), never OpenGL.
		libfreenect2::PacketPipeline* pipeline = kinect2::createPacketPipeline(kind);
		ASSERT_NE(pipeline, nullptr);
		bool isCpu = dynamic_cast<libfreenect2::CpuPacketPipeline*>(pipeline) != nullptr;
		bool built_ = kind == PacketPipelineKind::Cpu || (kind == PacketPipelineKind::OpenCL && built.openCL) ||
			(kind == PacketPipelineKind::Cuda && built.cuda);
		EXPECT_EQ(isCpu, kind == PacketPipelineKind::Cpu || !built_) << kinect2::packetPipelineName(kind);
		delete pipeline;
	}
}

TEST(FrameSetListener, ATimedWaitEndsOnTimeWithoutFrames) {
	kinect2::FrameSetListener listener(Frame::Ir | Frame::Depth);
	libfreenect2::FrameMap frames;
	auto start = Clock::now();
	EXPECT_FALSE(listener.waitForSet(frames, std::chrono::milliseconds(80)));
	double waited = secondsSince(start);
	EXPECT_GE(waited, 0.079);
	EXPECT_LT(waited, 2.0) << "a bound against a wait that ignores its limit, not a measure of speed";
	EXPECT_TRUE(frames.empty());

	// Half a set is not a set.
	int deleted = 0;
	EXPECT_TRUE(listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 1)));
	EXPECT_FALSE(listener.waitForSet(frames, std::chrono::milliseconds(20)));
}

TEST(FrameSetListener, HandsOverASetThatComesWhileItWaits) {
	int deleted = 0;
	kinect2::FrameSetListener listener(Frame::Color | Frame::Ir | Frame::Depth);
	std::thread device([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		listener.onNewFrame(Frame::Color, new CountedFrame(deleted, 7));
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 7));
		listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 7));
	});
	libfreenect2::FrameMap frames;
	bool got = listener.waitForSet(frames, std::chrono::seconds(30));
	device.join();
	ASSERT_TRUE(got);
	ASSERT_EQ(frames.size(), 3u);
	for (auto type : {Frame::Color, Frame::Ir, Frame::Depth}) EXPECT_EQ(frames[type]->sequence, 7u);
	EXPECT_EQ(deleted, 0);
	listener.release(frames);
	EXPECT_TRUE(frames.empty());
	EXPECT_EQ(deleted, 3);
}

TEST(FrameSetListener, TheNewestFramesWinAndAHeldSetStopsNothing) {
	int deleted = 0;
	libfreenect2::FrameMap frames;
	{
		kinect2::FrameSetListener listener(Frame::Ir | Frame::Depth);
		auto* unsubscribed = new CountedFrame(deleted, 0);
		EXPECT_FALSE(listener.onNewFrame(Frame::Color, unsubscribed));
		delete unsubscribed;   // refused, so still ours
		EXPECT_EQ(deleted, 1);

		// A newer frame of a type replaces the older one still waiting for its partner.
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 1));
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 2));
		EXPECT_EQ(deleted, 2);
		listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 2));
		// A second complete set before anyone took the first: the first goes unseen.
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 3));
		listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 3));
		EXPECT_EQ(deleted, 4);
		EXPECT_EQ(listener.replacedSets(), 1u);
		ASSERT_TRUE(listener.waitForSet(frames, std::chrono::milliseconds(10)));
		EXPECT_EQ(frames[Frame::Ir]->sequence, 3u);
		EXPECT_EQ(frames[Frame::Depth]->sequence, 3u);

		// While set 3 is held, set 4 is taken in, not refused; taking it releases set 3.
		EXPECT_TRUE(listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 4)));
		EXPECT_TRUE(listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 4)));
		ASSERT_TRUE(listener.waitForSet(frames, std::chrono::milliseconds(10)));
		EXPECT_EQ(deleted, 6);
		EXPECT_EQ(frames[Frame::Depth]->sequence, 4u);
		listener.release(frames);
		listener.release(frames);   // harmless on a released map
		EXPECT_EQ(deleted, 8);

		// What is left at destruction is deleted with the listener.
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 5));
		listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 5));
		listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 6));
	}
	EXPECT_EQ(deleted, 11);
}

TEST(FrameSetListener, StopWaitingWakesTheWaiterAtOnce) {
	kinect2::FrameSetListener listener(Frame::Ir | Frame::Depth);
	Clock::time_point stoppedAt;
	std::thread stopper([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		stoppedAt = Clock::now();
		listener.stopWaiting();
	});
	libfreenect2::FrameMap frames;
	auto start = Clock::now();
	EXPECT_FALSE(listener.waitForSet(frames, std::chrono::seconds(60)));
	auto woke = Clock::now();
	stopper.join();
	EXPECT_LT(std::chrono::duration<double>(woke - start).count(), 30.0);
	EXPECT_GE(woke, stoppedAt);

	// Later waits end at once, even with a set there.
	int deleted = 0;
	listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 1));
	listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 1));
	EXPECT_FALSE(listener.waitForSet(frames, std::chrono::seconds(60)));
	EXPECT_TRUE(frames.empty());
}

TEST(DepthReadings, EveryNoReadingMarkBecomesZero) {
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct Case {
		float in, out;
	};
	const Case cases[] = {{1234.5f, 1234.5f}, {0.0f, 0.0f}, {-0.0f, 0.0f}, {-1.0f, 0.0f}, {-4500.0f, 0.0f},
		{nan, 0.0f}, {-nan, 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {std::numeric_limits<float>::denorm_min(),
		std::numeric_limits<float>::denorm_min()}, {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()}};
	std::vector<float> in, out(std::size(cases), 99.0f);
	for (const Case& c : cases) in.push_back(c.in);
	kinect2::copyDepthReadings(in.data(), out.data(), in.size());
	for (size_t i = 0; i < in.size(); ++i) {
		// Bit for bit: a zero must be +0, so that byte images of it are zero too.
		EXPECT_EQ(std::memcmp(&out[i], &cases[i].out, sizeof(float)), 0) << "in " << in[i] << " out " << out[i];
		EXPECT_EQ(kinect2::depthReading(in[i]), cases[i].out) << in[i];
	}
	// In place.
	kinect2::copyDepthReadings(in.data(), in.data(), in.size());
	EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
}
