/*
 * Checks the text that log calls produce, which calls get through, and where the output goes. Most
 * tests put a LogCapture in scope, make the calls and then read back what it recorded. Lines sent
 * through ofLogLine take a separate route with no level or module and are recorded apart. Log
 * levels outlast the test that sets them, so a test that changes one sets it back to notice before
 * it ends.
 */
#include "glcontext.h"

TEST(Log, LineFormatNamesLevelAndModule) {
	struct Case {
		ofLogLevel level;
		const char* module;
		const char* message;
		const char* line;
	};
	// The level name is centred in seven columns, which gives "notice " and " error ". An empty
	// module drops its colon as well.
	for (auto c : {Case{OF_LOG_NOTICE, "ofxLibfreenect2", "VS0001 has opened and start running thread",
					   "[notice ] ofxLibfreenect2: VS0001 has opened and start running thread"},
			 Case{OF_LOG_ERROR, "ofShader", "broken", "[ error ] ofShader: broken"},
			 Case{OF_LOG_WARNING, "", "no module", "[warning] no module"},
			 Case{OF_LOG_VERBOSE, "m", "v", "[verbose] m: v"}}) {
		EXPECT_EQ(ofFormatLogLine(c.level, c.module, c.message), c.line);
	}
}

TEST(Log, StreamsPrintfFormsAndLevelsReachTheChannel) {
	testsupport::LogCapture log;
	ofLogNotice("mod") << "value " << 3;
	ofLogNotice("mod", "%s has opened", "VS0001");
	ofLogNotice() << "plain";
	ofLog(OF_LOG_NOTICE, "direct");
	ofLogVerbose("mod") << "hidden at notice level";
	// A level set for one module overrides the general one for that module only: "mod" stays
	// silent at verbose, "chatty" is heard. Six calls before and after this line therefore leave
	// five lines.
	ofSetLogLevel("chatty", OF_LOG_VERBOSE);
	ofLogVerbose("chatty") << "shown";
	auto lines = log.lines();
	ASSERT_EQ(lines.size(), 5u);
	EXPECT_EQ(lines[0].message, "value 3");
	EXPECT_EQ(lines[1].message, "VS0001 has opened");
	EXPECT_EQ(lines[1].module, "mod");
	EXPECT_EQ(lines[2].module, "");
	EXPECT_EQ(lines[3].message, "direct");
	EXPECT_EQ(lines[4].level, OF_LOG_VERBOSE);
	ofSetLogLevel("chatty", OF_LOG_NOTICE);
}

TEST(Log, TheSystemsOwnLinesKeepTheirTextAndGoToStandardOutput) {
	const std::vector<std::string> sent = {"[SpoutLib::Sender] 'VS0001-Position' is created", "14: failed to connect",
		"VS0001: sent again after 3 failed calls"};
	// Whatever the log level, on standard output exactly, nothing on standard error.
	ofSetLogLevel(OF_LOG_FATAL_ERROR);
	// Both streams are captured, so a line sent to the wrong one shows up as missing in the first
	// and extra in the second.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	for (auto& line : sent) ofLogLine(line);
	std::string out = testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();
	ofSetLogLevel(OF_LOG_NOTICE);
	EXPECT_EQ(out, sent[0] + "\n" + sent[1] + "\n" + sent[2] + "\n");
	EXPECT_EQ(err, "");

	// A capture records them apart from the log lines and still lets them through.
	testing::internal::CaptureStdout();
	{
		testsupport::LogCapture log;
		ofLogNotice("mod") << "a log line";
		for (auto& line : sent) ofLogLine(line);
		EXPECT_EQ(log.printedLines(), sent);
		ASSERT_EQ(log.lines().size(), 1u);
		EXPECT_EQ(log.lines()[0].message, "a log line");
	}
	// The log line is absent here: the capture kept it, while the three printed lines were
	// recorded and also passed on.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), sent[0] + "\n" + sent[1] + "\n" + sent[2] + "\n");
}
