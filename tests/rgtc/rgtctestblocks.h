#pragma once
// Hard depth blocks for the encoder's tests (millimetres, 0 = no reading, texel (x, y) at
// 4 y + x), and the split into the two planes the station makes.

#include <array>
#include <cstdint>

namespace rgtctest {

using DepthTexels = std::array<int, 16>;

struct DepthPlanes {
	uint8_t high[16], low[16];
	bool inside[16];
};

inline DepthPlanes split(const DepthTexels& depth) {
	DepthPlanes planes;
	for (int i = 0; i < 16; ++i) {
		planes.high[i] = static_cast<uint8_t>((depth[i] >> 8) & 255);
		planes.low[i] = static_cast<uint8_t>(depth[i] & 255);
		planes.inside[i] = true;
	}
	return planes;
}

// A surface sloping through 1024 mm, where the high byte steps from 3 to 4.
inline constexpr DepthTexels slopeAcross1024 = {
	1000, 1003, 1006, 1009,
	1012, 1015, 1018, 1021,
	1024, 1027, 1030, 1033,
	1036, 1039, 1042, 1045,
};

// Noise of +-14 mm around 1024 mm.
inline constexpr DepthTexels noiseAcross1024 = {
	1020, 1014, 1022, 1030,
	1011, 1012, 1036, 1027,
	1013, 1021, 1028, 1011,
	1026, 1016, 1011, 1012,
};

// An edge: no reading on the left, a surface at about 2345 mm on the right.
inline constexpr DepthTexels silhouette = {
	0, 0, 2351, 2351,
	0, 0, 2346, 2348,
	0, 0, 2346, 2353,
	0, 0, 2351, 2345,
};

// An edge against a surface that crosses 1024 mm.
inline constexpr DepthTexels silhouetteAcross1024 = {
	0, 0, 1021, 1023,
	0, 0, 1020, 1026,
	0, 0, 1020, 1023,
	0, 0, 1020, 1028,
};

// Three layers: 800 mm (4 texels), 1500 mm (8), 3000 mm (4).
inline constexpr DepthTexels threeLayers = {
	801, 802, 803, 801,
	1504, 1500, 1504, 1502,
	1504, 1501, 1500, 1504,
	3004, 3001, 3002, 3000,
};

// A grazing surface: 40 mm a texel from 2000 mm, high bytes 7 to 10.
inline constexpr DepthTexels steepSlope = {
	2000, 2040, 2080, 2120,
	2160, 2200, 2240, 2280,
	2320, 2360, 2400, 2440,
	2480, 2520, 2560, 2600,
};

// No reading anywhere.
inline constexpr DepthTexels allZeros = {
	0, 0, 0, 0,
	0, 0, 0, 0,
	0, 0, 0, 0,
	0, 0, 0, 0,
};

// One depth everywhere.
inline constexpr DepthTexels oneValue = {
	4321, 4321, 4321, 4321,
	4321, 4321, 4321, 4321,
	4321, 4321, 4321, 4321,
	4321, 4321, 4321, 4321,
};

// 1279 and 1280 mm: low bytes 255 and 0, high bytes 4 and 5.
inline constexpr DepthTexels lowByteWrap = {
	1280, 1279, 1280, 1279,
	1280, 1279, 1280, 1279,
	1280, 1279, 1280, 1279,
	1280, 1279, 1280, 1279,
};

// Noise over 1270..1290 mm, across the same wrap.
inline constexpr DepthTexels wrapNoise = {
	1287, 1272, 1288, 1271,
	1289, 1276, 1285, 1287,
	1283, 1280, 1284, 1288,
	1284, 1281, 1279, 1277,
};

// One high byte, the low byte anywhere in 0..255.
inline constexpr DepthTexels lowByteNoise = {
	860, 892, 809, 921,
	1021, 943, 997, 915,
	805, 828, 982, 852,
	943, 845, 1018, 983,
};

// Depth anywhere in 1..65535 mm.
inline constexpr DepthTexels depthNoise = {
	2570, 63047, 43793, 5087,
	50107, 36575, 37554, 51715,
	57376, 53632, 20562, 22291,
	45567, 22950, 38953, 32551,
};

// Readings of 1..11 mm (high byte 0) beside no reading: the low byte alone keeps them readings.
inline constexpr DepthTexels tinyDepths = {
	0, 0, 0, 0,
	0, 0, 5, 6,
	6, 7, 1, 11,
	3, 9, 2, 9,
};

// Depth at the top of the 16-bit range (high byte 255).
inline constexpr DepthTexels topOfRange = {
	65531, 65532, 65535, 65535,
	65533, 65532, 65535, 65535,
	65533, 65531, 65532, 65533,
	65532, 65533, 65535, 65532,
};

} // namespace rgtctest
