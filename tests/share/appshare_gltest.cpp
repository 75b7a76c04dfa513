// The station's senders: the "Spout" toggle of the base panel publishes every sensor's position
// and velocity images, and switching it off removes them.

#include "glcontext.h"
#include "ofApp.h"
#include "scriptedserver.h"
#include "sharefixture.h"
#include "virtualsensor/sensorconfiguration.h"

#include <quenloft/texturesharing.h>

#include <filesystem>

using namespace quenloft::sharing;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::vector<uint8_t> readHalves(const ofTexture& texture) {
	std::vector<uint8_t> bytes(size_t(texture.getWidth()) * size_t(texture.getHeight()) * 8);
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
	glBindTexture(GL_TEXTURE_2D, texture.getTextureData().textureID);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, bytes.data());
	glBindTexture(GL_TEXTURE_2D, GLuint(previous));
	return bytes;
}

// Clears the texture to (x, y, z, 1) through a frame buffer of its own.
void fillTexture(const ofTexture& texture, float x, float y, float z) {
	GLint previous = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
	GLuint fbo = 0;
	glGenFramebuffers(1, &fbo);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
	glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.getTextureData().textureID, 0);
	float value[4] = {x, y, z, 1};
	glClearBufferfv(GL_COLOR, 0, value);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
	glDeleteFramebuffers(1, &fbo);
}

std::vector<std::string> senderNames() {
	std::vector<std::string> names;
	for (const SenderInfo& sender : listSenders().senders) {
		EXPECT_EQ(sender.width, 512u) << sender.name;
		EXPECT_EQ(sender.height, 424u) << sender.name;
		EXPECT_EQ(sender.format, formatRGBA16F) << sender.name;
		names.push_back(sender.name);
	}
	std::sort(names.begin(), names.end());
	return names;
}

uint64_t publishedFrames(const std::string& name) {
	for (const SenderInfo& sender : listSenders().senders)
		if (sender.name == name) return sender.frameCount;
	return 0;
}

} // namespace

class AppSpout : public ::testing::Test {
protected:
	void SetUp() override {
		dir = testsupport::freshTestDirectory("appspout");
		ofSetDataPathRoot(dir);
	}
	void TearDown() override {
		ofSetDataPathRoot("");
		std::filesystem::remove_all(dir);
	}
	void frame() {
		testsupport::beginFrame();
		app->update();
		testsupport::beginFrame();
		app->draw();
	}

	sharetest::ScopedShareNamespace space;
	std::string dir;
	std::unique_ptr<ofApp> app;
};

TEST_F(AppSpout, TheToggleCreatesBothSendersOfEverySensorAndRemovesThem) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002,seed=2");
	app = std::make_unique<ofApp>();
	testsupport::beginFrame();
	app->setup();
	const auto& devices = app->getDevices();
	ASSERT_EQ(devices.size(), 2u);
	ofParameter<bool> spout = app->getSpout();

	frame();
	EXPECT_TRUE(listSenders().senders.empty());
	EXPECT_EQ(devices[0].positionSender, nullptr);

	// On: both senders of both sensors within one frame.
	spout.set(true);
	CaptureStdout();
	frame();
	std::string lines = GetCapturedStdout();
	EXPECT_EQ(senderNames(),
		(std::vector<std::string>{"VS0001-Position", "VS0001-Velocity", "VS0002-Position", "VS0002-Velocity"}));
	for (const char* name : {"VS0001-Position", "VS0001-Velocity", "VS0002-Position", "VS0002-Velocity"})
		EXPECT_NE(lines.find(std::string("[SpoutLib::Sender] '") + name + "' is created\n"), std::string::npos) << name;
	ASSERT_NE(devices[0].positionSender, nullptr);
	EXPECT_EQ(devices[0].positionSender->getName(), "VS0001-Position");
	EXPECT_EQ(devices[1].velocitySender->getName(), "VS0002-Velocity");

	// Off: dropped and gone for the readers, nothing left in shared memory.
	spout.set(false);
	frame();
	EXPECT_EQ(devices[0].positionSender, nullptr);
	EXPECT_EQ(devices[1].velocitySender, nullptr);
	EXPECT_TRUE(listSenders().senders.empty());
	EXPECT_TRUE(sharetest::sharedObjects(space.name()).empty());

	// On again: created anew under the same names; closing the station releases them.
	spout.set(true);
	CaptureStdout();
	frame();
	EXPECT_NE(GetCapturedStdout().find("[SpoutLib::Sender] 'VS0001-Position' is created\n"), std::string::npos);
	EXPECT_EQ(senderNames().size(), 4u);
	app.reset();
	EXPECT_TRUE(listSenders().senders.empty());
	EXPECT_NO_GL_ERROR();
}

TEST_F(AppSpout, ReadersGetTheStationsPositionAndVelocityImagesTexelForTexel) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001");
	ofBufferToFile(dir + "base-settings.xml", ofBuffer("<UnknownName>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n"));
	app = std::make_unique<ofApp>();
	testsupport::beginFrame();
	app->setup();
	ASSERT_TRUE(app->getSpout().get());
	KinectOpticalFlow& pipeline = *app->getDevices()[0].pipeline;
	Receiver position("VS0001-Position"), velocity("VS0001-Velocity");
	// Values that zeros cannot pass for, where the pipeline leaves the images as they are.
	fillTexture(pipeline.getPositionTexture(), 1.5f, -2.25f, 3.0f);
	fillTexture(pipeline.getVelocityTexture(), -0.125f, 0.5f, 0.0625f);

	// What each send published, by send: the images as they stood after that frame's update.
	std::vector<std::vector<uint8_t>> positions, velocities;
	Frame positionFrame, velocityFrame;
	bool received = false;
	CaptureStdout();
	for (int i = 0; i < 4 && !received; ++i) {
		frame();
		positions.push_back(readHalves(pipeline.getPositionTexture()));
		velocities.push_back(readHalves(pipeline.getVelocityTexture()));
		received = position.receive(positionFrame) == Receiver::Status::NewFrame &&
			velocity.receive(velocityFrame) == Receiver::Status::NewFrame;
	}
	GetCapturedStdout();
	ASSERT_TRUE(received);
	ASSERT_GE(positionFrame.sendIndex, 1u);
	ASSERT_LE(positionFrame.sendIndex, positions.size());
	EXPECT_EQ(positionFrame.width, 512u);
	EXPECT_EQ(positionFrame.height, 424u);
	EXPECT_FALSE(positionFrame.inverted);
	EXPECT_TRUE(positionFrame.pixels == positions[positionFrame.sendIndex - 1]);
	ASSERT_LE(velocityFrame.sendIndex, velocities.size());
	EXPECT_TRUE(velocityFrame.pixels == velocities[velocityFrame.sendIndex - 1]);
	app.reset();
	EXPECT_NO_GL_ERROR();
}

// A sensor that stops delivering: one line a second after its last set, and from then on its
// last images are neither shared nor sent again as if they were new.
TEST_F(AppSpout, AStalledSensorSharesAndSendsNothingNew) {
	transmittest::ScriptedServer server;
	setenv("QUENLOFT_SERVER", server.target().c_str(), 1);
	// Two sets a second for ten seconds, then nothing.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001,fps=2,stall_after=20");
	ofBufferToFile(dir + "base-settings.xml", ofBuffer("<UnknownName>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n"));
	app = std::make_unique<ofApp>();
	testsupport::beginFrame();
	app->setup();
	setenv("QUENLOFT_SERVER", "off", 1);
	testsupport::LogCapture log;
	const ofxLibFreenect2& capture = *app->getDevices()[0].pipeline->getKinect();
	auto shared = [] { return std::make_pair(publishedFrames("VS0001-Position"), publishedFrames("VS0001-Velocity")); };
	for (int i = 0; i < 3000 && !capture.isStalled() && (shared().first == 0 || shared().second == 0); ++i) frame();
	ASSERT_GT(shared().first, 0u) << "nothing was shared before the sensor stalled";
	ASSERT_GT(shared().second, 0u);
	for (int i = 0; i < 3000 && !capture.isStalled(); ++i) frame();
	ASSERT_TRUE(capture.isStalled());
	EXPECT_EQ(log.count("ofxLibfreenect2: VS0001 has delivered nothing for 1 s"), 1u);
	auto sharedAtStall = shared();
	// A payload posted before the stall may still be on its way.
	server.waitForCalls(server.callCount() + 1, std::chrono::seconds(2));
	size_t sent = server.callCount();
	EXPECT_GT(sent, 0u);

	for (int i = 0; i < 4; ++i) frame();
	EXPECT_FALSE(server.waitForCalls(sent + 1, std::chrono::seconds(2))) << "a stalled sensor's payloads were sent";
	EXPECT_EQ(shared(), sharedAtStall) << "a stalled sensor's images were shared";
	EXPECT_EQ(log.count("has delivered nothing"), 1u);
	app.reset();
	EXPECT_NO_GL_ERROR();
}
