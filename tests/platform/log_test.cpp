#include "glcontext.h"

TEST(Log, LineFormatNamesLevelAndModule) {
	struct Case {
		ofLogLevel level;
		const char* module;
		const char* message;
		const char* line;
	};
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
