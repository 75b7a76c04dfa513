#pragma once
// A byte image turned into RGTC blocks: the pixels are uploaded into a texture with a
// compressed internal format, the GL driver encodes them, and the texture's compressed level-0
// image is read back into data(): exactly the bytes a receiver decodes with any RGTC decoder
// (4 x 4 texel blocks in row-major block order, row 0 of the pixels first).
//
// The CPU pixels are what update() takes, so an encoder of the same block format can stand in
// for the driver's without changing the callers.
//
// Main (GL) thread only. The read-back is synchronous.

#include "ofMain.h"

#include <cstdint>
#include <vector>

class CompressedImage {
public:
	// format: GL_RED (one byte a pixel) with GL_COMPRESSED_RED_RGTC1, or GL_RG (two bytes a
	// pixel) with GL_COMPRESSED_RG_RGTC2.
	CompressedImage(GLenum format, GLenum compressedFormat);

	// Uploads the pixels, lets GL compress them and reads the compressed image back into
	// data(). Unallocated pixels, or pixels whose channel count is not the format's, leave
	// everything as it was. A new pixel size reallocates the texture, and data() takes the
	// size GL reports for the new image.
	void update(const ofPixels& pixels);

	// The last read-back; empty until the first update().
	const std::vector<uint8_t>& getData() const { return data; }
	const ofTexture& getTexture() const { return texture; }
	GLenum getFormat() const { return format; }
	GLenum getCompressedFormat() const { return compressedFormat; }

private:
	void readCompressedImage();

	GLenum format;              // upload format of the pixels: GL_RED or GL_RG
	GLenum compressedFormat;    // internal format of the texture: RGTC1 or RGTC2
	ofTexture texture;          // GL_TEXTURE_2D holding the compressed image
	std::vector<uint8_t> data;  // the texture's compressed level 0, as GL returns it
};
