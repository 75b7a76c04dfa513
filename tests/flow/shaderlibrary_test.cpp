// The shader library's parsing and path rules, the table the build embeds, and the platform's
// expansion of includes read from disk.

#include "motionshaders.h"
#include "opticalflowshaders.h"
#include "shaderlibrary.h"

#include "ofFileUtils.h"
#include "ofShader.h"

#include "glcontext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

struct IncludeLine {
	const char* line;
	bool matches;
	const char* fileName;
};

} // namespace

TEST(ShaderIncludeLine, RecognisesThreeDelimitersAndRejectsEverythingElse) {
	const IncludeLine cases[] = {
		{"#pragma include <a.glsl>", true, "a.glsl"},
		{"#pragma include \"a.glsl\"", true, "a.glsl"},
		{"#pragma include 'a.glsl'", true, "a.glsl"},
		{"  \t#  pragma   include \t <a.glsl>   ", true, "a.glsl"},
		{"# pragma include \"a.glsl\"\r", true, "a.glsl"},
		{"#pragma include 'a.glsl' and anything after it", true, "a.glsl"},
		// Without delimiters the first and last character are dropped all the same.
		{"#pragma include a.glsl", true, ".gls"},
		{"#pragma include \"\"", true, ""},
		{"#pragma include <a.glsl", false, ""},
		{"#pragma include \"a.glsl", false, ""},
		{"#pragma include 'a.glsl\"", false, ""},
		{"#pragma include \"a b.glsl\"", false, ""},
		{"#pragma include <a b.glsl>", false, ""},
		{"#pragma include x", false, ""},
		{"#pragma include", false, ""},
		{"#pragma once", false, ""},
		{"#include \"a.glsl\"", false, ""},
		{"#Pragma include <a.glsl>", false, ""},
		{"pragma include <a.glsl>", false, ""},
		{"// #pragma include <a.glsl>", false, ""},
		{"x #pragma include <a.glsl>", false, ""},
		{"", false, ""},
	};
	for (const auto& c : cases) {
		std::string fileName = "left over";
		EXPECT_EQ(matchPragmaInclude(c.line, fileName), c.matches) << "[" << c.line << "]";
		EXPECT_EQ(fileName, c.fileName) << "[" << c.line << "]";
	}
}

TEST(ShaderPath, NormalisedToLowerCaseAndBackslashes) {
	EXPECT_EQ(normalizeShaderPath("C:/Quenloft/Addons/ofxOpticalFlow/src/shaders/IxIy.comp"),
		"c:\\quenloft\\addons\\ofxopticalflow\\src\\shaders\\ixiy.comp");
	EXPECT_EQ(normalizeShaderPath("/home/Dev/shaders/A.GLSL"), "\\home\\dev\\shaders\\a.glsl");
	EXPECT_EQ(normalizeShaderPath("already\\lower\\x.comp"), "already\\lower\\x.comp");
	// Only ASCII capitals change; other bytes (here UTF-8 of an umlaut) stay as they are.
	EXPECT_EQ(normalizeShaderPath("/\xC3\x84/Z@[`{"), "\\\xC3\x84\\z@[`{");
	EXPECT_EQ(normalizeShaderPath(""), "");
}

namespace {

// The files of a shader directory as the build embeds them (hidden files and editor
// backups are left out).
std::vector<std::filesystem::path> shaderFiles(const std::string& componentHeader) {
	std::vector<std::filesystem::path> files;
	std::filesystem::path directory = std::filesystem::path(componentHeader).parent_path() / "shaders";
	std::error_code error;
	for (auto& entry : std::filesystem::directory_iterator(directory, error)) {
		std::string name = entry.path().filename().string();
		if (entry.is_regular_file() && name.front() != '.' && name.back() != '~') files.push_back(entry.path());
	}
	return files;
}

} // namespace

TEST(EmbeddedShaderSources, HoldEveryShaderFileUnderItsNormalisedBuildTimePath) {
	// Each component registers the copies it embeds.
	registerOpticalFlowShaders();
	registerMotionShaders();
	auto engineFiles = shaderFiles(OFXOPTICALFLOW_SOURCE_PATH);
	auto applicationFiles = shaderFiles(KINECTOPTICALFLOW_SOURCE_PATH);
	EXPECT_EQ(embeddedShaderSources.size(), engineFiles.size() + applicationFiles.size());

	for (const auto* files : {&engineFiles, &applicationFiles}) {
		for (auto& path : *files) {
			auto entry = embeddedShaderSources.find(normalizeShaderPath(path.string()));
			ASSERT_NE(entry, embeddedShaderSources.end()) << path;
			EXPECT_EQ(std::string(entry->second), ofBufferFromFile(path.string()).getText()) << path;
		}
	}

	// The engine's six kernels, as the engine's header directory names them.
	std::string directory = ofFilePath::getEnclosingDirectory(OFXOPTICALFLOW_SOURCE_PATH);
	for (const char* name : {"gray.comp", "downsample.comp", "encode.comp", "ixiy.comp", "optical_flow.comp", "smooth.comp"}) {
		auto entry = embeddedShaderSources.find(normalizeShaderPath(directory + "shaders/" + name));
		ASSERT_NE(entry, embeddedShaderSources.end()) << name;
		EXPECT_EQ(std::string(entry->second).rfind(" \n#version 430 core\n", 0), 0u) << name;
	}
	for (auto& [key, text] : embeddedShaderSources) EXPECT_EQ(key, normalizeShaderPath(key));
}

double residentMegabytes() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
	return 0;
}

// Includes of a source read from disk (F5 with an edited shader): each file is read with what
// is left of the 4 MB bound applied while reading (a 1 GiB include took the station to 5.7 GB,
// and /dev/zero never ended), and one that is not a regular file is never opened.
TEST(ShaderIncludesFromDisk, AreReadWithinTheBoundAndOnlyFromRegularFiles) {
	namespace fs = std::filesystem;
	const fs::path folder = fs::path(::testing::TempDir()) / ("quenloft-includes-" + std::to_string(::getpid()));
	fs::create_directories(folder);
	std::ofstream(folder / "small.glsl") << "float small;\n";
	std::ofstream(folder / "huge.glsl").close();
	fs::resize_file(folder / "huge.glsl", size_t(1) << 30);   // sparse: no disk taken
	ASSERT_EQ(::mkfifo((folder / "fifo.glsl").c_str(), 0600), 0);
	fs::create_symlink("/dev/zero", folder / "zero.glsl");
	const std::string directory = folder.string() + "/";
	struct Case {
		const char* include;
		const char* expanded;   // fragment of the expansion ("" : the expansion is empty)
		std::string said;       // the error line
	};
	const Case cases[] = {
		{"small.glsl", "float small;", ""},
		{"huge.glsl", "", "ofShader: glsl include expansion passed 4 MB or 1024 included files"},
		{"fifo.glsl", "void main", "ofShader: Could not open glsl include file " + directory + "fifo.glsl: it is a FIFO, not a regular file"},
		{"zero.glsl", "void main", "ofShader: Could not open glsl include file " + directory +
			"zero.glsl: it is a character device, not a regular file"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.include);
		testsupport::LogCapture log;
		double before = residentMegabytes();
		std::string expanded = ofShader::expandIncludesFromDisk(
			std::string("#pragma include <") + c.include + ">\nvoid main() {}\n", directory);
		double grown = residentMegabytes() - before;
		if (*c.expanded) EXPECT_NE(expanded.find(c.expanded), std::string::npos) << expanded;
		else EXPECT_EQ(expanded, "");
		if (c.said.empty()) EXPECT_TRUE(log.lines().empty());
		else EXPECT_EQ(log.count(c.said), 1u);
		// Far below the 1 GiB the file claims (the bound is 4 MB).
		EXPECT_LT(grown, 256.0) << "MB more while expanding";
		std::printf("include of %s: resident memory %.1f MB more\n", c.include, grown);
	}
	fs::remove_all(folder);
}
