// ofxLibFreenect2 against the stand-in's virtual sensors: the triple buffer and its drop
// policy, registration data, depth without "no reading" marks, the rate, the packet pipeline
// and the log lines, and shutdown with sensors that stall.

#include "glcontext.h"
#include "ofxlibfreenect2.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/registration.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using virtualsensor::ScopedSensorConfiguration;

namespace {

constexpr int pixels = ofxLibFreenect2::depthPixelCount;

// Polls until the condition holds; a guard against hanging, not a measure of speed.
bool eventually(const std::function<bool()>& condition) {
	for (int i = 0; i < 3000; ++i) {
		if (condition()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return condition();
}

// Runs work (on this thread, which holds the GL context) under a watchdog that ends the whole
// program if the work has not finished after a generous bound: what it guards against is a
// wait that never ends.
void finishesOrAbort(const std::function<void()>& work, const char* what) {
	std::mutex mutex;
	std::condition_variable done;
	bool finished = false;
	std::thread watchdog([&] {
		std::unique_lock<std::mutex> lock(mutex);
		if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) {
			std::fprintf(stderr, "FATAL: %s did not finish\n", what);
			std::_Exit(1);
		}
	});
	work();
	{
		std::lock_guard<std::mutex> lock(mutex);
		finished = true;
	}
	done.notify_all();
	watchdog.join();
}

bool journalHas(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return std::find(journal.begin(), journal.end(), event) != journal.end();
}

size_t journalIndex(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return size_t(std::find(journal.begin(), journal.end(), event) - journal.begin());
}

size_t countDifferent(const float* a, const float* b, size_t n) {
	size_t different = 0;
	for (size_t i = 0; i < n; ++i) different += std::memcmp(a + i, b + i, sizeof(float)) != 0;
	return different;
}

virtualsensor::SceneConfig sceneWithSeed(uint32_t seed) {
	virtualsensor::SceneConfig config;
	config.seed = seed;
	return config;
}

} // namespace

TEST(CaptureHelpers, ColourCoordinatesPointsAndColours) {
	struct Coordinate {
		int index;
		ofVec4f expected;
	};
	for (auto c : {Coordinate{1920 * 5 + 7, {7.0f / 1920, 5.0f / 1080, 0, 1}}, Coordinate{-1, {0, 0, 0, 1}},
			 Coordinate{0, {0, 0, 0, 1}}, Coordinate{1919, {1919.0f / 1920, 0, 0, 1}},
			 Coordinate{1920 * 1079 + 1919, {1919.0f / 1920, 1079.0f / 1080, 0, 1}}}) {
		EXPECT_EQ(ofxLibFreenect2::colorCoordinate(c.index), c.expected) << c.index;
	}

	const float nan = std::numeric_limits<float>::quiet_NaN();
	EXPECT_EQ(ofxLibFreenect2::pointFromXYZ(nan, nan, nan), ofVec4f(0, 0, 0, 1));
	EXPECT_EQ(ofxLibFreenect2::pointFromXYZ(0.5f, nan, 2.0f), ofVec4f(0, 0, 0, 1));
	EXPECT_EQ(ofxLibFreenect2::pointFromXYZ(0.5f, -0.25f, 2.0f), ofVec4f(0.5f, -0.25f, 2.0f, 1));

	// Registered pixels are B, G, R, X bytes.
	const uint8_t bytes[4] = {51, 102, 255, 0};
	float packed;
	std::memcpy(&packed, bytes, 4);
	EXPECT_EQ(ofxLibFreenect2::colorFromPacked(packed), ofFloatColor(1.0f, 0.4f, 0.2f, 1.0f));
}

TEST(Capture, OpensStreamsAndLogsAsTheDeviceReports) {
	ScopedSensorConfiguration sensors("synthetic:VS0001,seed=2");
	testsupport::LogCapture log;
	virtualsensor::clearDeviceJournal();
	auto capture = std::make_unique<ofxLibFreenect2>("VS0001", 3);
	EXPECT_TRUE(capture->isRunning());
	EXPECT_TRUE(log.contains("VS0001 has opened and start running thread"));
	EXPECT_TRUE(log.contains("device serial: VS0001"));
	EXPECT_TRUE(log.contains("device firmware: virtual synthetic"));
	EXPECT_TRUE(log.contains("VS0001 decodes with the CUDA packet pipeline: asked for"));
	for (const auto& line : log.lines()) EXPECT_EQ(line.module, "ofxLibfreenect2");
	EXPECT_TRUE(journalHas("open VS0001 CudaPacketPipeline"));
	EXPECT_TRUE(journalHas("start VS0001"));

	ASSERT_TRUE(eventually([&] {
		capture->update();
		return capture->isFrameNew();
	}));
	// The front slot is a frame of the scene, and the textures carry it.
	const ofFloatPixels& ir = capture->getIrPixels();
	ASSERT_EQ(ir.getWidth(), 512u);
	ofFloatPixels uploaded;
	ASSERT_TRUE(capture->getIrTexture().readToPixels(uploaded));
	EXPECT_EQ(countDifferent(uploaded.getData(), ir.getData(), pixels), 0u);
	EXPECT_EQ(capture->getIrTexture().getTextureData().glInternalFormat, GL_R32F);
	EXPECT_EQ(capture->getDepthTexture().getTextureData().glInternalFormat, GL_RGBA16F);
	EXPECT_EQ(capture->getColorTexture().getWidth(), 1920.0f);
	EXPECT_NO_GL_ERROR();

	capture.reset();
	EXPECT_TRUE(journalHas("stop VS0001"));
	EXPECT_TRUE(journalHas("close VS0001"));
	EXPECT_LT(journalIndex("stop VS0001"), journalIndex("close VS0001"));
}

TEST(Capture, UpdateBeforeAnySetTakesNothingAndTheBuffersAreCleared) {
	ScopedSensorConfiguration sensors("synthetic:SILENT,streams=fail");
	ofxLibFreenect2 capture("SILENT", 3);
	EXPECT_TRUE(capture.isRunning()) << "a failed start still opens and runs the thread";
	for (int i = 0; i < 3; ++i) {
		capture.update();
		EXPECT_FALSE(capture.isFrameNew());
	}
	const ofFloatPixels& depth = capture.getDepthPixels();
	ASSERT_EQ(depth.size(), size_t(pixels));
	EXPECT_EQ(std::count(depth.getData(), depth.getData() + pixels, 0.0f), pixels);
	EXPECT_EQ(capture.getPoints()[1234], ofVec4f(0, 0, 0, 1));
	EXPECT_EQ(capture.getStatistics().taken, 0u);
	ofFloatPixels ir;
	ASSERT_TRUE(capture.getIrTexture().readToPixels(ir));
	EXPECT_EQ(std::count(ir.getData(), ir.getData() + pixels, 0.0f), pixels);
}

TEST(Capture, OfTwoSetsPublishedBetweenUpdatesOnlyTheSecondIsTakenAndOnce) {
	ScopedSensorConfiguration sensors("synthetic:TWO,seed=11,stall_after=2");
	virtualsensor::SyntheticScene scene(sceneWithSeed(11));
	ofxLibFreenect2 capture("TWO", 3);
	ASSERT_TRUE(eventually([&] { return capture.getStatistics().published == 2; }));

	capture.update();
	ASSERT_TRUE(capture.isFrameNew());
	virtualsensor::SyntheticFrame second;
	scene.renderImages(1, second);
	EXPECT_EQ(countDifferent(capture.getIrPixels().getData(), second.ir.data(), pixels), 0u) << "frame set 1 expected";
	ofxLibFreenect2::Statistics s = capture.getStatistics();
	EXPECT_EQ(s.dropped, 1u);
	EXPECT_EQ(s.taken, 1u);

	capture.update();
	EXPECT_FALSE(capture.isFrameNew());
	EXPECT_EQ(countDifferent(capture.getIrPixels().getData(), second.ir.data(), pixels), 0u) << "the front stays";
}

// The infrared texture is uploaded with every set taken; the colour, depth-points and
// registered-colour textures only when asked for, once per set, and then with that set's data.
TEST(Capture, OnlyTheInfraredIsUploadedWithEverySetAndTheOthersWhenAskedFor) {
	ScopedSensorConfiguration sensors("synthetic:LAZY,seed=5,stall_after=3");
	ofxLibFreenect2 capture("LAZY", 3);
	auto takeASet = [&] {
		return eventually([&] {
			capture.update();
			return capture.isFrameNew();
		});
	};
	ASSERT_TRUE(takeASet());
	uint64_t uploads = capture.getStatistics().textureUploads;
	EXPECT_EQ(uploads, 1u) << "a set taken uploads the infrared texture alone";
	capture.update();   // no new set: nothing
	EXPECT_EQ(capture.getStatistics().textureUploads, uploads);

	ASSERT_TRUE(takeASet());
	EXPECT_EQ(capture.getStatistics().textureUploads, uploads + 1);
	uploads = capture.getStatistics().textureUploads;
	// Asked for twice in the same set: loaded once, with the front slot's data.
	for (int i = 0; i < 2; ++i) {
		capture.getColorTexture();
		capture.getRegisteredColorTexture();
		capture.getDepthTexture();
	}
	EXPECT_EQ(capture.getStatistics().textureUploads, uploads + 3);
	ofPixels colour;
	ASSERT_TRUE(capture.getColorTexture().readToPixels(colour));
	ASSERT_EQ(colour.size(), capture.getColorPixels().size());
	EXPECT_EQ(std::memcmp(colour.getData(), capture.getColorPixels().getData(), colour.size()), 0)
		<< "the colour texture holds the set in front";
	ofFloatPixels registered;
	ASSERT_TRUE(capture.getRegisteredColorTexture().readToPixels(registered));
	ASSERT_EQ(registered.size(), size_t(pixels) * 4);
	size_t far = 0;
	for (size_t i = 0; i < size_t(pixels); ++i) {
		const ofFloatColor& expected = capture.getPointColors()[i];
		const float channels[3] = {expected.r, expected.g, expected.b};
		for (int c = 0; c < 3; ++c)
			far += std::fabs(registered.getData()[4 * i + c] - channels[c]) > 1.0f / 512;   // half-float precision
	}
	EXPECT_EQ(far, 0u) << "the registered colour texture holds the set in front";

	// The next set: asked for again, loaded again.
	ASSERT_TRUE(takeASet());
	uploads = capture.getStatistics().textureUploads;
	capture.getColorTexture();
	EXPECT_EQ(capture.getStatistics().textureUploads, uploads + 1);
	EXPECT_NO_GL_ERROR();
}

// A sensor that delivers a set every 2.5 s: one line when it has been silent for a second,
// one when it delivers again, and isStalled() in between. (On a busy machine its first set may
// itself come more than a second after opening: the lines are counted from the first set on.)
TEST(Capture, ASilentSensorIsReportedOnceWhenItStallsAndOnceWhenItDeliversAgain) {
	ScopedSensorConfiguration sensors("synthetic:SLOW,preset=static,fps=0.4");
	testsupport::LogCapture log;
	ofxLibFreenect2 capture("SLOW", 3);
	auto updateUntil = [&](const std::function<bool()>& condition) {
		return eventually([&] {
			capture.update();
			return condition();
		});
	};
	ASSERT_TRUE(updateUntil([&] { return capture.isFrameNew(); }));
	EXPECT_FALSE(capture.isStalled());
	const size_t stalls = log.count("has delivered nothing"), returns = log.count("delivers again after ");
	for (size_t set = 1; set <= 2; ++set) {
		SCOPED_TRACE(set);
		ASSERT_TRUE(updateUntil([&] { return capture.isStalled(); }));
		EXPECT_EQ(log.count("ofxLibfreenect2: SLOW has delivered nothing for 1 s"), stalls + set);
		EXPECT_EQ(log.count("SLOW delivers again after "), returns + set - 1);
		capture.update();
		EXPECT_TRUE(capture.isStalled() || capture.isFrameNew());
		EXPECT_EQ(log.count("has delivered nothing"), stalls + set) << "a stall is reported once";
		ASSERT_TRUE(updateUntil([&] { return capture.isFrameNew(); }));
		EXPECT_FALSE(capture.isStalled());
		EXPECT_EQ(log.count("SLOW delivers again after "), returns + set);
	}
}

TEST(Capture, RegistrationDataFollowTheDevicesRegistration) {
	ScopedSensorConfiguration sensors("synthetic:REG,seed=5,stall_after=1");
	ofxLibFreenect2 capture("REG", 3);
	ASSERT_TRUE(eventually([&] {
		capture.update();
		return capture.isFrameNew();
	}));

	// The same registration, applied here to the frames the capture took.
	libfreenect2::Freenect2 freenect2;
	virtualsensor::SyntheticScene scene(sceneWithSeed(5));
	libfreenect2::Registration registration(virtualsensor::syntheticIrParams(scene.focalLength()),
		virtualsensor::syntheticColorParams());
	libfreenect2::Frame rgb(1920, 1080, 4, const_cast<unsigned char*>(capture.getColorPixels().getData()));
	libfreenect2::Frame depth(512, 424, 4,
		reinterpret_cast<unsigned char*>(const_cast<float*>(capture.getDepthPixels().getData())));
	libfreenect2::Frame undistorted(512, 424, 4), registered(512, 424, 4);
	std::vector<int> colorIndex(pixels);
	registration.apply(&rgb, &depth, &undistorted, &registered, true, nullptr, colorIndex.data());

	int withoutDepth = 0, withoutColour = 0;
	for (int i = 0; i < pixels; ++i) {
		ASSERT_EQ(capture.getColorCoords()[i], ofxLibFreenect2::colorCoordinate(colorIndex[i])) << i;
		withoutColour += colorIndex[i] < 0;
		float x, y, z, packed;
		registration.getPointXYZRGB(&undistorted, &registered, i / 512, i % 512, x, y, z, packed);
		ASSERT_EQ(capture.getPointColors()[i], ofxLibFreenect2::colorFromPacked(packed)) << i;
		if (capture.getDepthPixels()[i] == 0) {
			++withoutDepth;
			ASSERT_EQ(capture.getPoints()[i], ofVec4f(0, 0, 0, 1)) << i;
		} else {
			ASSERT_EQ(capture.getPoints()[i], ofVec4f(x, y, z, 1)) << i;
		}
	}
	EXPECT_GT(withoutDepth, 100) << "the scene has pixels without depth";
	EXPECT_GT(withoutColour, withoutDepth) << "and pixels outside the colour camera";
}

TEST(Capture, TheFirstSetMovesTheRateFiveHundredthsTowardsOneOverTheElapsedTime) {
	ScopedSensorConfiguration sensors("synthetic:RATE,stall_after=1;synthetic:IDLE,streams=fail");
	{
		ofxLibFreenect2 idle("IDLE", 3);
		EXPECT_EQ(idle.getFps(), 30.0f);
		const ofParameter<float>& fps = idle.getFpsParameter();
		EXPECT_EQ(fps.getName(), "fps");
		EXPECT_EQ(fps.getMin(), 0.0f);
		EXPECT_EQ(fps.getMax(), 60.0f);
	}
	float before = ofGetElapsedTimef();
	ofxLibFreenect2 capture("RATE", 3);
	ASSERT_TRUE(eventually([&] { return capture.getStatistics().published == 1; }));
	float after = ofGetElapsedTimef();
	EXPECT_EQ(capture.getFps(), 30.0f) << "the rate of the set in front: none taken yet";
	capture.update();
	auto step = [](float elapsed) { return 30.0f + (1.0f / elapsed - 30.0f) * 0.05f; };
	float fps = capture.getFps();
	EXPECT_LE(fps, step(before) + 1e-4f);
	EXPECT_GE(fps, step(after) - 1e-4f);
}

TEST(Capture, TheRateReadOnTheMainThreadIsTheOneOfTheSetInFront) {
	// Read on every update while sets arrive (ThreadSanitizer builds check the hand-over).
	ScopedSensorConfiguration sensors("synthetic:RATES,preset=static,stall_after=6");
	ofxLibFreenect2 capture("RATES", 3);
	std::vector<float> heard;   // what the parameter's listener saw, on the capture thread
	std::mutex heardMutex;
	ofEventListener listening = capture.getFpsParameter().newListener([&](float& value) {
		std::lock_guard<std::mutex> lock(heardMutex);
		heard.push_back(value);
	});
	float seen = capture.getFps();
	int changes = 0;
	ASSERT_TRUE(eventually([&] {
		capture.update();
		float now = capture.getFps();
		if (capture.isFrameNew()) {
			std::lock_guard<std::mutex> lock(heardMutex);
			// The value taken with the set is one the capture thread published.
			EXPECT_NE(std::find(heard.begin(), heard.end(), now), heard.end()) << now;
		} else {
			EXPECT_EQ(now, seen) << "changes only with a new set";
		}
		changes += now != seen;
		seen = now;
		return capture.getStatistics().published == 6 && !capture.isFrameNew();
	}));
	capture.update();
	listening.unsubscribe();
	std::lock_guard<std::mutex> lock(heardMutex);
	ASSERT_EQ(heard.size(), 6u);
	EXPECT_EQ(capture.getFps(), heard.back()) << "the last set published is the one in front";
	EXPECT_GE(changes, 1);
}

TEST(Capture, DepthWithoutAReadingIsZeroWhateverTheLibraryMarked) {
	// The default scene marks pixels without a reading as 0, negative, NaN or infinite.
	ScopedSensorConfiguration sensors("synthetic:NODEPTH,seed=8,stall_after=1");
	ofxLibFreenect2 capture("NODEPTH", 3);
	ASSERT_TRUE(eventually([&] {
		capture.update();
		return capture.isFrameNew();
	}));
	virtualsensor::SyntheticFrame expected;
	virtualsensor::SyntheticScene(sceneWithSeed(8)).renderImages(0, expected);
	const float* depth = capture.getDepthPixels().getData();
	EXPECT_EQ(countDifferent(depth, expected.depth.data(), pixels), 0u) << "readings as the scene has them, +0 elsewhere";
	size_t noReading = 0;
	for (int i = 0; i < pixels; ++i) {
		if (expected.depth[size_t(i)] != 0) continue;
		++noReading;
		ASSERT_EQ(capture.getPoints()[size_t(i)], ofVec4f(0, 0, 0, 1)) << i;
		ASSERT_EQ(capture.getColorCoords()[size_t(i)], ofVec4f(0, 0, 0, 1)) << i;
	}
	EXPECT_GT(noReading, 1000u);
}

TEST(Capture, ASerialThatMatchesNoSensorLeavesAnIdleObject) {
	ScopedSensorConfiguration sensors("synthetic:VS0001");
	testsupport::LogCapture log;
	virtualsensor::clearDeviceJournal();
	ofxLibFreenect2 capture("NOSUCH", 3);
	EXPECT_FALSE(capture.isRunning());
	for (int i = 0; i < 3; ++i) {
		capture.update();
		EXPECT_FALSE(capture.isFrameNew());
	}
	EXPECT_FALSE(log.contains("has opened"));
	EXPECT_TRUE(journalHas("open-failed NOSUCH"));
	EXPECT_EQ(capture.getSerial(), "NOSUCH");
}

TEST(Capture, PacketPipelineIsCudaOrTheBestWithoutOpenGLUnlessTheUserNamesOne) {
	// The stand-in has every pipeline; which pipelines exist is the choice's own table.
	ScopedSensorConfiguration sensors("synthetic:PIPE,stall_after=0");
	struct Case {
		int type;
		const char* variable;   // LIBFREENECT2_PIPELINE, or null
		const char* opened;
		const char* logged;
	};
	for (Case c : {Case{3, nullptr, "open PIPE CudaPacketPipeline", "CUDA packet pipeline: asked for"},
			 Case{0, nullptr, "open PIPE CpuPacketPipeline", "CPU packet pipeline: asked for"},
			 Case{1, nullptr, "open PIPE CudaPacketPipeline", "CUDA packet pipeline: OpenGL asked for but not used"},
			 Case{7, nullptr, "open PIPE CudaPacketPipeline", "CUDA packet pipeline: no pipeline asked for"},
			 Case{3, "cl", "open PIPE OpenCLPacketPipeline", "OpenCL packet pipeline: LIBFREENECT2_PIPELINE=cl"},
			 Case{3, "gl", "open PIPE OpenGLPacketPipeline", "OpenGL packet pipeline: LIBFREENECT2_PIPELINE=gl"}}) {
		SCOPED_TRACE(std::to_string(c.type) + " " + (c.variable ? c.variable : "unset"));
		if (c.variable) setenv("LIBFREENECT2_PIPELINE", c.variable, 1);
		virtualsensor::clearDeviceJournal();
		testsupport::LogCapture log;
		{
			ofxLibFreenect2 capture("PIPE", c.type);
		}
		unsetenv("LIBFREENECT2_PIPELINE");
		EXPECT_TRUE(journalHas(c.opened));
		EXPECT_FALSE(journalHas("open PIPE default")) << "never the library's default";
		EXPECT_EQ(log.count("PIPE decodes with the"), 1u);
		EXPECT_TRUE(log.contains(std::string("PIPE decodes with the ") + c.logged));
	}
}

TEST(Capture, DestructionWaitsForTheSetInHandWhichIsStillPublished) {
	ScopedSensorConfiguration sensors("synthetic:HAND");
	testsupport::LogCapture log;
	virtualsensor::clearDeviceJournal();
	auto capture = std::make_unique<ofxLibFreenect2>("HAND", 3);
	ofxLibFreenect2* raw = capture.get();

	// The rate is set on the capture thread between receiving a set and publishing it: hold the
	// thread there until destruction has begun (the object lives until this thread is joined).
	std::mutex mutex;
	std::condition_variable changed;
	bool inHand = false, finished = false;
	ofParameter<float> fps = capture->getFpsParameter();   // a copy shares the parameter
	ofEventListener holdSet = fps.newListener([&](float&) {
		std::unique_lock<std::mutex> lock(mutex);
		if (inHand) return;
		inHand = true;
		changed.notify_all();
		while (raw->isRunning()) changed.wait_for(lock, std::chrono::milliseconds(1));
		finished = true;
	});
	uint64_t publishedBefore = 0;
	{
		std::unique_lock<std::mutex> lock(mutex);
		ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return inHand; }));
		publishedBefore = raw->getStatistics().published;
	}
	capture.reset();
	holdSet.unsubscribe();

	EXPECT_TRUE(finished);
	// The set in hand was published (the closing line counts it), then the device stopped and closed.
	EXPECT_TRUE(log.contains("HAND stopped after " + std::to_string(publishedBefore + 1) + " frame sets"));
	EXPECT_LT(journalIndex("stop HAND"), journalIndex("close HAND"));
	EXPECT_TRUE(journalHas("close HAND"));
}

TEST(Capture, DestructionEndsWithinASecondWithSensorsThatNeverDeliverOrStall) {
	// These would keep an untimed wait for a frame set blocked for ever.
	ScopedSensorConfiguration sensors("synthetic:STALL,stall_after=1;synthetic:MUTE,streams=fail");
	virtualsensor::clearDeviceJournal();
	auto stalled = std::make_unique<ofxLibFreenect2>("STALL", 3);
	auto mute = std::make_unique<ofxLibFreenect2>("MUTE", 3);
	ASSERT_TRUE(eventually([&] { return journalHas("stall STALL after 1"); }));
	stalled->update();
	EXPECT_TRUE(stalled->isFrameNew());
	for (auto* capture : {&stalled, &mute}) {
		auto start = std::chrono::steady_clock::now();
		finishesOrAbort([&] { capture->reset(); }, "destroying a capture whose sensor is silent");
		EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
	}
	EXPECT_TRUE(journalHas("close STALL"));
	EXPECT_TRUE(journalHas("close MUTE"));
}

TEST(Capture, ASecondCaptureOfABusySensorStaysIdle) {
	ScopedSensorConfiguration sensors("synthetic:BUSY,stall_after=0");
	ofxLibFreenect2 first("BUSY", 3), second("BUSY", 3);
	EXPECT_TRUE(first.isRunning());
	EXPECT_FALSE(second.isRunning());
}
