#pragma once
// Logging in the toolkit's idiom:
//   ofLogNotice("module") << "text";      ofLogError() << "text";
//   ofLogNotice("module", "%s opened", serial.c_str());
// A line is emitted when the temporary is destroyed, as one write under a lock, so lines
// from several threads never interleave. Format: "[level] module: message".
//
// The logger channel is the one place text leaves a library: log lines, and the system's own
// fixed lines (ofLogLine), whose text and stream belong to the station's output. Library code
// never writes to a stream of its own; a test replaces the channel to see both kinds.
//
// Threads: every function may be called from any thread; a channel's functions are called on
// the thread that logs, so a channel serialises its own output. A line that cannot be written
// (a closed stream) is lost without a word: there is nowhere left to say it.

#include "ofConstants.h"

#include <cstdarg>
#include <memory>
#include <sstream>
#include <string>

class ofBaseLoggerChannel {
public:
	virtual ~ofBaseLoggerChannel() = default;
	virtual void log(ofLogLevel level, const std::string& module, const std::string& message) = 0;
	// A line whose whole text is the system's own (see ofLogLine), without its newline.
	virtual void logLine(const std::string& line) = 0;
};

// Writes notices and below to stdout, warnings and errors to stderr, the system's own lines to
// stdout: each line one write under one lock, so the two kinds never interleave either.
class ofConsoleLoggerChannel : public ofBaseLoggerChannel {
public:
	void log(ofLogLevel level, const std::string& module, const std::string& message) override;
	void logLine(const std::string& line) override;
};

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel);
std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel();
void ofSetLogLevel(ofLogLevel level);
void ofSetLogLevel(const std::string& module, ofLogLevel level);
ofLogLevel ofGetLogLevel();
ofLogLevel ofGetLogLevel(const std::string& module);
// "verbose", "notice", "warning", "error", "fatal", "silent"; padded to seven characters when asked.
std::string ofGetLogLevelName(ofLogLevel level, bool pad = false);
// The full console line for a message, without the trailing newline.
std::string ofFormatLogLine(ofLogLevel level, const std::string& module, const std::string& message);
// Hands the channel a line whose text is the system's own, fixed by the programs and scripts
// that read the station's output ("[SpoutLib::Sender] 'VS0001-Position' is created", a transmit
// client's "CODE: message"): no level or module is added and no log level holds it back.
// The console channel prints it on standard output.
void ofLogLine(const std::string& line);

class ofLog {
public:
	ofLog();
	explicit ofLog(ofLogLevel level);
	ofLog(ofLogLevel level, const std::string& message);
	ofLog(const ofLog&) = delete;
	ofLog& operator=(const ofLog&) = delete;
	virtual ~ofLog();

	template <class T>
	ofLog& operator<<(const T& value) {
		if (enabled()) stream << value;
		return *this;
	}
	ofLog& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
		if (enabled()) manipulator(stream);
		return *this;
	}

protected:
	ofLog(ofLogLevel level, std::string module, bool printfStyle);
	void setFormatted(const char* format, va_list args);
	bool enabled() const;

	ofLogLevel level = OF_LOG_NOTICE;
	std::string module;
	std::ostringstream stream;
	bool hasMessage = false;
};

#define OF_DECLARE_LOG_CLASS(Name, Level)                                                  \
	class Name : public ofLog {                                                            \
	public:                                                                                \
		explicit Name(const std::string& module = "") : ofLog(Level, module, false) {}     \
		Name(const std::string& module, const std::string& message)                        \
			: ofLog(Level, module, false) { stream << message; hasMessage = true; }        \
		Name(const std::string& module, const char* format, ...)                           \
			__attribute__((format(printf, 3, 4)));                                         \
	}

OF_DECLARE_LOG_CLASS(ofLogVerbose, OF_LOG_VERBOSE);
OF_DECLARE_LOG_CLASS(ofLogNotice, OF_LOG_NOTICE);
OF_DECLARE_LOG_CLASS(ofLogWarning, OF_LOG_WARNING);
OF_DECLARE_LOG_CLASS(ofLogError, OF_LOG_ERROR);
OF_DECLARE_LOG_CLASS(ofLogFatalError, OF_LOG_FATAL_ERROR);
#undef OF_DECLARE_LOG_CLASS
