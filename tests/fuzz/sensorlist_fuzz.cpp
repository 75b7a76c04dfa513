// Fuzz target: any text as QUENLOFT_SENSORS. Every entry parses or is left out with a line that
// names it, and what parses is within the ranges the virtual sensors can use.

#include "virtualsensor/sensorconfiguration.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	std::string text(reinterpret_cast<const char*>(data), size);
	virtualsensor::SensorList list = virtualsensor::parseSensorList(text);
	for (const std::string& error : list.errors)
		if (error.rfind("QUENLOFT_SENSORS: entry \"", 0) != 0) __builtin_trap();
	for (const virtualsensor::SensorSpec& spec : list.sensors) {
		if (spec.kind == virtualsensor::SensorKind::Synthetic && !virtualsensor::isValidSerial(spec.serial)) __builtin_trap();
		if (!(spec.framesPerSecond >= 0.01 && spec.framesPerSecond <= 1000)) __builtin_trap();
		for (int i = 0; i < 3; ++i) {
			if (!(std::fabs(spec.scene.cameraPosition[i]) <= 1000.0f)) __builtin_trap();
			if (!(std::fabs(spec.scene.cameraRotationDegrees[i]) <= 3600.0f)) __builtin_trap();
		}
		if (!(spec.scene.noise >= 0) || !std::isfinite(spec.scene.noise)) __builtin_trap();
	}
	return 0;
}
