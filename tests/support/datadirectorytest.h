#pragma once
// A GL test whose data folder (the root of ofToDataPath) is a fresh directory of its own, put
// back and removed after the test; with the frame begun before and the GL errors checked after,
// when the test asks. Header only.

#include "glcontext.h"

#include <filesystem>
#include <string>

namespace testsupport {

class DataDirectoryTest : public ::testing::Test {
protected:
	enum Checks : unsigned { noChecks = 0, beginsFrame = 1, expectsNoGlError = 2 };

	// prefix names the directory (the running test's name follows it).
	explicit DataDirectoryTest(std::string prefix, unsigned checks = noChecks)
		: prefix(std::move(prefix)), checks(checks) {}

	void SetUp() override {
		dir = freshTestDirectory(prefix);
		ofSetDataPathRoot(dir);
		if (checks & beginsFrame) beginFrame();
	}
	void TearDown() override {
		if (checks & expectsNoGlError) EXPECT_NO_GL_ERROR();
		ofSetDataPathRoot("");
		std::filesystem::remove_all(dir);
	}

	std::string dir;   // with a trailing separator

private:
	std::string prefix;
	unsigned checks;
};

// One frame of an application as the main loop runs it: update, then draw, each on a frame begun.
template <typename App>
void runFrame(App& app) {
	beginFrame();
	app.update();
	beginFrame();
	app.draw();
}

} // namespace testsupport
