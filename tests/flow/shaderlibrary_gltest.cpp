// The shader library with a table of its own (the engine's kernels and fixtures): include
// expansion, disk first, the embedded fallback and its notice, failures left to the platform.

#include "shaderlibrary.h"

#include "glcontext.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// This library's table: the engine's kernels and the fixtures (tests/flow/CMakeLists.txt).
void registerFixtureShaders();

namespace {

const bool fixtureShadersRegistered = (registerFixtureShaders(), true);

const std::string fixtureRoot = SHADER_FIXTURE_ROOT;
const std::string fixtureDirectory = normalizeShaderPath(fixtureRoot + "/shaders/");

std::string embedded(const std::string& relativeName) {
	auto entry = embeddedShaderSources.find(normalizeShaderPath(fixtureRoot + "/shaders/" + relativeName));
	EXPECT_NE(entry, embeddedShaderSources.end()) << relativeName;
	return entry == embeddedShaderSources.end() ? "" : entry->second;
}

size_t occurrences(const std::string& text, const std::string& fragment) {
	size_t n = 0;
	for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
	return n;
}

std::vector<testsupport::LogCapture::Line> linesAt(const testsupport::LogCapture& log, ofLogLevel level) {
	std::vector<testsupport::LogCapture::Line> found;
	for (auto& line : log.lines())
		if (line.level == level) found.push_back(line);
	return found;
}

// Runs a one-texel compute shader that writes into an r32f image and returns the value.
float valueWritten(const ofShader& shader) {
	ofTexture out;
	out.allocate(1, 1, GL_R32F);
	float zero = 0.f;
	out.loadData(&zero, 1, 1, GL_RED, GL_FLOAT);
	shader.begin();
	glBindImageTexture(0, out.getTextureData().textureID, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
	shader.dispatchCompute(1, 1, 1);
	shader.end();
	glMemoryBarrier(GL_ALL_BARRIER_BITS);
	ofFloatPixels pixels;
	out.readToPixels(pixels);
	return pixels[0];
}

// A directory on disk whose name differs from the fixture directory only in case: its files
// have the same keys as the embedded fixtures but are found on disk. Removed at the end.
class DiskVariant {
public:
	explicit DiskVariant(const std::string& spelling)
		: root(fs::path(fixtureRoot).parent_path() / spelling) {
		EXPECT_EQ(normalizeShaderPath(root.string()), normalizeShaderPath(fixtureRoot));
		fs::create_directories(root / "shaders" / "common");
	}
	~DiskVariant() {
		std::error_code error;
		fs::remove_all(root, error);
	}
	DiskVariant(const DiskVariant&) = delete;
	DiskVariant& operator=(const DiskVariant&) = delete;

	void write(const std::string& relativeName, const std::string& text) const {
		std::ofstream(root / relativeName, std::ios::binary) << text;
	}
	void remove(const std::string& relativeName) const { fs::remove(root / relativeName); }
	std::string path(const std::string& relativeName) const { return (root / relativeName).string(); }
	// A component header path in the variant directory.
	std::string sourcePath() const { return (root / "fixture.h").string(); }

private:
	fs::path root;
};

const char* diskValueShader = R"(#version 430 core
layout(local_size_x = 1, local_size_y = 1) in;
layout(binding = 0, r32f) uniform writeonly image2D out_img;
void main() { imageStore(out_img, ivec2(0), vec4(2.0)); }
)";

} // namespace

TEST(ShaderIncludeExpansion, SelfInclusionStopsAfter33LevelsWithOneError) {
	testsupport::LogCapture log;
	std::string out = expandShaderIncludes(embedded("self.glsl"), fixtureDirectory);
	EXPECT_EQ(occurrences(out, "// self line 1\n"), 33u);
	EXPECT_EQ(occurrences(out, "// self line 2\n"), 33u);
	EXPECT_EQ(log.count("ofShader: glsl header inclusion depth limit reached, might be caused by cyclic header inclusion"), 1u);
	EXPECT_EQ(linesAt(log, OF_LOG_ERROR).size(), 1u);
}

TEST(ShaderIncludeExpansion, NestedIncludesExpandInPlaceAndRepeatedNamesExpandAgain) {
	// twice.glsl includes common/part.glsl twice by the same relative name; part.glsl
	// includes ../leaf.glsl and has no line break after its last line.
	std::string part = "// leaf\n\n// part without a line break at the end\n";
	EXPECT_EQ(expandShaderIncludes(embedded("twice.glsl"), fixtureDirectory),
		"// twice begins\n" + part + "\n" + part + "\n" + "// twice ends\n");
}

TEST(ShaderIncludeExpansion, ANameWrittenInItsResolvedFormIsIncludedOnce) {
	ofSetLogLevel(OF_LOG_VERBOSE);
	testsupport::LogCapture log;
	std::string leaf = fixtureDirectory + "leaf.glsl";
	std::string source = "#pragma include \"" + leaf + "\"\n#pragma include \"" + leaf + "\"\nend\n";
	EXPECT_EQ(expandShaderIncludes(source, fixtureDirectory), "// leaf\n\nend\n");
	EXPECT_EQ(log.count("ofShader: " + leaf + " already included"), 1u);
	ofSetLogLevel(OF_LOG_NOTICE);
}

TEST(ShaderIncludeExpansion, AnIncludeMissingFromTheTableIsDroppedWithAnError) {
	testsupport::LogCapture log;
	EXPECT_EQ(expandShaderIncludes(embedded("missing.glsl"), fixtureDirectory), "// before\n// after\n");
	EXPECT_EQ(log.count("ofShader: Could not open glsl include file " + fixtureDirectory + "nothere.glsl"), 1u);
}

TEST(ShaderIncludeExpansion, EveryLineEndsWithALineBreak) {
	EXPECT_EQ(expandShaderIncludes("a\nb", fixtureDirectory), "a\nb\n");
	EXPECT_EQ(expandShaderIncludes("a\r\nb\r\n", fixtureDirectory), "a\r\nb\r\n");
	EXPECT_EQ(expandShaderIncludes("\n\nx", fixtureDirectory), "\n\nx\n");
	EXPECT_EQ(expandShaderIncludes("", fixtureDirectory), "");
}

class ShaderLoading : public ::testing::Test {
protected:
	void SetUp() override { testsupport::beginFrame(); }
	void TearDown() override { EXPECT_NO_GL_ERROR(); }
};

TEST_F(ShaderLoading, IxIyFindsTheEnginesIxiyOnDiskWithoutNotice) {
	testsupport::LogCapture log;
	ofShader shader;
	EXPECT_TRUE(loadComputeShader(shader, OFXOPTICALFLOW_SOURCE_PATH, "shaders/IxIy.comp"));
	EXPECT_TRUE(shader.isLoaded());
	EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShaderLoading, AFileNameIsMatchedOnDiskWithoutRegardToCaseOnlyWhenTheExactOneIsMissing) {
	DiskVariant disk("SHADERFIXTURE");
	const std::string otherValue = std::string(diskValueShader).replace(std::string(diskValueShader).find("2.0"), 3, "4.0");
	struct Case {
		const char* why;
		std::vector<std::pair<std::string, std::string>> onDisk;  // file, text
		std::string requested;
		float value;            // what the loaded program writes: 2 or 4 from disk, 1 embedded
		bool embeddedNotice;    // "Can't find "value.comp" ..." logged
	};
	const Case cases[] = {
		{"capitals asked, lower case on disk", {{"shaders/value.comp", diskValueShader}}, "shaders/VALUE.comp", 2, false},
		{"lower case asked, capitals on disk", {{"shaders/Value.Comp", diskValueShader}}, "shaders/value.comp", 2, false},
		{"the exact name wins", {{"shaders/Value.comp", diskValueShader}, {"shaders/value.comp", otherValue}},
			"shaders/value.comp", 4, false},
		{"of two case variants, the first in name order", {{"shaders/vALUE.comp", otherValue}, {"shaders/VALUE.comp", diskValueShader}},
			"shaders/value.comp", 2, false},
		{"directories are not matched", {{"shaders/value.comp", diskValueShader}}, "SHADERS/value.comp", 1, true},
		// Not on disk in any case: the table's entry, whose notice names the file in lower case.
		{"missing on disk", {}, "shaders/Value.COMP", 1, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.why);
		for (auto& [file, text] : c.onDisk) disk.write(file, text);
		testsupport::LogCapture log;
		ofShader shader;
		EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), c.requested));
		EXPECT_EQ(valueWritten(shader), c.value);
		EXPECT_EQ(log.count("Can't find \"value.comp\", so use default shader!!!"), c.embeddedNotice ? 1u : 0u);
		EXPECT_EQ(log.lines().size(), c.embeddedNotice ? 1u : 0u);
		for (auto& [file, text] : c.onDisk) disk.remove(file);
	}
}

TEST_F(ShaderLoading, AFileOnDiskWinsOverTheTableWithoutNotice) {
	{
		testsupport::LogCapture log;
		ofShader gray;
		EXPECT_TRUE(loadComputeShader(gray, OFXOPTICALFLOW_SOURCE_PATH, "shaders/gray.comp"));
		EXPECT_TRUE(log.lines().empty());
	}
	DiskVariant disk("SHADERFIXTURE");
	disk.write("shaders/value.comp", diskValueShader);
	ofShader shader;
	testsupport::LogCapture log;
	EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), "shaders/value.comp"));
	EXPECT_TRUE(log.lines().empty());
	EXPECT_EQ(valueWritten(shader), 2.f);

	// Deleted from disk, the embedded copy comes back at the next load, into the same shader.
	disk.remove("shaders/value.comp");
	EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), "shaders/value.comp"));
	EXPECT_EQ(log.count("Can't find \"value.comp\", so use default shader!!!"), 1u);
	EXPECT_EQ(valueWritten(shader), 1.f);
}

TEST_F(ShaderLoading, IncludesOfADiskFileComeFromDiskAndThoseOfAnEmbeddedOneFromTheTable) {
	DiskVariant disk("ShaderFixture");
	disk.write("shaders/included_value.comp", embedded("included_value.comp"));
	disk.write("shaders/common/value_of.glsl", "float valueOf() { return 5.0; }\n");
	ofShader shader;
	testsupport::LogCapture log;
	EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), "shaders/included_value.comp"));
	EXPECT_EQ(valueWritten(shader), 5.f);
	EXPECT_TRUE(log.lines().empty());

	disk.remove("shaders/included_value.comp");
	EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), "shaders/included_value.comp"));
	EXPECT_EQ(valueWritten(shader), 3.f);
	EXPECT_EQ(log.count("Can't find \"included_value.comp\""), 1u);
}

// A stage file that is not a regular file (opening a FIFO would wait for a writer for ever)
// or is larger than a source may be (F5 read a whole 1 GiB file) is not read: a line says why,
// and the embedded copy is used as for a file that is not there.
TEST_F(ShaderLoading, AStageFileThatCannotBeReadWithinTheBoundGivesTheEmbeddedCopy) {
	DiskVariant disk("SHADERFIXTURE");
	struct Case {
		const char* what;
		std::function<void(const std::string& path)> put;
		const char* said;
	};
	const Case cases[] = {
		{"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, " is a FIFO, not a regular file"},
		{"5 MB", [](const std::string& path) { fs::resize_file((std::ofstream(path) << "x", path), 5 << 20); },
			" is larger than 4 MB; not read"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		c.put(disk.path("shaders/value.comp"));
		testsupport::LogCapture log;
		ofShader shader;
		EXPECT_TRUE(loadComputeShader(shader, disk.sourcePath(), "shaders/value.comp"));
		EXPECT_EQ(valueWritten(shader), 1.f);
		EXPECT_EQ(log.count("ofShader: shader file " + disk.path("shaders/value.comp") + c.said), 1u);
		EXPECT_EQ(log.count("Can't find \"value.comp\", so use default shader!!!"), 1u);
		disk.remove("shaders/value.comp");
	}
}

TEST_F(ShaderLoading, AStageFoundNowhereIsLeftToThePlatformToReport) {
	testsupport::LogCapture log;
	ofShader shader;
	EXPECT_FALSE(loadComputeShader(shader, OFXOPTICALFLOW_SOURCE_PATH, "shaders/nothing.comp"));
	EXPECT_TRUE(linesAt(log, OF_LOG_NOTICE).empty());
	EXPECT_EQ(log.count("ofShader: setupShaderFromSource(): GL_COMPUTE_SHADER shader failed to compile"), 1u);
	EXPECT_EQ(log.count("ofShader: linkProgram(): program failed to link"), 1u);
}

TEST_F(ShaderLoading, EmptyNamesSetUpNoStage) {
	testsupport::LogCapture log;
	ofShader compute;
	EXPECT_FALSE(loadComputeShader(compute, OFXOPTICALFLOW_SOURCE_PATH, ""));
	EXPECT_EQ(log.count("setupShaderFromSource"), 0u);
	EXPECT_EQ(log.count("ofShader: linkProgram(): program failed to link"), 1u);

	// A vertex and a fragment stage with an empty geometry name: two stages, linked.
	ofShader program;
	EXPECT_TRUE(loadShaderProgram(program, fixtureRoot + "/fixture.h", "shaders/pass_through.vert", "shaders/white.frag", ""));
	GLint stages = 0;
	glGetProgramiv(program.getProgram(), GL_ATTACHED_SHADERS, &stages);
	EXPECT_EQ(stages, 2);
}
