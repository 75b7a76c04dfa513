#pragma once
// Deterministic randomness for the synthetic scene: counter-based, so any pixel of any frame
// gets the same value on every call and on every thread, with no state to carry.

#include <cstdint>

namespace virtualsensor {

// A well-mixed 64-bit value from a 64-bit counter (SplitMix64 finaliser).
inline uint64_t mix64(uint64_t x) {
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

inline uint64_t noiseKey(uint32_t seed, uint64_t frame, uint32_t pixel, uint32_t stream) {
	return mix64(mix64((uint64_t(seed) << 32) ^ stream) ^ (frame * 0x100000001b3ull) ^ (uint64_t(pixel) << 20));
}

// A standard normal sample chosen by 16 bits of a key (a fixed table of 65536 samples).
float gaussianFromKey(uint64_t key);

// Smooth value noise in [0, 1] with unit lattice spacing, from a fixed table of lattice values.
float valueNoise2(float x, float y, uint32_t salt);
float valueNoise3(float x, float y, float z, uint32_t salt);

} // namespace virtualsensor
