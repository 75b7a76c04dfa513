#include "compressedimage.h"

namespace {
const char* logModule = "CompressedImage";

size_t channelsOf(GLenum format) {
	return format == GL_RG ? 2 : 1;
}
} // namespace

CompressedImage::CompressedImage(GLenum format, GLenum compressedFormat)
	: format(format), compressedFormat(compressedFormat) {}

void CompressedImage::update(const ofPixels& pixels) {
	if (!pixels.isAllocated()) return;
	if (pixels.getNumChannels() != channelsOf(format)) {
		ofLogError(logModule) << "update(): " << pixels.getNumChannels() << " channels given, "
							  << channelsOf(format) << " expected; image left as it was";
		return;
	}
	int width = static_cast<int>(pixels.getWidth());
	int height = static_cast<int>(pixels.getHeight());
	if (!texture.isAllocated() || texture.getWidth() != width || texture.getHeight() != height) {
		ofTextureData settings;
		settings.width = static_cast<float>(width);
		settings.height = static_cast<float>(height);
		settings.textureTarget = GL_TEXTURE_2D;
		settings.glInternalFormat = static_cast<GLint>(compressedFormat);
		texture.allocate(settings, format, GL_UNSIGNED_BYTE);
	}
	// The driver compresses inside the upload.
	texture.loadData(pixels);
	readCompressedImage();
}

void CompressedImage::readCompressedImage() {
	texture.bind(0);
	GLint size = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
	data.resize(static_cast<size_t>(size > 0 ? size : 0));
	// A pixel pack buffer bound elsewhere would take the bytes instead of data.
	GLint packBuffer = 0;
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	if (packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	if (!data.empty()) glGetCompressedTexImage(GL_TEXTURE_2D, 0, data.data());
	if (packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
	texture.unbind(0);
}
