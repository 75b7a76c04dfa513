#pragma once
// A byte image turned into RGTC blocks in data(): exactly the bytes a receiver decodes with any
// RGTC decoder (4 x 4 texel blocks in row-major block order, row 0 of the pixels first). Two
// encoders make them (rgtcencoderchoice.h):
//   precise  the station's own encoder on the CPU pixels (rgtc::encodeRgtc1/2, and the depth
//            planes together with updateDepth); no GL
//   driver   the pixels uploaded into a texture with a compressed internal format, the GL
//            driver encoding them, the texture's compressed level-0 image read back
//
// Main (GL) thread only. The driver's read-back is synchronous. Pixels refused are logged (or,
// unallocated, ignored) and leave the image as it was; a driver read-back that fails is logged
// once per run of failures and leaves getData() empty.

#include "rgtcencoderchoice.h"

#include "ofMain.h"

#include <cstdint>
#include <vector>

class CompressedImage {
public:
	// format: GL_RED (one byte a pixel) with GL_COMPRESSED_RED_RGTC1, or GL_RG (two bytes a
	// pixel) with GL_COMPRESSED_RG_RGTC2.
	CompressedImage(GLenum format, GLenum compressedFormat, RgtcEncoder encoder = RgtcEncoder::precise);

	// The encoder of the following updates.
	void setEncoder(RgtcEncoder chosen) { encoder = chosen; }
	RgtcEncoder getEncoder() const { return encoder; }

	// Encodes the pixels into data(). Unallocated pixels, or pixels whose channel count is not
	// the format's, leave everything as it was. With the driver's encoder a new pixel size
	// reallocates the texture, and data() takes the size GL reports for the new image.
	void update(const ofPixels& pixels);

	// The two depth planes of one frame (bits 8 to 15 and 0 to 7 of the depth in millimetres):
	// with the precise encoder in both images, encoded together for the depth a receiver
	// rebuilds (rgtc::encodeDepthRgtc1); otherwise each image on its own, low first. Planes that
	// update() would refuse, or of different sizes, leave both images as they were.
	static void updateDepth(CompressedImage& high, CompressedImage& low, const ofPixels& highPixels,
		const ofPixels& lowPixels);

	// The last blocks; empty until the first update.
	const std::vector<uint8_t>& getData() const { return data; }
	// The texture the driver compressed into; allocated only by the driver's encoder.
	const ofTexture& getTexture() const { return texture; }

private:
	bool accepts(const ofPixels& pixels, const char* caller) const;
	void compressWithDriver(const ofPixels& pixels);

	GLenum format;              // upload format of the pixels: GL_RED or GL_RG
	GLenum compressedFormat;    // internal format of the texture: RGTC1 or RGTC2
	RgtcEncoder encoder;        // who makes the blocks
	ofTexture texture;          // GL_TEXTURE_2D holding the compressed image
	std::vector<uint8_t> data;  // the compressed level 0, as the encoder made it
	bool readBackFailing = false;   // the driver's last read-back failed (its line is said)
};
