/*
 * Owns one 2D GL texture and moves pixels into it, out of it and onto the screen. The allocate()
 * overloads lead to one that creates or reuses the texture name and defines the storage; the
 * loadData() overloads all end in upload(), which refuses anything larger than that storage. Edits
 * and read-backs bind the texture through a scope guard that puts the earlier binding back, so
 * they can happen in the middle of other drawing. Drawing itself is handed to the shared renderer.
 */
#include "ofTexture.h"

#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"

namespace {

// Binds a texture to the active unit for editing and restores the previous binding.
class ScopedTextureEdit {
public:
	explicit ScopedTextureEdit(GLuint id) {
		// Both the query and the binding concern the active texture unit, so that unit must not
		// change while the guard is alive.
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
		glBindTexture(GL_TEXTURE_2D, id);
	}
	~ScopedTextureEdit() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous)); }
	// A copy would restore the old binding twice, the second time possibly over a newer one.
	ScopedTextureEdit(const ScopedTextureEdit&) = delete;
	ScopedTextureEdit& operator=(const ScopedTextureEdit&) = delete;

private:
	GLint previous = 0;
};

} // namespace

ofTexture::~ofTexture() {
	release();
}

ofTexture::ofTexture(ofTexture&& other) noexcept
	: data(other.data), uploadFormat(other.uploadFormat), uploadType(other.uploadType) {
	// Resetting the source takes the texture name away from it, so that its destructor doesn't
	// delete the texture now owned here.
	other.data = ofTextureData();
}

ofTexture& ofTexture::operator=(ofTexture&& other) noexcept {
	if (this != &other) {
		release();
		data = other.data;
		uploadFormat = other.uploadFormat;
		uploadType = other.uploadType;
		other.data = ofTextureData();
	}
	return *this;
}

// Gives up the GL texture but keeps size, format and filter settings; clear() resets those as
// well.
void ofTexture::release() {
	if (data.textureID != 0 && ofIsGLContextAlive()) glDeleteTextures(1, &data.textureID);
	data.textureID = 0;
	data.bAllocated = false;
}

void ofTexture::clear() {
	release();
	data = ofTextureData();
}

void ofTexture::allocate(const ofTextureData& settings) {
	allocate(settings, ofGetGLFormatFromInternal(settings.glInternalFormat),
		ofGetGLTypeFromInternal(settings.glInternalFormat));
}

// Defines storage without filling it, so the contents are undefined until something is uploaded or
// rendered.
void ofTexture::allocate(const ofTextureData& settings, GLenum glFormat, GLenum pixelType) {
	GLuint id = data.textureID;
	data = settings;
	// An existing name is kept and its storage redefined, so ids handed out earlier stay valid. It
	// also overrides any id inside settings, which may belong to another texture and must not end
	// up with two owners.
	data.textureID = id;
	data.textureTarget = GL_TEXTURE_2D;
	if (data.textureID == 0) glGenTextures(1, &data.textureID);
	data.tex_w = data.width;
	data.tex_h = data.height;
	// Coordinates of a GL_TEXTURE_2D run from 0 to 1, so the full extent is 1 whatever the pixel
	// size.
	data.tex_t = 1;
	data.tex_u = 1;
	uploadFormat = glFormat;
	uploadType = pixelType;

	int w = static_cast<int>(data.width);
	int h = static_cast<int>(data.height);
	ScopedTextureEdit edit(data.textureID);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, data.glInternalFormat, w, h, 0, glFormat, pixelType, nullptr);
	data.bAllocated = true;
	applyParameters();
	if (ofIsOneChannelGLFormat(data.glInternalFormat)) {
		// A one-channel texture would sample as red alone. With this swizzle a stored 0.5 reads as
		// (0.5, 0.5, 0.5, 1), an opaque grey.
		const GLint swizzle[] = {GL_RED, GL_RED, GL_RED, GL_ONE};
		glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
	}
}

void ofTexture::allocate(int width, int height, GLint glInternalFormat) {
	allocate(width, height, glInternalFormat, ofGetGLFormatFromInternal(glInternalFormat),
		ofGetGLTypeFromInternal(glInternalFormat));
}

void ofTexture::allocate(int width, int height, GLint glInternalFormat, GLenum glFormat, GLenum pixelType) {
	ofTextureData settings;
	settings.width = static_cast<float>(width);
	settings.height = static_cast<float>(height);
	settings.glInternalFormat = glInternalFormat;
	allocate(settings, glFormat, pixelType);
}

namespace {
// Picks 8-bit normalised or 32-bit float storage. Any count other than 1 to 3 is treated as four
// channels.
GLint internalFormatForChannels(size_t channels, bool isFloat) {
	switch (channels) {
	case 1: return isFloat ? GL_R32F : GL_R8;
	case 2: return isFloat ? GL_RG32F : GL_RG8;
	case 3: return isFloat ? GL_RGB32F : GL_RGB8;
	default: return isFloat ? GL_RGBA32F : GL_RGBA8;
	}
}
} // namespace

// Takes size and channel count from the pixels, then uploads them. Storage has to come first,
// because upload() rejects an unallocated texture.
void ofTexture::allocate(const ofPixels& pixels) {
	allocate(static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
		internalFormatForChannels(pixels.getNumChannels(), false));
	loadData(pixels);
}

void ofTexture::allocate(const ofFloatPixels& pixels) {
	allocate(static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
		internalFormatForChannels(pixels.getNumChannels(), true));
	loadData(pixels);
}

namespace {
// Describes the layout of the client's pixels, not the storage. It has to agree with the channel
// count of the buffer, or GL would read or write the wrong number of bytes per pixel.
GLenum formatForChannels(size_t channels) {
	switch (channels) {
	case 1: return GL_RED;
	case 2: return GL_RG;
	case 3: return GL_RGB;
	default: return GL_RGBA;
	}
}
} // namespace

void ofTexture::loadData(const ofPixels& pixels) {
	if (!pixels.isAllocated()) return;
	upload(pixels.getData(), static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
		formatForChannels(pixels.getNumChannels()), GL_UNSIGNED_BYTE, pixels.getBytesStride());
}

void ofTexture::loadData(const ofFloatPixels& pixels) {
	if (!pixels.isAllocated()) return;
	upload(pixels.getData(), static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
		formatForChannels(pixels.getNumChannels()), GL_FLOAT, pixels.getBytesStride());
}

// GL converts the 16-bit values to the storage format, so in an 8-bit normalised texture 65535
// becomes 1.0 and the finer steps are lost.
void ofTexture::loadData(const ofShortPixels& pixels) {
	if (!pixels.isAllocated()) return;
	upload(pixels.getData(), static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
		formatForChannels(pixels.getNumChannels()), GL_UNSIGNED_SHORT, pixels.getBytesStride());
}

void ofTexture::loadData(const void* pixels, int width, int height, GLenum glFormat, GLenum glType) {
	// Assumes tightly packed rows: 5 pixels of GL_RGB bytes make 15 bytes. The pointer must cover
	// height such rows, since nothing here can check its length.
	size_t rowBytes = static_cast<size_t>(width) * ofGetNumChannelsFromGLFormat(glFormat) *
		ofGetBytesPerChannelFromGLType(glType);
	upload(pixels, width, height, glFormat, glType, rowBytes);
}

void ofTexture::upload(const void* pixels, int width, int height, GLenum glFormat, GLenum glType, size_t rowBytes) {
	if (!data.bAllocated) {
		ofLogError("ofTexture") << "loadData(): texture has not been allocated";
		return;
	}
	// Smaller images are accepted and, in uncompressed storage, replace only the corner starting
	// at (0, 0); the rest keeps its old contents.
	if (width > static_cast<int>(data.width) || height > static_cast<int>(data.height)) {
		ofLogError("ofTexture") << "loadData(): " << width << "x" << height << " does not fit the allocated "
								<< data.width << "x" << data.height;
		return;
	}
	ScopedTextureEdit edit(data.textureID);
	// GL rounds each row up to the unpack alignment. With 15-byte rows an alignment of 4 would
	// step 16 bytes at a time and skew the picture, so the value follows the row length.
	glPixelStorei(GL_UNPACK_ALIGNMENT, ofGetAlignmentForStride(rowBytes));
	if (ofIsCompressedGLFormat(data.glInternalFormat)) {
		// Re-specifying the whole image lets the driver compress it.
		glTexImage2D(GL_TEXTURE_2D, 0, data.glInternalFormat, width, height, 0, glFormat, glType, pixels);
		// The storage now has exactly the size of this image, so a 300x200 upload into a 512x512
		// compressed texture shrinks it to 300x200, and later uploads are checked against that.
		data.width = data.tex_w = static_cast<float>(width);
		data.height = data.tex_h = static_cast<float>(height);
	} else {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, glFormat, glType, pixels);
	}
}

// Resizes pixels to the texture and fills them from level 0. The channel count comes from the
// internal format, and GL converts to bytes, so float values outside 0 to 1 are clamped.
bool ofTexture::readToPixels(ofPixels& pixels) const {
	if (!data.bAllocated) return false;
	size_t channels = static_cast<size_t>(ofGetNumChannelsFromGLFormat(ofGetGLFormatFromInternal(data.glInternalFormat)));
	pixels.allocate(static_cast<size_t>(data.width), static_cast<size_t>(data.height), channels);
	ScopedTextureEdit edit(data.textureID);
	glPixelStorei(GL_PACK_ALIGNMENT, ofGetAlignmentForStride(pixels.getBytesStride()));
	glGetTexImage(GL_TEXTURE_2D, 0, formatForChannels(channels), GL_UNSIGNED_BYTE, pixels.getData());
	return true;
}

// Works like the byte version but reads floats, so values outside 0 to 1 in a float texture
// survive.
bool ofTexture::readToPixels(ofFloatPixels& pixels) const {
	if (!data.bAllocated) return false;
	size_t channels = static_cast<size_t>(ofGetNumChannelsFromGLFormat(ofGetGLFormatFromInternal(data.glInternalFormat)));
	pixels.allocate(static_cast<size_t>(data.width), static_cast<size_t>(data.height), channels);
	ScopedTextureEdit edit(data.textureID);
	glPixelStorei(GL_PACK_ALIGNMENT, ofGetAlignmentForStride(pixels.getBytesStride()));
	glGetTexImage(GL_TEXTURE_2D, 0, formatForChannels(channels), GL_FLOAT, pixels.getData());
	return true;
}

// Copies the compressed blocks as the driver holds them, without decoding. On false, out is empty.
bool ofTexture::readCompressedData(std::vector<uint8_t>& out) const {
	out.clear();
	if (!data.bAllocated || !ofIsCompressedGLFormat(data.glInternalFormat)) return false;
	ScopedTextureEdit edit(data.textureID);
	GLint size = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
	// A negative size cast to size_t would ask for an enormous buffer, so it counts as zero and is
	// reported as failure.
	out.resize(static_cast<size_t>(size > 0 ? size : 0));
	if (out.empty()) return false;
	// A pixel pack buffer bound elsewhere would take the bytes instead of out.
	GLint packBuffer = 0;
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	if (packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	glGetCompressedTexImage(GL_TEXTURE_2D, 0, out.data());
	if (packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
	return true;
}

void ofTexture::bindAsImage(GLuint unit, GLenum access) const {
	// Binds level 0 as a single layer. The internal format is passed on as the image format, and
	// GL accepts only some of them there; three-channel ones such as GL_RGB8 are not among them.
	glBindImageTexture(unit, data.textureID, 0, GL_FALSE, 0, access, static_cast<GLenum>(data.glInternalFormat));
}

// Acts on whatever texture is bound to the active unit, so the caller must have bound this one
// first, as allocate() does with its guard.
void ofTexture::applyParameters() {
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, data.minFilter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, data.magFilter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, data.wrapModeHorizontal);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, data.wrapModeVertical);
}

// Before a texture exists this only records the filters, and allocate() then replaces them with
// those in its own settings. Call it after allocating for the choice to last; setTextureWrap()
// works the same way.
void ofTexture::setTextureMinMagFilter(GLint minFilter, GLint magFilter) {
	data.minFilter = minFilter;
	data.magFilter = magFilter;
	if (data.textureID == 0) return;
	ScopedTextureEdit edit(data.textureID);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
}

void ofTexture::setTextureWrap(GLint wrapS, GLint wrapT) {
	data.wrapModeHorizontal = wrapS;
	data.wrapModeVertical = wrapT;
	if (data.textureID == 0) return;
	ScopedTextureEdit edit(data.textureID);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
}

void ofTexture::bind(int textureUnit) const {
	glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
	glBindTexture(GL_TEXTURE_2D, data.textureID);
	// Returning to unit 0 keeps later edits, which use the active unit, away from the unit just
	// filled.
	glActiveTexture(GL_TEXTURE0);
}

void ofTexture::unbind(int textureUnit) const {
	glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(textureUnit));
	glBindTexture(GL_TEXTURE_2D, 0);
	glActiveTexture(GL_TEXTURE0);
}

// Does nothing when the texture isn't allocated or no renderer is set. The result depends on the
// renderer's current matrices, style and user shader.
void ofTexture::draw(float x, float y, float w, float h) const {
	if (!data.bAllocated) return;
	if (auto renderer = ofGetGLRenderer()) renderer->draw(*this, x, y, w, h);
}
