// Quenloft recordings: a faithful round trip, clear refusals of damaged files, the recorder,
// and the replay sensor that plays them.

#include "libfreenect2logcapture.h"
#include "recorder.h"
#include "recording/recordingreader.h"
#include "recording/recordingwriter.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/frame_listener_impl.h>
#include <libfreenect2/libfreenect2.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <unistd.h>

using recording::RecordedFrame;
using recording::RecordingHeader;
using recording::RecordingReader;
using recording::RecordingWriter;

namespace {

constexpr size_t pixels = 512 * 424;

// Unique per process: several checkouts may run their tests on one machine at once.
std::string tempPath(const std::string& name) {
	return ::testing::TempDir() + "quenloft-" + std::to_string(getpid()) + "-" + name;
}

std::vector<uint8_t> readBytes(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

RecordingHeader sampleHeader(bool color) {
	RecordingHeader header;
	header.serial = "000123456789";
	header.firmware = "4.0.3911.0";
	header.hasColor = color;
	for (int i = 0; i < 9; ++i) header.irParams[size_t(i)] = 0.5f + i;
	for (int i = 0; i < 26; ++i) header.colorParams[size_t(i)] = -1.25f * i;
	return header;
}

// Frame k: distinct values in every pixel, including the float values a sensor can produce.
RecordedFrame sampleFrame(uint32_t k, bool color) {
	RecordedFrame f;
	// Sets 0.2 s apart: replay tests take every set as it comes, which must not depend on
	// winning a race against a 30 Hz schedule on a loaded machine.
	f.timestamp = 0.2 * k + (k == 2 ? 0.004 : 0.0);
	f.ir.resize(pixels);
	f.depth.resize(pixels);
	for (size_t i = 0; i < pixels; ++i) {
		f.ir[i] = float((i * 7 + k) % 65536);
		f.depth[i] = (i + k) % 97 == 0 ? 0.0f : 500.0f + float((i * 13 + k) % 4000) * 0.25f;
	}
	f.ir[5] = std::numeric_limits<float>::quiet_NaN();
	f.depth[6] = std::numeric_limits<float>::infinity();
	if (color) {
		f.color.resize(size_t(1920) * 1080 * 4);
		for (size_t i = 0; i < f.color.size(); ++i) f.color[i] = uint8_t(i * 31 + k);
	}
	return f;
}

void writeSample(const std::string& path, uint32_t frames, bool color) {
	RecordingWriter writer;
	ASSERT_TRUE(writer.open(path, sampleHeader(color))) << writer.error();
	for (uint32_t k = 0; k < frames; ++k) {
		RecordedFrame f = sampleFrame(k, color);
		ASSERT_TRUE(writer.writeFrame(f.timestamp, f.ir.data(), f.depth.data(), color ? f.color.data() : nullptr));
	}
	ASSERT_TRUE(writer.finish()) << writer.error();
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
	return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool journalHas(const std::string& event) {
	auto journal = virtualsensor::deviceJournal();
	return std::find(journal.begin(), journal.end(), event) != journal.end();
}

} // namespace

TEST(Recording, RoundTripKeepsEveryBitWithAndWithoutColour) {
	for (bool color : {false, true}) {
		SCOPED_TRACE(color ? "with colour" : "without colour");
		std::string path = tempPath(color ? "roundtrip-color.qrec" : "roundtrip.qrec");
		writeSample(path, 3, color);

		RecordingReader reader;
		ASSERT_TRUE(reader.open(path)) << reader.error();
		const RecordingHeader& h = reader.header();
		RecordingHeader expected = sampleHeader(color);
		EXPECT_EQ(h.version, 1u);
		EXPECT_EQ(h.frameCount, 3u);
		EXPECT_EQ(h.hasColor, color);
		EXPECT_EQ(h.serial, expected.serial);
		EXPECT_EQ(h.firmware, expected.firmware);
		EXPECT_EQ(h.irParams, expected.irParams);
		EXPECT_EQ(h.colorParams, expected.colorParams);
		EXPECT_EQ(readBytes(path).size(), recording::headerBytes + 3 * recording::frameRecordBytes(h));
		EXPECT_TRUE(reader.verify()) << reader.error();

		RecordedFrame frame;
		for (uint32_t k : {2u, 0u, 1u}) {
			ASSERT_TRUE(reader.readFrame(k, frame)) << reader.error();
			RecordedFrame original = sampleFrame(k, color);
			EXPECT_EQ(frame.index, k);
			EXPECT_EQ(frame.timestamp, original.timestamp);
			EXPECT_TRUE(sameBits(frame.ir, original.ir));
			EXPECT_TRUE(sameBits(frame.depth, original.depth));
			EXPECT_EQ(frame.color, original.color);
		}
		EXPECT_FALSE(reader.readFrame(3, frame));
		EXPECT_NE(reader.error().find("frame set 3 does not exist"), std::string::npos);
		std::remove(path.c_str());
	}
}

TEST(Recording, LongSerialsAndFirmwareAreCutToTheirFields) {
	std::string path = tempPath("long-text.qrec");
	RecordingHeader header;
	header.serial = std::string(40, 'S');
	header.firmware = std::string(50, 'F');
	RecordingWriter writer;
	ASSERT_TRUE(writer.open(path, header));
	std::vector<float> image(pixels, 0.0f);
	ASSERT_TRUE(writer.writeFrame(0, image.data(), image.data(), nullptr));
	ASSERT_TRUE(writer.finish());
	RecordingReader reader;
	ASSERT_TRUE(reader.open(path)) << reader.error();
	EXPECT_EQ(reader.header().serial, std::string(31, 'S'));
	EXPECT_EQ(reader.header().firmware, std::string(31, 'F'));
	std::remove(path.c_str());
}

// Every kind of damage is refused with a message naming the file and the fault, and nothing
// crashes: some at opening, the rest when the frames are checked.
TEST(Recording, DamagedAndForeignFilesAreRefusedClearly) {
	const std::string good = tempPath("good.qrec");
	writeSample(good, 3, false);
	const std::vector<uint8_t> original = readBytes(good);
	RecordingHeader header = sampleHeader(false);
	const size_t record = size_t(recording::frameRecordBytes(header));
	const size_t firstFrame = recording::headerBytes;

	auto withHeader = [&](const std::function<void(RecordingHeader&)>& change) {
		RecordingHeader h = header;
		h.frameCount = 3;
		change(h);
		std::vector<uint8_t> bytes = original;
		std::vector<uint8_t> encoded = recording::encodeHeader(h);
		std::copy(encoded.begin(), encoded.end(), bytes.begin());
		return bytes;
	};
	auto edited = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
		std::vector<uint8_t> bytes = original;
		change(bytes);
		return bytes;
	};

	struct Case {
		const char* name;
		std::vector<uint8_t> bytes;
		const char* message;
		bool failsAtOpen;
	};
	std::vector<Case> cases = {
		{"empty", {}, "empty file", true},
		{"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a Quenloft recording", true},
		{"png", edited([](auto& b) { std::memcpy(b.data(), "\x89PNG\r\n\x1a\n", 8); }), "not a Quenloft recording", true},
		{"magic only", std::vector<uint8_t>(original.begin(), original.begin() + 8), "header is incomplete", true},
		{"half a header", std::vector<uint8_t>(original.begin(), original.begin() + 100), "header is incomplete", true},
		{"newer version", edited([](auto& b) { b[8] = 2; }), "version 2 is not supported", true},
		{"header bit flipped", edited([](auto& b) { b[45] ^= 0x10; }), "header's checksum does not match", true},
		{"zero width", withHeader([](RecordingHeader& h) { h.irWidth = 0; }), "image size 0 is out of range", true},
		{"unknown flag", withHeader([](RecordingHeader& h) { h.hasColor = false; }), "", false},   // placeholder, replaced below
		{"unfinished", withHeader([](RecordingHeader& h) { h.frameCount = 0; }), "unfinished recording", true},
		{"cut inside a frame", std::vector<uint8_t>(original.begin(), original.end() - 1000),
			"counts 3 frame sets, the file holds 2 and part of another", true},
		{"cut between frames", std::vector<uint8_t>(original.begin(), original.end() - record),
			"counts 3 frame sets, the file holds 2", true},
		{"trailing bytes", edited([](auto& b) { b.insert(b.end(), 10, 0); }), "10 bytes follow the last of the 3", true},
		{"more frames counted", withHeader([](RecordingHeader& h) { h.frameCount = 4; }), "counts 4 frame sets", true},
		{"pixel flipped", edited([&](auto& b) { b[firstFrame + record + 5000] ^= 1; }), "frame set 1 fails its checksum", false},
		{"timestamp changed", edited([&](auto& b) { b[firstFrame + 2 * record + 9] ^= 0x40; }),
			"frame set 2 fails its checksum", false},
		{"frame start damaged", edited([&](auto& b) { b[firstFrame + 2 * record] = 'X'; }),
			"frame set 2 does not start where it should", false},
		{"checksum damaged", edited([&](auto& b) { b[firstFrame + record - 1] ^= 0xff; }), "frame set 0 fails its checksum",
			false},
	};
	// A flag this build does not know: written by hand, with a valid header checksum.
	cases[8] = {"unknown flag", edited([&](auto& b) {
		b[16] = 6;
		uint32_t crc = recording::crc32Of(b.data(), 244);
		std::memcpy(b.data() + 244, &crc, 4);
	}), "uses features this build does not know", true};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = tempPath(std::string("damaged-") + c.name + ".qrec");
		writeBytes(path, c.bytes);
		RecordingReader reader;
		bool opened = reader.open(path);
		EXPECT_EQ(opened, !c.failsAtOpen) << reader.error();
		if (opened) {
			EXPECT_FALSE(reader.verify());
		}
		EXPECT_EQ(reader.error().rfind(path + ": ", 0), 0u) << reader.error();
		EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
		std::remove(path.c_str());
	}

	RecordingReader reader;
	EXPECT_FALSE(reader.open(tempPath("does-not-exist.qrec")));
	EXPECT_NE(reader.error().find("cannot open"), std::string::npos);
	std::remove(good.c_str());
}

TEST(Recording, AWriterThatCannotCreateItsFileSaysSo) {
	RecordingWriter writer;
	EXPECT_FALSE(writer.open("/nonexistent-dir/x.qrec", RecordingHeader()));
	EXPECT_NE(writer.error().find("/nonexistent-dir/x.qrec: cannot create"), std::string::npos) << writer.error();
	std::vector<float> image(pixels);
	EXPECT_FALSE(writer.writeFrame(0, image.data(), image.data(), nullptr));
}

TEST(RecordTool, ReadsItsCommandLine) {
	struct Case {
		std::vector<std::string> arguments;
		const char* error;   // empty: accepted
	};
	for (const Case& c : std::vector<Case>{
			 {{"--serial", "VS0001", "--frames", "30", "out.qrec"}, ""},
			 {{"--frames", "5", "--color", "out.qrec"}, ""},
			 {{"out.qrec", "--frames", "1"}, ""},
			 {{"--serial", "VS0001", "out.qrec"}, "--frames N is required"},
			 {{"--frames", "10"}, "the output file is missing"},
			 {{"--frames", "0", "a.qrec"}, "positive count"},
			 {{"--frames", "-3", "a.qrec"}, "positive count"},
			 {{"--frames", "ten", "a.qrec"}, "positive count"},
			 {{"--frames"}, "--frames needs a value"},
			 {{"--frames", "3", "a.qrec", "b.qrec"}, "more than one output file"},
			 {{"--frames", "3", "--fast", "a.qrec"}, "unknown option --fast"},
		 }) {
		RecordOptions options;
		std::string error;
		bool ok = parseRecordArguments(c.arguments, options, error);
		EXPECT_EQ(ok, *c.error == '\0') << c.arguments.size() << " " << error;
		if (!ok) {
			EXPECT_NE(error.find(c.error), std::string::npos) << error;
		}
	}
	RecordOptions options;
	std::string error;
	ASSERT_TRUE(parseRecordArguments({"--serial", "K7", "--frames", "12", "--color", "x.qrec"}, options, error));
	EXPECT_EQ(options.serial, "K7");
	EXPECT_EQ(options.frames, 12u);
	EXPECT_TRUE(options.color);
	EXPECT_EQ(options.output, "x.qrec");
}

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
	for (uint32_t k = 0; k < 4; ++k) {
		ASSERT_TRUE(reader.readFrame(k, frame));
		virtualsensor::SyntheticFrame expected = reference.render(first + k);
		EXPECT_TRUE(sameBits(frame.ir, expected.ir)) << k;
		EXPECT_TRUE(sameBits(frame.depth, expected.depth)) << k;
		EXPECT_EQ(frame.color, expected.color) << k;
		EXPECT_NEAR(frame.timestamp, k / 30.0, 2e-4) << k;
	}
	std::remove(path.c_str());
}

TEST(RecordTool, SaysWhatWentWrong) {
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:STALLS,stall_after=2;synthetic:SHUT,open=fail");
	LibraryLogCapture quiet;
	std::atomic<bool> interrupted{false};
	RecordOptions options;
	options.frames = 3;
	options.frameTimeoutMillis = 1500;   // long enough for slow (sanitizer) builds to deliver two sets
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
		libfreenect2::SyncMultiFrameListener listener(7);
		device->setColorFrameListener(&listener);
		device->setIrAndDepthFrameListener(&listener);
		ASSERT_TRUE(device->start());

		// Each set is taken as soon as it arrives, so none is dropped: 0, 1, 2 (0, 1, 2, ...).
		libfreenect2::FrameMap frames;
		for (uint32_t k = 0; k < (loop ? 5u : 3u); ++k) {
			ASSERT_TRUE(listener.waitForNewFrame(frames, 10000)) << k;
			RecordedFrame expected = sampleFrame(k % 3, false);
			const float* ir = reinterpret_cast<const float*>(frames[libfreenect2::Frame::Ir]->data);
			const float* depth = reinterpret_cast<const float*>(frames[libfreenect2::Frame::Depth]->data);
			EXPECT_EQ(std::memcmp(ir, expected.ir.data(), pixels * 4), 0) << k;
			EXPECT_EQ(depth[100], expected.depth[100]) << k;
			EXPECT_EQ(frames[libfreenect2::Frame::Depth]->sequence, k);
			// Delivered on the recorded schedule (device time in 0.1 ms).
			if (k < 3) {
				EXPECT_EQ(frames[libfreenect2::Frame::Depth]->timestamp, uint32_t(std::llround(expected.timestamp * 1e4)));
			}
			const uint8_t* color = frames[libfreenect2::Frame::Color]->data;
			EXPECT_EQ(std::count(color, color + 1920 * 1080 * 4, 0), 1920 * 1080 * 4) << "no colour recorded: black";
			listener.release(frames);
		}
		if (!loop) {
			for (int wait = 0; wait < 1000 && !journalHas("end 000123456789"); ++wait)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			EXPECT_TRUE(journalHas("end 000123456789"));
			EXPECT_FALSE(listener.waitForNewFrame(frames, 100));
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
