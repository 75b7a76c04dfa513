#pragma once
// The receiver's files: depth as a 16-bit greyscale PNG (one grey level per millimetre, 0 =
// no reading) and flow as a Middlebury .flo file ("PIEH", width, height, then (x, y) float
// pairs row by row, all little-endian). A frame's two files are written under temporary
// names (".part") and renamed only when both are whole, the flow first: a program watching
// the folder never sees half a file, nor a depth file without its flow. When either cannot be
// written (a full disk), neither is left.
// No state; any thread (distinct paths).

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

// Writes STEM-depth.png and STEM-flow.flo; false, with a message in error, when they cannot
// both be written (then neither file nor any ".part" is left).
bool writeFrameFiles(const std::string& stem, int width, int height, const std::vector<uint16_t>& depth,
	const std::vector<float>& flow, std::string& error);

// The number after the highest NAME-NNNNNN-depth.png or NAME-NNNNNN-flow.flo (or their
// ".part") in directory, 0 when there is none: a new run numbers on after what it finds. A
// folder that cannot be listed counts as one without such files.
uint64_t nextFrameNumber(const std::string& directory, const std::string& name);

} // namespace receiver
