#pragma once
// A record of the calls made on the stand-in's SpoutSender objects, for tests: kept only while a
// ScopedCallJournal lives (the station makes two calls a frame per sensor). One line per call,
// in the order they happened:
//   "SpoutSender()"   "CreateSender 1234-Position 512 424 10"   "SendTexture 7 3553 512 424 0 0"
//   "ReleaseSender 0"   "~SpoutSender()"
// Any thread; one journal at a time.

#include <string>
#include <vector>

namespace spoutstandin {

class ScopedCallJournal {
public:
	ScopedCallJournal();
	~ScopedCallJournal();
	ScopedCallJournal(const ScopedCallJournal&) = delete;
	ScopedCallJournal& operator=(const ScopedCallJournal&) = delete;

	std::vector<std::string> calls() const;
	void clear();
};

// Adds a line while a journal lives.
void recordCall(const std::string& call);
bool isJournalKept();

} // namespace spoutstandin
