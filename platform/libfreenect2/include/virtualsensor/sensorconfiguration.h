#pragma once
// Which virtual sensors the libfreenect2 stand-in sees.
//
// QUENLOFT_SENSORS lists them, entries separated by ';', each a kind and a name followed by
// options ",key=value":
//   synthetic:SERIAL[,seed=N][,preset=NAME][,noise=X][,position=X:Y:Z][,rotation=X:Y:Z][,fps=X]
//   replay:PATH[,loop=1][,serial=SERIAL]
// and for either kind
//   no_reading=zero|mixed  how depth pixels without a reading are marked: 0 only, or, as the
//                      real library may, 0, negative, NaN or infinite. Unset: mixed for a
//                      synthetic sensor of the default preset, zero otherwise.
// and the faults
//   open=fail          the sensor is listed but cannot be opened
//   streams=fail       it opens, but starting its streams fails and no frame ever comes
//   stall_after=N      it delivers N frame sets, then nothing more
// Serial numbers are letters and digits. A replayed sensor takes the serial of its recording
// unless serial= names another. Unset, there is one synthetic sensor "VS0001"; set to the
// empty string, there is none. An entry that does not parse is reported through the library
// logger, naming it, and left out; the others stay.
//
// Tests can set the list in the program; that replaces the environment until reset.
//
// Any thread (the list in force is kept under a lock). Nothing fails outright: what is refused
// is left out with a message, as above.

#include "virtualsensor/syntheticscene.h"

#include <libfreenect2/libfreenect2.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace virtualsensor {

enum class SensorKind { Synthetic, Replay };
enum class NoReadingMark { Zero, Mixed };

struct SensorSpec {
	SensorKind kind = SensorKind::Synthetic;
	std::string serial;                // given for synthetic; replay: from the recording unless set
	std::string path;                  // replay: the recording
	SceneConfig scene;                 // synthetic
	double framesPerSecond = SyntheticScene::framesPerSecond;   // synthetic: fps=X, sets delivered per second
	                                   // (each set still shows one frame's motion, 1/30 s of the scene)
	bool loop = false;                 // replay: start again after the last frame set
	std::optional<NoReadingMark> noReading;   // no_reading=; see noReadingMark()
	bool openFails = false;            // open=fail
	bool streamsFail = false;          // streams=fail
	std::optional<uint64_t> stallAfter;   // stall_after=N
	std::string entry;                 // the text of the entry, for messages
};

struct SensorList {
	std::vector<SensorSpec> sensors;
	std::vector<std::string> errors;   // one message per entry left out
};

constexpr const char* defaultSensorSerial = "VS0001";
constexpr const char* sensorVariable = "QUENLOFT_SENSORS";

// Parses a list in the QUENLOFT_SENSORS syntax. Replay entries keep an empty serial unless
// serial= is given (resolveSensors fills it in from the recording).
SensorList parseSensorList(const std::string& text);
// Fills in replay serials from the recordings and drops entries that cannot be used
// (unreadable recording, a serial used twice), adding a message for each.
SensorList resolveSensors(SensorList list);
// The camera parameters a synthetic sensor reports: the scene's distortion-free pinholes.
libfreenect2::Freenect2Device::IrCameraParams syntheticIrParams(float focalLength);
libfreenect2::Freenect2Device::ColorCameraParams syntheticColorParams();

// How the sensor marks depth pixels without a reading.
NoReadingMark noReadingMark(const SensorSpec& spec);

// True for a non-empty serial of ASCII letters and digits only.
bool isValidSerial(const std::string& serial);

// The sensors in force: the list set in the program, else QUENLOFT_SENSORS, else the default.
// Messages about a given text are logged once, the first time it is read.
std::vector<SensorSpec> configuredSensors();

// Replaces the environment with a list in the same syntax, or with ready-made sensors.
void setSensorConfiguration(const std::string& text);
void setSensorConfiguration(const std::vector<SensorSpec>& sensors);
// Back to QUENLOFT_SENSORS.
void useEnvironmentSensorConfiguration();

// Sets a configuration for its lifetime, then returns to the environment.
class ScopedSensorConfiguration {
public:
	explicit ScopedSensorConfiguration(const std::string& text) { setSensorConfiguration(text); }
	explicit ScopedSensorConfiguration(const std::vector<SensorSpec>& sensors) { setSensorConfiguration(sensors); }
	~ScopedSensorConfiguration() { useEnvironmentSensorConfiguration(); }
	ScopedSensorConfiguration(const ScopedSensorConfiguration&) = delete;
	ScopedSensorConfiguration& operator=(const ScopedSensorConfiguration&) = delete;
};

} // namespace virtualsensor
