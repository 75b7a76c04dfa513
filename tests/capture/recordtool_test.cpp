// The recorder on virtual sensors, and the replay sensor that plays its recordings: content,
// pace (device time in 0.125 ms), older files, and stopping.

#include "framesetlistener.h"
#include "libfreenect2logcapture.h"
#include "recorder.h"
#include "recording/recordingreader.h"
#include "recording/recordingwriter.h"
#include "recordingsamples.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/libfreenect2.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using recording::RecordedFrame;
using recording::RecordingHeader;
using recording::RecordingReader;
using namespace recordingsamples;

namespace {

bool journalHas(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return std::find(journal.begin(), journal.end(), event) != journal.end();
}

bool eventually(const std::function<bool()>& condition) {
	for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	return condition();
}

// Streams a replayed recording and returns the device timestamps of its first count sets.
std::vector<uint32_t> replayedTimestamps(const std::string& path, uint32_t count) {
	virtualsensor::ScopedSensorConfiguration sensors("replay:" + path + ",serial=PACE");
	libfreenect2::Freenect2 freenect2;
	libfreenect2::Freenect2Device* device = freenect2.openDevice("PACE");
	EXPECT_NE(device, nullptr);
	if (!device) return {};
	kinect2::FrameSetListener listener(libfreenect2::Frame::Ir | libfreenect2::Frame::Depth);
	device->setIrAndDepthFrameListener(&listener);
	EXPECT_TRUE(device->start());
	std::vector<uint32_t> stamps;
	libfreenect2::FrameMap frames;
	while (stamps.size() < count && listener.waitForSet(frames, std::chrono::seconds(10))) {
		stamps.push_back(frames[libfreenect2::Frame::Depth]->timestamp);
		listener.release(frames);
	}
	device->stop();
	device->close();
	return stamps;
}

} // namespace

TEST(RecordTool, RecordsASyntheticSensorFrameByFrame) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:OTHER;synthetic:REC1,seed=6");
	std::string path = tempPath("recorded.qrec");
	RecordOptions options;
	options.serial = "REC1";
	options.frames = 4;
	options.output = path;
	options.color = true;
	std::ostringstream progress;
	std::atomic<bool> interrupted{false};
	ASSERT_EQ(recordFrames(options, progress, interrupted, false), 0) << progress.str();
	EXPECT_NE(progress.str().find("[########################################] 4/4 frame sets"), std::string::npos)
		<< progress.str();

	RecordingReader reader;
	ASSERT_TRUE(reader.open(path)) << reader.error();
	ASSERT_TRUE(reader.verify()) << reader.error();
	EXPECT_EQ(reader.header().serial, "REC1");
	EXPECT_EQ(reader.header().frameCount, 4u);
	EXPECT_TRUE(reader.header().hasColor);
	virtualsensor::SceneConfig scene;
	scene.seed = 6;
	virtualsensor::SyntheticScene reference(scene);
	EXPECT_FLOAT_EQ(reader.header().irParams[0], reference.focalLength());
	RecordedFrame frame;
	ASSERT_TRUE(reader.readFrame(0, frame));
	uint64_t first = 0;
	// The sensor streams from frame 0; the recording starts with whichever set came first.
	for (; first < 5; ++first)
		if (sameBits(frame.ir, reference.render(first).ir)) break;
	ASSERT_LT(first, 5u);
	// Every set the sensor sent from the first on is recorded, whole, in order: the recorder's
	// writer thread keeps up with the sensor's rate, and says so.
	EXPECT_NE(progress.str().find("4 frame sets of REC1 in " + path + ", 0 dropped"), std::string::npos) << progress.str();
	for (uint32_t k = 0; k < 4; ++k) {
		ASSERT_TRUE(reader.readFrame(k, frame));
		virtualsensor::SyntheticFrame expected = reference.render(first + k);
		EXPECT_TRUE(sameBits(frame.ir, expected.ir)) << k;
		EXPECT_TRUE(sameBits(frame.depth, expected.depth)) << k;
		EXPECT_EQ(frame.color, expected.color) << k;
		// The device clock counts 0.125 ms: each end of the interval is rounded to a tick.
		EXPECT_NEAR(frame.timestamp, k / 30.0, 0.125e-3 + 1e-9) << k;
	}
	std::remove(path.c_str());
}

// A sensor faster than the disk: with room for one set in the queue, the sets that could not be
// kept are counted (in the progress bar and the last line), exactly as the sensor's clock shows
// them missing from the file, and the exit status says so.
TEST(RecordTool, CountsEverySetItCouldNotKeep) {
	// Ten colour sets a millisecond apart, played in a loop: set n comes at n ms. The disk is held
	// back until three sets were refused, so that sets are lost however fast this machine writes.
	const std::string source = tempPath("fast-source.qrec");
	{
		recording::RecordingWriter writer;
		ASSERT_TRUE(writer.open(source, sampleHeader(true))) << writer.error();
		for (uint32_t k = 0; k < 10; ++k) {
			RecordedFrame f = sampleFrame(k, true);
			ASSERT_TRUE(writer.writeFrame(k * 0.001, f.ir.data(), f.depth.data(), f.color.data())) << writer.error();
		}
		ASSERT_TRUE(writer.finish()) << writer.error();
	}
	virtualsensor::ScopedSensorConfiguration sensors("replay:" + source + ",loop=1,serial=FAST");
	RecordOptions options;
	options.frames = 20;
	options.color = true;
	options.bufferSeconds = minBufferSeconds;
	options.output = tempPath("dropping.qrec");
	options.writeGate = [](uint64_t refused) { return refused >= 3; };
	std::ostringstream progress;
	std::atomic<bool> interrupted{false};
	EXPECT_EQ(recordFrames(options, progress, interrupted, false), 1) << progress.str();

	std::smatch said;
	const std::string text = progress.str();
	ASSERT_TRUE(std::regex_search(text, said,
		std::regex("quenloft-record: 20 frame sets of FAST in .*, ([0-9]+) dropped \\(the sensor sent sets faster "
				   "than they could be kept\\)\n$")))
		<< text;
	const uint64_t dropped = std::stoull(said[1]);
	EXPECT_GE(dropped, 3u);
	EXPECT_NE(text.find("20/20 frame sets, " + std::to_string(dropped) + " dropped\n"), std::string::npos) << text;

	RecordingReader reader;
	ASSERT_TRUE(reader.open(options.output)) << reader.error();
	ASSERT_TRUE(reader.verify()) << reader.error();
	std::vector<double> seconds;
	ASSERT_TRUE(reader.readTimestamps(seconds)) << reader.error();
	ASSERT_EQ(seconds.size(), 20u);
	// The sensor sent set n at n ms: the sets between the first and the last recorded that are
	// not in the file are exactly the ones counted.
	const double sent = std::round((seconds.back() - seconds.front()) * 1000) + 1;
	EXPECT_EQ(uint64_t(sent) - 20, dropped);
	std::remove(options.output.c_str());
	std::remove(source.c_str());
}

// A disk that fills (here a file size limit, in a child process): the recorder stops with the
// reason, and its file plays up to the last whole set it holds.
TEST(RecordTool, AFullDiskLeavesARecordingOfEveryWholeSet) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:FULL,preset=static");
	RecordOptions options;
	options.frames = 6;
	options.output = tempPath("full-disk.qrec");
	const std::string said = tempPath("full-disk.txt");
	const uint64_t record = recording::frameRecordBytes(RecordingHeader());
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		rlimit limit{};
		limit.rlim_cur = limit.rlim_max = rlim_t(recording::headerBytes + 2 * record + record / 2);
		std::signal(SIGXFSZ, SIG_IGN);
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
		std::ostringstream progress;
		std::atomic<bool> interrupted{false};
		int status = recordFrames(options, progress, interrupted, false);
		{
			std::ofstream out(said);
			out << progress.str();
		}
		_exit(status);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 1);
	std::ifstream in(said);
	const std::string text((std::istreambuf_iterator<char>(in)), {});
	EXPECT_NE(text.find(": cannot write frame set 2: File too large; the file keeps the 2 whole frame sets before it; "
						"2 of 6 frame sets in " +
				  options.output),
		std::string::npos)
		<< text;

	RecordingReader reader;
	ASSERT_TRUE(reader.open(options.output)) << reader.error();
	EXPECT_EQ(reader.frameCount(), 2u);
	EXPECT_TRUE(reader.verify()) << reader.error();
	EXPECT_EQ(readBytes(options.output).size(), recording::headerBytes + 2 * record);
	std::remove(options.output.c_str());
	std::remove(said.c_str());
}

TEST(RecordTool, SaysWhatWentWrong) {
	// The stalling sensor replays a recording: its sets cost no rendering, so they come on
	// time in slow (sanitizer) builds too.
	const std::string source = tempPath("stalls-source.qrec");
	writeSample(source, 3, false);
	virtualsensor::ScopedSensorConfiguration sensors("replay:" + source + ",serial=STALLS,stall_after=2;synthetic:SHUT,open=fail");
	LibraryLogCapture quiet;
	std::atomic<bool> interrupted{false};
	RecordOptions options;
	options.frames = 3;
	options.frameTimeoutMillis = 1500;
	options.output = tempPath("partial.qrec");
	std::ostringstream progress;
	options.serial = "SHUT";
	EXPECT_EQ(recordFrames(options, progress, interrupted, false), 1);
	EXPECT_NE(progress.str().find("cannot open the sensor SHUT"), std::string::npos) << progress.str();

	// A sensor that stops: the sets recorded so far make a finished, playable file.
	options.serial = "STALLS";
	progress.str("");
	EXPECT_EQ(recordFrames(options, progress, interrupted, false), 1);
	EXPECT_NE(progress.str().find("no frame set from STALLS for 1.5 s; 2 of 3 frame sets"), std::string::npos)
		<< progress.str();
	RecordingReader reader;
	ASSERT_TRUE(reader.open(options.output)) << reader.error();
	EXPECT_EQ(reader.frameCount(), 2u);
	std::remove(options.output.c_str());
	std::remove(source.c_str());

	virtualsensor::ScopedSensorConfiguration none("");
	progress.str("");
	EXPECT_EQ(recordFrames(options, progress, interrupted, false), 1);
	EXPECT_NE(progress.str().find("no sensor found"), std::string::npos);
}

TEST(ReplaySensor, PlaysTheRecordingInOrderOnceOrLooping) {
	std::string path = tempPath("replayed.qrec");
	writeSample(path, 3, false);
	for (bool loop : {false, true}) {
		SCOPED_TRACE(loop ? "looping" : "once");
		virtualsensor::ScopedSensorConfiguration sensors("replay:" + path + (loop ? ",loop=1" : ""));
		virtualsensor::clearDeviceJournal();
		libfreenect2::Freenect2 freenect2;
		ASSERT_EQ(freenect2.enumerateDevices(), 1);
		ASSERT_EQ(freenect2.getDeviceSerialNumber(0), "000123456789");
		libfreenect2::Freenect2Device* device = freenect2.openDevice("000123456789");
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(device->getFirmwareVersion(), "4.0.3911.0");
		EXPECT_EQ(device->getIrCameraParams().fx, 0.5f);
		EXPECT_EQ(device->getColorCameraParams().cy, -3.75f);
		libfreenect2::Freenect2Device::Config config;
		config.MaxDepth = 20.0f;
		device->setConfiguration(config);
		kinect2::FrameSetListener listener(7);
		device->setColorFrameListener(&listener);
		device->setIrAndDepthFrameListener(&listener);
		ASSERT_TRUE(device->start());

		// Each set is taken as soon as it arrives, so none is dropped: 0, 1, 2 (0, 1, 2, ...).
		libfreenect2::FrameMap frames;
		for (uint32_t k = 0; k < (loop ? 5u : 3u); ++k) {
			ASSERT_TRUE(listener.waitForSet(frames, std::chrono::seconds(10))) << k;
			RecordedFrame expected = sampleFrame(k % 3, false);
			const float* ir = reinterpret_cast<const float*>(frames[libfreenect2::Frame::Ir]->data);
			const float* depth = reinterpret_cast<const float*>(frames[libfreenect2::Frame::Depth]->data);
			EXPECT_EQ(std::memcmp(ir, expected.ir.data(), pixels * 4), 0) << k;
			EXPECT_EQ(depth[100], expected.depth[100]) << k;
			EXPECT_EQ(frames[libfreenect2::Frame::Depth]->sequence, k);
			// Delivered on the recorded schedule (device time in 0.125 ms).
			if (k < 3) {
				EXPECT_EQ(frames[libfreenect2::Frame::Depth]->timestamp, uint32_t(std::llround(expected.timestamp * 8000)));
			}
			const uint8_t* color = frames[libfreenect2::Frame::Color]->data;
			EXPECT_EQ(std::count(color, color + 1920 * 1080 * 4, 0), 1920 * 1080 * 4) << "no colour recorded: black";
			listener.release(frames);
		}
		if (!loop) {
			for (int wait = 0; wait < 1000 && !journalHas("end 000123456789"); ++wait)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			EXPECT_TRUE(journalHas("end 000123456789"));
			EXPECT_FALSE(listener.waitForSet(frames, std::chrono::milliseconds(100)));
		}
		device->stop();
		device->close();
	}
	std::remove(path.c_str());
}

TEST(ReplaySensor, ADamagedRecordingCannotBeOpened) {
	std::string path = tempPath("replay-damaged.qrec");
	writeSample(path, 2, false);
	std::vector<uint8_t> bytes = readBytes(path);
	bytes[bytes.size() - 100] ^= 0x55;
	writeBytes(path, bytes);
	virtualsensor::ScopedSensorConfiguration sensors("replay:" + path);
	LibraryLogCapture log;
	libfreenect2::Freenect2 freenect2;
	ASSERT_EQ(freenect2.enumerateDevices(), 1) << "the header is sound";
	EXPECT_EQ(freenect2.openDevice(0), nullptr);
	EXPECT_EQ(log.count(path + ": corrupted: frame set 1 fails its checksum"), 1u);
	std::remove(path.c_str());
}

TEST(ReplaySensor, ARecordingOfASensorReplaysAtItsPace) {
	// Recorded from a synthetic sensor (30 sets a second), played back: the same device clock.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:PACE0,preset=static,stall_after=12");
	std::string path = tempPath("pace.qrec");
	RecordOptions options;
	options.frames = 4;
	options.output = path;
	std::ostringstream progress;
	std::atomic<bool> interrupted{false};
	ASSERT_EQ(recordFrames(options, progress, interrupted, false), 0) << progress.str();

	RecordingReader reader;
	ASSERT_TRUE(reader.open(path)) << reader.error();
	std::vector<double> recorded;
	ASSERT_TRUE(reader.readTimestamps(recorded)) << reader.error();
	ASSERT_EQ(recorded.size(), 4u);
	// The synthetic sensor sends set n at n / 30 s, and the recorder keeps every one.
	for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(recorded[k] - recorded[0], k / 30.0, 0.125e-3 + 1e-9) << k;
	EXPECT_NE(progress.str().find(", 0 dropped"), std::string::npos) << progress.str();
	// Played back on the same device clock of 0.125 ms ticks, one tick of rounding apart. A set
	// that arrives while the test still holds the one before is refused by the listener (as
	// the library's is), so on a busy machine a replayed set may be missing: every set that
	// arrives must be a recorded one, at the recording's distance from the first that arrived.
	std::vector<uint32_t> stamps = replayedTimestamps(path, 4);
	ASSERT_GE(stamps.size(), 2u);
	auto recordedTicks = [&](size_t j) { return (recorded[j] - recorded[0]) * 8000; };
	bool matched = false;
	for (size_t first = 0; first < recorded.size() && !matched; ++first) {
		size_t j = first;
		matched = true;
		for (size_t k = 1; k < stamps.size() && matched; ++k) {
			double ticks = double(stamps[k] - stamps[0]) + recordedTicks(first);
			while (j < recorded.size() && recordedTicks(j) < ticks - 1.0) ++j;
			matched = j < recorded.size() && std::abs(recordedTicks(j) - ticks) <= 1.0;
		}
	}
	EXPECT_TRUE(matched) << "the replayed sets are not at the recording's pace";
	std::remove(path.c_str());
}

TEST(ReplaySensor, AnOlderRecordingReplaysAtItsTruePace) {
	// A version 1 file of a real sensor holds 0.8 times the true seconds; one of a virtual
	// sensor the true ones.
	struct Case {
		const char* firmware;
		double stored;
	};
	for (const Case& c : {Case{"4.0.3911.0", 0.8}, Case{"virtual synthetic 1.0 (default)", 1.0}}) {
		SCOPED_TRACE(c.firmware);
		std::string path = tempPath("old-pace.qrec");
		RecordingHeader header = sampleHeader(false);
		header.firmware = c.firmware;
		writeSample(path, 3, false, header, c.stored);
		setVersion(path, 1);
		std::vector<uint32_t> stamps = replayedTimestamps(path, 3);
		ASSERT_EQ(stamps.size(), 3u);
		for (uint32_t k = 0; k < 3; ++k)
			EXPECT_EQ(stamps[k], uint32_t(std::llround(sampleFrame(k, false).timestamp * 8000))) << k;
		std::remove(path.c_str());
	}
}

TEST(RecordTool, CtrlCEndsTheRecordingAtOnceWhileTheSensorIsSilent) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:HUSH,stall_after=1");
	virtualsensor::clearDeviceJournal();
	RecordOptions options;
	options.serial = "HUSH";
	options.frames = 5;
	options.frameTimeoutMillis = 600000;   // the sensor's silence alone would not end it
	options.output = tempPath("interrupted.qrec");
	std::ostringstream progress;
	std::atomic<bool> interrupted{false};
	std::chrono::steady_clock::time_point interruptedAt;
	bool stalled = false;
	std::thread ctrlC([&] {
		stalled = eventually([] { return journalHas("stall HUSH after 1"); });
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		interruptedAt = std::chrono::steady_clock::now();
		interrupted = true;
	});
	int status = recordFrames(options, progress, interrupted, false);
	auto returned = std::chrono::steady_clock::now();
	ctrlC.join();
	EXPECT_TRUE(stalled);
	EXPECT_EQ(status, 1);
	EXPECT_NE(progress.str().find("interrupted; 1 of 5 frame sets"), std::string::npos) << progress.str();
	// Without looking at Ctrl-C while waiting, it would return when the silence ends it, ten
	// minutes on: half a minute tells the two apart however busy the machine is.
	EXPECT_LT(std::chrono::duration<double>(returned - interruptedAt).count(), 30.0);
	RecordingReader reader;
	ASSERT_TRUE(reader.open(options.output)) << reader.error();
	EXPECT_EQ(reader.frameCount(), 1u);
	std::remove(options.output.c_str());
}

TEST(RecordTool, RecordsNoReadingAsZeroAndNeverUsesOpenGL) {
	// The default preset marks pixels without a reading as 0, negative, NaN or infinite.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:MARKS,seed=3,stall_after=1");
	virtualsensor::clearDeviceJournal();
	RecordOptions options;
	options.frames = 1;
	options.output = tempPath("marks.qrec");
	options.pipelineType = 1;
	std::ostringstream progress;
	std::atomic<bool> interrupted{false};
	ASSERT_EQ(recordFrames(options, progress, interrupted, false), 0) << progress.str();
	EXPECT_TRUE(journalHas("open MARKS CudaPacketPipeline"));
	EXPECT_NE(progress.str().find("MARKS decodes with the CUDA packet pipeline"), std::string::npos) << progress.str();

	RecordingReader reader;
	ASSERT_TRUE(reader.open(options.output)) << reader.error();
	RecordedFrame frame;
	ASSERT_TRUE(reader.readFrame(0, frame));
	virtualsensor::SceneConfig scene;
	scene.seed = 3;
	virtualsensor::SyntheticFrame expected;
	virtualsensor::SyntheticScene(scene).renderImages(0, expected);
	EXPECT_TRUE(sameBits(frame.depth, expected.depth));
	EXPECT_GT(std::count(frame.depth.begin(), frame.depth.end(), 0.0f), 1000);
	std::remove(options.output.c_str());
}
