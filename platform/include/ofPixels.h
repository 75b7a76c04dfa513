#pragma once
// CPU images: width x height pixels of N interleaved channels, row 0 first.
// New pixels are zero-initialised. A value type: any thread, one writer at a time. Nothing is
// checked: at() and operator[] trust their indices, setFromPixels its source's size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

template <typename PixelType>
class ofPixels_ {
public:
	ofPixels_() = default;

	void allocate(size_t width, size_t height, size_t channels) {
		w = width;
		h = height;
		n = channels;
		data.assign(w * h * n, PixelType{});
	}
	void clear() {
		data.clear();
		data.shrink_to_fit();
		w = h = n = 0;
	}
	bool isAllocated() const { return !data.empty(); }
	void set(PixelType value) { std::fill(data.begin(), data.end(), value); }
	void setFromPixels(const PixelType* source, size_t width, size_t height, size_t channels) {
		if (width != w || height != h || channels != n) allocate(width, height, channels);
		std::copy(source, source + w * h * n, data.begin());
	}

	PixelType* getData() { return data.data(); }
	const PixelType* getData() const { return data.data(); }
	size_t getWidth() const { return w; }
	size_t getHeight() const { return h; }
	size_t getNumChannels() const { return n; }
	size_t getBytesPerPixel() const { return n * sizeof(PixelType); }
	size_t getBytesStride() const { return w * n * sizeof(PixelType); }
	size_t getTotalBytes() const { return data.size() * sizeof(PixelType); }
	size_t size() const { return data.size(); }

	PixelType& operator[](size_t i) { return data[i]; }
	const PixelType& operator[](size_t i) const { return data[i]; }
	PixelType& at(size_t x, size_t y, size_t channel = 0) { return data[(y * w + x) * n + channel]; }
	const PixelType& at(size_t x, size_t y, size_t channel = 0) const { return data[(y * w + x) * n + channel]; }

private:
	std::vector<PixelType> data;
	size_t w = 0, h = 0, n = 0;
};

using ofPixels = ofPixels_<unsigned char>;
using ofFloatPixels = ofPixels_<float>;
using ofShortPixels = ofPixels_<uint16_t>;
