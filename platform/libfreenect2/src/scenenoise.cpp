#include "scenenoise.h"

#include <array>
#include <cmath>

namespace virtualsensor {

namespace {

constexpr int tableSize = 1 << 16;

// Box-Muller over a fixed SplitMix64 sequence: the same table on every platform.
const std::array<float, tableSize>& gaussianTable() {
	static const std::array<float, tableSize> table = [] {
		std::array<float, tableSize> t{};
		uint64_t counter = 0x5eed;
		auto uniform = [&] { return (double((mix64(counter++) >> 11)) + 0.5) / double(1ull << 53); };
		for (int i = 0; i < tableSize; i += 2) {
			double r = std::sqrt(-2.0 * std::log(uniform()));
			double a = 2.0 * M_PI * uniform();
			t[i] = float(r * std::cos(a));
			t[i + 1] = float(r * std::sin(a));
		}
		return t;
	}();
	return table;
}

const std::array<float, tableSize>& latticeTable() {
	static const std::array<float, tableSize> table = [] {
		std::array<float, tableSize> t{};
		for (int i = 0; i < tableSize; ++i) t[i] = float(mix64(0x1a771ce + uint64_t(i)) >> 40) / float(1 << 24);
		return t;
	}();
	return table;
}

inline float lattice(int x, int y, int z, uint32_t salt) {
	uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u ^ salt;
	h ^= h >> 15;
	h *= 0x2c1b3c6du;
	h ^= h >> 12;
	return latticeTable()[h & (tableSize - 1)];
}

inline float smooth(float t) {
	return t * t * (3.0f - 2.0f * t);
}

inline float lerp(float a, float b, float t) {
	return a + (b - a) * t;
}

// The lattice cell of a coordinate already rounded down. Coordinates beyond int's range (a
// sensor placed far away, a ray that meets nothing) wrap around a period far larger than any
// scene, instead of overflowing the conversion; a NaN lands in cell 0.
inline int latticeCell(float floored) {
	constexpr float period = 16777216.0f;   // 2^24: every float above it is a whole number
	if (std::isnan(floored)) return 0;
	if (std::fabs(floored) >= period) floored = std::isinf(floored) ? 0.0f : std::fmod(floored, period);
	return int(floored);
}

} // namespace

float gaussianFromKey(uint64_t key) {
	return gaussianTable()[key >> 48];
}

float valueNoise2(float x, float y, uint32_t salt) {
	float fx = std::floor(x), fy = std::floor(y);
	int ix = latticeCell(fx), iy = latticeCell(fy);
	float tx = smooth(x - fx), ty = smooth(y - fy);
	float a = lerp(lattice(ix, iy, 0, salt), lattice(ix + 1, iy, 0, salt), tx);
	float b = lerp(lattice(ix, iy + 1, 0, salt), lattice(ix + 1, iy + 1, 0, salt), tx);
	return lerp(a, b, ty);
}

float valueNoise3(float x, float y, float z, uint32_t salt) {
	float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
	int ix = latticeCell(fx), iy = latticeCell(fy), iz = latticeCell(fz);
	float tx = smooth(x - fx), ty = smooth(y - fy), tz = smooth(z - fz);
	float c[2];
	for (int k = 0; k < 2; ++k) {
		float a = lerp(lattice(ix, iy, iz + k, salt), lattice(ix + 1, iy, iz + k, salt), tx);
		float b = lerp(lattice(ix, iy + 1, iz + k, salt), lattice(ix + 1, iy + 1, iz + k, salt), tx);
		c[k] = lerp(a, b, ty);
	}
	return lerp(c[0], c[1], tz);
}

} // namespace virtualsensor
