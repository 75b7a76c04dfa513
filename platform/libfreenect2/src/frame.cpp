/*
 * Gives a frame its pixel memory: the caller's buffer, used as it is, or one allocated here and
 * aligned to 64 bytes.
 */
#include <libfreenect2/frame_listener.hpp>

namespace libfreenect2 {

namespace {
constexpr size_t bufferAlignment = 64;
}

Frame::Frame(size_t width, size_t height, size_t bytes_per_pixel, unsigned char* data_)
	: width(width), height(height), bytes_per_pixel(bytes_per_pixel), data(data_), timestamp(0), sequence(0),
	  exposure(0), gain(0), gamma(0), status(0), format(Invalid), rawdata(nullptr) {
	if (!data) {
		// Over-allocate and align, so that rows can be read with wide loads.
		rawdata = new unsigned char[width * height * bytes_per_pixel + bufferAlignment];
		uintptr_t address = reinterpret_cast<uintptr_t>(rawdata);
		// An address 16 past a multiple of 64 moves up by 48; the outer modulo keeps an aligned
		// one in place.
		data = rawdata + (bufferAlignment - address % bufferAlignment) % bufferAlignment;
	}
}

Frame::~Frame() {
	// Null when the caller supplied the buffer, which therefore stays the caller's to free.
	delete[] rawdata;
}

FrameListener::~FrameListener() = default;

} // namespace libfreenect2
