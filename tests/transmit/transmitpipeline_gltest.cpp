// The sensor pipeline's transmit payloads, from a recording whose depth holds edge values:
// every frame taken in arrives as the capture's depth, split and compressed (by the station's
// encoder unless the driver's is chosen); hold keeps them. Made within the frame (the
// synchronous path) and deferred (read back through the ring, encoded on a worker): the same
// bytes, each frame's depth with its own flow.

#include "datadirectorytest.h"
#include "kinectopticalflow.h"
#include "recording/recordingwriter.h"
#include "rgtcdecoder.h"
#include "rgtcencoder.h"
#include "transmitbytes.h"
#include "transmitimages.h"
#include "virtualsensor/sensorconfiguration.h"

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace {

constexpr int width = 512, height = 424;

// Depth of frame set k: flat 4 x 4 blocks (so compression keeps them exactly) of edge values
// and of values that change from set to set.
float recordedDepth(int k, int x, int y) {
	static const float values[] = {1234.9f, 0.0f, std::numeric_limits<float>::quiet_NaN(), -5.0f, 1e12f, 65535.0f};
	int block = (y / 4) * (width / 4) + x / 4;
	if (block % 2 == 0) return values[(block / 2) % 6];
	return 700.0f + 10.0f * float(k) + float(block % 97);
}

// A surface that varies within every block, where encoders choose different blocks.
float variedDepth(int k, int x, int y) {
	return 1200.0f + 3.0f * float(k) + float((x * 7 + y * 13) % 61);
}

std::string writeRecording(const std::string& path, int sets, float (*depthAt)(int, int, int) = recordedDepth) {
	recording::RecordingHeader header;
	header.serial = "TX0001";
	header.firmware = "test";
	recording::RecordingWriter writer;
	if (!writer.open(path, header)) return writer.error();
	std::mt19937 random(3);
	std::uniform_real_distribution<float> amplitude(500.0f, 4000.0f);
	std::vector<float> ir(size_t(width) * height), depth(ir.size());
	for (int k = 0; k < sets; ++k) {
		for (float& a : ir) a = amplitude(random);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) depth[size_t(y) * width + size_t(x)] = depthAt(k, x, y);
		// Spaced 0.2 s: the station takes in every set even at a few frames a second.
		if (!writer.writeFrame(0.2 * k, ir.data(), depth.data(), nullptr)) return writer.error();
	}
	return writer.finish() ? std::string() : writer.error();
}

// The depth a receiver rebuilds from a pipeline's payloads.
std::vector<int> rebuiltDepth(const KinectOpticalFlow& pipeline) {
	auto high = rgtc::decodeRgtc1(pipeline.getDepthHighData().data(), pipeline.getDepthHighData().size(), width, height);
	auto low = rgtc::decodeRgtc1(pipeline.getDepthLowData().data(), pipeline.getDepthLowData().size(), width, height);
	std::vector<int> depth(high.size());
	for (size_t i = 0; i < depth.size() && i < low.size(); ++i) depth[i] = high[i] * 256 + low[i];
	return depth;
}

std::vector<int> expectedDepth(const ofFloatPixels& captured) {
	std::vector<int> depth(captured.size());
	for (size_t i = 0; i < depth.size(); ++i) depth[i] = depthMillimetres(captured[i]) & 0xffff;
	return depth;
}

// The depth payloads each encoder makes of the captured depth.
struct DepthPayloads {
	std::vector<uint8_t> high, low;
};

DepthPayloads preciseDepthPayloads(const ofFloatPixels& captured) {
	ofPixels high, low;
	DepthPayloads payloads;
	if (splitDepth(captured, high, low))
		rgtc::encodeDepthRgtc1(high.getData(), low.getData(), width, height, payloads.high, payloads.low);
	return payloads;
}

DepthPayloads driverDepthPayloads(const ofFloatPixels& captured) {
	ofPixels high, low;
	CompressedImage highImage(GL_RED, GL_COMPRESSED_RED_RGTC1, RgtcEncoder::driver);
	CompressedImage lowImage(GL_RED, GL_COMPRESSED_RED_RGTC1, RgtcEncoder::driver);
	if (splitDepth(captured, high, low)) {
		highImage.update(high);
		lowImage.update(low);
	}
	return {highImage.getData(), lowImage.getData()};
}

// Updates the pipeline until it has taken in a new frame set; false if none came.
bool takeInNewFrame(KinectOpticalFlow& pipeline) {
	for (int update = 0; update < 400; ++update) {
		pipeline.update(false);
		if (pipeline.getKinect()->isFrameNew()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

// A recording in the test's own data folder, replayed to a pipeline set up on a small flow problem.
class TransmitPipeline : public testsupport::DataDirectoryTest {
protected:
	TransmitPipeline() : DataDirectoryTest("transmitpipeline") {}
	// Sensor 0 replays the recording at `path`, in a loop when asked.
	void replay(bool loop) {
		sensors.emplace("replay:" + path + (loop ? ",loop=1" : ""));
		testsupport::beginFrame();
	}
	// A small flow problem: the payloads, not the flow's quality, are under test here.
	static void setUpSmall(KinectOpticalFlow& pipeline) {
		pipeline.setup();
		pipeline.getOpticalFlow().maxLevel.set(1);
		pipeline.getOpticalFlow().iterations.set(1);
		pipeline.getOpticalFlow().halfWindow.set(1);
	}
	void SetUp() override {
		DataDirectoryTest::SetUp();
		path = dir + "edges.qrec";
	}
	void TearDown() override {
		sensors.reset();
		DataDirectoryTest::TearDown();
	}
	std::string path;
	std::optional<virtualsensor::ScopedSensorConfiguration> sensors;
};

} // namespace

TEST_F(TransmitPipeline, PayloadsCarryEachFrameTakenInAndStayWhileHeld) {
	ASSERT_EQ(writeRecording(path, 40), "");
	// Played in a loop: however slowly a busy machine runs the pipeline, new sets keep coming.
	replay(true);

	KinectOpticalFlow pipeline(0);
	setUpSmall(pipeline);
	// Within the frame: the payloads follow each update.
	pipeline.setTransmitSynchronous(true);
	EXPECT_TRUE(pipeline.getDepthHighData().empty());
	EXPECT_TRUE(pipeline.getVelocityData().empty());

	// Every update takes a frame in; the payloads follow the capture's depth of that update.
	int framesWithDepth = 0;
	for (int update = 0; update < 400 && framesWithDepth < 3; ++update) {
		pipeline.update(false);
		const ofFloatPixels& captured = pipeline.getKinect()->getDepthPixels();
		if (!pipeline.getKinect()->isFrameNew()) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			continue;
		}
		++framesWithDepth;
		ASSERT_EQ(pipeline.getDepthHighData().size(), 108544u);
		ASSERT_EQ(pipeline.getDepthLowData().size(), 108544u);
		ASSERT_EQ(pipeline.getVelocityData().size(), 217088u);
		EXPECT_EQ(rebuiltDepth(pipeline), expectedDepth(captured)) << "update " << update;
		// By default the station's encoder makes the blocks.
		DepthPayloads precise = preciseDepthPayloads(captured);
		EXPECT_EQ(pipeline.getDepthHighData(), precise.high) << "update " << update;
		EXPECT_EQ(pipeline.getDepthLowData(), precise.low) << "update " << update;
	}
	ASSERT_EQ(framesWithDepth, 3) << "the recording delivered too few frame sets";
	EXPECT_EQ(rebuiltDepth(pipeline)[0], 1234);   // a flat 1234.9 mm block
	EXPECT_EQ(rebuiltDepth(pipeline)[8], 0);      // NaN
	EXPECT_EQ(rebuiltDepth(pipeline)[16], 0);     // -5 mm

	// Held: new sets reach the capture, the payloads stay as they were.
	std::vector<uint8_t> high = pipeline.getDepthHighData(), low = pipeline.getDepthLowData(),
						 velocity = pipeline.getVelocityData();
	std::vector<int> before = rebuiltDepth(pipeline);
	bool newDepthCaptured = false;
	for (int update = 0; update < 400 && !newDepthCaptured; ++update) {
		pipeline.update(true);
		newDepthCaptured = pipeline.getKinect()->isFrameNew() && expectedDepth(pipeline.getKinect()->getDepthPixels()) != before;
		EXPECT_EQ(pipeline.getDepthHighData(), high);
		EXPECT_EQ(pipeline.getDepthLowData(), low);
		EXPECT_EQ(pipeline.getVelocityData(), velocity);
		if (!newDepthCaptured) std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	ASSERT_TRUE(newDepthCaptured);
	// Released: the next frame taken in replaces them.
	pipeline.update(false);
	EXPECT_EQ(rebuiltDepth(pipeline), expectedDepth(pipeline.getKinect()->getDepthPixels()));
	EXPECT_NE(pipeline.getDepthLowData(), low);
	EXPECT_NO_GL_ERROR();
}

TEST_F(TransmitPipeline, TheDriversEncoderWhenChosen) {
	ASSERT_EQ(writeRecording(path, 20, variedDepth), "");
	replay(false);

	KinectOpticalFlow pipeline(0);
	setUpSmall(pipeline);
	pipeline.setRgtcEncoder(RgtcEncoder::driver);
	pipeline.setTransmitSynchronous(true);
	ASSERT_TRUE(takeInNewFrame(pipeline));
	DepthPayloads driver = driverDepthPayloads(pipeline.getKinect()->getDepthPixels());
	ASSERT_NE(driver.low, preciseDepthPayloads(pipeline.getKinect()->getDepthPixels()).low)
		<< "the encoders agree on this depth: it cannot tell them apart";
	EXPECT_EQ(pipeline.getDepthHighData(), driver.high);
	EXPECT_EQ(pipeline.getDepthLowData(), driver.low);

	// And back: the next frame taken in is the station's encoder's again.
	pipeline.setRgtcEncoder(RgtcEncoder::precise);
	ASSERT_TRUE(takeInNewFrame(pipeline));
	DepthPayloads precise = preciseDepthPayloads(pipeline.getKinect()->getDepthPixels());
	EXPECT_EQ(pipeline.getDepthHighData(), precise.high);
	EXPECT_EQ(pipeline.getDepthLowData(), precise.low);
	EXPECT_NO_GL_ERROR();
}

TEST_F(TransmitPipeline, DeferredPayloadsPairEachFramesDepthWithItsOwnFlowInTheSynchronousBytes) {
	ASSERT_EQ(writeRecording(path, 40), "");
	replay(true);

	KinectOpticalFlow pipeline(0);
	setUpSmall(pipeline);

	// Each frame taken in: its depth and its flow, as the synchronous path would read them.
	struct Inputs {
		ofFloatPixels depth, flow;
	};
	std::map<uint64_t, Inputs> taken;
	auto noteFrame = [&] {
		Inputs& inputs = taken[pipeline.getFramesTakenIn()];
		inputs.depth = pipeline.getKinect()->getDepthPixels();
		pipeline.getOpticalFlow().getFlowTexture().readToPixels(inputs.flow);
	};
	// The payloads the synchronous path makes of a frame's inputs.
	auto expectedPayloads = [&](uint64_t frame) {
		TransmitImages reference;
		reference.updateDepth(taken.at(frame).depth);
		reference.updateFlow(taken.at(frame).flow);
		return reference;
	};
	auto expectPayloadsOf = [&](uint64_t frame, const char* what) {
		TransmitImages reference = expectedPayloads(frame);
		EXPECT_EQ(pipeline.getDepthHighData(), reference.getDepthHighData()) << what << ", frame " << frame;
		EXPECT_EQ(pipeline.getDepthLowData(), reference.getDepthLowData()) << what << ", frame " << frame;
		EXPECT_EQ(pipeline.getVelocityData(), reference.getVelocityData()) << what << ", frame " << frame;
	};

	uint64_t lastChecked = 0;
	size_t checked = 0, distinguishing = 0;
	for (int update = 0; update < 800 && (checked < 4 || distinguishing == 0); ++update) {
		uint64_t before = pipeline.getFramesTakenIn();
		pipeline.update(false);
		if (pipeline.getFramesTakenIn() != before) noteFrame();
		uint64_t frame = pipeline.getTransmitFrameIndex();
		// From the second frame on the flow exists: its payloads carry one.
		if (frame >= 2 && frame != lastChecked) {
			ASSERT_EQ(pipeline.getVelocityData().size(), 217088u);
			ASSERT_TRUE(taken.count(frame)) << "payloads of a frame never taken in: " << frame;
			expectPayloadsOf(frame, "deferred");
			if (taken.count(frame - 1)) {
				TransmitImages now = expectedPayloads(frame), earlier = expectedPayloads(frame - 1);
				distinguishing += now.getVelocityData() != earlier.getVelocityData() &&
					now.getDepthLowData() != earlier.getDepthLowData();
			}
			lastChecked = frame;
			++checked;
		}
		if (pipeline.getFramesTakenIn() == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	ASSERT_GE(checked, 4u) << "too few payloads came";
	// Some checked frame differs from the one before it in both depth and flow: there a payload
	// of one frame's depth with the other's flow would not have matched.
	EXPECT_GT(distinguishing, 0u) << "the frames were all alike: the pairing went untested";

	// Held: the frame taken in last arrives, and then the payloads stay.
	bool caughtUp = false;
	for (int update = 0; update < 800 && !caughtUp; ++update) {
		pipeline.update(true);
		caughtUp = pipeline.getTransmitFrameIndex() == pipeline.getFramesTakenIn();
		if (!caughtUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_TRUE(caughtUp);
	expectPayloadsOf(pipeline.getFramesTakenIn(), "held");
	std::vector<uint8_t> high = pipeline.getDepthHighData(), velocity = pipeline.getVelocityData();
	for (int update = 0; update < 5; ++update) {
		pipeline.update(true);
		EXPECT_EQ(pipeline.getDepthHighData(), high);
		EXPECT_EQ(pipeline.getVelocityData(), velocity);
	}

	// The synchronous path makes the same bytes of the frame it takes in.
	pipeline.setTransmitSynchronous(true);
	uint64_t before = pipeline.getFramesTakenIn();
	for (int update = 0; update < 400 && pipeline.getFramesTakenIn() == before; ++update) {
		pipeline.update(false);
		if (pipeline.getFramesTakenIn() == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	ASSERT_NE(pipeline.getFramesTakenIn(), before);
	noteFrame();
	EXPECT_EQ(pipeline.getTransmitFrameIndex(), pipeline.getFramesTakenIn());
	expectPayloadsOf(pipeline.getFramesTakenIn(), "synchronous");
	EXPECT_NO_GL_ERROR();
}
