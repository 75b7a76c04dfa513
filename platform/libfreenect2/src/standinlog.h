#pragma once
// Writing to the library's global logger from inside the stand-in.

#include <libfreenect2/logger.h>

#include <string>

namespace libfreenect2::standin {

// Logs through the global logger when its level lets the message through. Safe against
// setGlobalLogger() on another thread.
void log(Logger::Level level, const std::string& message);

} // namespace libfreenect2::standin
