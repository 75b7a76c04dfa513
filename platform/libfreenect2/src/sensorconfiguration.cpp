/*
 * Turns a text of semicolon-separated entries, each a kind and a name followed by comma-separated
 * options, into a list of sensors. Parsing judges each entry by itself; resolving then fills in
 * serials that replays lack and drops entries whose serial is taken, so a bad entry costs only
 * itself and an error message. The text comes from an override or else from the environment, and a
 * caller can also supply finished specs, which skip the parsing. One mutex-guarded state holds the
 * override and the result of the last text read.
 */
#include "virtualsensor/sensorconfiguration.h"

#include "recording/recordingreader.h"
#include "standinlog.h"

#include "quenloft/texturesharing.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace virtualsensor {

namespace {

// The second search fails only when the first does, so testing a alone covers text that is empty
// or all blanks.
std::string trim(const std::string& text) {
	size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
	return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
	std::vector<std::string> parts;
	std::string part;
	std::istringstream in(text);
	while (std::getline(in, part, separator)) parts.push_back(part);
	// getline yields no part after a final separator, so the empty one is added here: "a," gives
	// "a" and "", while empty text gives no parts at all.
	if (!text.empty() && text.back() == separator) parts.emplace_back();
	return parts;
}

bool parseUnsigned(const std::string& text, uint64_t& value) {
	// Nineteen digits stay below 2^64, so strtoull cannot overflow. The digit test also refuses
	// the sign and leading blanks that strtoull would accept.
	if (text.empty() || text.size() > 19) return false;
	for (char c : text)
		if (!std::isdigit(static_cast<unsigned char>(c))) return false;
	value = std::strtoull(text.c_str(), nullptr, 10);
	return true;
}

bool parseFloat(const std::string& text, float& value) {
	if (text.empty()) return false;
	char* end = nullptr;
	value = std::strtof(text.c_str(), &end);
	// The whole text must be consumed, so "1.5m" fails, and the finite test refuses "inf", "nan"
	// and overflow such as "1e999".
	return end == text.c_str() + text.size() && std::isfinite(value);
}

// On failure value may already hold the first components, so callers must discard it. "1:2:3:" is
// refused too, because split counts the empty part at its end.
bool parseVector(const std::string& text, glm::vec3& value) {
	std::vector<std::string> parts = split(text, ':');
	if (parts.size() != 3) return false;
	for (int i = 0; i < 3; ++i)
		if (!parseFloat(parts[size_t(i)], value[i])) return false;
	return true;
}

// Ranges of the synthetic scene's options: a sensor placed or turned beyond them, or a rate below
// one set in 100 s, would only feed the scene's arithmetic numbers it cannot convert.
constexpr float maxPositionMetres = 1000.0f;
constexpr float maxRotationDegrees = 3600.0f;
constexpr float minFramesPerSecond = 0.01f, maxFramesPerSecond = 1000.0f;

bool withinReach(const glm::vec3& value, float limit) {
	return std::fabs(value.x) <= limit && std::fabs(value.y) <= limit && std::fabs(value.z) <= limit;
}

std::string quoted(const std::string& text) {
	return "\"" + text + "\"";
}

// Parses one entry; false with the reason when it does not parse.
bool parseEntry(const std::string& entry, SensorSpec& spec, std::string& why) {
	std::vector<std::string> fields = split(entry, ',');
	// There is a first field to take because parseSensorList skips empty entries.
	const std::string& head = fields[0];
	// Only the first colon ends the kind, so a replay path may contain more of them. It cannot
	// contain a comma or semicolon, since those have already split the text.
	size_t colon = head.find(':');
	if (colon == std::string::npos) {
		why = "expected synthetic:SERIAL or replay:PATH before the options";
		return false;
	}
	std::string kind = trim(head.substr(0, colon)), name = trim(head.substr(colon + 1));
	spec.entry = entry;
	if (kind == "synthetic") {
		spec.kind = SensorKind::Synthetic;
		if (!isValidSerial(name)) {
			why = "serial " + quoted(name) + " must be letters and digits only";
			return false;
		}
		spec.serial = name;
	} else if (kind == "replay") {
		spec.kind = SensorKind::Replay;
		if (name.empty()) {
			why = "replay needs the path of a recording";
			return false;
		}
		spec.path = name;
	} else {
		why = "unknown kind " + quoted(kind) + " (expected synthetic or replay)";
		return false;
	}

	for (size_t i = 1; i < fields.size(); ++i) {
		std::string option = trim(fields[i]);
		// A trailing comma produces an empty option, which fails here and rejects the whole entry.
		size_t equals = option.find('=');
		if (equals == std::string::npos) {
			why = "option " + quoted(option) + " is not key=value";
			return false;
		}
		std::string key = trim(option.substr(0, equals)), value = trim(option.substr(equals + 1));
		bool synthetic = spec.kind == SensorKind::Synthetic;
		uint64_t number = 0;
		// The branches below store the value before ok is checked, so spec is usable only when
		// this function returns true. A repeated key overwrites the earlier value.
		bool ok = true;
		if (key == "open") {
			ok = value == "fail" || value == "ok";
			spec.openFails = value == "fail";
		} else if (key == "streams") {
			ok = value == "fail" || value == "ok";
			spec.streamsFail = value == "fail";
		} else if (key == "no_reading") {
			ok = value == "zero" || value == "mixed";
			spec.noReading = value == "mixed" ? NoReadingMark::Mixed : NoReadingMark::Zero;
		} else if (key == "stall_after") {
			ok = parseUnsigned(value, number);
			spec.stallAfter = number;
		} else if (synthetic && key == "seed") {
			// The range is checked before narrowing: 4294967296 is refused instead of becoming
			// seed 0.
			ok = parseUnsigned(value, number) && number <= UINT32_MAX;
			spec.scene.seed = uint32_t(number);
		} else if (synthetic && key == "preset") {
			ok = SyntheticScene::isKnownPreset(value);
			spec.scene.preset = value;
		} else if (synthetic && key == "noise") {
			ok = parseFloat(value, spec.scene.noise) && spec.scene.noise >= 0;
		} else if (synthetic && key == "position") {
			ok = parseVector(value, spec.scene.cameraPosition) && withinReach(spec.scene.cameraPosition, maxPositionMetres);
		} else if (synthetic && key == "rotation") {
			ok = parseVector(value, spec.scene.cameraRotationDegrees) &&
				withinReach(spec.scene.cameraRotationDegrees, maxRotationDegrees);
		} else if (synthetic && key == "fps") {
			float rate = 0;
			ok = parseFloat(value, rate) && rate >= minFramesPerSecond && rate <= maxFramesPerSecond;
			spec.framesPerSecond = rate;
		} else if (!synthetic && key == "loop") {
			ok = value == "0" || value == "1";
			spec.loop = value == "1";
		} else if (!synthetic && key == "serial") {
			ok = isValidSerial(value);
			spec.serial = value;
		} else {
			// Keys of the other kind end up here as well, such as loop on a synthetic sensor or
			// seed on a replay.
			why = "unknown option " + quoted(key) + " for a " + (synthetic ? "synthetic" : "replay") + " sensor";
			return false;
		}
		if (!ok) {
			why = "bad value in " + quoted(option);
			if (key == "preset") {
				why += " (presets:";
				for (const auto& p : SyntheticScene::presetNames()) why += " " + p;
				why += ")";
			} else if (key == "serial") {
				why += " (serials are letters and digits only)";
			} else if (key == "position") {
				why += " (expected X:Y:Z in metres, each within " + std::to_string(int(maxPositionMetres)) + " of 0)";
			} else if (key == "rotation") {
				why += " (expected X:Y:Z in degrees, each within " + std::to_string(int(maxRotationDegrees)) + " of 0)";
			} else if (key == "fps") {
				// These limits are written out by hand, so they must be changed together with
				// minFramesPerSecond and maxFramesPerSecond.
				why += " (frame sets per second, at least 0.01 and at most 1000)";
			}
			return false;
		}
	}
	return true;
}

std::string leftOut(const std::string& entry, const std::string& why) {
	return std::string(sensorVariable) + ": entry " + quoted(entry) + " left out: " + why;
}

// overrideIsList chooses between overrideText and overrideSensors and matters only while
// overridden is set. cachedSensors belongs to cachedText and counts only while cached is set. Hold
// the mutex to touch any of them.
struct ConfigurationState {
	std::mutex mutex;
	bool overridden = false;
	std::string overrideText;
	bool overrideIsList = false;
	std::vector<SensorSpec> overrideSensors;
	// The last text read, and what it gave.
	bool cached = false;
	std::string cachedText;
	std::vector<SensorSpec> cachedSensors;
};

ConfigurationState& state() {
	static ConfigurationState s;
	return s;
}

void report(const std::vector<std::string>& errors) {
	for (const auto& e : errors) libfreenect2::standin::log(libfreenect2::Logger::Error, e);
}

} // namespace

NoReadingMark noReadingMark(const SensorSpec& spec) {
	if (spec.noReading) return *spec.noReading;
	return spec.kind == SensorKind::Synthetic && spec.scene.preset == "default" ? NoReadingMark::Mixed
																				: NoReadingMark::Zero;
}

bool isValidSerial(const std::string& serial) {
	return quenloft::sharing::isLettersAndDigits(serial);
}

SensorList parseSensorList(const std::string& text) {
	SensorList list;
	for (const std::string& raw : split(text, ';')) {
		std::string entry = trim(raw);
		// Stray separators are harmless: "a;;b;" yields just the entries "a" and "b".
		if (entry.empty()) continue;
		SensorSpec spec;
		std::string why;
		if (parseEntry(entry, spec, why)) list.sensors.push_back(spec);
		else list.errors.push_back(leftOut(entry, why));
	}
	return list;
}

SensorList resolveSensors(SensorList list) {
	SensorList resolved;
	resolved.errors = list.errors;
	std::map<std::string, std::string> used;   // serial -> entry
	for (SensorSpec& spec : list.sensors) {
		// A recording is opened only to learn its serial. With serial= given, a bad path goes
		// unnoticed at this point.
		if (spec.kind == SensorKind::Replay && spec.serial.empty()) {
			recording::RecordingReader reader;
			if (!reader.open(spec.path)) {
				resolved.errors.push_back(leftOut(spec.entry, reader.error()));
				continue;
			}
			spec.serial = reader.header().serial;
			if (!isValidSerial(spec.serial)) {
				resolved.errors.push_back(leftOut(spec.entry, "the recording's serial " + quoted(spec.serial) +
					" is not letters and digits; give one with serial="));
				continue;
			}
		}
		// Checked after the header's serial is filled in, so a replay recorded from A clashes with
		// an earlier synthetic:A. The first entry keeps the serial; entries dropped above never
		// claim one.
		auto it = used.find(spec.serial);
		if (it != used.end()) {
			resolved.errors.push_back(leftOut(spec.entry, "serial " + spec.serial + " is already used by entry " + quoted(it->second)));
			continue;
		}
		used[spec.serial] = spec.entry;
		resolved.sensors.push_back(spec);
	}
	return resolved;
}

std::vector<SensorSpec> configuredSensors() {
	ConfigurationState& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	// This list was resolved and its errors logged when it was set, so it bypasses the cache.
	if (s.overridden && s.overrideIsList) return s.overrideSensors;
	std::string text;
	if (s.overridden) {
		text = s.overrideText;
	} else {
		// An unset variable gives one default synthetic sensor, whereas one set to nothing gives
		// no sensors.
		const char* value = std::getenv(sensorVariable);
		text = value ? value : std::string("synthetic:") + defaultSensorSerial;
	}
	// The environment is read on every call, so a changed variable takes effect, but unchanged
	// text neither logs its errors again nor reopens its recordings.
	if (!s.cached || text != s.cachedText) {
		SensorList list = resolveSensors(parseSensorList(text));
		report(list.errors);
		s.cached = true;
		s.cachedText = text;
		s.cachedSensors = list.sensors;
	}
	return s.cachedSensors;
}

void setSensorConfiguration(const std::string& text) {
	ConfigurationState& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.overridden = true;
	s.overrideIsList = false;
	s.overrideText = text;
	s.cached = false;   // report this text's problems even if it was read before
}

void setSensorConfiguration(const std::vector<SensorSpec>& sensors) {
	SensorList list;
	for (const auto& spec : sensors) {
		if (spec.kind == SensorKind::Synthetic && !isValidSerial(spec.serial))
			list.errors.push_back(leftOut(spec.entry.empty() ? spec.serial : spec.entry, "serial " + quoted(spec.serial) +
				" must be letters and digits only"));
		else list.sensors.push_back(spec);
	}
	// resolveSensors names entries in its messages, so specs built in code need one before that
	// call.
	for (auto& spec : list.sensors)
		if (spec.entry.empty()) spec.entry = (spec.kind == SensorKind::Synthetic ? "synthetic:" + spec.serial : "replay:" + spec.path);
	// Recordings are opened and errors logged before the mutex is taken, so other threads keep
	// getting the previous configuration without waiting.
	SensorList resolved = resolveSensors(list);
	report(resolved.errors);
	ConfigurationState& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.overridden = true;
	s.overrideIsList = true;
	s.overrideSensors = resolved.sensors;
}

void useEnvironmentSensorConfiguration() {
	ConfigurationState& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.overridden = false;
	s.overrideIsList = false;
	s.overrideSensors.clear();
	// Makes the next query parse the variable and log its problems again, even if its text is
	// unchanged.
	s.cached = false;
}

} // namespace virtualsensor
