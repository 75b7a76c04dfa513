#pragma once
// The receiver's files: depth as a 16-bit greyscale PNG (one grey level per millimetre, 0 =
// no reading) and flow as a Middlebury .flo file ("PIEH", width, height, then (x, y) float
// pairs row by row, all little-endian). Each file is written under a temporary name and then
// renamed, so a program watching the folder never sees half a file.
// No state; any thread (distinct paths).

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

// False, with a message in error, when the file cannot be written.
bool writeDepthPng(const std::string& path, int width, int height, const std::vector<uint16_t>& depth, std::string& error);
bool writeFlowFlo(const std::string& path, int width, int height, const std::vector<float>& flow, std::string& error);

} // namespace receiver
