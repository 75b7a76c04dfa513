/*
 * Collects each message in a short-lived object and sends it when that object is destroyed. An
 * ofLog gathers text in its stream; its destructor checks the level, takes the current channel and
 * passes the text on, and the console channel formats and prints it. Channel and levels live in
 * one state under one mutex, while printing has a lock of its own. ofLogLine goes round the levels
 * and hands a line straight to the channel.
 */
#include "ofLog.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct LogState {
	std::mutex mutex;
	std::shared_ptr<ofBaseLoggerChannel> channel = std::make_shared<ofConsoleLoggerChannel>();
	ofLogLevel level = OF_LOG_NOTICE;
	std::map<std::string, ofLogLevel> moduleLevels;
};

// Built at first use, so logging from another file's static initialisers finds it ready.
LogState& state() {
	static LogState s;
	return s;
}

// One lock for every console line, whichever stream it goes to.
void writeConsoleLine(FILE* out, std::string line) {
	static std::mutex outputMutex;
	line += '\n';
	std::lock_guard<std::mutex> lock(outputMutex);
	std::fwrite(line.data(), 1, line.size(), out);
	// Flushed at once, so the line is out even if the program crashes next.
	std::fflush(out);
}

} // namespace

void ofConsoleLoggerChannel::log(ofLogLevel level, const std::string& module, const std::string& message) {
	writeConsoleLine(level >= OF_LOG_WARNING ? stderr : stdout, ofFormatLogLine(level, module, message));
}

void ofConsoleLoggerChannel::logLine(const std::string& line) {
	writeConsoleLine(stdout, line);
}

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel) {
	std::lock_guard<std::mutex> lock(state().mutex);
	// Null brings the console channel back, so state().channel is not left empty.
	state().channel = channel ? std::move(channel) : std::make_shared<ofConsoleLoggerChannel>();
}

std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel() {
	std::lock_guard<std::mutex> lock(state().mutex);
	// A copy, so the channel lives on while a caller logs to it unlocked, even if another thread
	// replaces it.
	return state().channel;
}

void ofSetLogLevel(ofLogLevel level) {
	std::lock_guard<std::mutex> lock(state().mutex);
	state().level = level;
}

void ofSetLogLevel(const std::string& module, ofLogLevel level) {
	std::lock_guard<std::mutex> lock(state().mutex);
	state().moduleLevels[module] = level;
}

ofLogLevel ofGetLogLevel() {
	std::lock_guard<std::mutex> lock(state().mutex);
	return state().level;
}

ofLogLevel ofGetLogLevel(const std::string& module) {
	std::lock_guard<std::mutex> lock(state().mutex);
	auto it = state().moduleLevels.find(module);
	return it == state().moduleLevels.end() ? state().level : it->second;
}

std::string ofGetLogLevelName(ofLogLevel level, bool pad) {
	switch (level) {
	case OF_LOG_VERBOSE: return "verbose";
	// Padded names are seven characters wide, so that messages line up: "[ error ] GL: x" under
	// "[warning] GL: x".
	case OF_LOG_NOTICE: return pad ? "notice " : "notice";
	case OF_LOG_WARNING: return "warning";
	case OF_LOG_ERROR: return pad ? " error " : "error";
	case OF_LOG_FATAL_ERROR: return pad ? " fatal " : "fatal";
	case OF_LOG_SILENT: return pad ? "silent " : "silent";
	}
	return "";
}

std::string ofFormatLogLine(ofLogLevel level, const std::string& module, const std::string& message) {
	std::string line = "[" + ofGetLogLevelName(level, true) + "] ";
	if (!module.empty()) line += module + ": ";
	line += message;
	return line;
}

void ofLogLine(const std::string& line) {
	auto channel = ofGetLoggerChannel();
	if (channel) channel->logLine(line);
}

ofLog::ofLog() : ofLog(OF_LOG_NOTICE, "", false) {}

ofLog::ofLog(ofLogLevel level) : ofLog(level, "", false) {}

ofLog::ofLog(ofLogLevel level, const std::string& message) : ofLog(level, "", false) {
	stream << message;
	hasMessage = true;
}

ofLog::ofLog(ofLogLevel level, std::string module, bool) : level(level), module(std::move(module)) {}

bool ofLog::enabled() const {
	// The silent level would pass its own threshold, so it is ruled out first.
	return level != OF_LOG_SILENT && level >= ofGetLogLevel(module);
}

void ofLog::setFormatted(const char* format, va_list args) {
	// The first vsnprintf only measures and uses up its argument list, so it gets a copy and args
	// stays good for the second.
	va_list copy;
	va_copy(copy, args);
	int size = std::vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	if (size < 0) return;
	// The measured size leaves out the ending null: 42 through "%d" measures 2 and needs 3.
	std::vector<char> buffer(static_cast<size_t>(size) + 1);
	std::vsnprintf(buffer.data(), buffer.size(), format, args);
	stream << buffer.data();
	hasMessage = true;
}

// Levels are read here, not when the object is made, so a filtered message still pays for its
// formatting.
ofLog::~ofLog() {
	if (!enabled()) return;
	auto channel = ofGetLoggerChannel();
	if (channel) channel->log(level, module, stream.str());
}

// The formatted text goes into the stream during construction; the base destructor sends it.
#define OF_DEFINE_LOG_PRINTF(Name, Level)                                          \
	Name::Name(const std::string& module, const char* format, ...)                 \
		: ofLog(Level, module, false) {                                            \
		va_list args;                                                              \
		va_start(args, format);                                                    \
		setFormatted(format, args);                                                \
		va_end(args);                                                              \
	}

OF_DEFINE_LOG_PRINTF(ofLogVerbose, OF_LOG_VERBOSE)
OF_DEFINE_LOG_PRINTF(ofLogNotice, OF_LOG_NOTICE)
OF_DEFINE_LOG_PRINTF(ofLogWarning, OF_LOG_WARNING)
OF_DEFINE_LOG_PRINTF(ofLogError, OF_LOG_ERROR)
OF_DEFINE_LOG_PRINTF(ofLogFatalError, OF_LOG_FATAL_ERROR)
