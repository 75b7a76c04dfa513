// The station's frame loop never waits for the GPU: with a sensor sharing its textures and
// sending its payloads, no frame calls glFinish or reads a texture or frame buffer into client
// memory (read-backs go through pixel buffers); and the GL call hook that counts them counts.

#include "glcontext.h"
#include "kinectopticalflow.h"
#include "ofApp.h"
#include "ofGLCallHook.h"

#include "virtualsensor/sensorconfiguration.h"

#include <cstdlib>
#include <filesystem>

TEST(GLCallHook, CountsWaitingCallsAndTellsReadsIntoPackBuffersApart) {
	testsupport::beginFrame();
	ofTexture texture;
	texture.allocate(8, 4, GL_RGBA8);
	ofPixels pixels;
	ofGLCallHook hook;
	glFinish();
	ASSERT_TRUE(texture.readToPixels(pixels));
	GLuint buffer = 0;
	glGenBuffers(1, &buffer);
	glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
	glBufferData(GL_PIXEL_PACK_BUFFER, 8 * 4 * 4, nullptr, GL_STREAM_READ);
	glBindTexture(GL_TEXTURE_2D, texture.getTextureData().textureID);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glBindTexture(GL_TEXTURE_2D, 0);
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glDeleteBuffers(1, &buffer);
	// A second call of each, after the first resolved the entry point: still counted.
	glFinish();
	ofGLWaitingCalls calls = hook.counts();
	EXPECT_EQ(calls.finish, 2u);
	EXPECT_EQ(calls.getTexImage, 1u);
	EXPECT_EQ(calls.readPixels, 0u);
	EXPECT_EQ(calls.readsIntoPackBuffers, 2u);
	EXPECT_EQ(calls.waiting(), 3u);
	// The calls were timed on both clocks; a thread's CPU time inside a call is within its wall time.
	EXPECT_GT(calls.glThreadCpuNanoseconds, 0u);
	EXPECT_LE(calls.glThreadCpuNanoseconds, calls.glNanoseconds);
	hook.reset();
	EXPECT_EQ(hook.counts().waiting(), 0u);
	EXPECT_EQ(hook.counts().glThreadCpuNanoseconds, 0u);
	EXPECT_NO_GL_ERROR();
}

TEST(AppFrameLoop, NoFrameWaitsForTheGpu) {
	std::string dir = testsupport::freshTestDirectory("frameloop");
	ofSetDataPathRoot(dir);
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002");
	// Sent nowhere that answers: the payloads are still made and posted every frame.
	setenv("QUENLOFT_SERVER", "127.0.0.1:9", 1);
	testing::internal::CaptureStdout();
	{
		ofApp app;
		testsupport::beginFrame();
		app.setup();
		ASSERT_EQ(app.getDevices().size(), 2u);
		app.getPanel().getParameter().find("Spout")->cast<bool>().set(true);
		for (auto& device : app.getDevices()) {
			device.pipeline->getOpticalFlow().maxLevel.set(1);
			device.pipeline->getOpticalFlow().iterations.set(1);
			device.pipeline->getOpticalFlow().halfWindow.set(2);
		}
		auto frame = [&] {
			testsupport::beginFrame();
			app.update();
			testsupport::beginFrame();
			app.draw();
		};
		// Until every sensor's payloads carry flow: every step of the path is running.
		auto everyPayloadHasFlow = [&] {
			for (auto& device : app.getDevices())
				if (device.pipeline->getVelocityData().empty()) return false;
			return true;
		};
		for (int i = 0; i < 400 && !everyPayloadHasFlow(); ++i) frame();
		ASSERT_TRUE(everyPayloadHasFlow());

		ofGLCallHook hook;
		uint64_t takenBefore = app.getDevices()[0].pipeline->getFramesTakenIn();
		for (int i = 0; i < 8; ++i) frame();
		ofGLWaitingCalls calls = hook.counts();
		ASSERT_GT(app.getDevices()[0].pipeline->getFramesTakenIn(), takenBefore);
		EXPECT_EQ(calls.finish, 0u);
		EXPECT_EQ(calls.getTexImage, 0u);
		EXPECT_EQ(calls.getTextureImage, 0u);
		EXPECT_EQ(calls.getCompressedTexImage, 0u);
		EXPECT_EQ(calls.readPixels, 0u);
		// The flow and the shared textures were read back, through pixel buffers.
		EXPECT_GE(calls.readsIntoPackBuffers, 8u * 2u);
		// The count sees the station's own calls: the read-back within the frame is one.
		hook.reset();
		app.getDevices()[0].pipeline->setTransmitSynchronous(true);
		frame();
		EXPECT_GE(hook.counts().getTexImage, 1u);
		EXPECT_NO_GL_ERROR();
	}
	testing::internal::GetCapturedStdout();
	unsetenv("QUENLOFT_SERVER");
	ofSetDataPathRoot("");
	std::filesystem::remove_all(dir);
}
