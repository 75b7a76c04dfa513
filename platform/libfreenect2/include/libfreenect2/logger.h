#pragma once
// Library messages: one process-wide logger that every part of the library writes to, from any
// of its threads. This is the one stream the stand-in chooses itself, as the library does: its
// console logger writes to standard error, and a program that wants the lines elsewhere installs
// a logger of its own.

#include <libfreenect2/config.h>

#include <string>

namespace libfreenect2 {

class LIBFREENECT2_API Logger {
public:
	enum Level { None = 0, Error, Warning, Info, Debug };

	// The level named by LIBFREENECT2_LOGGER_LEVEL (none, error, warning, info, debug), else Info.
	static Level getDefaultLevel();
	static std::string level2str(Level level);

	virtual ~Logger();
	virtual Level level() const;
	virtual void log(Level level, const std::string& message) = 0;

protected:
	Level level_ = Info;
};

// Writes "[Level] message" lines of the given level and more severe ones to standard error.
LIBFREENECT2_API Logger* createConsoleLogger(Logger::Level level);
LIBFREENECT2_API Logger* createConsoleLoggerWithDefaultLevel();

// The logger in use (a console logger at the default level until one is set).
LIBFREENECT2_API Logger* getGlobalLogger();
// Installs a logger and takes it over; the previous one is deleted. Null silences the library.
// In this stand-in, a message being written on another thread finishes on the old logger
// before it is deleted.
LIBFREENECT2_API void setGlobalLogger(Logger* logger);

} // namespace libfreenect2
