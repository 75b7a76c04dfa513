/*
 * Compares two snapshots of the per-sensor counters and writes one text line for each name whose
 * frame, refused or unsaved count changed, mixing running totals with a rate and depth share for
 * the interval alone.
 */
#include "receiverreport.h"

#include <algorithm>
#include <cstdio>

namespace receiver {

std::vector<std::string> reportLines(const ReceiverCounts& before, const ReceiverCounts& now, double seconds) {
	std::vector<std::string> lines;
	static const SensorCounts none;
	for (const auto& [name, counts] : now) {
		auto found = before.find(name);
		const SensorCounts& last = found == before.end() ? none : found->second;
		uint64_t frames = counts.frames - last.frames;
		uint64_t refused = counts.refused - last.refused;
		uint64_t unsaved = counts.unsaved - last.unsaved;
		if (frames == 0 && refused == 0 && unsaved == 0) continue;

		char text[512];
		if (name == refusedNameKey) {
			lines.push_back("requests refused under no sensor's name: " + std::to_string(counts.refused) + " (last: " +
				counts.lastRefusal + ")");
			continue;
		}
		uint64_t pixels = counts.pixels - last.pixels;
		// With 1000 new pixels, 250 of them with depth, this gives 25.0. No new pixels, as when
		// only refusals came in, gives 0 instead of a division by zero.
		double depthShare = pixels ? 100.0 * double(counts.pixelsWithDepth - last.pixelsWithDepth) / double(pixels) : 0.0;
		int n = std::snprintf(text, sizeof text, "%s: %llu frames (%.1f/s), %.1f MB, depth on %.1f%% of pixels, %llu refused",
			name.c_str(), static_cast<unsigned long long>(counts.frames), seconds > 0 ? double(frames) / seconds : 0.0,
			double(counts.bytes) / 1e6, depthShare, static_cast<unsigned long long>(counts.refused));
		// snprintf returns the length the whole text would have had, so it is capped at the 511
		// characters that fit; a negative result gives an empty text.
		std::string line(text, static_cast<size_t>(n > 0 ? std::min<int>(n, sizeof text - 1) : 0));
		if (refused) line += " (last: " + counts.lastRefusal + ")";
		if (counts.unsaved) line += "; " + std::to_string(counts.unsaved) + " not saved (" + counts.lastSaveError + ")";
		lines.push_back(line);
	}
	return lines;
}

} // namespace receiver
