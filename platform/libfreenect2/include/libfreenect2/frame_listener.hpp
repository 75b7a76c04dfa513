#pragma once
// Frames and the interface through which a device hands them over.

#include <libfreenect2/config.h>

#include <cstddef>
#include <cstdint>

namespace libfreenect2 {

class LIBFREENECT2_API Frame {
public:
	enum Type {
		Color = 1,   // 1920 x 1080, 4 bytes a pixel (BGRX)
		Ir = 2,      // 512 x 424 floats: amplitude 0..65535
		Depth = 4    // 512 x 424 floats: millimetres; no reading is 0, negative, NaN or infinite
	};
	enum Format {
		Invalid = 0,
		Raw = 1,     // undecoded bytes; bytes_per_pixel is the buffer size
		Float = 2,   // one 32-bit float a pixel
		BGRX = 4,    // bytes blue, green, red, unused
		RGBX = 5,    // bytes red, green, blue, unused
		Gray = 6     // one byte a pixel
	};

	size_t width;
	size_t height;
	size_t bytes_per_pixel;
	unsigned char* data;   // width * height * bytes_per_pixel bytes, row 0 first
	uint32_t timestamp;    // device time in units of 0.125 ms (about 266 a frame at 30 Hz), wrapping
	uint32_t sequence;     // increases by one per frame of a stream
	float exposure;        // colour only
	float gain;            // colour only
	float gamma;           // colour only
	uint32_t status;       // 0 when the frame is good
	Format format;

	// With data null the frame allocates (and owns) its buffer; otherwise it uses data as given.
	Frame(size_t width, size_t height, size_t bytes_per_pixel, unsigned char* data = nullptr);
	virtual ~Frame();
	Frame(const Frame&) = delete;
	Frame& operator=(const Frame&) = delete;

protected:
	unsigned char* rawdata;   // owned allocation, or null
};

class LIBFREENECT2_API FrameListener {
public:
	virtual ~FrameListener();
	// Called on the device's thread. Returning true takes the frame over (the listener deletes
	// it); false leaves it to the caller.
	virtual bool onNewFrame(Frame::Type type, Frame* frame) = 0;
};

} // namespace libfreenect2
