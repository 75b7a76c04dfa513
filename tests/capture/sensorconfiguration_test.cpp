// QUENLOFT_SENSORS: the list of virtual sensors, its options, and the messages for entries
// that cannot be used.

#include "recording/recordingwriter.h"
#include "virtualsensor/sensorconfiguration.h"

#include "libfreenect2logcapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include <unistd.h>

using namespace virtualsensor;

// The list is text: entries are split at semicolons, and an entry's options at commas. The five
// entries together use each option at least once, and the blanks around the replay entry must be
// dropped before it is read.
TEST(SensorList, ReadsEachKindWithItsOptions) {
	SensorList list = parseSensorList(
		"synthetic:VS0001,seed=3,preset=rotation,noise=0.5,position=1:2.5:-3,rotation=-10:5:0,fps=2.5;"
		" replay:/tmp/a.qrec,loop=1,serial=REC7,no_reading=mixed ; synthetic:K2,stall_after=10,open=fail,streams=fail;"
		"synthetic:K3,no_reading=zero;synthetic:K4,preset=static");
	ASSERT_TRUE(list.errors.empty()) << list.errors.front();
	ASSERT_EQ(list.sensors.size(), 5u);

	const SensorSpec& a = list.sensors[0];
	EXPECT_EQ(a.kind, SensorKind::Synthetic);
	EXPECT_EQ(a.serial, "VS0001");
	EXPECT_EQ(a.scene.seed, 3u);
	EXPECT_EQ(a.scene.preset, "rotation");
	EXPECT_FLOAT_EQ(a.scene.noise, 0.5f);
	// The three parts of a vector are split at colons because the comma already ends an option:
	// 1:2.5:-3 becomes (1, 2.5, -3).
	EXPECT_EQ(a.scene.cameraPosition, glm::vec3(1, 2.5f, -3));
	EXPECT_EQ(a.scene.cameraRotationDegrees, glm::vec3(-10, 5, 0));
	EXPECT_EQ(a.framesPerSecond, 2.5);
	// stallAfter is tested for being set at all, so a stored 0 would fail here too.
	EXPECT_FALSE(a.openFails || a.streamsFail || a.stallAfter);

	const SensorSpec& b = list.sensors[1];
	EXPECT_EQ(b.kind, SensorKind::Replay);
	EXPECT_EQ(b.path, "/tmp/a.qrec");
	EXPECT_TRUE(b.loop);
	EXPECT_EQ(b.serial, "REC7");

	const SensorSpec& c = list.sensors[2];
	// K2 names neither a preset nor a rate, so both defaults show.
	EXPECT_EQ(c.scene.preset, "default");
	EXPECT_EQ(c.framesPerSecond, 30.0);
	// value_or(0) turns an unset option into a plain mismatch with 10.
	EXPECT_EQ(c.stallAfter.value_or(0), 10u);
	EXPECT_TRUE(c.openFails);
	EXPECT_TRUE(c.streamsFail);

	// Pixels without a reading: every mark the real library uses in the default scene, 0 in
	// the other presets and in recordings, unless no_reading= says otherwise.
	EXPECT_EQ(noReadingMark(a), NoReadingMark::Zero);
	// A recording would give Zero; its no_reading=mixed overrides that. The last check below reads
	// the same path without the option and gets Zero.
	EXPECT_EQ(noReadingMark(b), NoReadingMark::Mixed);
	EXPECT_EQ(noReadingMark(c), NoReadingMark::Mixed);
	// K3 has the default scene, which alone would mean Mixed, so this Zero can only come from
	// no_reading=zero.
	EXPECT_EQ(noReadingMark(list.sensors[3]), NoReadingMark::Zero);
	EXPECT_EQ(noReadingMark(list.sensors[4]), NoReadingMark::Zero);
	EXPECT_EQ(noReadingMark(parseSensorList("replay:/tmp/a.qrec").sensors.at(0)), NoReadingMark::Zero);
}

// Each bad entry is placed between two good ones, A1 and C3, so a parser that stops at the error
// or swallows a neighbour loses a sensor and fails.
TEST(SensorList, NamesEveryEntryThatDoesNotParseAndKeepsTheOthers) {
	struct Case {
		const char* entry;
		const char* reason;   // fragment of the message
	};
	// Options belong to a kind: loop is unknown to synthetic, seed and fps to replay. Ranges are
	// checked after the number is read, so 1e30 is refused although it is a valid float, and -1001
	// lies just past the limit of 1000. The trailing comma after VS9 counts as an empty option.
	for (Case c : {Case{"synthetc:VS2", "unknown kind \"synthetc\""}, Case{"synthetic:VS-2", "letters and digits"},
			 Case{"synthetic:", "letters and digits"}, Case{"synthetic:VS3,seed=abc", "bad value in \"seed=abc\""},
			 Case{"synthetic:VS3,seed=-1", "bad value"}, Case{"synthetic:VS3,preset=spin", "presets: default"},
			 Case{"synthetic:VS3,noise=-1", "bad value"}, Case{"synthetic:VS3,loop=1", "unknown option \"loop\""},
			 Case{"replay:", "needs the path"}, Case{"VS4", "expected synthetic:SERIAL"},
			 Case{"synthetic:VS5,position=1:2", "expected X:Y:Z"}, Case{"synthetic:VS6,bogus", "not key=value"},
			 Case{"replay:/x.qrec,serial=A_B", "letters and digits"}, Case{"replay:/x.qrec,seed=2", "unknown option"},
			 Case{"synthetic:VS7,stall_after=x", "bad value"}, Case{"synthetic:VS8,open=maybe", "bad value"},
			 Case{"synthetic:VS9,", "not key=value"}, Case{"synthetic:Ä1", "letters and digits"},
			 Case{"synthetic:VS10,no_reading=nan", "bad value in \"no_reading=nan\""},
			 Case{"synthetic:VS11,fps=0", "at least 0.01 and at most 1000"}, Case{"synthetic:VS12,fps=-3", "bad value"},
			 Case{"synthetic:VS14,fps=1e-40", "at least 0.01 and at most 1000"},
			 Case{"synthetic:VS15,fps=0.001", "bad value in \"fps=0.001\""},
			 Case{"synthetic:VS16,position=1e30:0:0", "metres, each within 1000 of 0"},
			 Case{"synthetic:VS17,position=0:-1001:0", "bad value"},
			 Case{"synthetic:VS18,rotation=0:0:1e38", "degrees, each within 3600 of 0"},
			 Case{"synthetic:VS19,position=inf:0:0", "bad value"}, Case{"synthetic:VS20,fps=nan", "bad value"},
			 Case{"synthetic:VS13,fps=2000", "bad value"}, Case{"replay:/x.qrec,fps=2", "unknown option"}}) {
		SensorList list = parseSensorList(std::string("synthetic:A1;") + c.entry + ";synthetic:C3");
		ASSERT_EQ(list.errors.size(), 1u) << c.entry;
		// The message must quote the whole entry, options included, so that the user can find it
		// in a long list.
		EXPECT_NE(list.errors[0].find(std::string("QUENLOFT_SENSORS: entry \"") + c.entry + "\" left out"), std::string::npos)
			<< list.errors[0];
		EXPECT_NE(list.errors[0].find(c.reason), std::string::npos) << list.errors[0];
		ASSERT_EQ(list.sensors.size(), 2u) << c.entry;
		EXPECT_EQ(list.sensors[0].serial, "A1");
		EXPECT_EQ(list.sensors[1].serial, "C3");
	}
}

TEST(SensorList, EmptyEntriesAreSkippedAndSerialsAreLettersAndDigits) {
	EXPECT_TRUE(parseSensorList("").sensors.empty());
	EXPECT_TRUE(parseSensorList(" ; ;").errors.empty());
	// The doubled and the trailing semicolon each make an empty entry, which adds neither a sensor
	// nor an error.
	EXPECT_EQ(parseSensorList("synthetic:A;;synthetic:B;").sensors.size(), 2u);
	for (const char* good : {"VS0001", "a", "000123456789", "Zz9"}) EXPECT_TRUE(isValidSerial(good)) << good;
	for (const char* bad : {"", "VS 1", "VS-1", "VS_1", "VS.1", "VS/1", "VS1\n"}) EXPECT_FALSE(isValidSerial(bad)) << bad;
}

TEST(SensorList, ReplaySerialsComeFromTheRecordingAndSerialsAreUsedOnce) {
	// The process id keeps test runs going on at the same time from writing the same file.
	std::string path = ::testing::TempDir() + "quenloft-" + std::to_string(getpid()) + "-serial-source.qrec";
	recording::RecordingHeader header;
	header.serial = "REC42";
	recording::RecordingWriter writer;
	ASSERT_TRUE(writer.open(path, header));
	// Only the header's serial matters here, so one constant image serves as both images of the
	// frame.
	std::vector<float> image(512 * 424, 1.0f);
	ASSERT_TRUE(writer.writeFrame(0, image.data(), image.data(), nullptr));
	// The recording has to be finished before resolveSensors reads its serial.
	ASSERT_TRUE(writer.finish());

	// Six entries, three kept. The first replay takes REC42 from its header, so synthetic:REC42 is
	// refused; the same file passes again as OTHER. The missing file cannot be opened, and the
	// second A1 is refused although its seed differs, since the first user of a serial keeps it.
	SensorList list = resolveSensors(parseSensorList("replay:" + path + ";synthetic:REC42;replay:" + path +
		",serial=OTHER;replay:/nonexistent/x.qrec;synthetic:A1;synthetic:A1,seed=4"));
	ASSERT_EQ(list.sensors.size(), 3u);
	EXPECT_EQ(list.sensors[0].serial, "REC42");
	EXPECT_EQ(list.sensors[1].serial, "OTHER");
	EXPECT_EQ(list.sensors[2].serial, "A1");
	// Errors come in the order of their entries, which the indices below rely on.
	ASSERT_EQ(list.errors.size(), 3u);
	EXPECT_NE(list.errors[0].find("entry \"synthetic:REC42\" left out: serial REC42 is already used"), std::string::npos)
		<< list.errors[0];
	EXPECT_NE(list.errors[1].find("/nonexistent/x.qrec: cannot open"), std::string::npos) << list.errors[1];
	EXPECT_NE(list.errors[2].find("\"synthetic:A1,seed=4\" left out: serial A1 is already used"), std::string::npos)
		<< list.errors[2];
	std::remove(path.c_str());
}

TEST(SensorConfiguration, UnsetMeansOneSyntheticSensorEmptyMeansNone) {
	// A list set by the program would hide the variable, so it is reset first.
	useEnvironmentSensorConfiguration();
	const char* saved = std::getenv(sensorVariable);
	// The text is copied because setenv and unsetenv may invalidate what getenv returned. After
	// that, saved only tells whether the variable was set, which an empty copy could not.
	std::string keep = saved ? saved : "";

	unsetenv(sensorVariable);
	std::vector<SensorSpec> sensors = configuredSensors();
	ASSERT_EQ(sensors.size(), 1u);
	EXPECT_EQ(sensors[0].serial, "VS0001");
	EXPECT_EQ(sensors[0].kind, SensorKind::Synthetic);

	// Set but empty is a choice of no sensors, unlike unset, which gives the default VS0001.
	setenv(sensorVariable, "", 1);
	EXPECT_TRUE(configuredSensors().empty());

	setenv(sensorVariable, "synthetic:E1;synthetic:E2,seed=9", 1);
	sensors = configuredSensors();
	ASSERT_EQ(sensors.size(), 2u);
	EXPECT_EQ(sensors[1].scene.seed, 9u);

	// The program's own list wins until it is reset.
	{
		ScopedSensorConfiguration scoped("synthetic:P1");
		ASSERT_EQ(configuredSensors().size(), 1u);
		EXPECT_EQ(configuredSensors()[0].serial, "P1");
	}
	// Leaving the scope brings back the environment's list, E1 and E2.
	EXPECT_EQ(configuredSensors().size(), 2u);

	if (saved) setenv(sensorVariable, keep.c_str(), 1);
	else unsetenv(sensorVariable);
}

TEST(SensorConfiguration, ReportsABadEntryOnceThroughTheLibraryLogger) {
	// The capture starts before the configuration is set, so a message is caught whether it is
	// logged on setting or on first use.
	LibraryLogCapture log;
	ScopedSensorConfiguration scoped("synthetic:OK1;synthetic:BAD-1");
	EXPECT_EQ(configuredSensors().size(), 1u);
	// The second call is deliberate: it must return the same sensor without logging the bad entry
	// again, so the count below stays 1.
	EXPECT_EQ(configuredSensors().size(), 1u);
	EXPECT_EQ(log.count("entry \"synthetic:BAD-1\" left out"), 1u);
	EXPECT_EQ(log.lines().at(0).first, libfreenect2::Logger::Error);

	SensorSpec spec;
	spec.serial = "no good";
	SensorSpec fine;
	fine.serial = "Fine1";
	// Specs built in code never pass through the text parser, yet their serials have to meet the
	// same rule: "no good" is dropped for its space and Fine1 stays.
	ScopedSensorConfiguration direct(std::vector<SensorSpec>{spec, fine});
	ASSERT_EQ(configuredSensors().size(), 1u);
	EXPECT_EQ(log.count("serial \"no good\" must be letters and digits only"), 1u);
}
