/*
 * Collects call descriptions in one process-wide list while a ScopedCallJournal lives; its
 * constructor and destructor both empty the list.
 */
#include "spoutstandin/calljournal.h"

#include <atomic>
#include <mutex>

namespace spoutstandin {

namespace {
std::mutex journalMutex;
std::vector<std::string> journal;
std::atomic<bool> kept{false};
} // namespace

ScopedCallJournal::ScopedCallJournal() {
	std::lock_guard<std::mutex> lock(journalMutex);
	journal.clear();
	kept = true;
}

ScopedCallJournal::~ScopedCallJournal() {
	std::lock_guard<std::mutex> lock(journalMutex);
	kept = false;
	journal.clear();
}

std::vector<std::string> ScopedCallJournal::calls() const {
	std::lock_guard<std::mutex> lock(journalMutex);
	return journal;
}

void ScopedCallJournal::clear() {
	std::lock_guard<std::mutex> lock(journalMutex);
	journal.clear();
}

bool isJournalKept() {
	return kept;
}

void recordCall(const std::string& call) {
	// This unlocked test spares callers the mutex when nothing is kept; it is repeated under the
	// lock because the journal can end in between.
	if (!kept) return;
	std::lock_guard<std::mutex> lock(journalMutex);
	if (kept) journal.push_back(call);
}

} // namespace spoutstandin
