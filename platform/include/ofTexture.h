#pragma once
// A GL_TEXTURE_2D texture that owns its GL name (move-only).
//
// One-channel textures (R8, R16F, R32F, RGTC1, ...) sample as (v, v, v, 1): drawing one into
// a colour target gives the value in red, green and blue. Image load/store is unaffected.
// Compressed internal formats are filled from uncompressed pixels; the driver compresses.
//
// Main thread only, with the GL context current. An upload that does not fit (no storage, a
// different size) is logged and left out; the reads return false when there is nothing to read.

#include "ofBaseTypes.h"
#include "ofConstants.h"
#include "ofPixels.h"

#include <cstdint>
#include <vector>

struct ofTextureData {
	GLuint textureID = 0;
	GLenum textureTarget = GL_TEXTURE_2D;
	GLint glInternalFormat = GL_RGBA8;
	float width = 0, height = 0;
	float tex_w = 0, tex_h = 0;   // allocated size in texels
	float tex_t = 1, tex_u = 1;   // texture-coordinate extent of the image
	bool bAllocated = false;
	GLint minFilter = GL_LINEAR, magFilter = GL_LINEAR;
	GLint wrapModeHorizontal = GL_CLAMP_TO_EDGE, wrapModeVertical = GL_CLAMP_TO_EDGE;
};

class ofTexture : public ofBaseDraws {
public:
	ofTexture() = default;
	~ofTexture() override;
	ofTexture(const ofTexture&) = delete;
	ofTexture& operator=(const ofTexture&) = delete;
	ofTexture(ofTexture&& other) noexcept;
	ofTexture& operator=(ofTexture&& other) noexcept;

	// Allocates storage; glFormat/pixelType describe uploads (derived from the internal
	// format when not given). Reallocating replaces the storage under the same GL name.
	void allocate(const ofTextureData& settings);
	void allocate(const ofTextureData& settings, GLenum glFormat, GLenum pixelType);
	void allocate(int width, int height, GLint glInternalFormat);
	void allocate(int width, int height, GLint glInternalFormat, GLenum glFormat, GLenum pixelType);
	void allocate(const ofPixels& pixels);
	void allocate(const ofFloatPixels& pixels);

	void loadData(const ofPixels& pixels);
	void loadData(const ofFloatPixels& pixels);
	void loadData(const ofShortPixels& pixels);
	void loadData(const void* data, int width, int height, GLenum glFormat, GLenum glType);

	// Reads level 0 back into pixels of the texture's size (GL_RED/RG/RGBA by channel count).
	bool readToPixels(ofPixels& pixels) const;
	bool readToPixels(ofFloatPixels& pixels) const;
	// Reads level 0 of a texture with a compressed internal format back as its blocks, exactly
	// as GL holds them. False, with data empty, when the texture is not allocated or not
	// compressed.
	bool readCompressedData(std::vector<uint8_t>& data) const;

	void clear();
	bool isAllocated() const { return data.bAllocated; }
	float getWidth() const override { return data.width; }
	float getHeight() const override { return data.height; }
	ofTextureData& getTextureData() { return data; }
	const ofTextureData& getTextureData() const { return data; }

	void setTextureMinMagFilter(GLint minFilter, GLint magFilter);
	void setTextureWrap(GLint wrapS, GLint wrapT);

	void bind(int textureUnit = 0) const;
	// Binds level 0 (not layered) to an image unit, in the texture's own internal format, for
	// image load and store in compute shaders.
	void bindAsImage(GLuint unit, GLenum access) const;
	void unbind(int textureUnit = 0) const;

	using ofBaseDraws::draw;
	void draw(float x, float y, float w, float h) const override;

private:
	void applyParameters();
	void upload(const void* pixels, int width, int height, GLenum glFormat, GLenum glType, size_t rowBytes);
	void release();

	ofTextureData data;
	GLenum uploadFormat = GL_RGBA;
	GLenum uploadType = GL_UNSIGNED_BYTE;
};
