// Editing the flow engine's shaders on disk and reloading them (what F5 does): every edited
// file takes effect, including ixiy.comp, which the engine asks for as "shaders/IxIy.comp".
// This engine is built to read its shaders from a copy in the build tree, so the test can
// edit them without touching the sources.

#include "ofxopticalflow.h"

#include "glcontext.h"
#include "testimages.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path engineCopy = fs::path(EDITABLE_ENGINE_SOURCE_PATH).parent_path();
const fs::path shippedShaders = ENGINE_SHADER_DIRECTORY;

std::string readFile(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
	std::ofstream(path, std::ios::binary) << text;
}

ofTexture shiftedInfrared(int w, int h, float dx, float dy) {
	ofFloatPixels pixels;
	pixels.allocate(w, h, 1);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = testimages::texture(x - dx, y - dy);
	ofTexture texture;
	texture.allocate(pixels);
	return texture;
}

class EngineShaderReload : public ::testing::Test {
protected:
	void SetUp() override {
		testsupport::beginFrame();
		fs::remove_all(engineCopy);
		fs::create_directories(engineCopy / "shaders");
		for (auto& entry : fs::directory_iterator(shippedShaders))
			fs::copy_file(entry.path(), engineCopy / "shaders" / entry.path().filename());
	}
	void TearDown() override {
		EXPECT_NO_GL_ERROR();
		fs::remove_all(engineCopy);
	}

	// What F5 does to the engine, then a new pair of images.
	std::vector<float> reloadAndCompute() {
		engine.loadShaders();
		engine.update(previous);
		engine.update(current);
		ofFloatPixels flow;
		EXPECT_TRUE(engine.getFlowTexture().readToPixels(flow));
		return std::vector<float>(flow.getData(), flow.getData() + flow.size());
	}

	// Replaces the first `from` in the engine's copy of a shader by `to`; returns the file as it
	// was (empty, and a failure, when it no longer holds `from`).
	std::string editShader(const char* name, const std::string& from, const std::string& to) {
		fs::path file = engineCopy / "shaders" / name;
		std::string original = readFile(file);
		size_t at = original.find(from);
		if (at == std::string::npos) {
			ADD_FAILURE() << name << " no longer holds the line this test edits";
			return {};
		}
		std::string edited = original;
		edited.replace(at, from.size(), to);
		writeFile(file, edited);
		return original;
	}
	void restoreShader(const char* name, const std::string& original) {
		writeFile(engineCopy / "shaders" / name, original);
	}

	ofxOpticalFlow engine;
	ofTexture previous = shiftedInfrared(64, 48, 0, 0);
	ofTexture current = shiftedInfrared(64, 48, 1.5f, -1);
};

// Files that do not build, each with the line the refusal logs and the driver's message.
struct Slip {
	const char* file;
	const char* from;
	const char* to;
	const char* refusal;
	const char* driverMessage;
};
const Slip slips[] = {
	{"optical_flow.comp", "vec4(d, 0.0, 0.0)", "vec4(d, 0.0, 0.0) +", "optical_flow.comp did not compile",
		"GL_COMPUTE_SHADER shader failed to compile:\n"},
	{"ixiy.comp", "void main", "void not_main", "IxIy.comp did not link", "program failed to link:\n"},
	{"input_copy.comp", "clamp(value, -maxHalf, maxHalf));", "clamp(value, -maxHalf, maxHalf)) +;",
		"input_copy.comp did not compile", "GL_COMPUTE_SHADER shader failed to compile:\n"},
};

} // namespace

TEST_F(EngineShaderReload, EveryEditedFileTakesEffectAtTheNextReload) {
	testsupport::LogCapture log;
	std::vector<float> shipped = reloadAndCompute();
	// Every file was found on disk, ixiy.comp too: no embedded fallback.
	EXPECT_EQ(log.count("so use default shader"), 0u);
	EXPECT_EQ(log.count("failed"), 0u);

	struct Edit {
		const char* file;
		const char* from;
		const char* to;
	};
	const Edit edits[] = {
		{"gray.comp", "vec4(gray, 0.0, 0.0, 1.0)", "vec4(gray + 300.0 * float(position.x % 2), 0.0, 0.0, 1.0)"},
		{"downsample.comp", "vec4(gray, 0.0, 0.0, 1.0)", "vec4(0.0, 0.0, 0.0, 1.0)"},
		{"encode.comp", "imageStore(out_img, position, descriptor)", "imageStore(out_img, position, descriptor + vec4(40.0 * float(position.x % 3)))"},
		{"ixiy.comp", "imageStore(Ix_img, position, ix)", "imageStore(Ix_img, position, -ix)"},
		{"optical_flow.comp", "vec4(d, 0.0, 0.0)", "vec4(d + vec2(3.0, -2.0), 0.0, 0.0)"},
		{"input_copy.comp", "imageStore(dst_img, position, clamp(value, -maxHalf, maxHalf));", "imageStore(dst_img, position, vec4(1000.0));"},
	};
	for (const Edit& edit : edits) {
		SCOPED_TRACE(edit.file);
		std::string original = editShader(edit.file, edit.from, edit.to);
		if (original.empty()) continue;

		std::vector<float> changed = reloadAndCompute();
		EXPECT_NE(changed, shipped) << "the edit did not change the flow";
		restoreShader(edit.file, original);
		EXPECT_EQ(reloadAndCompute(), shipped) << "the shipped file did not come back";
	}
	EXPECT_EQ(log.count("so use default shader"), 0u);
	EXPECT_EQ(log.count("failed"), 0u);
}

// A slip while editing a kernel must not stop the station's output: a file that does not
// compile, or stages that do not link, leave the last good program computing, and the log
// holds the driver's message and which file was refused. Mending the file takes effect at
// the reload after.
TEST_F(EngineShaderReload, AFileThatDoesNotBuildKeepsTheLastGoodProgram) {
	std::vector<float> shipped = reloadAndCompute();
	for (const Slip& slip : slips) {
		SCOPED_TRACE(slip.file);
		std::string original = editShader(slip.file, slip.from, slip.to);
		if (original.empty()) continue;

		testsupport::LogCapture log;
		EXPECT_EQ(reloadAndCompute(), shipped) << "a refused file changed the flow";
		EXPECT_EQ(log.count(std::string("ofShader: keeping the last good program: ") + slip.refusal), 1u);
		EXPECT_EQ(log.count(slip.driverMessage), 1u) << "the driver's message is not in the log";
		// Still refused at the next frame and the next reload: no half-built program is left behind.
		EXPECT_EQ(reloadAndCompute(), shipped);

		restoreShader(slip.file, original);
		testsupport::LogCapture mended;
		EXPECT_EQ(reloadAndCompute(), shipped);
		EXPECT_EQ(mended.count("ofShader"), 0u);
	}
}

// The reload's result reaches its caller (F5 logs which sensor kept an old program): false
// while any kernel is refused, true once every one builds again.
TEST_F(EngineShaderReload, LoadShadersSaysWhetherEveryKernelLoaded) {
	testsupport::LogCapture log;
	EXPECT_TRUE(engine.loadShaders());
	for (const Slip& slip : slips) {
		SCOPED_TRACE(slip.file);
		std::string original = editShader(slip.file, slip.from, slip.to);
		if (original.empty()) continue;
		EXPECT_FALSE(engine.loadShaders());
		restoreShader(slip.file, original);
		EXPECT_TRUE(engine.loadShaders());
	}
}
