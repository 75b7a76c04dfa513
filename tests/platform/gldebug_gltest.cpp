// QUENLOFT_GL_DEBUG=1 gives the GL tests a debug context: a GL error is logged where it happens
// and fails the test it happens in. Without it there is nothing to check here.

#include "glcontext.h"

#include "ofGLDebug.h"

TEST(GLDebug, AnErrorIsLoggedAndReachesTheHookAtTheCallThatMadeIt) {
	if (!ofIsGLDebugOutputOn()) GTEST_SKIP() << "no debug context (QUENLOFT_GL_DEBUG=1 gives one)";
	std::vector<std::string> errors;
	auto previous = ofSetGLDebugErrorHook([&](const std::string& message) { errors.push_back(message); });
	testsupport::LogCapture log;
	glBindTexture(GL_TEXTURE_2D, 0);
	EXPECT_TRUE(errors.empty());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_RGBA);   // not a filter: GL_INVALID_ENUM
	size_t afterTheCall = errors.size();
	ofSetGLDebugErrorHook(previous);
	EXPECT_EQ(afterTheCall, 1u) << "the message did not arrive inside the call";
	EXPECT_EQ(log.count("GL: API error "), 1u);
	EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
}
