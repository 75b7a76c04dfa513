// The shader library's parsing and path rules, and the table the build embeds.

#include "motionshaders.h"
#include "opticalflowshaders.h"
#include "shaderlibrary.h"

#include "ofFileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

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
