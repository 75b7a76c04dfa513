/*
 * Makes a directory for each test and records log output. While a LogCapture lives, a Forwarder is
 * the logger's channel and writes into the Shared store under its mutex; the reading methods
 * return copies taken under the same lock. Destruction puts the earlier channel back, so nested
 * captures must end in reverse order.
 */
#include "glcontext.h"

#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace testsupport {

std::string freshTestDirectory(const std::string& prefix) {
	std::string dir = ::testing::TempDir() + "quenloft-" + prefix + "-" + std::to_string(::getpid()) + "-" +
		::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
	// An earlier process may have had the same pid, so leftovers are removed first.
	std::filesystem::remove_all(dir);
	std::filesystem::create_directories(dir);
	return dir;
}

struct LogCapture::Shared {
	std::mutex mutex;
	std::vector<Line> lines;
	std::vector<std::string> printed;
	std::shared_ptr<ofBaseLoggerChannel> previous;
};

namespace {
// Forwards to a capture's shared store; the logger keeps only this small object alive.
class Forwarder : public ofBaseLoggerChannel {
public:
	explicit Forwarder(std::shared_ptr<LogCapture::Shared> s) : shared(std::move(s)) {}
	void log(ofLogLevel level, const std::string& module, const std::string& message) override;
	void logLine(const std::string& line) override;
	std::shared_ptr<LogCapture::Shared> shared;
};
} // namespace

void Forwarder::log(ofLogLevel level, const std::string& module, const std::string& message) {
	std::lock_guard<std::mutex> lock(shared->mutex);
	shared->lines.push_back({level, module, message});
}

void Forwarder::logLine(const std::string& line) {
	{
		std::lock_guard<std::mutex> lock(shared->mutex);
		shared->printed.push_back(line);
	}
	// Passed on after the lock is released, so a channel that reads this capture can't deadlock.
	if (shared->previous) shared->previous->logLine(line);
}

LogCapture::LogCapture() : shared(std::make_shared<Shared>()) {
	previous = ofGetLoggerChannel();
	// Set before the channel is installed, so the first line can already be passed on.
	shared->previous = previous;
	self = std::make_shared<Forwarder>(shared);
	ofSetLoggerChannel(self);
}

LogCapture::~LogCapture() {
	ofSetLoggerChannel(previous);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
	std::lock_guard<std::mutex> lock(shared->mutex);
	return shared->lines;
}

std::vector<std::string> LogCapture::printedLines() const {
	std::lock_guard<std::mutex> lock(shared->mutex);
	return shared->printed;
}

bool LogCapture::contains(const std::string& fragment) const {
	return count(fragment) > 0;
}

size_t LogCapture::count(const std::string& fragment) const {
	size_t n = 0;
	// Searches a copy of "module: message" lines; printed lines don't count.
	for (auto& line : lines())
		if ((line.module + ": " + line.message).find(fragment) != std::string::npos) ++n;
	return n;
}

} // namespace testsupport
