// The 'r' key and the base panel's "Register Sensors" button in the running station on virtual
// sensors at known poses, every slider at zero: the first sensor levelled, the second placed
// through the setters, one line per sensor, a sensor looking away left as it was, and the
// station's own position images of the two registered sensors agreeing where they see the same
// surface.

#include "datadirectorytest.h"
#include "sensorregistration.h"
#include "kinectopticalflow.h"
#include "ofApp.h"
#include "pipelinerun.h"
#include "syntheticrig.h"

#include "virtualsensor/sensorconfiguration.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace syntheticrig;

namespace {

constexpr int W = 512, H = 424;

std::string sensorEntry(const std::string& serial, const Placement& p) {
	Eigen::Vector3d a = p.sliderAngles();
	std::ostringstream entry;
	entry << "synthetic:" << serial << ",preset=static,fps=10,position=" << p.position.x() << ":" << p.position.y() << ":"
		  << p.position.z() << ",rotation=" << a.x() << ":" << a.y() << ":" << a.z();
	return entry.str();
}

SensorPose poseOf(KinectOpticalFlow& pipeline) {
	ofVec3f p = pipeline.getPositionParameter().get(), r = pipeline.getRotationParameter().get();
	return SensorPose::fromSliders({p.x, p.y, p.z}, {r.x, r.y, r.z});
}

// How the position images of two sensors agree: each kept pixel of the second, looked at from
// the first (through its pose), against the first's own position there. Pixels where the
// first sees something else in front or behind (more than 0.2 m away) do not count.
struct ImageAgreement {
	int compared = 0;         // the second's pixels that fall on a kept pixel of the first
	int coincide = 0;         // of those, within 2 cm
	double medianMetres = 0;  // the distance over the compared pixels within 0.2 m
};

ImageAgreement compareImages(const std::vector<glm::vec3>& first, const SensorPose& firstPose,
							 const std::vector<glm::vec3>& second) {
	DepthProjection projection;
	const float f = float(projection.focal());
	SensorPose toFirst = firstPose.inverse();
	ImageAgreement a;
	std::vector<double> distances;
	for (const glm::vec3& w : second) {
		if (w == glm::vec3(0.0f)) continue;   // rejected
		Eigen::Vector3d p = toFirst.apply({w.x, w.y, w.z});
		if (p.z() > -0.1) continue;
		int u = int(std::floor(f * p.x() / -p.z() + W / 2.0)), v = int(std::floor(-f * p.y() / -p.z() + H / 2.0));
		if (u < 0 || v < 0 || u >= W || v >= H) continue;
		const glm::vec3& q = first[size_t(v * W + u)];
		if (q == glm::vec3(0.0f)) continue;
		double distance = glm::length(q - w);
		if (distance > 0.2) continue;
		++a.compared;
		a.coincide += distance < 0.02;
		distances.push_back(distance);
	}
	if (!distances.empty()) {
		std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(distances.size() / 2), distances.end());
		a.medianMetres = distances[distances.size() / 2];
	}
	return a;
}

int countKept(const std::vector<glm::vec3>& image) {
	return int(std::count_if(image.begin(), image.end(), [](const glm::vec3& w) { return w != glm::vec3(0.0f); }));
}

class RegistrationKey : public testsupport::DataDirectoryTest {
protected:
	RegistrationKey() : DataDirectoryTest("registration") {}
	// Updates until the registration has set its poses or said why not.
	static bool updateUntilRegistered(ofApp& app) {
		for (int frame = 0; frame < 3000 && app.getRegistration().isBusy(); ++frame) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			testsupport::beginFrame();
			app.update();
		}
		return !app.getRegistration().isBusy();
	}
	// Updates until every sensor has taken in `more` frame sets.
	static bool updateUntilEachTakesMore(ofApp& app, uint64_t more) {
		std::vector<uint64_t> target;
		for (const DeviceEntry& device : app.getDevices())
			target.push_back(device.pipeline->getKinect()->getStatistics().taken + more);
		for (int frame = 0; frame < 3000; ++frame) {
			bool all = true;
			for (size_t i = 0; i < target.size(); ++i)
				all &= app.getDevices()[i].pipeline->getKinect()->getStatistics().taken >= target[i];
			if (all) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			testsupport::beginFrame();
			app.update();
		}
		return false;
	}
};

} // namespace

TEST_F(RegistrationKey, PlacesEverySensorThatOverlapsAndTheirPositionImagesCoincide) {
	Rig rig;
	rig.sensors = {around("A", 0, 2.2, 1.5), around("B", 60, 2.1, 2.2, 0, 3), around("C", 30, 2.1, 1.5, 150)};
	virtualsensor::ScopedSensorConfiguration sensors(sensorEntry("REGA", rig.sensors[0]) + ";" +
													 sensorEntry("REGB", rig.sensors[1]) + ";" +
													 sensorEntry("REGC", rig.sensors[2]));
	testsupport::LogCapture log;
	ofApp app;
	testsupport::beginFrame();
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 3u);
	KinectOpticalFlow& a = *app.getDevices()[0].pipeline;
	KinectOpticalFlow& b = *app.getDevices()[1].pipeline;
	KinectOpticalFlow& c = *app.getDevices()[2].pipeline;
	for (KinectOpticalFlow* pipeline : {&a, &b, &c}) {
		// The whole clouds, not only what stands in the box around the first sensor.
		pipelinerun::parameter<bool>(*pipeline, "Clip").set(false);
		pipeline->getOpticalFlow().maxLevel.set(1);
		pipeline->getOpticalFlow().iterations.set(1);
		pipeline->getOpticalFlow().halfWindow.set(2);
	}
	// Two frame sets taken in by every sensor: depth to register from, and a 3-D pass.
	for (KinectOpticalFlow* pipeline : {&a, &b, &c}) ASSERT_TRUE(pipelinerun::updateUntilTaken(*pipeline, 2));

	std::vector<glm::vec3> beforeA = pipelinerun::readVectors(a.getPositionTexture());
	std::vector<glm::vec3> beforeB = pipelinerun::readVectors(b.getPositionTexture());
	ImageAgreement before = compareImages(beforeA, poseOf(a), beforeB);

	int notifiedB = 0;
	ofEventListener onB = b.getRotationParameter().newListener([&](ofVec3f&) { ++notifiedB; });
	app.keyPressed('r');
	ASSERT_TRUE(app.getRegistration().isBusy());
	ASSERT_TRUE(updateUntilRegistered(app));

	// The first lies on its floor; the second is placed; the third, looking away, keeps its zeros.
	EXPECT_NEAR(a.getPositionParameter()->y, 1.5, 0.02);
	EXPECT_EQ(notifiedB, 1);
	PoseError error = relativeError(poseOf(a), poseOf(b), rig.sensors[0], rig.sensors[1]);
	EXPECT_LT(error.metres, 0.01);
	EXPECT_LT(error.degrees, 0.3);
	EXPECT_EQ(c.getPositionParameter().get(), ofVec3f(0, 0, 0));
	EXPECT_EQ(c.getRotationParameter().get(), ofVec3f(0, 0, 0));
	int linesB = 0, linesC = 0;
	for (const auto& line : log.lines()) {
		if (line.module != "Registration") continue;
		if (line.message.rfind("REGB: Position ", 0) == 0) {
			++linesB;
			EXPECT_NE(line.message.find("% with REGA, residual "), std::string::npos) << line.message;
		}
		if (line.message.rfind("REGC: ", 0) == 0) {
			++linesC;
			EXPECT_EQ(line.level, OF_LOG_WARNING) << line.message;
		}
	}
	EXPECT_EQ(linesB, 1);
	EXPECT_EQ(linesC, 1);

	// The next 3-D pass places both clouds with the new poses: where the second sees what the
	// first sees, the two position images hold the same points, as closely as half floats and
	// the sensor's noise allow. Before, almost nothing did.
	ASSERT_TRUE(updateUntilEachTakesMore(app, 2));
	std::vector<glm::vec3> afterA = pipelinerun::readVectors(a.getPositionTexture());
	std::vector<glm::vec3> afterB = pipelinerun::readVectors(b.getPositionTexture());
	ImageAgreement after = compareImages(afterA, poseOf(a), afterB);
	int keptB = countKept(afterB);
	SCOPED_TRACE(testing::Message() << "kept " << keptB << ", compared " << after.compared << ", coincide "
									<< after.coincide << " (before " << before.coincide << "), median "
									<< after.medianMetres * 1000 << " mm");
	EXPECT_GT(after.coincide, keptB / 5);
	EXPECT_GT(after.coincide, 0.8 * after.compared);
	EXPECT_LT(after.medianMetres, 0.008);
	EXPECT_LT(before.coincide, after.coincide / 10);

	// The button does the same; from poses already found the result is the same pose.
	ofAbstractParameter* button = app.getPanel().getParameter().find("Register Sensors");
	ASSERT_TRUE(button);
	SensorPose first = poseOf(b);
	button->cast<void>().trigger();
	ASSERT_TRUE(app.getRegistration().isBusy());
	ASSERT_TRUE(updateUntilRegistered(app));
	SensorPose second = poseOf(b);
	EXPECT_LT((second.position - first.position).norm(), 0.005);
	EXPECT_LT(Eigen::AngleAxisd(second.rotation.transpose() * first.rotation).angle() * 180 / M_PI, 0.1);
	EXPECT_NO_GL_ERROR();
}

TEST_F(RegistrationKey, NeedsTwoEnabledSensorsAndAFloorUnderTheFirst) {
	virtualsensor::ScopedSensorConfiguration sensors(
		"synthetic:REGUP,preset=static,fps=10,position=0:1:4,rotation=25:0:0;"
		"synthetic:REGLOW,preset=static,fps=10,position=0:1.5:3.5,rotation=-15:0:0");
	testsupport::LogCapture log;
	ofApp app;
	testsupport::beginFrame();
	app.setup();
	ASSERT_EQ(app.getDevices().size(), 2u);
	for (const DeviceEntry& device : app.getDevices()) ASSERT_TRUE(pipelinerun::updateUntilTaken(*device.pipeline, 1));

	ofParameter<bool> firstEnabled = app.getDevices()[0].enabled;
	firstEnabled.set(false);
	app.keyPressed('r');
	EXPECT_FALSE(app.getRegistration().isBusy());
	EXPECT_TRUE(log.contains("nothing to register: it takes two enabled sensors"));

	// The first looks up at the ceiling: no floor, nothing changes.
	firstEnabled.set(true);
	app.keyPressed('r');
	EXPECT_FALSE(app.getRegistration().isBusy());
	EXPECT_TRUE(log.contains("REGUP: nothing registered: no floor under the first sensor"));
	for (const DeviceEntry& device : app.getDevices()) {
		EXPECT_EQ(device.pipeline->getPositionParameter().get(), ofVec3f(0, 0, 0));
		EXPECT_EQ(device.pipeline->getRotationParameter().get(), ofVec3f(0, 0, 0));
	}
	EXPECT_NO_GL_ERROR();
}
