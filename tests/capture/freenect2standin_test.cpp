// The libfreenect2 stand-in as its callers see it: enumeration, opening, streaming, faults on
// demand, registration and the logger; and where it follows the real library rather than what
// one might expect: device time in 0.125 ms, "no reading" marked in several ways, frames
// refused while a set is held, a wait that ignores its time limit, an open device reopened.

#include "framesetlistener.h"
#include "libfreenect2logcapture.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/frame_listener_impl.h>
#include <libfreenect2/libfreenect2.hpp>
#include <libfreenect2/registration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

using namespace libfreenect2;
using virtualsensor::ScopedSensorConfiguration;

namespace {

bool journalHas(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return std::find(journal.begin(), journal.end(), event) != journal.end();
}

// Frames that say when they are deleted.
struct CountedFrame : Frame {
	CountedFrame(int& deleted, uint32_t seq) : Frame(4, 1, 4), deleted(deleted) { sequence = seq; }
	~CountedFrame() override { ++deleted; }
	int& deleted;
};

struct CountedPipeline : CpuPacketPipeline {
	explicit CountedPipeline(int& deleted) : deleted(deleted) {}
	~CountedPipeline() override { ++deleted; }
	int& deleted;
};

const float* floats(const Frame* frame) {
	return reinterpret_cast<const float*>(frame->data);
}

} // namespace

TEST(Freenect2StandIn, EnumeratesTheConfiguredSensorsInOrder) {
	ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002,seed=5");
	Freenect2 freenect2;
	ASSERT_EQ(freenect2.enumerateDevices(), 2);
	EXPECT_EQ(freenect2.getDeviceSerialNumber(0), "VS0001");
	EXPECT_EQ(freenect2.getDeviceSerialNumber(1), "VS0002");
	EXPECT_EQ(freenect2.getDefaultDeviceSerialNumber(), "VS0001");
	LibraryLogCapture log;
	EXPECT_EQ(freenect2.getDeviceSerialNumber(2), "");
	EXPECT_EQ(freenect2.getDeviceSerialNumber(-1), "");
	EXPECT_EQ(log.count("requested device 2 is not connected"), 1u);
}

TEST(Freenect2StandIn, OpensBySerialOnceAtATimeAndTakesOverThePipeline) {
	ScopedSensorConfiguration sensors("synthetic:VS0001;synthetic:VS0002,open=fail");
	virtualsensor::clearDeviceJournal();
	int pipelinesDeleted = 0;
	{
		Freenect2 first, second;
		Freenect2Device* device = first.openDevice("VS0001", new CountedPipeline(pipelinesDeleted));
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(device->getSerialNumber(), "VS0001");
		EXPECT_FALSE(device->getFirmwareVersion().empty());
		EXPECT_TRUE(journalHas("open VS0001 CpuPacketPipeline"));
		// Asked again in the same context: the same device, the pipeline offered deleted.
		EXPECT_EQ(first.openDevice("VS0001", new CountedPipeline(pipelinesDeleted)), device);
		EXPECT_EQ(pipelinesDeleted, 1);
		EXPECT_TRUE(journalHas("reopen VS0001"));
		pipelinesDeleted = 0;

		LibraryLogCapture log;
		// Busy in another context; absent; configured to fail. The pipeline is deleted each time.
		EXPECT_EQ(second.openDevice("VS0001", new CountedPipeline(pipelinesDeleted)), nullptr);
		EXPECT_EQ(second.openDevice("NOSUCH", new CountedPipeline(pipelinesDeleted)), nullptr);
		EXPECT_EQ(second.openDevice("VS0002", new CountedPipeline(pipelinesDeleted)), nullptr);
		EXPECT_EQ(pipelinesDeleted, 3);
		EXPECT_EQ(log.count("device VS0001 is already open"), 1u);
		EXPECT_EQ(log.count("no device connected with serial NOSUCH"), 1u);
		EXPECT_EQ(log.count("failure opening device VS0002"), 1u);
		EXPECT_TRUE(journalHas("open-failed VS0002"));

		// Closed, it can be opened again.
		device->close();
		Freenect2Device* again = second.openDevice("VS0001");
		ASSERT_NE(again, nullptr);
		EXPECT_TRUE(journalHas("open VS0001 default"));
	}
	// The contexts delete their devices, and with them the pipeline they took over.
	EXPECT_EQ(pipelinesDeleted, 4);
	EXPECT_TRUE(journalHas("close VS0001"));
}

TEST(Freenect2StandIn, StreamsTheSyntheticSceneAsKinectFrames) {
	ScopedSensorConfiguration sensors("synthetic:VS0001,seed=4,preset=crossing");
	virtualsensor::SceneConfig scene;
	scene.seed = 4;
	scene.preset = "crossing";
	virtualsensor::SyntheticScene reference(scene);

	Freenect2 freenect2;
	Freenect2Device* device = freenect2.openDevice("VS0001");
	ASSERT_NE(device, nullptr);
	Freenect2Device::Config config;
	config.MaxDepth = 3.0f;   // readings beyond are dropped
	device->setConfiguration(config);
	SyncMultiFrameListener listener(Frame::Color | Frame::Ir | Frame::Depth);
	device->setColorFrameListener(&listener);
	device->setIrAndDepthFrameListener(&listener);
	ASSERT_TRUE(device->start());

	FrameMap frames;
	ASSERT_TRUE(listener.waitForNewFrame(frames, 10000));
	Frame* color = frames[Frame::Color];
	Frame* ir = frames[Frame::Ir];
	Frame* depth = frames[Frame::Depth];
	ASSERT_TRUE(color && ir && depth);
	EXPECT_EQ(color->width, 1920u);
	EXPECT_EQ(color->height, 1080u);
	EXPECT_EQ(color->bytes_per_pixel, 4u);
	EXPECT_EQ(color->format, Frame::BGRX);
	EXPECT_EQ(ir->width, 512u);
	EXPECT_EQ(ir->height, 424u);
	EXPECT_EQ(ir->format, Frame::Float);
	EXPECT_EQ(depth->format, Frame::Float);
	EXPECT_EQ(ir->sequence, depth->sequence);
	EXPECT_EQ(color->sequence, depth->sequence);
	// Device time in 0.125 ms: set k is due k / 30 s after the start.
	EXPECT_EQ(depth->timestamp, uint32_t(std::llround(depth->sequence / 30.0 * 8000)));
	EXPECT_EQ(color->timestamp, depth->timestamp);

	virtualsensor::SyntheticFrame expected = reference.render(depth->sequence);
	EXPECT_EQ(std::memcmp(ir->data, expected.ir.data(), expected.ir.size() * 4), 0);
	EXPECT_EQ(std::memcmp(color->data, expected.color.data(), expected.color.size()), 0);
	int dropped = 0, far = 0;
	for (size_t i = 0; i < expected.depth.size(); ++i) {
		float d = floats(depth)[i];
		if (expected.depth[i] > 3000.0f) {
			++far;
			dropped += d == 0;
		} else {
			ASSERT_EQ(d, expected.depth[i]) << i;
		}
	}
	EXPECT_GT(far, 1000);
	EXPECT_EQ(dropped, far);
	listener.release(frames);
	EXPECT_TRUE(frames.empty());

	// Camera parameters are the scene's pinhole.
	Freenect2Device::IrCameraParams irParams = device->getIrCameraParams();
	EXPECT_FLOAT_EQ(irParams.fx, reference.focalLength());
	EXPECT_FLOAT_EQ(irParams.cx, 256.0f);
	EXPECT_FLOAT_EQ(irParams.cy, 212.0f);
	EXPECT_EQ(irParams.k1, 0.0f);

	EXPECT_TRUE(device->stop());
	EXPECT_TRUE(device->close());
}

TEST(Freenect2StandIn, DeliversSyntheticSetsAtTheRateAsked) {
	// Eight sets a second: the second set is due 125 ms after the first, and still shows the
	// scene's next frame.
	ScopedSensorConfiguration sensors("synthetic:SLOW,fps=8,stall_after=2");
	Freenect2 freenect2;
	Freenect2Device* device = freenect2.openDevice("SLOW");
	ASSERT_NE(device, nullptr);
	SyncMultiFrameListener listener(Frame::Ir | Frame::Depth);
	device->setIrAndDepthFrameListener(&listener);
	ASSERT_TRUE(device->start());
	FrameMap frames;
	std::vector<uint32_t> timestamps, sequences;
	for (int set = 0; set < 2; ++set) {
		ASSERT_TRUE(listener.waitForNewFrame(frames, 10000));
		timestamps.push_back(frames[Frame::Depth]->timestamp);
		sequences.push_back(frames[Frame::Depth]->sequence);
		listener.release(frames);
	}
	EXPECT_EQ(timestamps, (std::vector<uint32_t>{0, 1000}));   // 0.125 ms units
	EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 1}));
	EXPECT_TRUE(device->stop());
	EXPECT_TRUE(device->close());
}

TEST(Freenect2StandIn, FaultsOnDemand) {
	ScopedSensorConfiguration sensors("synthetic:STALL,stall_after=2;synthetic:DEAD,streams=fail");
	virtualsensor::clearDeviceJournal();
	Freenect2 freenect2;

	Freenect2Device* stalling = freenect2.openDevice("STALL");
	ASSERT_NE(stalling, nullptr);
	kinect2::FrameSetListener listener(Frame::Color | Frame::Ir | Frame::Depth);
	stalling->setColorFrameListener(&listener);
	stalling->setIrAndDepthFrameListener(&listener);
	ASSERT_TRUE(stalling->start());
	FrameMap frames;
	for (int set = 0; set < 2; ++set) {
		ASSERT_TRUE(listener.waitForSet(frames, std::chrono::seconds(10)));
		listener.release(frames);
	}
	for (int wait = 0; wait < 1000 && !journalHas("stall STALL after 2"); ++wait)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(journalHas("stall STALL after 2"));
	EXPECT_FALSE(listener.waitForSet(frames, std::chrono::milliseconds(100)));

	LibraryLogCapture log;
	Freenect2Device* dead = freenect2.openDevice("DEAD");
	ASSERT_NE(dead, nullptr);
	kinect2::FrameSetListener deadListener(Frame::Color | Frame::Ir | Frame::Depth);
	dead->setIrAndDepthFrameListener(&deadListener);
	EXPECT_FALSE(dead->start());
	EXPECT_FALSE(deadListener.waitForSet(frames, std::chrono::milliseconds(200)));
	EXPECT_EQ(log.count("failed to start the streams of device DEAD"), 1u);
	EXPECT_TRUE(journalHas("start-failed DEAD"));
}

TEST(SyncMultiFrameListener, HandsOverCompleteSetsAndRefusesFramesWhileOneIsHeld) {
	int deleted = 0;
	SyncMultiFrameListener listener(Frame::Ir | Frame::Depth);
	FrameMap frames;

	auto* unsubscribed = new CountedFrame(deleted, 0);
	EXPECT_FALSE(listener.onNewFrame(Frame::Color, unsubscribed));
	delete unsubscribed;   // refused, so still ours
	EXPECT_FALSE(listener.hasNewFrame());

	// Set 1 completes, then set 2 completes before anyone takes set 1: set 1 goes unseen.
	EXPECT_TRUE(listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 1)));
	EXPECT_FALSE(listener.hasNewFrame());
	listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 1));
	EXPECT_TRUE(listener.hasNewFrame());
	listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 2));
	listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 2));
	EXPECT_EQ(deleted, 1 + 2);   // the refused frame, and set 1
	ASSERT_TRUE(listener.waitForNewFrame(frames, 10));
	EXPECT_EQ(frames[Frame::Ir]->sequence, 2u);
	EXPECT_EQ(frames[Frame::Depth]->sequence, 2u);

	// While the consumer holds set 2, every frame is refused (the device deletes it).
	auto* whileHeld = new CountedFrame(deleted, 3);
	EXPECT_FALSE(listener.onNewFrame(Frame::Ir, whileHeld));
	delete whileHeld;
	listener.release(frames);
	EXPECT_TRUE(frames.empty());
	EXPECT_FALSE(listener.hasNewFrame()) << "nothing of set 3 was kept";

	// A repeated type restarts the set being assembled, so frames of two sets never mix.
	listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 4));
	listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 5));
	listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 5));
	ASSERT_TRUE(listener.hasNewFrame());
	listener.waitForNewFrame(frames);
	EXPECT_EQ(frames[Frame::Ir]->sequence, 5u);
	EXPECT_EQ(frames[Frame::Depth]->sequence, 5u);
	listener.release(frames);
	listener.release(frames);   // harmless on a released map
	EXPECT_EQ(deleted, 9);
}

TEST(SyncMultiFrameListener, ATimedWaitOutlastsItsLimitUntilASetComes) {
	// As with the real library's default build: the limit is ignored.
	int deleted = 0;
	SyncMultiFrameListener listener(Frame::Ir | Frame::Depth);
	auto start = std::chrono::steady_clock::now();
	std::future<bool> waiting = std::async(std::launch::async, [&] {
		FrameMap frames;
		bool got = listener.waitForNewFrame(frames, 20);
		listener.release(frames);
		return got;
	});
	EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
		<< "returned before a set came";
	listener.onNewFrame(Frame::Ir, new CountedFrame(deleted, 1));
	listener.onNewFrame(Frame::Depth, new CountedFrame(deleted, 1));
	EXPECT_TRUE(waiting.get());
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
	EXPECT_EQ(deleted, 2);
}

TEST(Freenect2StandIn, MarksDepthWithoutAReadingAsTheRealLibraryMay) {
	// The default scene: each pixel without a reading is 0, negative, NaN or infinite; with
	// no_reading=zero (and in the other presets) always 0.
	for (bool mixed : {true, false}) {
		SCOPED_TRACE(mixed ? "mixed" : "zero");
		ScopedSensorConfiguration sensors(std::string("synthetic:MARK,seed=9,stall_after=1") + (mixed ? "" : ",no_reading=zero"));
		virtualsensor::SceneConfig scene;
		scene.seed = 9;
		virtualsensor::SyntheticFrame expected;
		virtualsensor::SyntheticScene(scene).renderImages(0, expected);

		Freenect2 freenect2;
		Freenect2Device* device = freenect2.openDevice("MARK");
		ASSERT_NE(device, nullptr);
		Freenect2Device::Config config;
		config.MinDepth = 0.0f;   // nothing dropped for its range
		config.MaxDepth = 20.0f;
		device->setConfiguration(config);
		kinect2::FrameSetListener listener(Frame::Ir | Frame::Depth);
		device->setIrAndDepthFrameListener(&listener);
		ASSERT_TRUE(device->start());
		FrameMap frames;
		ASSERT_TRUE(listener.waitForSet(frames, std::chrono::seconds(10)));
		const float* depth = floats(frames[Frame::Depth]);
		size_t zero = 0, negative = 0, nan = 0, infinite = 0, noReading = 0;
		for (size_t i = 0; i < expected.depth.size(); ++i) {
			float d = depth[i];
			if (expected.depth[i] != 0) {
				ASSERT_EQ(d, expected.depth[i]) << i;
				continue;
			}
			++noReading;
			zero += d == 0;
			negative += d < 0 && std::isfinite(d);
			nan += std::isnan(d);
			infinite += std::isinf(d);
		}
		EXPECT_EQ(zero + negative + nan + infinite, noReading);
		ASSERT_GT(noReading, 1000u);
		if (mixed) {
			for (size_t count : {zero, negative, nan, infinite}) EXPECT_GT(count, noReading / 10);
		} else {
			EXPECT_EQ(zero, noReading);
		}
		listener.release(frames);
		device->close();
	}
}

TEST(Registration, MapsTheVirtualCamerasAndGivesNaNWithoutDepth) {
	Freenect2Device::IrCameraParams ir{};
	ir.fx = ir.fy = 367.19f;
	ir.cx = 256;
	ir.cy = 212;
	Freenect2Device::ColorCameraParams color{};
	color.fx = color.fy = 1081.372f;
	color.cx = 960;
	color.cy = 540;
	Registration registration(ir, color);

	Frame rgb(1920, 1080, 4), depth(512, 424, 4), undistorted(512, 424, 4), registered(512, 424, 4);
	Frame big(1920, 1082, 4);
	auto* colorPixels = reinterpret_cast<uint32_t*>(rgb.data);
	for (uint32_t i = 0; i < 1920 * 1080; ++i) colorPixels[i] = i;
	auto* mm = reinterpret_cast<float*>(depth.data);
	for (int i = 0; i < 512 * 424; ++i) mm[i] = 2000.0f;
	mm[212 * 512 + 100] = 0;   // no reading
	std::vector<int> map(512 * 424, 7);
	registration.apply(&rgb, &depth, &undistorted, &registered, true, &big, map.data());

	// The centre pixel looks along the axis: colour pixel (961, 541).
	int centre = 212 * 512 + 256;
	EXPECT_EQ(map[centre], 541 * 1920 + 961);
	EXPECT_EQ(reinterpret_cast<uint32_t*>(registered.data)[centre], uint32_t(541 * 1920 + 961));
	EXPECT_EQ(reinterpret_cast<float*>(big.data)[(541 + 1) * 1920 + 961], 2000.0f);
	// No depth, or above and below the colour camera's narrower view: no colour.
	EXPECT_EQ(map[212 * 512 + 100], -1);
	EXPECT_EQ(reinterpret_cast<uint32_t*>(registered.data)[212 * 512 + 100], 0u);
	EXPECT_EQ(map[0], -1);
	EXPECT_EQ(map[423 * 512 + 300], -1);

	float x, y, z, packed;
	registration.getPointXYZRGB(&undistorted, &registered, 212, 256, x, y, z, packed);
	EXPECT_NEAR(x, 0.5f / 367.19f * 2.0f, 1e-6f);
	EXPECT_NEAR(y, 0.5f / 367.19f * 2.0f, 1e-6f);
	EXPECT_FLOAT_EQ(z, 2.0f);
	uint32_t bits;
	std::memcpy(&bits, &packed, 4);
	EXPECT_EQ(bits, uint32_t(541 * 1920 + 961));
	registration.getPointXYZ(&undistorted, 10, 500, x, y, z);
	EXPECT_NEAR(x, (500.5f - 256.0f) / 367.19f * 2.0f, 1e-5f);
	EXPECT_NEAR(y, (10.5f - 212.0f) / 367.19f * 2.0f, 1e-5f);
	registration.getPointXYZ(&undistorted, 212, 100, x, y, z);
	EXPECT_TRUE(std::isnan(x) && std::isnan(y) && std::isnan(z));

	// Radial distortion moves the edges and keeps the centre.
	ir.k1 = 0.1f;
	Registration distorted(ir, color);
	for (int r = 0; r < 424; ++r)
		for (int c = 0; c < 512; ++c) mm[r * 512 + c] = float(r * 512 + c);
	distorted.undistortDepth(&depth, &undistorted);
	const float* u = reinterpret_cast<const float*>(undistorted.data);
	EXPECT_EQ(u[centre], float(centre));
	EXPECT_NE(u[400 * 512 + 20], float(400 * 512 + 20));
}

// Camera parameters come from devices and recordings: ones that put every pixel nowhere (NaN,
// infinite, huge, zero focal lengths) leave no pixel mapped, and no value is converted to int
// out of its range on the way.
TEST(Registration, CameraParametersThatAreNotNumbersMapNoPixel) {
	struct Case {
		const char* name;
		float value;
	};
	for (const Case& c : {Case{"NaN", std::nanf("")}, Case{"infinite", HUGE_VALF}, Case{"huge", 1e30f},
			 Case{"minus huge", -3e38f}, Case{"zero", 0.0f}}) {
		SCOPED_TRACE(c.name);
		Freenect2Device::IrCameraParams ir{};
		ir.fx = ir.fy = c.value;
		ir.cx = c.value;
		ir.cy = 212;
		Freenect2Device::ColorCameraParams color{};
		color.fx = color.fy = c.value;
		color.cx = 960;
		color.cy = c.value;
		Registration registration(ir, color);
		Frame rgb(1920, 1080, 4), depth(512, 424, 4), undistorted(512, 424, 4), registered(512, 424, 4);
		auto* mm = reinterpret_cast<float*>(depth.data);
		for (int i = 0; i < 512 * 424; ++i) mm[i] = i % 3 ? 1500.0f : std::nanf("");
		std::vector<int> map(512 * 424, 7);
		registration.apply(&rgb, &depth, &undistorted, &registered, true, nullptr, map.data());
		EXPECT_EQ(std::count(map.begin(), map.end(), -1), 512 * 424);
		EXPECT_EQ(std::count(reinterpret_cast<const uint32_t*>(registered.data),
					  reinterpret_cast<const uint32_t*>(registered.data) + 512 * 424, 0u),
			512 * 424);
	}
}

TEST(Logger, ReplacingTheGlobalLoggerKeepsLevelsAndNames) {
	{
		LibraryLogCapture log;
		EXPECT_EQ(getGlobalLogger()->level(), Logger::Debug);
	}
	Logger* console = createConsoleLogger(Logger::Warning);
	setGlobalLogger(console);
	EXPECT_EQ(getGlobalLogger(), console);
	EXPECT_EQ(getGlobalLogger()->level(), Logger::Warning);
	EXPECT_EQ(Logger::level2str(Logger::Error), "Error");
	EXPECT_EQ(Logger::level2str(Logger::Debug), "Debug");
	setGlobalLogger(createConsoleLoggerWithDefaultLevel());
}
