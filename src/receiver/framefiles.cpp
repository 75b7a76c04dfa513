/*
 * Saves a frame as a 16-bit grey PNG for depth and a .flo file for flow, and finds the number from
 * which to go on counting in a directory. writeFrameFiles first writes both files completely under
 * .part names and renames them only when both succeeded, so a half-written file does not appear
 * under a final name. Failures come back as false with a message.
 */
#include "framefiles.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace receiver {

namespace {

struct FileCloser {
	void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it has to be called straight after the call that failed.
std::string systemError(const std::string& what, const std::string& path) {
	return what + " " + path + ": " + std::strerror(errno);
}

// Writes through write(file) into partial; on failure nothing is left of it.
template <typename Write>
bool writePartial(const std::string& partial, std::string& error, Write write) {
	File file(std::fopen(partial.c_str(), "wb"));
	if (!file) {
		error = systemError("cannot create", partial);
		return false;
	}
	bool written = write(file.get(), error);
	// Data still in the buffer has not reached the system yet; flushing brings out an error such
	// as a full disk while it can be reported.
	if (written && std::fflush(file.get()) != 0) {
		error = systemError("cannot write", partial);
		written = false;
	}
	// release gives up ownership, so the deleter does not close the file a second time. Closing
	// can fail too and then counts as a failed write, but an earlier message is kept.
	if (std::fclose(file.release()) != 0 && written) {
		error = systemError("cannot write", partial);
		written = false;
	}
	if (!written) std::remove(partial.c_str());
	return written;
}

// Reads width times height samples from depth without checking; writeFrameFiles has compared the
// sizes before.
bool writePng(std::FILE* file, int width, int height, const std::vector<uint16_t>& depth, std::string& error) {
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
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
	// On a little-endian machine the first byte of the probe is 1. There 0x1234 lies in memory as
	// 34 12, and libpng has to swap it to 12 34.
	if (*reinterpret_cast<uint8_t*>(&probe) == 1) png_set_swap(png);
	for (int y = 0; y < height; ++y) {
		auto row = reinterpret_cast<png_const_bytep>(depth.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
		png_write_row(png, row);
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return true;
}

// Shifting makes the byte order independent of the machine: 1792, or 0x700, becomes 00 07 00 00.
void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
	for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

bool writeFrameFiles(const std::string& stem, int width, int height, const std::vector<uint16_t>& depth,
	const std::vector<float>& flow, std::string& error) {
	// Negative sizes are raised to 0, as they would otherwise turn into huge unsigned numbers, and
	// 0 pixels are rejected below. Flow has two floats a pixel: a 4 x 2 image needs 8 depth
	// samples and 16 floats.
	size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
	if (pixels == 0 || depth.size() != pixels || flow.size() != pixels * 2) {
		error = "frame images of the wrong size for " + stem;
		return false;
	}
	std::vector<uint8_t> floBytes;
	// Three header values of 4 bytes, then 4 bytes a float: 12 + 16 * 4 = 76 for a 4 x 2 image.
	floBytes.reserve(12 + flow.size() * 4);
	const float tag = 202021.25f;   // "PIEH" read as a little-endian float
	uint32_t bits;
	// Copies the bit pattern of the float; a cast would convert the value and drop its fraction.
	std::memcpy(&bits, &tag, 4);
	appendLittleEndian(floBytes, bits);
	appendLittleEndian(floBytes, static_cast<uint32_t>(width));
	appendLittleEndian(floBytes, static_cast<uint32_t>(height));
	for (float value : flow) {
		std::memcpy(&bits, &value, 4);
		appendLittleEndian(floBytes, bits);
	}

	const std::string depthPath = stem + "-depth.png", flowPath = stem + "-flow.flo";
	const std::string depthPartial = depthPath + ".part", flowPartial = flowPath + ".part";
	bool written = writePartial(depthPartial, error,
		[&](std::FILE* file, std::string& e) { return writePng(file, width, height, depth, e); });
	// Skipped when the depth file has already failed, which keeps that first message.
	written = written && writePartial(flowPartial, error, [&](std::FILE* file, std::string& e) {
		if (std::fwrite(floBytes.data(), 1, floBytes.size(), file) == floBytes.size()) return true;
		e = systemError("cannot write", flowPartial);
		return false;
	});
	// The flow first: whoever sees a depth file finds its flow beside it.
	if (written && std::rename(flowPartial.c_str(), flowPath.c_str()) != 0) {
		error = systemError("cannot rename to", flowPath);
		written = false;
	}
	if (written && std::rename(depthPartial.c_str(), depthPath.c_str()) != 0) {
		error = systemError("cannot rename to", depthPath);
		// The flow already has its final name; it is taken away again so that it does not stay
		// without its depth.
		std::remove(flowPath.c_str());
		written = false;
	}
	// A part that was never made or is already gone makes remove fail, which does not matter here.
	if (!written) {
		std::remove(depthPartial.c_str());
		std::remove(flowPartial.c_str());
	}
	return written;
}

uint64_t nextFrameNumber(const std::string& directory, const std::string& name) {
	namespace fs = std::filesystem;
	uint64_t next = 0;
	std::error_code failure;
	const std::string prefix = name + "-";
	fs::directory_iterator entries(directory, failure);
	for (fs::directory_iterator end; !failure && entries != end; entries.increment(failure)) {
		std::string file = entries->path().filename().string();
		// The dash belongs to the prefix, so files of cam2 are not taken for those of cam.
		if (file.compare(0, prefix.size(), prefix) != 0) continue;
		size_t digitsEnd = prefix.size();
		while (digitsEnd < file.size() && std::isdigit(static_cast<unsigned char>(file[digitsEnd]))) ++digitsEnd;
		// NAME-NNNNNN-depth.png, NAME-NNNNNN-flow.flo and their .part files, at most 19 digits.
		size_t digits = digitsEnd - prefix.size();
		// The largest number of 19 digits still fits in 64 bits; with 20, stoull could throw.
		if (digits == 0 || digits > 19 || file.compare(digitsEnd, 1, "-") != 0) continue;
		std::string rest = file.substr(digitsEnd + 1);
		if (rest.rfind("depth.png", 0) != 0 && rest.rfind("flow.flo", 0) != 0) continue;
		uint64_t number = std::stoull(file.substr(prefix.size(), digits));
		if (number != std::numeric_limits<uint64_t>::max()) next = std::max(next, number + 1);
	}
	return next;
}

} // namespace receiver
