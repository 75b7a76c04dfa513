#pragma once
// A process-wide record of what the stand-in's virtual devices did, for tests: one line per
// event, in the order they happened, e.g.
//   "open VS0001 CudaPacketPipeline"   "open VS0001 default"   "open-failed VS0002"
//   "reopen VS0001" (opened again in the context that has it open)
//   "start VS0001"   "start-failed VS0001"   "stall VS0001 after 2"   "end VS0003"
//   "stop VS0001"   "close VS0001"
// Any thread (the record is kept under a lock); nothing fails.

#include <string>
#include <vector>

namespace virtualsensor {

std::vector<std::string> deviceJournal();
void clearDeviceJournal();
void recordDeviceEvent(const std::string& event);

} // namespace virtualsensor
