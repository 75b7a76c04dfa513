/*
 * Computes on the CPU the flow that the GL engine is tested against. engineFlow turns both inputs
 * into pyramids of encoded images, then solves for displacement from the coarsest level to the
 * finest, each level starting from the result of the one before. Kernel results are written
 * through Image::store, which rounds to half precision, so rounding accumulates from pass to pass
 * as it does in half-float textures. The globals outsideAlpha and storeRounding steer loads and
 * stores throughout and must be set before any image is computed.
 */
#include "flowreference.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace flowreference {

float outsideAlpha = 0.f;
HalfRounding storeRounding = HalfRounding::TowardZero;

float toHalfNearest(float value) {
	return static_cast<float>(static_cast<_Float16>(value));
}

float toHalf(float value) {
	// Infinities and NaN take the nearest path, which passes them through; the bit masking below
	// is only for finite values.
	if (storeRounding == HalfRounding::NearestEven || !std::isfinite(value)) return toHalfNearest(value);
	constexpr float maxHalf = 65504.f;
	float magnitude = std::fabs(value);
	float truncated;
	if (magnitude >= maxHalf) {
		// Truncation never reaches infinity: 65535 becomes 65504, whereas values from 65520 up
		// round to infinity in toHalfNearest.
		truncated = maxHalf;
	} else if (magnitude < 0x1p-14f) {
		// Below the normal range half floats step by 2^-24.
		truncated = std::trunc(magnitude * 0x1p24f) * 0x1p-24f;
	} else {
		// Keep the 10 upper of the float's 23 mantissa bits.
		uint32_t bits;
		std::memcpy(&bits, &magnitude, sizeof bits);
		// Clearing the lower 13 bits rounds towards zero: 1 + 0.75/1024 becomes 1.
		bits &= ~((1u << 13) - 1u);
		std::memcpy(&truncated, &bits, sizeof bits);
	}
	return std::copysign(truncated, value);
}

Image::Image(int width, int height, int channels)
	: width(width), height(height), channels(channels),
	  texels(static_cast<size_t>(width) * height, glm::vec4(0.f, 0.f, 0.f, channels == 4 ? 0.f : 1.f)) {}

// The alpha outside matters because encoded images carry data in all four channels, so it enters
// the window sums in opticalFlow.
glm::vec4 Image::load(glm::ivec2 q) const {
	if (!inside(q)) return glm::vec4(0.f, 0.f, 0.f, outsideAlpha);
	return at(q.x, q.y);
}

glm::vec4 Image::loadClamped(glm::ivec2 q) const {
	return load(glm::clamp(q, glm::ivec2(0), glm::ivec2(width - 1, height - 1)));
}

// Writes outside are dropped, and channels the image lacks are reset to 0, or 1 for alpha,
// whatever the value holds.
void Image::store(glm::ivec2 q, glm::vec4 value) {
	if (!inside(q)) return;
	glm::vec4 stored(0.f, 0.f, 0.f, 1.f);
	for (int c = 0; c < channels; ++c) stored[c] = toHalf(value[c]);
	at(q.x, q.y) = stored;
}

namespace {

template <typename F>
void forEachPixel(const Image& image, F&& f) {
	for (int y = 0; y < image.height; ++y)
		for (int x = 0; x < image.width; ++x) f(glm::ivec2(x, y));
}

float dot4(glm::vec4 a, glm::vec4 b) {
	return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// GLSL int(float): truncation towards zero; out of range the x86 conversion gives INT_MIN.
int truncate(float value) {
	// Written as a negated comparison so that NaN also ends here. The largest float below 2^31 is
	// 2147483520, so adding 1 to the result in bilinear cannot overflow.
	if (!(std::fabs(value) < 2147483648.f)) return INT_MIN;
	return static_cast<int>(value);
}

bool isFinite(float value) {
	return std::isfinite(value);
}

} // namespace

Image gray(const Image& src) {
	Image out(src.width, src.height, 1);
	forEachPixel(out, [&](glm::ivec2 p) {
		glm::vec4 c = src.load(p);
		float g = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
		out.store(p, glm::vec4(g, 0.f, 0.f, 1.f));
	});
	return out;
}

// Averages nine overlapping 2 x 2 boxes with weights that sum to 1, which amounts to 1 3 3 1 over
// 8 along each axis. Odd sizes round up, so 5 becomes 3, and clamped loads repeat the edge where
// the boxes reach past it.
Image downsample(const Image& src) {
	Image out((src.width + 1) / 2, (src.height + 1) / 2, 1);
	auto boxMean = [&](glm::ivec2 p, glm::ivec2 offset) {
		glm::ivec2 q = 2 * p + offset;
		return (src.loadClamped(q).r + src.loadClamped(q + glm::ivec2(1, 0)).r + src.loadClamped(q + glm::ivec2(0, 1)).r +
				   src.loadClamped(q + glm::ivec2(1, 1)).r) /
			4.f;
	};
	forEachPixel(out, [&](glm::ivec2 p) {
		float centre = boxMean(p, {0, 0});
		float axes = boxMean(p, {-1, 0}) + boxMean(p, {1, 0}) + boxMean(p, {0, -1}) + boxMean(p, {0, 1});
		float diagonals = boxMean(p, {-1, -1}) + boxMean(p, {1, -1}) + boxMean(p, {-1, 1}) + boxMean(p, {1, 1});
		out.store(p, glm::vec4(0.25f * centre + 0.125f * axes + 0.0625f * diagonals, 0.f, 0.f, 1.f));
	});
	return out;
}

// Stores how far each diagonal neighbour lies above the centre. A brightness offset shared by the
// neighbourhood cancels, apart from rounding, and a flat area encodes to zero.
Image encode(const Image& src) {
	Image out(src.width, src.height, 4);
	forEachPixel(out, [&](glm::ivec2 p) {
		float v = src.load(p).r;
		out.store(p, glm::vec4(src.loadClamped(p + glm::ivec2(-1, -1)).r - v, src.loadClamped(p + glm::ivec2(1, -1)).r - v,
						 src.loadClamped(p + glm::ivec2(-1, 1)).r - v, src.loadClamped(p + glm::ivec2(1, 1)).r - v));
	});
	return out;
}

// Central differences per channel. At a border the clamped load repeats the edge texel, leaving
// half of a one-sided difference. Both outputs are replaced before src is read, so neither may be
// the same object as src.
void ixiy(const Image& src, Image& ix, Image& iy) {
	ix = Image(src.width, src.height, 4);
	iy = Image(src.width, src.height, 4);
	forEachPixel(src, [&](glm::ivec2 p) {
		ix.store(p, 0.5f * (src.loadClamped(p + glm::ivec2(1, 0)) - src.loadClamped(p + glm::ivec2(-1, 0))));
		iy.store(p, 0.5f * (src.loadClamped(p + glm::ivec2(0, 1)) - src.loadClamped(p + glm::ivec2(0, -1))));
	});
}

// Corners outside the image are not clamped but read as outside loads. Since truncation goes
// towards zero, q.x = -0.25 gives m.x = 0 and a = -0.25, hence weights 1.25 and -0.25.
glm::vec4 bilinear(const Image& I2, glm::vec2 q) {
	glm::ivec2 m(truncate(q.x), truncate(q.y));
	float a = q.x - static_cast<float>(m.x);
	float b = q.y - static_cast<float>(m.y);
	return (1.f - a) * (1.f - b) * I2.load(m) + a * (1.f - b) * I2.load(m + glm::ivec2(1, 0)) +
		(1.f - a) * b * I2.load(m + glm::ivec2(0, 1)) + a * b * I2.load(m + glm::ivec2(1, 1));
}

// Finds for each pixel the shift d that, added to the guess g, best maps the window in I1 onto I2.
// vel may be null only when hasVel is false.
Image opticalFlow(const Image* vel, const Image& I1, const Image& I2, const Image& Ix1, const Image& Iy1,
	const FlowSettings& s, std::vector<bool>* nearSingular) {
	Image out(I1.width, I1.height, 2);
	if (nearSingular) nearSingular->assign(out.texels.size(), false);
	forEachPixel(out, [&](glm::ivec2 position) {
		glm::vec2 g(0.f);
		if (s.hasVel) {
			glm::ivec2 p = position / 2;
			glm::vec2 sum = glm::vec2(vel->load(p)) + glm::vec2(vel->load(p + glm::ivec2(1, 0))) +
				glm::vec2(vel->load(p + glm::ivec2(0, 1))) + glm::vec2(vel->load(p + glm::ivec2(1, 1)));
			// Displacements double because the finer level has twice the pixels. Coarse texels
			// outside count as zero yet the sum is still divided by 4, so a single coarse texel of
			// 4 gives a guess of 2.
			g = 2.f * (sum / 4.f);
		}
		glm::vec2 d(0.f);
		glm::vec4 G0v(0.f), G1v(0.f), G2v(0.f);
		for (int j = 0; j < s.nIterations; ++j) {
			glm::vec4 b0v(0.f), b1v(0.f);
			for (int c = -s.hw; c <= s.hw; ++c) {
				for (int r = -s.hw; r <= s.hw; ++r) {
					glm::ivec2 coord = position + glm::ivec2(c, r);
					glm::vec4 A1 = Ix1.load(coord);
					glm::vec4 A2 = Iy1.load(coord);
					glm::vec4 dI = I1.load(coord) - bilinear(I2, glm::vec2(coord) + g + d);
					// These sums depend only on I1's derivatives, so the first iteration's values
					// serve all later ones.
					if (j == 0) {
						G0v += A1 * A1;
						G1v += A1 * A2;
						G2v += A2 * A2;
					}
					b0v += A1 * dI;
					b1v += A2 * dI;
				}
			}
			// Each of the four channels gives two equations in the two unknowns. These eight are
			// combined by least squares into one symmetric 2 x 2 system.
			float G0 = dot4(G0v, G0v) + dot4(G1v, G1v);
			float G1 = dot4(G0v, G1v) + dot4(G1v, G2v);
			float G2 = dot4(G1v, G1v) + dot4(G2v, G2v);
			float b0 = dot4(G0v, b0v) + dot4(G1v, b1v);
			float b1 = dot4(G1v, b0v) + dot4(G2v, b1v);
			float det = G0 * G2 - G1 * G1;
			// Flags pixels whose determinant is mostly cancellation or whose products come near
			// float overflow, where small rounding differences can change the result greatly.
			// Double precision keeps the check itself from overflowing.
			if (nearSingular && j == 0) {
				double scale = static_cast<double>(G0) * G2, cross = static_cast<double>(G1) * G1;
				double limit = std::numeric_limits<float>::max() / 16.0;
				bool close = det != 0.f && std::isfinite(det) && std::fabs(det) < 1e-3 * std::fabs(scale);
				(*nearSingular)[static_cast<size_t>(position.y) * out.width + position.x] =
					close || std::fabs(scale) > limit || cross > limit;
			}
			// The determinant is the same in every iteration, so a pixel skipped here keeps d at
			// zero and returns the guess alone.
			if (det == 0.f || (s.skipNonFinite && !isFinite(det))) continue;
			float r0 = G2 / det, r1 = -G1 / det, r2 = G0 / det;
			glm::vec2 delta(r0 * b0 + r1 * b1, r1 * b0 + r2 * b1);
			if (s.skipNonFinite && !(isFinite(delta.x) && isFinite(delta.y))) continue;
			d += delta;
			// The step is added before this test, so the last small one still counts.
			if (std::sqrt(delta.x * delta.x + delta.y * delta.y) < s.accuracyThreshold) break;
		}
		float length = std::sqrt(d.x * d.x + d.y * d.y);
		// Limits only this level's own share, not the guess: with hw = 4, d = (6, 8) of length 10
		// becomes (2.4, 3.2).
		if (length > static_cast<float>(s.hw)) d = d / length * static_cast<float>(s.hw);
		d = g + d;
		out.store(position, glm::vec4(d, 0.f, 0.f));
	});
	return out;
}

Image smooth(const Image& src) {
	Image out(src.width, src.height, 1);
	forEachPixel(out, [&](glm::ivec2 p) {
		auto s = [&](int x, int y) { return src.loadClamped(p + glm::ivec2(x, y)).r; };
		float centre = s(0, 0);
		float axes = s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1);
		float diagonals = s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1);
		out.store(p, glm::vec4(0.25f * centre + 0.125f * axes + 0.0625f * diagonals, 0.f, 0.f, 1.f));
	});
	return out;
}

// Halves with the same rounding up as downsample, so sizes agree with the pyramid and never drop
// below 1.
std::vector<glm::ivec2> pyramidSizes(int width, int height, int levels) {
	std::vector<glm::ivec2> sizes;
	for (int level = 0; level < levels; ++level) {
		sizes.emplace_back(width, height);
		width = (width + 1) / 2;
		height = (height + 1) / 2;
	}
	return sizes;
}

namespace {

struct FramePyramid {
	std::vector<Image> encoded;
};

FramePyramid framePyramid(const Image& input, int levels, int smoothPasses) {
	// The copy into the RGBA16F frame buffer: the value in red, green and blue, clamped.
	Image frame(input.width, input.height, 4);
	forEachPixel(frame, [&](glm::ivec2 p) {
		// The copy program clamps to the largest finite half float before the store.
		float v = glm::clamp(input.at(p.x, p.y).r, -65504.f, 65504.f);
		frame.store(p, glm::vec4(v, v, v, 1.f));
	});
	FramePyramid pyramid;
	Image level = gray(frame);
	// Smoothing happens at full size only; the coarser levels inherit it through downsample.
	for (int pass = 0; pass < smoothPasses; ++pass) level = smooth(level);
	for (int j = 0; j < levels; ++j) {
		if (j > 0) level = downsample(level);
		pyramid.encoded.push_back(encode(level));
	}
	return pyramid;
}

} // namespace

Image engineFlow(const Image& previousInput, const Image& currentInput, int levels, int iterations, int hw,
	std::vector<Image>* velocities, int smoothPasses) {
	if (velocities) velocities->assign(static_cast<size_t>(levels), Image());
	FramePyramid previous = framePyramid(previousInput, levels, smoothPasses);
	FramePyramid current = framePyramid(currentInput, levels, smoothPasses);
	Image velocity;
	for (int level = levels - 1; level >= 0; --level) {
		Image ix, iy;
		ixiy(previous.encoded[level], ix, iy);
		FlowSettings settings;
		// The coarsest level has nothing below it to start from: with three levels, level 2 runs
		// without a guess, then 1 and 0 use one.
		settings.hasVel = level + 1 < levels;
		settings.nIterations = iterations;
		settings.hw = hw;
		// velocity is both the guess and the target. This works because opticalFlow fills a
		// separate image, and the assignment comes after it returns.
		velocity = opticalFlow(settings.hasVel ? &velocity : nullptr, previous.encoded[level], current.encoded[level], ix, iy,
			settings);
		if (velocities) (*velocities)[static_cast<size_t>(level)] = velocity;
	}
	return velocity;
}

} // namespace flowreference
