#pragma once
// The receiver's once-a-second lines: per sensor name that had anything happen since the last
// report, the frames received (total and rate), megabytes, the share of pixels with depth in
// the frames since the last report, and requests refused. A pure function: any thread.

#include "receiverservice.h"

#include <string>
#include <vector>

namespace receiver {

std::vector<std::string> reportLines(const ReceiverCounts& before, const ReceiverCounts& now, double seconds);

} // namespace receiver
