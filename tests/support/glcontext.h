#pragma once
// Headless GL for tests: one EGL surfaceless context per test program, created by
// gltest_main before the first test and destroyed after the last one.

#include "ofMain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// The off-screen "window" of the test program (256 x 256).
ofAppBaseWindow& glWindow();
// Starts a frame on the off-screen window: default frame buffer bound, 2-D screen set up.
void beginFrame();

// Fails the current test with every GL error recorded since the last check.
#define EXPECT_NO_GL_ERROR()                                                        \
	do {                                                                            \
		for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())           \
			ADD_FAILURE() << "GL error " << ofGLErrorName(e);                       \
	} while (0)

// A fresh, empty directory for the running test, unique to this process (tests of other
// builds may run at the same time on the same machine), with a trailing separator.
std::string freshTestDirectory(const std::string& prefix);

// Collects log lines while it lives (and restores the previous channel afterwards).
class LogCapture {
public:
	struct Line {
		ofLogLevel level;
		std::string module;
		std::string message;
	};
	LogCapture();
	~LogCapture();
	LogCapture(const LogCapture&) = delete;
	LogCapture& operator=(const LogCapture&) = delete;
	std::vector<Line> lines() const;
	bool contains(const std::string& fragment) const;
	size_t count(const std::string& fragment) const;
	// The system's own lines (ofLogLine) since the capture began, in order. Each is passed on to
	// the channel before as well, so a test that reads standard output still sees it there.
	std::vector<std::string> printedLines() const;

	struct Shared;

private:
	std::shared_ptr<Shared> shared;
	std::shared_ptr<ofBaseLoggerChannel> previous;
	std::shared_ptr<ofBaseLoggerChannel> self;
};

} // namespace testsupport
