/*
 * Fills data with RGTC blocks, either by encoding the pixels on the CPU or by letting the GL
 * driver compress them during a texture upload and reading the result back. Pixels pass accepts()
 * before any block or texture is touched, which is how a refusal keeps the previous blocks. The
 * depth pair is encoded jointly only when both images use the precise encoder; otherwise it falls
 * back on two separate updates.
 */
#include "compressedimage.h"

#include "rgtcencoder.h"

namespace {
const char* logModule = "CompressedImage";

// Any format other than GL_RG counts as one channel, so GL_RED needs no case of its own.
size_t channelsOf(GLenum format) {
	return format == GL_RG ? 2 : 1;
}
} // namespace

CompressedImage::CompressedImage(GLenum format, GLenum compressedFormat, RgtcEncoder encoder)
	: format(format), compressedFormat(compressedFormat), encoder(encoder) {}

bool CompressedImage::accepts(const ofPixels& pixels, const char* caller) const {
	if (!pixels.isAllocated()) return false;
	if (pixels.getNumChannels() != channelsOf(format)) {
		ofLogError(logModule) << caller << ": " << pixels.getNumChannels() << " channels given, " << channelsOf(format)
							  << " expected; image left as it was";
		return false;
	}
	return true;
}

void CompressedImage::update(const ofPixels& pixels) {
	if (!accepts(pixels, "update()")) return;
	if (encoder == RgtcEncoder::driver) {
		compressWithDriver(pixels);
		return;
	}
	int width = static_cast<int>(pixels.getWidth());
	int height = static_cast<int>(pixels.getHeight());
	// The encoders refuse only an empty image, which accepts() has already refused.
	if (channelsOf(format) == 1) rgtc::encodeRgtc1(pixels.getData(), width, height, data);
	else rgtc::encodeRgtc2(pixels.getData(), width, height, data);
}

void CompressedImage::updateDepth(CompressedImage& high, CompressedImage& low, const ofPixels& highPixels,
	const ofPixels& lowPixels) {
	// Both planes are checked before either is encoded, so a refusal cannot leave a new high plane
	// beside an old low one.
	if (!high.accepts(highPixels, "updateDepth()") || !low.accepts(lowPixels, "updateDepth()")) return;
	if (highPixels.getWidth() != lowPixels.getWidth() || highPixels.getHeight() != lowPixels.getHeight()) {
		ofLogError(logModule) << "updateDepth(): high plane " << highPixels.getWidth() << " x " << highPixels.getHeight()
							  << ", low plane " << lowPixels.getWidth() << " x " << lowPixels.getHeight()
							  << "; images left as they were";
		return;
	}
	if (high.encoder == RgtcEncoder::precise && low.encoder == RgtcEncoder::precise) {
		rgtc::encodeDepthRgtc1(highPixels.getData(), lowPixels.getData(), static_cast<int>(highPixels.getWidth()),
			static_cast<int>(highPixels.getHeight()), high.data, low.data);
		return;
	}
	// Reached when at least one image uses the driver; each then follows its own encoder, so a
	// mixed pair works too.
	low.update(lowPixels);
	high.update(highPixels);
}

void CompressedImage::compressWithDriver(const ofPixels& pixels) {
	int width = static_cast<int>(pixels.getWidth());
	int height = static_cast<int>(pixels.getHeight());
	// The formats are fixed at construction, so only a new size calls for another allocation;
	// frames of equal size reuse the texture.
	if (!texture.isAllocated() || texture.getWidth() != width || texture.getHeight() != height) {
		ofTextureData settings;
		settings.width = static_cast<float>(width);
		settings.height = static_cast<float>(height);
		// Set explicitly because openFrameworks may default to rectangle textures, which do not
		// take block-compressed formats.
		settings.textureTarget = GL_TEXTURE_2D;
		settings.glInternalFormat = static_cast<GLint>(compressedFormat);
		texture.allocate(settings, format, GL_UNSIGNED_BYTE);
	}
	// The driver compresses inside the upload.
	texture.loadData(pixels);
	if (!texture.readCompressedData(data)) {
		// Said once per run of failures: it would otherwise come every frame.
		if (!readBackFailing)
			ofLogError(logModule) << "update(): the driver's compressed image could not be read back; no blocks until it can";
		readBackFailing = true;
		return;
	}
	// One success ends the run of failures, so the next failure is logged again.
	readBackFailing = false;
}
