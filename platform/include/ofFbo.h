#pragma once
// A frame buffer with texture colour attachments (move-only, owns every GL name).
//
// Drawing coordinates inside begin()/end() run from (0, 0) at pixel row 0 of the attached
// textures: a texture drawn at (0, 0) at its own size lands texel for texel, unflipped.
// A multisampled frame buffer renders into multisampled render buffers and is resolved into
// its textures by end().
//
// Main thread only, with the GL context current. A size that makes no image or a frame buffer
// the driver finds incomplete is logged by allocate(), and isAllocated() stays false; begin()
// on an unallocated one is logged and does nothing.

#include "ofBaseTypes.h"
#include "ofTexture.h"

#include <vector>

class ofFbo : public ofBaseDraws, public ofBaseHasTexture {
public:
	struct Settings {
		int width = 0;
		int height = 0;
		int numColorbuffers = 1;
		std::vector<GLint> colorFormats;  // when not empty, decides the attachments
		bool useDepth = false;
		bool useStencil = false;
		bool depthStencilAsTexture = false;
		GLenum textureTarget = GL_TEXTURE_2D;
		GLint internalformat = GL_RGBA;
		GLint depthStencilInternalFormat = GL_DEPTH_COMPONENT24;
		GLint wrapModeHorizontal = GL_CLAMP_TO_EDGE;
		GLint wrapModeVertical = GL_CLAMP_TO_EDGE;
		GLint minFilter = GL_LINEAR;
		GLint maxFilter = GL_LINEAR;
		int numSamples = 0;
	};

	ofFbo() = default;
	~ofFbo() override;
	ofFbo(const ofFbo&) = delete;
	ofFbo& operator=(const ofFbo&) = delete;
	ofFbo(ofFbo&& other) noexcept;
	ofFbo& operator=(ofFbo&& other) noexcept;

	void allocate(const Settings& settings);
	void allocate(int width, int height, GLint internalformat = GL_RGBA, int numSamples = 0);
	void clear();
	bool isAllocated() const { return allocated; }

	// Binds the frame buffer and its whole area as viewport; with setupScreen, sets the 2-D
	// pixel projection. Style and matrices are restored by end().
	void begin(bool setupScreen = true) const;
	void end() const;

	ofTexture& getTexture() override { return textures.at(0); }
	const ofTexture& getTexture() const override { return textures.at(0); }
	ofTexture& getTexture(int attachment) { return textures.at(static_cast<size_t>(attachment)); }
	const ofTexture& getTexture(int attachment) const { return textures.at(static_cast<size_t>(attachment)); }
	int getNumTextures() const { return static_cast<int>(textures.size()); }

	using ofBaseDraws::draw;
	void draw(float x, float y, float w, float h) const override;
	float getWidth() const override { return static_cast<float>(settings.width); }
	float getHeight() const override { return static_cast<float>(settings.height); }
	const Settings& getSettings() const { return settings; }

	// The frame buffer that drawing goes to (the multisampled one when there is one).
	GLuint getId() const { return msaaFbo ? msaaFbo : fbo; }
	// The frame buffer that holds the textures.
	GLuint getIdDrawBuffer() const { return fbo; }
	// False, pixels untouched, when not allocated; waits for the GPU (tests and tools only).
	bool readToPixels(ofPixels& pixels, int attachment = 0) const;
	bool readToPixels(ofFloatPixels& pixels, int attachment = 0) const;

	static int maxSamples();
	// False, logged, when the frame buffer is incomplete.
	static bool checkStatus(GLuint fbo);

private:
	void release();
	void resolve() const;

	Settings settings;
	GLuint fbo = 0;                         // holds the textures
	GLuint msaaFbo = 0;                     // multisampled render target, or 0
	std::vector<ofTexture> textures;        // colour attachments
	std::vector<GLuint> renderbuffers;      // depth/stencil and multisampled colour
	bool allocated = false;
};
