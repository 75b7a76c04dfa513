#include "standinlog.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace libfreenect2 {

namespace {

class ConsoleLogger : public Logger {
public:
	explicit ConsoleLogger(Level level) { level_ = level; }
	void log(Level level, const std::string& message) override {
		if (level > level_ || level == None) return;
		static std::mutex writing;   // whole lines, even from several device threads
		std::lock_guard<std::mutex> lock(writing);
		std::cerr << "[" << level2str(level) << "] " << message << std::endl;
	}
};

// The global logger is shared, so a message in flight keeps the logger it started on alive
// while another thread replaces it.
std::mutex globalMutex;
std::shared_ptr<Logger> globalLogger;
bool globalSet = false;

std::shared_ptr<Logger> currentLogger() {
	std::lock_guard<std::mutex> lock(globalMutex);
	if (!globalSet) {
		globalLogger.reset(createConsoleLoggerWithDefaultLevel());
		globalSet = true;
	}
	return globalLogger;
}

} // namespace

Logger::~Logger() = default;

Logger::Level Logger::level() const {
	return level_;
}

Logger::Level Logger::getDefaultLevel() {
	const char* text = std::getenv("LIBFREENECT2_LOGGER_LEVEL");
	if (!text) return Info;
	std::string name(text);
	if (name == "none") return None;
	if (name == "error") return Error;
	if (name == "warning") return Warning;
	if (name == "debug") return Debug;
	return Info;
}

std::string Logger::level2str(Level level) {
	switch (level) {
	case Error: return "Error";
	case Warning: return "Warning";
	case Info: return "Info";
	case Debug: return "Debug";
	default: return "";
	}
}

Logger* createConsoleLogger(Logger::Level level) {
	return new ConsoleLogger(level);
}

Logger* createConsoleLoggerWithDefaultLevel() {
	return new ConsoleLogger(Logger::getDefaultLevel());
}

Logger* getGlobalLogger() {
	return currentLogger().get();
}

void setGlobalLogger(Logger* logger) {
	std::shared_ptr<Logger> previous;
	{
		std::lock_guard<std::mutex> lock(globalMutex);
		previous = std::move(globalLogger);
		globalLogger.reset(logger);
		globalSet = true;
	}
	// previous is deleted here, or by the last message still being written through it.
}

namespace standin {

void log(Logger::Level level, const std::string& message) {
	std::shared_ptr<Logger> logger = currentLogger();
	if (logger && level <= logger->level()) logger->log(level, message);
}

} // namespace standin

} // namespace libfreenect2
