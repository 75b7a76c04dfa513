/*
 * Installs a global logger that appends each message with its level to a list. That list is held
 * by shared pointer, owned by both the logger and the capture, and guarded by a mutex, so messages
 * may arrive from other threads while a test reads.
 */
#pragma once
// Collects libfreenect2's messages while it lives, then restores a console logger.

#include <libfreenect2/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class LibraryLogCapture {
public:
	using Line = std::pair<libfreenect2::Logger::Level, std::string>;

	LibraryLogCapture() : shared(std::make_shared<Shared>()) { libfreenect2::setGlobalLogger(new Capturing(shared)); }
	// The logger in place before the capture is not put back.
	~LibraryLogCapture() { libfreenect2::setGlobalLogger(libfreenect2::createConsoleLoggerWithDefaultLevel()); }
	LibraryLogCapture(const LibraryLogCapture&) = delete;
	LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

	std::vector<Line> lines() const {
		std::lock_guard<std::mutex> lock(shared->mutex);
		return shared->lines;
	}
	size_t count(const std::string& fragment) const {
		size_t n = 0;
		// Adds one per matching line, however often the fragment occurs in it.
		for (const auto& line : lines()) n += line.second.find(fragment) != std::string::npos;
		return n;
	}

private:
	struct Shared {
		std::mutex mutex;
		std::vector<Line> lines;
	};
	class Capturing : public libfreenect2::Logger {
	public:
		explicit Capturing(std::shared_ptr<Shared> shared) : shared(std::move(shared)) { level_ = Debug; }
		void log(Level level, const std::string& message) override {
			std::lock_guard<std::mutex> lock(shared->mutex);
			shared->lines.emplace_back(level, message);
		}

	private:
		std::shared_ptr<Shared> shared;
	};
	std::shared_ptr<Shared> shared;
};
