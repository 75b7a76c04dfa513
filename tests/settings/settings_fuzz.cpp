// Fuzz target for the settings loader: any bytes as a settings file must load (or be
// refused) without crashing, and whatever was loaded must save and load again.
// Built as a libFuzzer program with clang (QUENLOFT_FUZZ=ON); CI replays the corpus and
// seeded mutations of it through the same entry point (settings_corpus_test.cpp).

#include "ofLog.h"
#include "ofxPanel.h"
#include "settingsfixture.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static bool quiet = [] {
		ofSetLogLevel(OF_LOG_SILENT);
		return true;
	}();
	(void)quiet;
	std::string text(reinterpret_cast<const char*>(data), size);
	SensorGroupFixture sensor;
	ofXml xml;
	if (xml.parse(text) == ofXml::LoadResult::Loaded) ofDeserialize(xml, sensor.group);
	ofSerialize(xml, sensor.group);
	std::string saved = xml.toString();
	ofXml again;
	if (again.parse(saved) != ofXml::LoadResult::Loaded) __builtin_trap();
	SensorGroupFixture reloaded;
	// Whatever was saved must be readable by the group whose root it carries.
	if (std::string(again.getRoot().name()) == "KVS0001" && !ofDeserialize(again, reloaded.group)) __builtin_trap();
	return 0;
}
