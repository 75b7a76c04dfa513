// The flow engine inside the per-sensor pipeline: its parameters on the sensor's panel, the
// intake of the infrared image, hold, "Update on New Frame", and F5.

#include "datadirectorytest.h"
#include "kinectopticalflow.h"
#include "ofApp.h"

#include "virtualsensor/sensorconfiguration.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

class PipelineFlow : public testsupport::DataDirectoryTest {
protected:
	PipelineFlow() : DataDirectoryTest("pipelineflow", beginsFrame | expectsNoGlError) {}

	// Updates until the capture has brought a frame set forward.
	static void updateUntilFrameNew(KinectOpticalFlow& pipeline, bool hold) {
		for (int attempt = 0; attempt < 400; ++attempt) {
			pipeline.update(hold);
			if (pipeline.getKinect()->isFrameNew()) return;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		FAIL() << "the virtual sensor delivered nothing";
	}

	static ofFloatPixels storedImage(ofxOpticalFlow& flow, int slot) {
		ofFloatPixels pixels;
		flow.fbos[slot].getTexture().readToPixels(pixels);
		return pixels;
	}
	static ofFloatPixels flowImage(ofxOpticalFlow& flow) {
		ofFloatPixels pixels;
		flow.getFlowTexture().readToPixels(pixels);
		return pixels;
	}
	static bool same(const ofFloatPixels& a, const ofFloatPixels& b) {
		return a.size() == b.size() && std::equal(a.getData(), a.getData() + a.size(), b.getData());
	}

};

} // namespace

TEST_F(PipelineFlow, TheEnginesGroupFollowsThePipelinesOwnParameters) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSF001");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	ofParameterGroup& group = pipeline.getPanel().getParameter();
	// The pipeline's own parameters ("Colour Wheel", "Auto Scale" and "Wheel Scale" after
	// "Velocity Map"), the motion options after "Clip", the engine's group, and last the
	// read-only stage times, never saved.
	ASSERT_EQ(group.size(), 23u);
	EXPECT_EQ(group.get(5).getName(), "Colour Wheel");
	EXPECT_EQ(group.get(16).getName(), "Clip");
	const char* options[] = {"Still Test", "Depth Noise", "Flow Noise", "Median Kept Only"};
	for (size_t i = 0; i < 4; ++i) EXPECT_EQ(group.get(17 + i).getName(), options[i]);
	EXPECT_EQ(group.get(22).getName(), "Stage Times (ms)");
	EXPECT_FALSE(group.get(22).isSerializable());
	ofAbstractParameter& engine = group.get(21);
	ASSERT_EQ(engine.valueType(), "group");
	EXPECT_EQ(engine.getName(), "ofxOpticalFlow");
	EXPECT_TRUE(engine.isReferenceTo(pipeline.getOpticalFlow().parameterGroup));
	// The panel's value is the engine's.
	engine.castGroup().get(2).cast<int>().set(6);
	EXPECT_EQ(pipeline.getOpticalFlow().halfWindow.get(), 6);
}

TEST_F(PipelineFlow, EveryUpdateTakesInTheInfraredImageAndHoldComputesOnTheStoredPair) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSF001,preset=translation");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	ofxOpticalFlow& flow = pipeline.getOpticalFlow();
	EXPECT_FALSE(flow.getFlowTexture().isAllocated());

	updateUntilFrameNew(pipeline, false);
	updateUntilFrameNew(pipeline, false);
	ASSERT_TRUE(flow.getFlowTexture().isAllocated());
	EXPECT_EQ(flow.getFlowTexture().getWidth(), 512);
	EXPECT_EQ(flow.getFlowTexture().getHeight(), 424);
	// The image taken in last is the capture's infrared image (as half floats, in red, green
	// and blue).
	ofFloatPixels stored = storedImage(flow, flow.currentIndex);
	const ofFloatPixels& infrared = pipeline.getKinect()->getIrPixels();
	ASSERT_EQ(stored.size(), infrared.size() * 4);
	for (size_t i = 0; i < infrared.size(); i += 97) {
		ASSERT_NEAR(stored[4 * i], infrared[i], infrared[i] / 1024.f) << i;
		ASSERT_EQ(stored[4 * i + 1], stored[4 * i]);
	}

	// Held: the capture goes on, the engine takes nothing in and computes again on its pair.
	int current = flow.currentIndex;
	ofFloatPixels heldFlow = flowImage(flow);
	updateUntilFrameNew(pipeline, true);
	EXPECT_EQ(flow.currentIndex, current);
	EXPECT_TRUE(same(storedImage(flow, current), stored));
	EXPECT_TRUE(same(flowImage(flow), heldFlow));
	flow.halfWindow = 2;
	pipeline.update(true);
	EXPECT_FALSE(same(flowImage(flow), heldFlow)) << "a parameter change shows on the held pair";

	// Released: the next update takes in a frame again.
	pipeline.update(false);
	EXPECT_NE(flow.currentIndex, current);
}

TEST_F(PipelineFlow, UpdateOnNewFrameTakesInOnlyNewFrames) {
	// The sensor delivers two frame sets, then nothing.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSF001,stall_after=2");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	ofxOpticalFlow& flow = pipeline.getOpticalFlow();
	pipeline.getPanel().getParameter().find("Update on New Frame")->cast<bool>().set(true);
	updateUntilFrameNew(pipeline, false);
	for (int wait = 0; wait < 400 && pipeline.getKinect()->getStatistics().published < 2; ++wait)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(pipeline.getKinect()->getStatistics().published, 2u);
	pipeline.update(false);  // takes the second set, if the first update did not
	int current = flow.currentIndex;
	for (int i = 0; i < 2; ++i) {
		pipeline.update(false);
		ASSERT_FALSE(pipeline.getKinect()->isFrameNew());
		EXPECT_EQ(flow.currentIndex, current) << "nothing new, nothing taken in";
	}
	// Off: every update takes in the capture's image, new or not.
	pipeline.getPanel().getParameter().find("Update on New Frame")->cast<bool>().set(false);
	pipeline.update(false);
	EXPECT_NE(flow.currentIndex, current);
}

TEST_F(PipelineFlow, F5ReloadsTheShadersOfEveryPipeline) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSF001;synthetic:VSF002");
	ofApp app;
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 2u);
	std::vector<int> grayPasses(2, 0);
	for (size_t i = 0; i < 2; ++i) {
		ofxOpticalFlow& flow = app.getDevices()[i].pipeline->getOpticalFlow();
		updateUntilFrameNew(*app.getDevices()[i].pipeline, false);
		flow.setPassObserver([&grayPasses, i](ofxOpticalFlow::Pass pass, int, bool finished) {
			if (pass == ofxOpticalFlow::Pass::Gray && finished) ++grayPasses[i];
		});
	}
	testsupport::LogCapture log;
	app.keyPressed(OF_KEY_F5);
	// Every shader is found on disk beside its component, none fails.
	EXPECT_EQ(log.count("so use default shader"), 0u);
	EXPECT_EQ(log.count("failed"), 0u);
	// Reloaded kernels derive both stored frames again at the next step of every engine.
	for (size_t i = 0; i < 2; ++i) app.getDevices()[i].pipeline->update(true);
	EXPECT_EQ(grayPasses, (std::vector<int>{2, 2}));
	for (size_t i = 0; i < 2; ++i) app.getDevices()[i].pipeline->update(true);
	EXPECT_EQ(grayPasses, (std::vector<int>{3, 3}));
}
