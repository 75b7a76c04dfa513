// Quenloft recordings: a faithful round trip, clear refusals of damaged files, older versions
// read in true seconds, and the recorder's command line.

#include "recorder.h"
#include "recording/recordingreader.h"
#include "recording/recordingwriter.h"
#include "recordingsamples.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <cstring>
#include <functional>

using recording::RecordedFrame;
using recording::RecordingHeader;
using recording::RecordingReader;
using recording::RecordingWriter;
using namespace recordingsamples;

// Compares what the reader returns with a freshly generated sampleFrame, which depends only on k
// and color. Colour changes the record size, so both layouts are run.
TEST(Recording, RoundTripKeepsEveryBitWithAndWithoutColour) {
	for (bool color : {false, true}) {
		SCOPED_TRACE(color ? "with colour" : "without colour");
		std::string path = tempPath(color ? "roundtrip-color.qrec" : "roundtrip.qrec");
		writeSample(path, 3, color);

		RecordingReader reader;
		ASSERT_TRUE(reader.open(path)) << reader.error();
		const RecordingHeader& h = reader.header();
		RecordingHeader expected = sampleHeader(color);
		EXPECT_EQ(h.version, 2u);
		EXPECT_EQ(h.frameCount, 3u);
		EXPECT_EQ(h.hasColor, color);
		EXPECT_EQ(h.serial, expected.serial);
		EXPECT_EQ(h.firmware, expected.firmware);
		EXPECT_EQ(h.irParams, expected.irParams);
		EXPECT_EQ(h.colorParams, expected.colorParams);
		// The file is exactly one header followed by equal records, with nothing between or after
		// them, so its length follows from the frame count.
		EXPECT_EQ(readBytes(path).size(), recording::headerBytes + 3 * recording::frameRecordBytes(h));
		EXPECT_TRUE(reader.verify()) << reader.error();

		RecordedFrame frame;
		// Reading out of order shows that a record is found from its index alone, not from where
		// the previous read ended.
		for (uint32_t k : {2u, 0u, 1u}) {
			ASSERT_TRUE(reader.readFrame(k, frame)) << reader.error();
			RecordedFrame original = sampleFrame(k, color);
			EXPECT_EQ(frame.index, k);
			EXPECT_EQ(frame.timestamp, original.timestamp);
			// sampleFrame puts a NaN at ir[5] and an infinity at depth[6]. NaN is unequal to
			// itself, so comparing the vectors with == would fail even for a perfect copy; the
			// bytes are compared instead.
			EXPECT_TRUE(sameBits(frame.ir, original.ir));
			EXPECT_TRUE(sameBits(frame.depth, original.depth));
			EXPECT_EQ(frame.color, original.color);
		}
		EXPECT_FALSE(reader.readFrame(3, frame));
		EXPECT_NE(reader.error().find("frame set 3 does not exist"), std::string::npos);
		std::remove(path.c_str());
	}
}

// Version 1 recorders took the device clock for 0.1 ms steps; a real sensor's are 0.125 ms.
TEST(Recording, OlderFilesAreReadInTrueSeconds) {
	struct Case {
		const char* name;
		uint32_t version;
		const char* firmware;
		// Set 1 is truly at 0.2 s, which is 1600 device ticks of 0.125 ms. Counted as 0.1 ms steps
		// that became 0.16 s, hence the factor 0.8.
		double stored;   // the stored timestamps: the true ones times this
	};
	// The files differ only in version, firmware text and stored scale, so the reader must choose
	// the correction from version and firmware together. Only version 1 with a real sensor's
	// firmware is stretched, by 1 / 0.8 = 1.25; doing so to the others would put set 1 at 0.25 s
	// instead of 0.2 s.
	for (const Case& c : {Case{"version 1 of a real sensor", 1, "4.0.3911.0", 0.8},
			 Case{"version 1 of a virtual sensor", 1, "virtual synthetic 1.0 (default)", 1.0},
			 Case{"version 2 of a real sensor", 2, "4.0.3911.0", 1.0},
			 Case{"version 2 of a virtual sensor", 2, "virtual synthetic 1.0 (rotation)", 1.0}}) {
		SCOPED_TRACE(c.name);
		std::string path = tempPath("old-version.qrec");
		RecordingHeader header = sampleHeader(false);
		header.firmware = c.firmware;
		writeSample(path, 3, false, header, c.stored);
		// The writer produces version 2, so the version under test is patched in afterwards.
		// setVersion also recomputes the header checksum, without which open() would refuse the
		// file.
		setVersion(path, c.version);

		RecordingReader reader;
		ASSERT_TRUE(reader.open(path)) << reader.error();
		EXPECT_EQ(reader.header().version, c.version);
		std::vector<double> timestamps;
		// readTimestamps and readFrame each hand out timestamps, so both are compared with the
		// true time. The tolerance of 1e-12 s only leaves room for rounding in the scaling by 0.8
		// and its reversal.
		ASSERT_TRUE(reader.readTimestamps(timestamps)) << reader.error();
		RecordedFrame frame;
		for (uint32_t k = 0; k < 3; ++k) {
			double expected = sampleFrame(k, false).timestamp;
			ASSERT_TRUE(reader.readFrame(k, frame)) << reader.error();
			EXPECT_NEAR(frame.timestamp, expected, 1e-12) << k;
			EXPECT_NEAR(timestamps[k], expected, 1e-12) << k;
		}
		std::remove(path.c_str());
	}
}

// The header's text fields have a fixed size: 40 and 50 characters both come back as the first 31.
// Overlong text is no error, so writing and opening still succeed.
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
	// The edited, cut and re-headed cases all start from the bytes of this one intact file, so the
	// change named is the only thing wrong with them.
	const std::string good = tempPath("good.qrec");
	writeSample(good, 3, false);
	const std::vector<uint8_t> original = readBytes(good);
	RecordingHeader header = sampleHeader(false);
	const size_t record = size_t(recording::frameRecordBytes(header));
	const size_t firstFrame = recording::headerBytes;

	// Changes a header field and encodes the header anew, with a checksum that fits, so the reader
	// must object to the field itself. frameCount is set first because sampleHeader does not fill
	// it in; a case such as "unfinished" then overrides it.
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
		// True when open() must refuse the file; false when it opens and verify() must find the
		// fault.
		bool failsAtOpen;
	};
	// firstFrame + record + 5000 lies in the second record, so the message must name set 1;
	// firstFrame + record - 1 is the last byte of set 0, part of its checksum. The two version
	// cases keep the old header checksum, so they pass only if the version is looked at first.
	// Cutting 1000 bytes leaves two whole sets and part of the third.
	std::vector<Case> cases = {
		{"empty", {}, "empty file", true},
		{"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a Quenloft recording", true},
		{"png", edited([](auto& b) { std::memcpy(b.data(), "\x89PNG\r\n\x1a\n", 8); }), "not a Quenloft recording", true},
		{"magic only", std::vector<uint8_t>(original.begin(), original.begin() + 8), "header is incomplete", true},
		{"half a header", std::vector<uint8_t>(original.begin(), original.begin() + 100), "header is incomplete", true},
		{"newer version", edited([](auto& b) { b[8] = 3; }), "version 3 is not supported", true},
		{"version 0", edited([](auto& b) { b[8] = 0; }), "version 0 is not supported", true},
		{"header bit flipped", edited([](auto& b) { b[45] ^= 0x10; }), "header's checksum does not match", true},
		{"zero width", withHeader([](RecordingHeader& h) { h.irWidth = 0; }),
			"image sizes 0x424 (colour 1920x1080) are not those of a Kinect v2", true},
		{"other colour size", withHeader([](RecordingHeader& h) { h.colorHeight = 1088; }),
			"(colour 1920x1088) are not those of a Kinect v2", true},
		{"camera parameter NaN", withHeader([](RecordingHeader& h) { h.irParams[2] = std::nanf(""); }),
			"a depth camera parameter is not a finite number", true},
		{"camera parameter infinite", withHeader([](RecordingHeader& h) { h.colorParams[0] = HUGE_VALF; }),
			"a colour camera parameter is not a finite number", true},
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
	auto placeholder = std::find_if(cases.begin(), cases.end(), [](const Case& c) { return c.name == std::string("unknown flag"); });
	*placeholder = {"unknown flag", edited([&](auto& b) {
		b[16] = 6;
		// The header checksum covers the first 244 bytes and is stored in the 4 after them. It
		// must be computed after the flag is changed, or the file could be refused for its
		// checksum instead.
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
		// With position 0, rfind can match only at the very start, so this checks that the message
		// begins with the path.
		EXPECT_EQ(reader.error().rfind(path + ": ", 0), 0u) << reader.error();
		EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
		std::remove(path.c_str());
	}

	RecordingReader reader;
	EXPECT_FALSE(reader.open(tempPath("does-not-exist.qrec")));
	EXPECT_NE(reader.error().find("cannot open"), std::string::npos);
	std::remove(good.c_str());
}

// A 200-byte header that declares 8192 x 8192 images and two records (the rest of the file a
// hole) is refused at the header: nothing of the declared gigabyte is read or allocated.
TEST(Recording, ImageSizesOtherThanTheSensorsAreRefusedBeforeAnyRecordIsRead) {
	const std::string path = tempPath("huge-images.qrec");
	RecordingHeader huge = sampleHeader(false);
	huge.irWidth = huge.irHeight = 8192;
	huge.frameCount = 2;
	std::vector<uint8_t> bytes = recording::encodeHeader(huge);
	writeBytes(path, bytes);
	// Growing the file to the length its header declares makes the size agree with the frame
	// count. The refusal can then come only from the image size.
	ASSERT_EQ(truncate(path.c_str(), off_t(recording::headerBytes + 2 * recording::frameRecordBytes(huge))), 0);

	// ru_maxrss is the process's peak so far and does not fall, so the difference between the two
	// readings is growth caused in between. The 16 MiB allowed is a sixteenth of one declared
	// image.
	rusage before{};
	getrusage(RUSAGE_SELF, &before);
	auto started = std::chrono::steady_clock::now();
	RecordingReader reader;
	EXPECT_FALSE(reader.open(path));
	EXPECT_NE(reader.error().find("image sizes 8192x8192 (colour 1920x1080) are not those of a Kinect v2 (512x424, colour "
								  "1920x1080)"),
		std::string::npos)
		<< reader.error();
	EXPECT_FALSE(reader.isOpen());
	// A reader that refused its file must also refuse to read from it, and leave the caller's
	// frame without images.
	RecordedFrame frame;
	EXPECT_FALSE(reader.readFrame(0, frame));
	EXPECT_TRUE(frame.ir.empty());
	rusage after{};
	getrusage(RUSAGE_SELF, &after);
	// The peak resident size (kB) did not grow by anything like one declared image (256 MiB).
	EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";
	std::cout << "refused in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
			  << " s\n";
	std::remove(path.c_str());
}

// Timestamps are turned into clock ticks by the replay: ones that are not finite, or further from
// the first set than any recording lasts, are refused with the set's number.
TEST(Recording, TimestampsNoClockCanHoldAreRefused) {
	struct Case {
		const char* name;
		double timestamp;
		const char* message;
	};
	// The limit of 2.592e+06 s is 30 days of 86400 s; 31 days make 2678400 s and fall just
	// outside. NaN has its own case because it compares false with everything, so a test of the
	// form "distance > limit" would let it through.
	for (const Case& c : {Case{"infinite", HUGE_VAL, "frame set 1 has the timestamp inf s"},
			 Case{"1e300", 1e300, "frame set 1 has the timestamp 1e+300 s"},
			 Case{"NaN", std::nan(""), "frame set 1 has the timestamp nan s"},
			 Case{"31 days", 31.0 * 24 * 3600, "not within 2.592e+06 s of the first set"},
			 Case{"minus infinite", -HUGE_VAL, "frame set 1 has the timestamp -inf s"}}) {
		SCOPED_TRACE(c.name);
		const std::string path = tempPath(std::string("timestamp-") + c.name + ".qrec");
		RecordingWriter writer;
		ASSERT_TRUE(writer.open(path, sampleHeader(false))) << writer.error();
		RecordedFrame f = sampleFrame(0, false);
		ASSERT_TRUE(writer.writeFrame(0, f.ir.data(), f.depth.data(), nullptr));
		// Neither the writer nor open() objects to this timestamp; readTimestamps is where it is
		// refused. Set 0 at 0 s is the reference the distance is measured from.
		ASSERT_TRUE(writer.writeFrame(c.timestamp, f.ir.data(), f.depth.data(), nullptr));
		ASSERT_TRUE(writer.finish()) << writer.error();

		RecordingReader reader;
		ASSERT_TRUE(reader.open(path)) << reader.error();
		std::vector<double> timestamps;
		EXPECT_FALSE(reader.readTimestamps(timestamps));
		EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
		EXPECT_EQ(reader.error().rfind(path + ": corrupted: ", 0), 0u) << reader.error();
		std::remove(path.c_str());
	}
}

// open() reports the failure through its result and error(), and the writer stays unusable: a
// later writeFrame with valid images returns false.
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
	// The output file may come before or after the options. The -3 is taken as the value of
	// --frames, not as an unknown option, so the complaint is about the count. Both nan and 1e-300
	// can be parsed as numbers, so they test the range 0.03 to 60 rather than the number format.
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
			 {{"--frames", "3", "--buffer", "0.5", "a.qrec"}, ""},
			 {{"--frames", "3", "--buffer", "0", "a.qrec"}, "--buffer needs seconds from 0.03 to 60, not \"0\""},
			 {{"--frames", "3", "--buffer", "61", "a.qrec"}, "--buffer needs seconds"},
			 {{"--frames", "3", "--buffer", "nan", "a.qrec"}, "--buffer needs seconds"},
			 {{"--frames", "3", "--buffer", "1e-300", "a.qrec"}, "--buffer needs seconds"},
			 {{"--frames", "3", "--buffer"}, "--buffer needs a value"},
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
	// No --buffer was given, so this is the default.
	EXPECT_EQ(options.bufferSeconds, 2.0);
	ASSERT_TRUE(parseRecordArguments({"--frames", "1", "--buffer", "0.25", "y.qrec"}, options, error));
	EXPECT_EQ(options.bufferSeconds, 0.25);
}

