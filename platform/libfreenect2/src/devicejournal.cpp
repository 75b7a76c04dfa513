/*
 * Keeps one process-wide list of event strings behind a mutex; reading returns a copy, so a caller
 * can walk it while other threads keep recording.
 */
#include "virtualsensor/devicejournal.h"

#include <mutex>

namespace virtualsensor {

namespace {
std::mutex journalMutex;
std::vector<std::string> journal;
} // namespace

std::vector<std::string> deviceJournal() {
	std::lock_guard<std::mutex> lock(journalMutex);
	return journal;
}

void clearDeviceJournal() {
	std::lock_guard<std::mutex> lock(journalMutex);
	journal.clear();
}

void recordDeviceEvent(const std::string& event) {
	std::lock_guard<std::mutex> lock(journalMutex);
	journal.push_back(event);
}

} // namespace virtualsensor
