/*
 * Turns decoded images into files: each writer first checks that the array matches width and
 * height, then hands a function that produces the content to writeAtomically. That helper owns the
 * file handle and the temporary name, and the final name appears only after the content was
 * written, flushed and closed without an error. The PNG is streamed row by row through libpng,
 * while the flow file is built in memory and written in one call. Failures come back as false with
 * a message in error.
 */
#include "framefiles.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace receiver {

namespace {

// Closes the file when an exception leaves writeAtomically early; on the normal path release() has
// already emptied the pointer.
struct FileCloser {
	void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so call it straight after the failed call, before another library call can change
// it.
std::string systemError(const std::string& what, const std::string& path) {
	return what + " " + path + ": " + std::strerror(errno);
}

// Writes through write(file) into path + ".part", then renames it to path.
template <typename Write>
bool writeAtomically(const std::string& path, std::string& error, Write write) {
	std::string partial = path + ".part";
	File file(std::fopen(partial.c_str(), "wb"));
	if (!file) {
		error = systemError("cannot create", partial);
		return false;
	}
	// From here on the first failure decides the message: later steps set error only while written
	// is still true.
	bool written = write(file.get(), error);
	if (written && std::fflush(file.get()) != 0) {
		error = systemError("cannot write", partial);
		written = false;
	}
	// The close stands left of && so that it runs even after a failed write. Its result counts
	// too, because buffered data may fail to reach the disk only now.
	if (std::fclose(file.release()) != 0 && written) {
		error = systemError("cannot write", partial);
		written = false;
	}
	if (written && std::rename(partial.c_str(), path.c_str()) != 0) {
		error = systemError("cannot rename to", path);
		written = false;
	}
	if (!written) std::remove(partial.c_str());
	return written;
}

bool writePng(std::FILE* file, int width, int height, const std::vector<uint16_t>& depth, std::string& error) {
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		// Reached with png null or only info null; png_destroy_write_struct accepts both.
		png_destroy_write_struct(&png, nullptr);
		error = "cannot start a PNG";
		return false;
	}
	// libpng reports failures by jumping here; nothing below owns anything but png and info.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		error = "PNG encoding failed";
		return false;
	}
	png_init_io(png, file);
	// Speed over size: a frame a sensor arrives 30 times a second.
	png_set_compression_level(png, 1);
	png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16, PNG_COLOR_TYPE_GRAY,
		PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	// PNG stores 16-bit samples big-endian; the samples here are in the machine's order.
	uint16_t probe = 1;
	// The probe's first byte is 1 only on a little-endian machine, where 1000 mm (0x03E8) lies in
	// memory as E8 03 and must be swapped to 03 E8.
	if (*reinterpret_cast<uint8_t*>(&probe) == 1) png_set_swap(png);
	for (int y = 0; y < height; ++y) {
		auto row = reinterpret_cast<png_const_bytep>(depth.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
		png_write_row(png, row);
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return true;
}

// Shifts instead of copying memory, so the result is the same on any machine: 512 (0x200) becomes
// 00 02 00 00.
void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
	for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

bool writeDepthPng(const std::string& path, int width, int height, const std::vector<uint16_t>& depth, std::string& error) {
	// The signs are tested first, since a negative size cast to size_t would become a huge number.
	if (width <= 0 || height <= 0 || depth.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
		error = "depth image of the wrong size for " + path;
		return false;
	}
	return writeAtomically(path, error, [&](std::FILE* file, std::string& e) { return writePng(file, width, height, depth, e); });
}

bool writeFlowFlo(const std::string& path, int width, int height, const std::vector<float>& flow, std::string& error) {
	if (width <= 0 || height <= 0 || flow.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 2) {
		error = "flow image of the wrong size for " + path;
		return false;
	}
	std::vector<uint8_t> bytes;
	// 12 bytes of header and 4 per float: a 512 x 424 image has 434176 floats, which makes 1736716
	// bytes.
	bytes.reserve(12 + flow.size() * 4);
	const float tag = 202021.25f;   // "PIEH" read as a little-endian float
	uint32_t bits;
	std::memcpy(&bits, &tag, 4);
	appendLittleEndian(bytes, bits);
	appendLittleEndian(bytes, static_cast<uint32_t>(width));
	appendLittleEndian(bytes, static_cast<uint32_t>(height));
	for (float value : flow) {
		std::memcpy(&bits, &value, 4);
		appendLittleEndian(bytes, bits);
	}
	return writeAtomically(path, error, [&](std::FILE* file, std::string& e) {
		if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
		e = systemError("cannot write", path + ".part");
		return false;
	});
}

} // namespace receiver
