// The application's sensors: one pipeline per enumerated sensor, each with its capture.

#include "glcontext.h"
#include "kinectopticalflow.h"
#include "ofApp.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"

#include <algorithm>
#include <chrono>
#include <thread>

using virtualsensor::ScopedSensorConfiguration;

namespace {
bool journalHas(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return std::find(journal.begin(), journal.end(), event) != journal.end();
}
} // namespace

TEST(Pipeline, LearnsItsSerialFromTheIndexAndOpensNothingUntilSetup) {
	ScopedSensorConfiguration sensors("synthetic:FIRST;synthetic:SECOND");
	virtualsensor::clearDeviceJournal();
	KinectOpticalFlow second(1);
	EXPECT_EQ(second.getSerial(), "SECOND");
	EXPECT_EQ(second.settingsFileName, "SECOND-settings.xml");
	EXPECT_EQ(second.getKinect(), nullptr);
	EXPECT_TRUE(virtualsensor::deviceJournal().empty());

	second.setup();
	ASSERT_NE(second.getKinect(), nullptr);
	EXPECT_TRUE(journalHas("open SECOND CudaPacketPipeline"));

	// An index past the sensors gives an empty serial and a capture that never opens.
	KinectOpticalFlow missing(2);
	EXPECT_EQ(missing.getSerial(), "");
	missing.setup();
	EXPECT_FALSE(missing.getKinect()->isRunning());
	missing.update(false);
	EXPECT_FALSE(missing.getKinect()->isFrameNew());
}

TEST(AppSensors, TwoSensorsOpenRunAndStopWithTheApplication) {
	ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002,seed=2");
	virtualsensor::clearDeviceJournal();
	testsupport::LogCapture log;
	auto app = std::make_unique<ofApp>();
	testsupport::beginFrame();
	app->setup();

	const auto& devices = app->getDevices();
	ASSERT_EQ(devices.size(), 2u);
	EXPECT_EQ(devices[0].pipeline->getSerial(), "VS0001");
	EXPECT_EQ(devices[1].pipeline->getSerial(), "VS0002");
	EXPECT_TRUE(log.contains("VS0001 has opened and start running thread"));
	EXPECT_TRUE(log.contains("VS0002 has opened and start running thread"));

	// The "Devices" group of the base panel: one toggle per sensor, named by its serial, on.
	ofAbstractParameter* group = app->getPanel().getParameter().find("Devices");
	ASSERT_NE(group, nullptr);
	ofParameterGroup& toggles = group->castGroup();
	ASSERT_EQ(toggles.size(), 2u);
	for (size_t i = 0; i < 2; ++i) {
		EXPECT_EQ(toggles.get(i).getName(), devices[i].pipeline->getSerial());
		EXPECT_TRUE(toggles.get(i).isReferenceTo(devices[i].enabled));
		EXPECT_TRUE(devices[i].enabled.get());
	}
	EXPECT_FALSE(toggles.isSerializable());

	// Every frame runs every pipeline, hold or not: both captures take frame sets.
	bool taken[2] = {false, false};
	app->keyPressed(' ');
	for (int frame = 0; frame < 2000 && !(taken[0] && taken[1]); ++frame) {
		testsupport::beginFrame();
		app->update();
		for (int i = 0; i < 2; ++i) taken[i] = taken[i] || devices[size_t(i)].pipeline->getKinect()->isFrameNew();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_TRUE(taken[0]);
	EXPECT_TRUE(taken[1]);
	EXPECT_NO_GL_ERROR();

	app.reset();
	EXPECT_TRUE(journalHas("close VS0001"));
	EXPECT_TRUE(journalHas("close VS0002"));
}
