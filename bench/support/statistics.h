#pragma once
// Order statistics of measured figures, shared by the benchmarks and the tests that judge
// figures. Header only.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace statistics {

// The value below which `share` (0..1) of the values lie: the value at rank share * n (the
// largest for share 1), with the rank computed in the share's own type. whenEmpty for none.
template <typename T, typename Share>
T percentile(std::vector<T> values, Share share, T whenEmpty = T()) {
	if (values.empty()) return whenEmpty;
	size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<Share>(values.size())));
	std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
	return values[at];
}

// The middle value; the mean of the two middle ones for an even count. whenEmpty for none.
template <typename T>
T median(std::vector<T> values, T whenEmpty = T()) {
	if (values.empty()) return whenEmpty;
	std::sort(values.begin(), values.end());
	size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / T(2);
}

} // namespace statistics
