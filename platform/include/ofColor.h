/*
 * Two separate RGBA value types, both opaque white by default: one clamps its constructor's
 * integers to bytes, the other stores floats unchanged.
 */
#pragma once
// Colours: ofColor in 0..255, ofFloatColor in 0..1. Values: any thread; out-of-range bytes
// are clamped.

#include <cstdint>

class ofColor {
public:
	unsigned char r = 255, g = 255, b = 255, a = 255;
	ofColor() = default;
	ofColor(int gray, int alpha = 255) : ofColor(gray, gray, gray, alpha) {}
	ofColor(int r, int g, int b, int a = 255)
		: r(clampByte(r)), g(clampByte(g)), b(clampByte(b)), a(clampByte(a)) {}
	bool operator==(const ofColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

	// Clamps before narrowing: 300 gives 255, where the bare cast would wrap to 44.
	static unsigned char clampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
};

class ofFloatColor {
public:
	float r = 1, g = 1, b = 1, a = 1;
	ofFloatColor() = default;
	ofFloatColor(float r, float g, float b, float a = 1) : r(r), g(g), b(b), a(a) {}
	// Exact comparison: components that differ only by rounding make the colours unequal.
	bool operator==(const ofFloatColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
