// Fuzz target: shader sources and the files they include, as read from disk. The input is up to
// four files separated by NUL bytes (a.glsl, b.glsl, c.glsl, d.glsl in a folder of this
// process); a.glsl is expanded. Cycles, repeats and junk end with an error line and a bounded
// result, never a crash or a hang.

#include "ofLog.h"
#include "ofShader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const std::filesystem::path folder = [] {
		ofSetLogLevel(OF_LOG_SILENT);
		auto path = std::filesystem::temp_directory_path() / ("quenloft-shader-fuzz-" + std::to_string(::getpid()));
		std::filesystem::create_directories(path);
		return path;
	}();
	std::string input(reinterpret_cast<const char*>(data), size);
	const char* names[] = {"a.glsl", "b.glsl", "c.glsl", "d.glsl"};
	size_t start = 0;
	std::string first;
	for (int i = 0; i < 4; ++i) {
		size_t end = i < 3 ? input.find('\0', start) : std::string::npos;
		std::string part = start <= input.size() ? input.substr(start, end == std::string::npos ? std::string::npos : end - start) : "";
		std::ofstream(folder / names[i], std::ios::binary | std::ios::trunc) << part;
		if (i == 0) first = part;
		start = end == std::string::npos ? input.size() + 1 : end + 1;
	}
	std::string expanded = ofShader::expandIncludesFromDisk(first, folder.string() + "/");
	if (expanded.size() > (4u << 20) + (1u << 20)) __builtin_trap();
	return 0;
}
