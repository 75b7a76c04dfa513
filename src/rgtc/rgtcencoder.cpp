#include "rgtcencoder.h"

#include "rgtcdecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) && !defined(RGTC_ENCODER_PORTABLE)
#include <emmintrin.h>
#endif

namespace rgtc {

namespace {

constexpr int blockTexels = 16;
constexpr uint32_t infeasible = UINT32_MAX;

// Least-squares refits of a ramp's end points from one start: each moves the end points to
// the best for the texels' positions on the last ramp; more than three rarely gain.
constexpr int refitRounds = 3;

// Mean squared error per texel under which the first mode's result is kept without trying
// the second mode.
constexpr uint32_t secondModeWorthwhile = 4;

// Mean squared error per texel above which the best end points found are walked further, in
// steps of `firstWalkStep` levels halved down to 1: blocks that far off (a receiver's error of
// over 5 mm) are few, and least squares leaves them furthest from the best.
constexpr uint32_t walkAbove = 32;
constexpr int firstWalkStep = 4;

// Depth error (mm) past which a pixel is of no use to a receiver.
constexpr uint32_t uselessError = 100;

// Decoders differ from the exact interpolated value by at most 2 levels, so an interpolant of
// 3 or more is non-zero in every decoder.
constexpr int leastSafeInterpolant = 3;

// Indices of the second mode's constants.
constexpr int constantZeroIndex = 6;
constexpr int constantMaxIndex = 7;

bool firstMode(int red0, int red1) {
	return red0 > red1;
}

// Whether palette entry k is non-zero in every decoder.
bool surelyNonZero(const std::array<uint8_t, 8>& palette, bool first, int k) {
	if (k < 2) return palette[k] > 0;  // end points are exact everywhere
	if (!first && k == constantZeroIndex) return false;
	if (!first && k == constantMaxIndex) return true;
	return palette[k] >= leastSafeInterpolant;
}

uint8_t absoluteDifference(uint8_t a, uint8_t b) {
	return a > b ? static_cast<uint8_t>(a - b) : static_cast<uint8_t>(b - a);
}

void packIndices(const uint8_t indices[blockTexels], std::array<uint8_t, 8>& block) {
	uint64_t bits = 0;
	for (int i = 0; i < blockTexels; ++i) bits |= static_cast<uint64_t>(indices[i] & 7) << (3 * i);
	for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Sums of a least-squares fit of a ramp's two ends to the texels, each at its ramp position j
// of 0..steps: weight a = steps - j towards the start, b = j towards the end.
struct RampSums {
	int aa = 0, ab = 0, bb = 0, at = 0, bt = 0;
};

// The three inner loops of the search: the squared error of a palette, the nearest indices,
// and the ramp sums. With SSE2 they take the 16 texels at once; the portable versions (built
// without SSE2, or with RGTC_ENCODER_PORTABLE) compute the same results.
#if defined(__SSE2__) && !defined(RGTC_ENCODER_PORTABLE)

// The palette of (red0, red1), each value in all 16 lanes of one register. The weighted means
// divided by 7 or 5 as a multiply-high by 2^16 / n, exact for every sum a block can have.
void broadcastPalette(int red0, int red1, __m128i entries[8]) {
	bool first = firstMode(red0, red1);
	__m128i towards0 = first ? _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1) : _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0);
	__m128i towards1 = first ? _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6) : _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0);
	__m128i sum = _mm_add_epi16(_mm_mullo_epi16(towards0, _mm_set1_epi16(static_cast<short>(red0))),
		_mm_mullo_epi16(towards1, _mm_set1_epi16(static_cast<short>(red1))));
	sum = _mm_add_epi16(sum, _mm_set1_epi16(first ? 3 : 2));
	__m128i values = _mm_mulhi_epu16(sum, _mm_set1_epi16(static_cast<short>(first ? 9363 : 13108)));
	if (!first) values = _mm_or_si128(_mm_and_si128(values, _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0)),
		_mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255));
	__m128i bytes = _mm_or_si128(values, _mm_slli_epi16(values, 8));  // each value in both bytes of its word
	__m128i low = _mm_unpacklo_epi16(bytes, bytes), high = _mm_unpackhi_epi16(bytes, bytes);
	entries[0] = _mm_shuffle_epi32(low, 0x00);
	entries[1] = _mm_shuffle_epi32(low, 0x55);
	entries[2] = _mm_shuffle_epi32(low, 0xaa);
	entries[3] = _mm_shuffle_epi32(low, 0xff);
	entries[4] = _mm_shuffle_epi32(high, 0x00);
	entries[5] = _mm_shuffle_epi32(high, 0x55);
	entries[6] = _mm_shuffle_epi32(high, 0xaa);
	entries[7] = _mm_shuffle_epi32(high, 0xff);
}

int horizontalSum(__m128i v) {
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
	return _mm_cvtsi128_si32(v);
}

// Sum over the texels in mask (0xff) of the squared distance to the nearest palette value.
uint32_t paletteError(const uint8_t values[blockTexels], const uint8_t mask[blockTexels], int red0, int red1) {
	__m128i entries[8];
	broadcastPalette(red0, red1, entries);
	__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
	__m128i nearest = _mm_set1_epi8(-1);
	for (int k = 0; k < 8; ++k) {
		__m128i distance = _mm_or_si128(_mm_subs_epu8(v, entries[k]), _mm_subs_epu8(entries[k], v));
		nearest = _mm_min_epu8(nearest, distance);
	}
	nearest = _mm_and_si128(nearest, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
	__m128i zero = _mm_setzero_si128();
	__m128i low = _mm_unpacklo_epi8(nearest, zero), high = _mm_unpackhi_epi8(nearest, zero);
	return static_cast<uint32_t>(horizontalSum(_mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high))));
}

// Index of the nearest palette value for every texel (the first of equals).
void nearestIndices(const uint8_t values[blockTexels], int red0, int red1, uint8_t indices[blockTexels]) {
	__m128i entries[8];
	broadcastPalette(red0, red1, entries);
	__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
	__m128i nearest = _mm_set1_epi8(-1);
	__m128i chosen = _mm_setzero_si128();
	__m128i zero = _mm_setzero_si128();
	for (int k = 0; k < 8; ++k) {
		__m128i distance = _mm_or_si128(_mm_subs_epu8(v, entries[k]), _mm_subs_epu8(entries[k], v));
		// distance < nearest (unsigned): nearest - distance does not saturate to 0.
		__m128i closer = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(nearest, distance), zero), _mm_set1_epi8(-1));
		nearest = _mm_min_epu8(nearest, distance);
		chosen = _mm_or_si128(_mm_andnot_si128(closer, chosen), _mm_and_si128(closer, _mm_set1_epi8(static_cast<char>(k))));
	}
	_mm_storeu_si128(reinterpret_cast<__m128i*>(indices), chosen);
}

// Ramp positions j = trunc((t - start) scale + 1/2) clamped to 0..steps; in the second mode
// (toConstants) texels nearer to 0 or 255 than to their ramp value stay out of the sums.
RampSums rampSums(const uint8_t values[blockTexels], const uint8_t mask[blockTexels], int start, int span, int steps,
	bool toConstants) {
	const __m128 startF = _mm_set1_ps(float(start)), scale = _mm_set1_ps(float(steps) / float(span));
	const __m128 stepValue = _mm_set1_ps(float(span) / float(steps)), half = _mm_set1_ps(0.5f);
	const __m128 top = _mm_set1_ps(255.0f), signBit = _mm_set1_ps(-0.0f);
	__m128i zero = _mm_setzero_si128();
	__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
	__m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
	__m128i words[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
	__m128i maskWords[2] = {_mm_unpacklo_epi8(m, m), _mm_unpackhi_epi8(m, m)};
	__m128i aa = zero, ab = zero, bb = zero, at = zero, bt = zero;
	for (int half8 = 0; half8 < 2; ++half8) {
		__m128i positions[2], keep[2];
		for (int quarter = 0; quarter < 2; ++quarter) {
			__m128i dwords = quarter == 0 ? _mm_unpacklo_epi16(words[half8], zero) : _mm_unpackhi_epi16(words[half8], zero);
			__m128 t = _mm_cvtepi32_ps(dwords);
			__m128i j = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(t, startF), scale), half));
			positions[quarter] = j;
			if (toConstants) {
				__m128 jf = _mm_cvtepi32_ps(j);
				jf = _mm_min_ps(_mm_max_ps(jf, _mm_setzero_ps()), _mm_set1_ps(float(steps)));
				__m128 distance = _mm_andnot_ps(signBit, _mm_sub_ps(t, _mm_add_ps(startF, _mm_mul_ps(stepValue, jf))));
				__m128 leaves = _mm_or_ps(_mm_cmplt_ps(t, distance), _mm_cmplt_ps(_mm_sub_ps(top, t), distance));
				keep[quarter] = _mm_castps_si128(leaves);
			} else {
				keep[quarter] = zero;
			}
		}
		__m128i j = _mm_packs_epi32(positions[0], positions[1]);
		j = _mm_min_epi16(_mm_max_epi16(j, zero), _mm_set1_epi16(static_cast<short>(steps)));
		__m128i use = _mm_andnot_si128(_mm_packs_epi32(keep[0], keep[1]), maskWords[half8]);
		__m128i a = _mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(static_cast<short>(steps)), j), use);
		__m128i b = _mm_and_si128(j, use);
		aa = _mm_add_epi32(aa, _mm_madd_epi16(a, a));
		ab = _mm_add_epi32(ab, _mm_madd_epi16(a, b));
		bb = _mm_add_epi32(bb, _mm_madd_epi16(b, b));
		at = _mm_add_epi32(at, _mm_madd_epi16(a, words[half8]));
		bt = _mm_add_epi32(bt, _mm_madd_epi16(b, words[half8]));
	}
	return {horizontalSum(aa), horizontalSum(ab), horizontalSum(bb), horizontalSum(at), horizontalSum(bt)};
}

#else

uint32_t paletteError(const uint8_t values[blockTexels], const uint8_t mask[blockTexels], int red0, int red1) {
	std::array<uint8_t, 8> palette = bc4Palette(static_cast<uint8_t>(red0), static_cast<uint8_t>(red1));
	uint32_t sum = 0;
	for (int i = 0; i < blockTexels; ++i) {
		uint8_t nearest = 255;
		for (int k = 0; k < 8; ++k) nearest = std::min(nearest, absoluteDifference(values[i], palette[k]));
		if (mask[i]) sum += uint32_t(nearest) * nearest;
	}
	return sum;
}

void nearestIndices(const uint8_t values[blockTexels], int red0, int red1, uint8_t indices[blockTexels]) {
	std::array<uint8_t, 8> palette = bc4Palette(static_cast<uint8_t>(red0), static_cast<uint8_t>(red1));
	for (int i = 0; i < blockTexels; ++i) {
		uint8_t nearest = 255;
		indices[i] = 0;
		for (int k = 0; k < 8; ++k) {
			uint8_t distance = absoluteDifference(values[i], palette[k]);
			if (distance < nearest) {
				nearest = distance;
				indices[i] = static_cast<uint8_t>(k);
			}
		}
	}
}

RampSums rampSums(const uint8_t values[blockTexels], const uint8_t mask[blockTexels], int start, int span, int steps,
	bool toConstants) {
	float scale = float(steps) / float(span), stepValue = float(span) / float(steps);
	RampSums sums;
	for (int i = 0; i < blockTexels; ++i) {
		if (!mask[i]) continue;
		float t = float(values[i]);
		int j = std::clamp(static_cast<int>((t - float(start)) * scale + 0.5f), 0, steps);
		float distance = std::abs(t - (float(start) + stepValue * float(j)));
		if (toConstants && (t < distance || 255.0f - t < distance)) continue;
		int a = steps - j, b = j;
		sums.aa += a * a;
		sums.ab += a * b;
		sums.bb += b * b;
		sums.at += a * values[i];
		sums.bt += b * values[i];
	}
	return sums;
}

#endif

// The search for one BC4 block: end points and mode that minimise the squared error of the
// texels to fit, under the rules of the others. The first mode is searched from the range of
// the values; the second where its constants can help (zeros, values near 0 or 255), from the
// whole range and from the groups on either side of the widest gap between values. Each start
// is improved by least-squares refits of the ramp while the error falls, and the best end
// points of a block still far off are walked in single steps. On the synthetic sensor's low
// planes this comes within about a tenth of the least squared error an exhaustive search of
// all end-point pairs finds, at a small fraction of its cost.
class BlockFit {
public:
	BlockFit(const uint8_t values[blockTexels], const TexelRule rules[blockTexels]);
	Bc4Encoding encode();

private:
	// Squared error of the texels to fit with these end points; infeasible where the rules
	// cannot be met.
	uint32_t error(int red0, int red1) const;
	// Keeps (red0, red1) if it beats the best so far.
	void consider(int red0, int red1);
	// Least-squares end points, in the same mode, for the texels' nearest positions on the
	// ramp of (red0, red1); false when the texels leave them undetermined. pinnedZero keeps
	// red1 at 0 (first mode with texels that must be zero).
	bool refitRamp(int& red0, int& red1, bool pinnedZero) const;
	// From (red0, red1), refits while the error falls; the result is considered.
	void refine(int red0, int red1, bool pinnedZero);
	void searchSecondMode();
	// Steps of the best end points, one at a time, while the error falls.
	void walk();
	Bc4Encoding finish(int red0, int red1) const;

	alignas(16) uint8_t value[blockTexels];
	alignas(16) uint8_t mask[blockTexels];  // 0xff for texels whose error counts, 0 for ignored and zero
	TexelRule rule[blockTexels];
	bool anyZero = false, anyNonZero = false;
	int fitted = 0;
	int low = 255, high = 0;                // over the fitted texels
	int bestRed0 = 0, bestRed1 = 0;
	uint32_t bestError = infeasible;
};

BlockFit::BlockFit(const uint8_t values[blockTexels], const TexelRule rules[blockTexels]) {
	if (!rules) {
		std::memcpy(value, values, blockTexels);
		std::memset(mask, 0xff, blockTexels);
		std::fill(rule, rule + blockTexels, TexelRule::nearest);
		uint8_t lowest = 255, highest = 0;
		for (int i = 0; i < blockTexels; ++i) {
			lowest = std::min(lowest, values[i]);
			highest = std::max(highest, values[i]);
		}
		low = lowest;
		high = highest;
		fitted = blockTexels;
		return;
	}
	for (int i = 0; i < blockTexels; ++i) {
		rule[i] = rules[i];
		value[i] = values[i];
		mask[i] = 0;
		switch (rule[i]) {
		case TexelRule::ignored: break;
		case TexelRule::zero:
			anyZero = true;
			value[i] = 0;
			break;
		case TexelRule::nonZero:
			anyNonZero = true;
			value[i] = std::max<uint8_t>(value[i], 1);
			[[fallthrough]];
		case TexelRule::nearest:
			mask[i] = 0xff;
			++fitted;
			low = std::min<int>(low, value[i]);
			high = std::max<int>(high, value[i]);
			break;
		}
	}
}

uint32_t BlockFit::error(int red0, int red1) const {
	bool first = firstMode(red0, red1);
	if (anyZero && first && red1 != 0) return infeasible;
	if (!anyNonZero) return paletteError(value, mask, red0, red1);
	std::array<uint8_t, 8> palette = bc4Palette(static_cast<uint8_t>(red0), static_cast<uint8_t>(red1));
	uint32_t sum = 0;
	for (int i = 0; i < blockTexels; ++i) {
		if (!mask[i]) continue;
		bool guarded = rule[i] == TexelRule::nonZero;
		uint32_t nearest = infeasible;
		for (int k = 0; k < 8; ++k) {
			if (guarded && !surelyNonZero(palette, first, k)) continue;
			nearest = std::min<uint32_t>(nearest, absoluteDifference(value[i], palette[k]));
		}
		if (nearest == infeasible) return infeasible;
		sum += nearest * nearest;
	}
	return sum;
}

void BlockFit::consider(int red0, int red1) {
	uint32_t e = error(red0, red1);
	if (e < bestError) {
		bestError = e;
		bestRed0 = red0;
		bestRed1 = red1;
	}
}

bool BlockFit::refitRamp(int& red0, int& red1, bool pinnedZero) const {
	bool first = firstMode(red0, red1);
	int steps = first ? 7 : 5;
	// The ramp runs from `start` (position 0) to `end` (position steps).
	int start = first ? red1 : red0;
	int end = first ? red0 : red1;
	if (end <= start) return false;
	RampSums s = rampSums(value, mask, start, end - start, steps, !first);
	double newStart, newEnd;
	if (pinnedZero) {
		if (s.bb == 0) return false;
		newStart = 0;
		newEnd = double(steps) * s.bt / s.bb;
	} else {
		double det = double(s.aa) * s.bb - double(s.ab) * s.ab;
		if (det <= 0) return false;
		newStart = steps * (double(s.bb) * s.at - double(s.ab) * s.bt) / det;
		newEnd = steps * (double(s.aa) * s.bt - double(s.ab) * s.at) / det;
	}
	int fittedStart = static_cast<int>(std::clamp(newStart + 0.5, 0.0, 255.0));
	int fittedEnd = static_cast<int>(std::clamp(newEnd + 0.5, 0.0, 255.0));
	if (first) {
		if (fittedEnd <= fittedStart) {
			if (fittedStart == 255) fittedStart = 254;
			fittedEnd = fittedStart + 1;
		}
		red0 = fittedEnd;
		red1 = fittedStart;
	} else {
		if (fittedEnd < fittedStart) fittedStart = fittedEnd = (fittedStart + fittedEnd) / 2;
		red0 = fittedStart;
		red1 = fittedEnd;
	}
	return true;
}

void BlockFit::refine(int red0, int red1, bool pinnedZero) {
	uint32_t current = error(red0, red1);
	for (int round = 0; round < refitRounds && current > 0; ++round) {
		int r0 = red0, r1 = red1;
		if (!refitRamp(r0, r1, pinnedZero) || (r0 == red0 && r1 == red1)) break;
		uint32_t e = error(r0, r1);
		if (e >= current) break;
		red0 = r0;
		red1 = r1;
		current = e;
	}
	if (current < bestError) {
		bestError = current;
		bestRed0 = red0;
		bestRed1 = red1;
	}
}

void BlockFit::searchSecondMode() {
	refine(low, high, false);
	if (bestError == 0) return;
	uint8_t sorted[blockTexels];
	int count = 0;
	for (int i = 0; i < blockTexels; ++i)
		if (mask[i]) sorted[count++] = value[i];
	std::sort(sorted, sorted + count);
	int gapAt = 0, widestGap = 0;
	for (int k = 1; k < count; ++k) {
		if (sorted[k] - sorted[k - 1] > widestGap) {
			widestGap = sorted[k] - sorted[k - 1];
			gapAt = k;
		}
	}
	if (gapAt == 0) return;
	// The ramp on the lower group (the upper one left to 255), on the upper group (the lower
	// one left to 0), or between them with an end point in each.
	refine(low, sorted[gapAt - 1], false);
	refine(sorted[gapAt], high, false);
	refine(sorted[gapAt - 1], sorted[gapAt], false);
}

void BlockFit::walk() {
	static const int moves[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
	bool first = firstMode(bestRed0, bestRed1);
	bool pinnedZero = first && anyZero;
	for (int step = firstWalkStep; step >= 1; step /= 2) {
		for (bool moved = true; moved && bestError > 0;) {
			moved = false;
			int red0 = bestRed0, red1 = bestRed1;
			for (const auto& move : moves) {
				int r0 = red0 + move[0] * step, r1 = red1 + move[1] * step;
				if (r0 < 0 || r0 > 255 || r1 < 0 || r1 > 255 || firstMode(r0, r1) != first) continue;
				if (pinnedZero && r1 != 0) continue;
				uint32_t e = error(r0, r1);
				if (e < bestError) {
					bestError = e;
					bestRed0 = r0;
					bestRed1 = r1;
					moved = true;
				}
			}
		}
	}
}

Bc4Encoding BlockFit::encode() {
	if (fitted == 0) return finish(0, 0);
	if (fitted == blockTexels && low == high) {
		// One value, every texel: an end point, all indices 0.
		Bc4Encoding result;
		result.block[0] = result.block[1] = static_cast<uint8_t>(low);
		result.decoded.fill(static_cast<uint8_t>(low));
		return result;
	}
	// Exact cases: one value (an end point; the second mode adds 0 and 255), two values (both
	// end points), a span of up to 7 levels (a first-mode ramp of single steps) or 5 (second).
	consider(low, high);
	if (bestError > 0 && high - low <= 7 && !anyZero) consider(std::min(low, 255 - 7) + 7, std::min(low, 255 - 7));
	if (bestError > 0 && high - low <= 5) consider(std::min(low, 255 - 5), std::min(low, 255 - 5) + 5);
	if (bestError == 0) return finish(bestRed0, bestRed1);

	// First mode: eight levels between the end points. Texels that must be zero need red1 = 0.
	if (!anyZero) refine(high, low, false);
	else if (high > 0) refine(high, 0, true);

	// The second mode's constants help only where values lie within about a first-mode step
	// of 0 or 255 and the first mode leaves a noticeable error, or where texels have rules.
	int span = high - low;
	bool nearEnds = low * 7 <= span || (255 - high) * 7 <= span;
	bool firstModeTight = bestError <= secondModeWorthwhile * uint32_t(fitted);
	if (anyZero || anyNonZero || bestError == infeasible || (nearEnds && !firstModeTight)) searchSecondMode();
	if (bestError > walkAbove * uint32_t(fitted) && bestError != infeasible) walk();
	return finish(bestRed0, bestRed1);
}

Bc4Encoding BlockFit::finish(int red0, int red1) const {
	Bc4Encoding result;
	result.block[0] = static_cast<uint8_t>(red0);
	result.block[1] = static_cast<uint8_t>(red1);
	bool first = firstMode(red0, red1);
	std::array<uint8_t, 8> palette = bc4Palette(result.block[0], result.block[1]);
	alignas(16) uint8_t indices[blockTexels];
	nearestIndices(value, red0, red1, indices);
	if (anyZero || anyNonZero) {
		for (int i = 0; i < blockTexels; ++i) {
			if (rule[i] == TexelRule::zero) {
				indices[i] = first ? 1 : constantZeroIndex;  // the first mode has zero texels only with red1 = 0
			} else if (rule[i] == TexelRule::nonZero && !surelyNonZero(palette, first, indices[i])) {
				int nearest = INT_MAX;
				for (int k = 0; k < 8; ++k) {
					int distance = std::abs(int(value[i]) - int(palette[k]));
					if (surelyNonZero(palette, first, k) && distance < nearest) {
						nearest = distance;
						indices[i] = static_cast<uint8_t>(k);
					}
				}
			}
		}
	}
	for (int i = 0; i < blockTexels; ++i) result.decoded[i] = palette[indices[i]];
	packIndices(indices, result.block);
	return result;
}

// Squared amount by which a low byte would have to leave 0..255.
uint32_t outOfRange(int rest) {
	int beyond = rest < 0 ? -rest : (rest > 255 ? rest - 255 : 0);
	return static_cast<uint32_t>(beyond) * static_cast<uint32_t>(beyond);
}

// The high value, of 0, a, b and 255, that leaves the low byte nearest to 0..255.
int nearestHigh(int depth, int a, int b) {
	const int choices[4] = {0, a, b, 255};
	int chosen = 0;
	uint32_t least = infeasible;
	for (int h : choices) {
		uint32_t cost = outOfRange(depth - 256 * h);
		if (cost < least) {
			least = cost;
			chosen = h;
		}
	}
	return chosen;
}

bool validImage(const void* pixels, int width, int height) {
	return pixels != nullptr && width > 0 && height > 0;
}

// One channel of the block at (bx, by) of an image of `channels` bytes a pixel, texel (x, y)
// at 4 y + x; texels past the image are 0 and not inside. Returns whether all are inside.
bool gatherBlock(const uint8_t* pixels, int width, int height, int channels, int channel, int bx, int by,
	uint8_t values[blockTexels], bool inside[blockTexels]) {
	int columns = std::min(blockEdge, width - bx * blockEdge), rows = std::min(blockEdge, height - by * blockEdge);
	if (columns == blockEdge && rows == blockEdge && channels == 1) {
		const uint8_t* row = pixels + static_cast<size_t>(by * blockEdge) * width + bx * blockEdge;
		for (int y = 0; y < blockEdge; ++y) std::memcpy(values + y * blockEdge, row + static_cast<size_t>(y) * width, blockEdge);
		std::fill(inside, inside + blockTexels, true);
		return true;
	}
	for (int y = 0; y < blockEdge; ++y) {
		const uint8_t* row = pixels + (static_cast<size_t>(by * blockEdge + std::min(y, rows - 1)) * width + bx * blockEdge) * channels + channel;
		for (int x = 0; x < blockEdge; ++x) {
			bool in = x < columns && y < rows;
			values[y * blockEdge + x] = in ? row[x * channels] : 0;
			inside[y * blockEdge + x] = in;
		}
	}
	return columns == blockEdge && rows == blockEdge;
}

bool encodeImage(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>& out,
	std::vector<uint8_t>* decoded) {
	if (!validImage(pixels, width, height)) {
		out.clear();
		if (decoded) decoded->clear();
		return false;
	}
	out.resize(compressedSize(width, height, channels));
	if (decoded) decoded->resize(static_cast<size_t>(width) * height * channels);
	uint8_t* block = out.data();
	for (int by = 0; by < blocksAlong(height); ++by) {
		for (int bx = 0; bx < blocksAlong(width); ++bx) {
			for (int channel = 0; channel < channels; ++channel) {
				uint8_t values[blockTexels];
				bool inside[blockTexels];
				Bc4Encoding encoding;
				if (gatherBlock(pixels, width, height, channels, channel, bx, by, values, inside)) {
					encoding = encodeBc4Block(values);
				} else {
					TexelRule rules[blockTexels];
					for (int i = 0; i < blockTexels; ++i) rules[i] = inside[i] ? TexelRule::nearest : TexelRule::ignored;
					encoding = encodeBc4Block(values, rules);
				}
				std::copy(encoding.block.begin(), encoding.block.end(), block);
				block += rgtc1BlockBytes;
				if (decoded) scatterBlock(encoding.decoded.data(), bx, by, width, height, channels, channel, decoded->data());
			}
		}
	}
	return true;
}

} // namespace

Bc4Encoding encodeBc4Block(const uint8_t values[16], const TexelRule rules[16]) {
	return BlockFit(values, rules).encode();
}

DepthBlockEncoding encodeDepthBlock(const uint8_t high[16], const uint8_t low[16], const bool inside[16]) {
	// The common block: every texel a reading of one or two high values other than 0 and
	// 255. They are the end points, and the low plane has no rules.
	uint8_t lowest = 255, highest = 0, outside = 0, third = 0;
	for (int i = 0; i < blockTexels; ++i) {
		lowest = std::min(lowest, high[i]);
		highest = std::max(highest, high[i]);
		outside |= static_cast<uint8_t>(!inside[i]);
	}
	for (int i = 0; i < blockTexels; ++i) third |= static_cast<uint8_t>(high[i] != lowest && high[i] != highest);
	if (!outside && !third && lowest > 0 && highest < 255) {
		DepthBlockEncoding result;
		uint8_t highIndices[blockTexels];
		for (int i = 0; i < blockTexels; ++i) highIndices[i] = high[i] == lowest ? 0 : 1;
		result.high.block[0] = static_cast<uint8_t>(lowest);
		result.high.block[1] = static_cast<uint8_t>(highest);
		packIndices(highIndices, result.high.block);
		std::copy(high, high + blockTexels, result.high.decoded.begin());
		result.low = encodeBc4Block(low);
		return result;
	}

	int depth[blockTexels];
	bool reading[blockTexels];
	// The high values the block must hold besides 0 and 255, which the second mode has anyway:
	// the end points a <= b when there are at most two.
	int a = 256, b = -1;
	for (int i = 0; i < blockTexels; ++i) {
		depth[i] = high[i] * 256 + low[i];
		reading[i] = inside[i] && depth[i] != 0;
		if (reading[i] && high[i] != 0 && high[i] != 255) {
			a = std::min<int>(a, high[i]);
			b = std::max<int>(b, high[i]);
		}
	}
	if (b < 0) a = b = 0;
	bool moreThanTwo = false;
	for (int i = 0; i < blockTexels; ++i) {
		if (reading[i] && high[i] != 0 && high[i] != 255 && high[i] != a && high[i] != b) moreThanTwo = true;
	}
	if (moreThanTwo) {
		// The pair, among the values and their neighbours, that leaves the fewest texels with a
		// low byte far beyond 0..255, and of those the least squared excess: a pixel off by
		// 100 mm or more is of no use to a receiver, whether by 200 mm or by 500 mm.
		int candidates[3 * blockTexels];
		int candidateCount = 0;
		for (int i = 0; i < blockTexels; ++i) {
			if (!reading[i] || high[i] == 0 || high[i] == 255) continue;
			for (int v = high[i] - 1; v <= high[i] + 1; ++v) {
				if (v < 1 || v > 254) continue;
				if (std::find(candidates, candidates + candidateCount, v) == candidates + candidateCount)
					candidates[candidateCount++] = v;
			}
		}
		uint64_t least = UINT64_MAX;
		for (int p = 0; p < candidateCount; ++p) {
			for (int q = 0; q < candidateCount; ++q) {
				int lo = candidates[p], hi = candidates[q];
				if (lo > hi) continue;
				uint64_t missed = 0, excess = 0;
				for (int i = 0; i < blockTexels; ++i) {
					if (!reading[i]) continue;
					uint32_t beyond = outOfRange(depth[i] - 256 * nearestHigh(depth[i], lo, hi));
					missed += beyond >= uselessError * uselessError;
					excess += beyond;
				}
				uint64_t cost = (missed << 40) | excess;  // excess < 16 * 65536^2 < 2^40
				if (cost < least) {
					least = cost;
					a = lo;
					b = hi;
				}
			}
		}
	}

	// High indices: a and b are the end points, 0 and 255 the constants.
	DepthBlockEncoding result;
	uint8_t highIndices[blockTexels];
	uint8_t rest[blockTexels];
	TexelRule lowRules[blockTexels];
	for (int i = 0; i < blockTexels; ++i) {
		int h = 0;
		if (!inside[i]) {
			lowRules[i] = TexelRule::ignored;
		} else if (!reading[i]) {
			lowRules[i] = TexelRule::zero;
		} else {
			h = moreThanTwo ? nearestHigh(depth[i], a, b) : high[i];
			// Depth 1..255 has high 0: its low byte alone keeps it a reading.
			lowRules[i] = h == 0 ? TexelRule::nonZero : TexelRule::nearest;
		}
		rest[i] = static_cast<uint8_t>(std::clamp(depth[i] - 256 * h, 0, 255));
		highIndices[i] = h == a ? 0 : h == b ? 1 : h == 0 ? constantZeroIndex : constantMaxIndex;
		result.high.decoded[i] = static_cast<uint8_t>(h);
	}
	result.high.block[0] = static_cast<uint8_t>(a);
	result.high.block[1] = static_cast<uint8_t>(b);
	packIndices(highIndices, result.high.block);
	result.low = encodeBc4Block(rest, lowRules);
	return result;
}

bool encodeRgtc1(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out,
	std::vector<uint8_t>* decoded) {
	return encodeImage(pixels, width, height, 1, out, decoded);
}

bool encodeRgtc2(const uint8_t* pairs, int width, int height, std::vector<uint8_t>& out,
	std::vector<uint8_t>* decoded) {
	return encodeImage(pairs, width, height, 2, out, decoded);
}

bool encodeDepthRgtc1(const uint8_t* high, const uint8_t* low, int width, int height, std::vector<uint8_t>& highOut,
	std::vector<uint8_t>& lowOut, std::vector<uint8_t>* highDecoded, std::vector<uint8_t>* lowDecoded) {
	if (!validImage(high, width, height) || !validImage(low, width, height)) {
		for (std::vector<uint8_t>* v : {&highOut, &lowOut, highDecoded, lowDecoded})
			if (v) v->clear();
		return false;
	}
	size_t size = compressedSize(width, height, 1);
	highOut.resize(size);
	lowOut.resize(size);
	size_t pixelCount = static_cast<size_t>(width) * height;
	if (highDecoded) highDecoded->resize(pixelCount);
	if (lowDecoded) lowDecoded->resize(pixelCount);
	size_t offset = 0;
	for (int by = 0; by < blocksAlong(height); ++by) {
		for (int bx = 0; bx < blocksAlong(width); ++bx) {
			uint8_t h[blockTexels], l[blockTexels];
			bool inside[blockTexels];
			gatherBlock(high, width, height, 1, 0, bx, by, h, inside);
			gatherBlock(low, width, height, 1, 0, bx, by, l, inside);
			DepthBlockEncoding encoding = encodeDepthBlock(h, l, inside);
			std::copy(encoding.high.block.begin(), encoding.high.block.end(), highOut.begin() + offset);
			std::copy(encoding.low.block.begin(), encoding.low.block.end(), lowOut.begin() + offset);
			offset += rgtc1BlockBytes;
			if (highDecoded) scatterBlock(encoding.high.decoded.data(), bx, by, width, height, 1, 0, highDecoded->data());
			if (lowDecoded) scatterBlock(encoding.low.decoded.data(), bx, by, width, height, 1, 0, lowDecoded->data());
		}
	}
	return true;
}

} // namespace rgtc
