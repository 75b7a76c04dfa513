// transmit_saved_depth_check RECORDING DIR SERIAL [precise|driver]
// Compares the depth files a receiver saved (DIR/SERIAL-NNNNNN-depth.png) with the depth of the
// recording the station replayed. The station takes in whichever set is newest when its frame
// runs, so each saved frame is compared with the recorded set it matches best. Prints the
// error figures and exits 1 when they are outside the bounds below for the RGTC encoder the
// station used (default precise), or too few frames arrived.

#include "recording/recordingreader.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A plane swapped, shifted or decoded in the wrong block order is off by far more than either.
struct Bounds {
	double meanError;        // mm
	double shareOver10;      // of pixels with depth in the recording
	double shareFarOff;      // off by 100 mm or more, of the same
	double presenceChange;   // pixels with depth in one and none in the other
};
// Measured on the synthetic scene with the station's encoder: mean 2.2 mm, 2.3% of pixels off
// by more than 10 mm, none by 100 mm or more, no pixel gaining or losing its reading.
constexpr Bounds preciseBounds{3.5, 0.04, 0.0001, 0.0};
// With Mesa's RGTC encoder: mean 5.6 mm, 5.6% of pixels off by more than 10 mm (a wrong high
// byte at depth edges costs 256 mm), no pixel gaining or losing its reading.
constexpr Bounds driverBounds{8.0, 0.08, 0.03, 0.01};
constexpr size_t minFrames = 3;

struct Comparison {
	double meanError = 0;
	std::vector<int> errors;        // per pixel with recorded depth
	size_t presenceChanged = 0;
	size_t pixels = 0;
};

Comparison compare(const std::vector<float>& recorded, const stbi_us* saved, size_t count) {
	Comparison c;
	double sum = 0;
	for (size_t i = 0; i < count; ++i) {
		float r = recorded[i];
		int truth = std::isfinite(r) && r >= 0 && r < 65536 ? int(r) : 0;
		int got = saved[i];
		c.presenceChanged += (truth == 0) != (got == 0);
		if (truth == 0) continue;
		int error = std::abs(got - truth);
		c.errors.push_back(error);
		sum += error;
	}
	c.pixels = count;
	c.meanError = c.errors.empty() ? 1e9 : sum / double(c.errors.size());
	return c;
}

} // namespace

int main(int argc, char** argv) {
	std::string encoder = argc == 5 ? argv[4] : "precise";
	if ((argc != 4 && argc != 5) || (encoder != "precise" && encoder != "driver")) {
		std::fprintf(stderr, "usage: transmit_saved_depth_check RECORDING DIR SERIAL [precise|driver]\n");
		return 2;
	}
	const Bounds& bounds = encoder == "driver" ? driverBounds : preciseBounds;
	recording::RecordingReader reader;
	if (!reader.open(argv[1])) {
		std::fprintf(stderr, "%s\n", reader.error().c_str());
		return 1;
	}
	std::vector<std::vector<float>> sets;
	recording::RecordedFrame frame;
	for (uint32_t i = 0; i < reader.frameCount(); ++i) {
		if (!reader.readFrame(i, frame)) {
			std::fprintf(stderr, "%s\n", reader.error().c_str());
			return 1;
		}
		sets.push_back(frame.depth);
	}

	std::string prefix = std::string(argv[3]) + "-";
	std::vector<std::filesystem::path> pngs;
	size_t flows = 0;
	for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
		std::string name = entry.path().filename();
		if (name.rfind(prefix, 0) != 0) continue;
		if (name.size() > 10 && name.compare(name.size() - 10, 10, "-depth.png") == 0) pngs.push_back(entry.path());
		if (name.size() > 9 && name.compare(name.size() - 9, 9, "-flow.flo") == 0 &&
			entry.file_size() == 12 + size_t(reader.header().irWidth) * reader.header().irHeight * 8)
			++flows;
	}
	std::sort(pngs.begin(), pngs.end());

	std::vector<int> errors;
	size_t compared = 0, empty = 0, presenceChanged = 0, pixels = 0;
	for (const auto& png : pngs) {
		int w = 0, h = 0, channels = 0;
		stbi_us* saved = stbi_load_16(png.c_str(), &w, &h, &channels, 1);
		if (!saved || w != int(reader.header().irWidth) || h != int(reader.header().irHeight)) {
			std::fprintf(stderr, "%s: not a %u x %u 16-bit PNG\n", png.c_str(), reader.header().irWidth, reader.header().irHeight);
			stbi_image_free(saved);
			return 1;
		}
		size_t count = size_t(w) * size_t(h);
		// A frame sent before the capture had a set is all "no reading": nothing to compare.
		if (std::all_of(saved, saved + count, [](stbi_us d) { return d == 0; })) {
			++empty;
			stbi_image_free(saved);
			continue;
		}
		Comparison best;
		best.meanError = 1e18;
		size_t bestSet = 0;
		for (size_t s = 0; s < sets.size(); ++s) {
			Comparison c = compare(sets[s], saved, count);
			if (c.meanError < best.meanError) {
				best = std::move(c);
				bestSet = s;
			}
		}
		stbi_image_free(saved);
		std::printf("%s: set %zu, mean error %.2f mm\n", png.filename().c_str(), bestSet, best.meanError);
		errors.insert(errors.end(), best.errors.begin(), best.errors.end());
		presenceChanged += best.presenceChanged;
		pixels += best.pixels;
		++compared;
	}

	if (compared < minFrames || errors.empty()) {
		std::printf("FAIL: %zu frames with depth saved (%zu without), at least %zu expected\n", compared, empty, minFrames);
		return 1;
	}
	std::sort(errors.begin(), errors.end());
	double mean = 0;
	size_t over10 = 0, farOff = 0;
	for (int e : errors) {
		mean += e;
		over10 += e > 10;
		farOff += e >= 100;
	}
	mean /= double(errors.size());
	double p99 = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
	double shareOver10 = double(over10) / double(errors.size());
	double shareFarOff = double(farOff) / double(errors.size());
	double presence = double(presenceChanged) / double(pixels);
	std::printf("%zu frames compared (%zu without depth skipped), %zu flow files, %s encoder: depth error mean %.2f mm, "
				"99th percentile %.0f mm, largest %d mm, %.2f%% off by more than 10 mm, %.4f%% by 100 mm or more, "
				"depth present/absent changed on %.3f%% of pixels\n",
		compared, empty, flows, encoder.c_str(), mean, p99, errors.back(), 100 * shareOver10, 100 * shareFarOff,
		100 * presence);
	bool ok = mean <= bounds.meanError && shareOver10 <= bounds.shareOver10 && shareFarOff <= bounds.shareFarOff &&
		presence <= bounds.presenceChange && flows == compared + empty;
	std::printf("%s\n", ok ? "ok" : "FAIL: outside the bounds (or a flow file missing)");
	return ok ? 0 : 1;
}
