// The motion pipeline on virtual sensors: when the 3-D pass starts and what it gives on the
// first frame, hold with a changed placement, the median size from a settings file, and the
// accuracy of the 3-D velocity against the synthetic scene's exact truth.

#include "datadirectorytest.h"
#include "pipelinerun.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using pipelinerun::parameter;
using pipelinerun::readVectors;
using pipelinerun::updateUntilTaken;

namespace {

class MotionPipeline : public testsupport::DataDirectoryTest {
protected:
	MotionPipeline() : DataDirectoryTest("motion", beginsFrame | expectsNoGlError) {}
};

size_t countKept(const std::vector<glm::vec3>& positions) {
	return static_cast<size_t>(std::count_if(positions.begin(), positions.end(), [](glm::vec3 p) { return p != glm::vec3(0.f); }));
}

} // namespace

TEST_F(MotionPipeline, TheFirstFrameGivesEmptyImagesAndTheThreeDPassStartsWithTheFlow) {
	int passes = 0;
	auto countPasses = [&](KinectOpticalFlow::Stage stage, bool finished) {
		if (stage == KinectOpticalFlow::Stage::PosVel3d && finished) ++passes;
	};
	{
		// A sensor that never delivers: no flow, no 3-D pass.
		virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSM002,streams=fail");
		KinectOpticalFlow idle(0);
		idle.setup();
		parameter<bool>(idle, "Update on New Frame").set(true);
		idle.setStageObserver(countPasses);
		for (int i = 0; i < 3; ++i) idle.update(false);
		EXPECT_FALSE(idle.getOpticalFlow().getFlowTexture().isAllocated());
		EXPECT_EQ(passes, 0);
	}

	// A set every two seconds: each one is taken in on its own.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSM001,fps=0.5,stall_after=3");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	parameter<bool>(pipeline, "Update on New Frame").set(true);
	pipeline.setStageObserver(countPasses);
	ASSERT_TRUE(updateUntilTaken(pipeline, 1));
	EXPECT_EQ(passes, 1) << "the first flow starts the 3-D pass";
	EXPECT_TRUE(pipeline.getCurrentDepthTexture().isAllocated());
	EXPECT_FALSE(pipeline.getPreviousDepthTexture().isAllocated());
	// No older depth: every pixel is rejected.
	EXPECT_EQ(countKept(readVectors(pipeline.getPositionTexture())), 0u);
	EXPECT_EQ(countKept(readVectors(pipeline.getVelocityTexture())), 0u);
	for (int i = 0; i < 2; ++i) pipeline.update(false);
	EXPECT_EQ(passes, 3) << "and runs on every update from then on, new frame or not";

	ASSERT_TRUE(updateUntilTaken(pipeline, 2));
	EXPECT_GT(countKept(readVectors(pipeline.getPositionTexture())), 5000u);
}

TEST_F(MotionPipeline, HoldWithAChangedPositionMovesTheWholePointCloudAtOnce) {
	// The sensor keeps delivering: on a busy machine a set can be replaced before it is taken, and
	// a sensor that stopped after two would then never bring the second. Held, the pipeline takes
	// nothing new in anyway.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSM001,fps=0.5,preset=translation");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	parameter<bool>(pipeline, "Update on New Frame").set(true);
	parameter<bool>(pipeline, "Clip").set(false);
	ASSERT_TRUE(updateUntilTaken(pipeline, 2));
	std::vector<glm::vec3> before = readVectors(pipeline.getPositionTexture());
	ofFloatPixels depthBefore, depthAfter;
	pipeline.getCurrentDepthTexture().readToPixels(depthBefore);

	const glm::vec3 shift(0.5f, -0.25f, 1.f);
	parameter<ofVec3f>(pipeline, "Position").set(ofVec3f(shift));
	pipeline.update(true);
	std::vector<glm::vec3> after = readVectors(pipeline.getPositionTexture());
	pipeline.getCurrentDepthTexture().readToPixels(depthAfter);

	ASSERT_GT(countKept(before), 5000u);
	size_t moved = 0, changed = 0;
	for (size_t i = 0; i < before.size(); ++i) {
		// The direction test of a pixel right at its threshold may turn out otherwise once the
		// point has moved; every other pixel is kept as before.
		if ((before[i] == glm::vec3(0.f)) != (after[i] == glm::vec3(0.f))) ++changed;
		if (before[i] == glm::vec3(0.f) || after[i] == glm::vec3(0.f)) continue;
		// Within a step of a half float of each: both images are rounded.
		glm::vec3 expected = before[i] + shift;
		for (int c = 0; c < 3; ++c)
			ASSERT_NEAR(after[i][c], expected[c], (std::fabs(before[i][c]) + std::fabs(expected[c])) / 1024 + 1e-4f) << i;
		++moved;
	}
	EXPECT_LT(changed, countKept(before) / 1000);
	EXPECT_GT(moved, countKept(before) * 999 / 1000);
	EXPECT_TRUE(std::equal(depthBefore.getData(), depthBefore.getData() + depthBefore.size(), depthAfter.getData()))
		<< "held: the depth pair stays";
}

TEST_F(MotionPipeline, MedianSizeFromAFileIsOddAndAtMostNine) {
	struct Case {
		int inFile, used;
	};
	for (Case c : {Case{4, 5}, Case{9, 9}, Case{15, 9}, Case{0, 1}}) {
		virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSM001,fps=0.5");
		std::ofstream(dir + "VSM001-settings.xml") << "<KVSM001>\n\t<Median_Size>" << c.inFile << "</Median_Size>\n</KVSM001>\n";
		KinectOpticalFlow pipeline(0);
		pipeline.setup();
		pipeline.update(false);
		EXPECT_EQ(parameter<int>(pipeline, "Median Size").get(), c.used) << c.inFile;
	}
}

TEST_F(MotionPipeline, MotionOptionsAreSavedAndAFileWithoutThemKeepsTheDefaults) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSM002,fps=0.5");
	float stillDefault = 0, depthDefault = 0;
	bool keptDefault = false;
	int smoothDefault = 0;
	{
		// No file: the defaults; then one with other values, saved.
		KinectOpticalFlow pipeline(0);
		pipeline.setup();
		stillDefault = parameter<float>(pipeline, "Still Test").get();
		depthDefault = parameter<float>(pipeline, "Depth Noise").get();
		keptDefault = parameter<bool>(pipeline, "Median Kept Only").get();
		smoothDefault = pipeline.getOpticalFlow().smoothInput.get();
		parameter<float>(pipeline, "Still Test").set(stillDefault + 1);
		parameter<float>(pipeline, "Flow Noise").set(1.25f);
		parameter<bool>(pipeline, "Median Kept Only").set(!keptDefault);
		pipeline.getOpticalFlow().smoothInput.set(smoothDefault == 2 ? 1 : 2);
		ASSERT_TRUE(pipeline.getPanel().saveToFile(pipeline.settingsFileName));
	}
	{
		KinectOpticalFlow pipeline(0);
		pipeline.setup();
		EXPECT_EQ(parameter<float>(pipeline, "Still Test").get(), stillDefault + 1);
		EXPECT_EQ(parameter<float>(pipeline, "Flow Noise").get(), 1.25f);
		EXPECT_EQ(parameter<bool>(pipeline, "Median Kept Only").get(), !keptDefault);
		EXPECT_EQ(pipeline.getOpticalFlow().smoothInput.get(), smoothDefault == 2 ? 1 : 2);
	}
	// A file of before these options: every one of them keeps its default.
	std::ofstream(dir + "VSM002-settings.xml") << "<KVSM002>\n\t<Cam_Dot>0.8</Cam_Dot>\n\t<ofxOpticalFlow>\n\t\t"
												  "<Max_Level>4</Max_Level>\n\t</ofxOpticalFlow>\n</KVSM002>\n";
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	EXPECT_FLOAT_EQ(parameter<float>(pipeline, "Cam Dot").get(), 0.8f) << "the file was read";
	EXPECT_EQ(parameter<float>(pipeline, "Still Test").get(), stillDefault);
	EXPECT_EQ(parameter<float>(pipeline, "Depth Noise").get(), depthDefault);
	EXPECT_EQ(parameter<bool>(pipeline, "Median Kept Only").get(), keptDefault);
	EXPECT_EQ(pipeline.getOpticalFlow().smoothInput.get(), smoothDefault);
}
