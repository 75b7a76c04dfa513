/*
 * Manages an off-screen render target with colour textures and optional depth, stencil and
 * multisampling. allocate() builds fbo around the textures and, when samples are asked for,
 * msaaFbo around multisampled render buffers; end() then resolves msaaFbo into the textures, from
 * which draw() and readToPixels() take their pixels. The object owns its GL names: a move hands
 * them over and release() gives them up.
 */
#include "ofFbo.h"

#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"

namespace {

// Restores the frame buffer binding on scope exit.
class ScopedFramebuffer {
public:
	ScopedFramebuffer() { glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous); }
	~ScopedFramebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous)); }
	ScopedFramebuffer(const ScopedFramebuffer&) = delete;
	ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;

private:
	GLint previous = 0;
};

// Gives these unsized formats their 8-bit sized form, so textures and render buffers made from one
// setting match: GL_RGBA becomes GL_RGBA8, while GL_RGBA32F passes through.
GLint sizedColorFormat(GLint format) {
	switch (format) {
	case GL_RGBA: return GL_RGBA8;
	case GL_RGB: return GL_RGB8;
	case GL_RED: return GL_R8;
	case GL_RG: return GL_RG8;
	default: return format;
	}
}

// Must choose the same case as depthFormat(), because a format that does not suit its attachment
// point leaves the frame buffer incomplete.
GLenum depthAttachment(const ofFbo::Settings& s) {
	if (s.useDepth && s.useStencil) return GL_DEPTH_STENCIL_ATTACHMENT;
	if (s.useStencil) return GL_STENCIL_ATTACHMENT;
	return GL_DEPTH_ATTACHMENT;
}

GLint depthFormat(const ofFbo::Settings& s) {
	if (s.useDepth && s.useStencil) return GL_DEPTH24_STENCIL8;
	if (s.useStencil) return GL_STENCIL_INDEX8;
	return s.depthStencilInternalFormat;
}

} // namespace

ofFbo::~ofFbo() {
	release();
}

ofFbo::ofFbo(ofFbo&& other) noexcept
	: settings(other.settings), fbo(other.fbo), msaaFbo(other.msaaFbo), textures(std::move(other.textures)),
	  renderbuffers(std::move(other.renderbuffers)), allocated(other.allocated) {
	// The source has to forget its names, or its destructor would delete the objects now owned
	// here.
	other.fbo = other.msaaFbo = 0;
	other.renderbuffers.clear();
	other.textures.clear();
	other.allocated = false;
}

ofFbo& ofFbo::operator=(ofFbo&& other) noexcept {
	// In a self-move, release() would destroy the very contents about to be taken over.
	if (this != &other) {
		release();
		settings = other.settings;
		fbo = other.fbo;
		msaaFbo = other.msaaFbo;
		textures = std::move(other.textures);
		renderbuffers = std::move(other.renderbuffers);
		allocated = other.allocated;
		other.fbo = other.msaaFbo = 0;
		other.renderbuffers.clear();
		other.textures.clear();
		other.allocated = false;
	}
	return *this;
}

void ofFbo::release() {
	// Once the context is gone its objects are gone too, so the names are merely forgotten.
	if (ofIsGLContextAlive()) {
		if (fbo) glDeleteFramebuffers(1, &fbo);
		if (msaaFbo) glDeleteFramebuffers(1, &msaaFbo);
		if (!renderbuffers.empty()) glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
	}
	fbo = msaaFbo = 0;
	renderbuffers.clear();
	textures.clear();
	allocated = false;
}

// Unlike release(), which keeps the settings, this also returns them to their defaults.
void ofFbo::clear() {
	release();
	settings = Settings();
}

void ofFbo::allocate(int width, int height, GLint internalformat, int numSamples) {
	Settings s;
	s.width = width;
	s.height = height;
	s.internalformat = internalformat;
	s.numSamples = numSamples;
	allocate(s);
}

int ofFbo::maxSamples() {
	GLint samples = 0;
	glGetIntegerv(GL_MAX_SAMPLES, &samples);
	return samples;
}

bool ofFbo::checkStatus(GLuint id) {
	ScopedFramebuffer keep;
	glBindFramebuffer(GL_FRAMEBUFFER, id);
	GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	if (status != GL_FRAMEBUFFER_COMPLETE) {
		ofLogError("ofFbo") << "frame buffer " << id << " is incomplete (status 0x" << std::hex << status << ")";
		return false;
	}
	return true;
}

// Has no return value: an invalid size or an incomplete frame buffer is logged and leaves
// allocated false. The settings keep the values actually used, such as the clamped sample count.
void ofFbo::allocate(const Settings& requested) {
	release();
	settings = requested;
	if (settings.width <= 0 || settings.height <= 0) {
		ofLogError("ofFbo") << "allocate(): invalid size " << settings.width << "x" << settings.height;
		return;
	}
	std::vector<GLint> formats = settings.colorFormats;
	// A colorFormats list takes precedence; without one, 2 colour buffers of GL_RGBA become the
	// list GL_RGBA, GL_RGBA, and a negative count becomes an empty list.
	if (formats.empty()) formats.assign(static_cast<size_t>(std::max(settings.numColorbuffers, 0)), settings.internalformat);
	settings.colorFormats = formats;
	settings.numColorbuffers = static_cast<int>(formats.size());
	// A request for 16 samples where the driver allows 8 gives 8; 0 leaves out the multisampled
	// frame buffer.
	int samples = std::min(settings.numSamples, maxSamples());
	settings.numSamples = samples;

	ScopedFramebuffer keep;
	glGenFramebuffers(1, &fbo);
	glBindFramebuffer(GL_FRAMEBUFFER, fbo);
	std::vector<GLenum> drawBuffers;
	for (size_t i = 0; i < formats.size(); ++i) {
		ofTextureData data;
		data.width = static_cast<float>(settings.width);
		data.height = static_cast<float>(settings.height);
		data.glInternalFormat = sizedColorFormat(formats[i]);
		data.minFilter = settings.minFilter;
		data.magFilter = settings.maxFilter;
		data.wrapModeHorizontal = settings.wrapModeHorizontal;
		data.wrapModeVertical = settings.wrapModeVertical;
		ofTexture texture;
		texture.allocate(data);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
			texture.getTextureData().textureID, 0);
		textures.push_back(std::move(texture));
		drawBuffers.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
	}
	// The draw buffer list belongs to the bound frame buffer and starts with attachment 0 alone,
	// so it is set here and again for msaaFbo.
	glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());

	// Attaches to whichever frame buffer is bound, so the calls below depend on the binds before
	// them.
	auto addRenderbuffer = [&](GLint format, GLenum attachment, int sampleCount) {
		GLuint rb = 0;
		glGenRenderbuffers(1, &rb);
		glBindRenderbuffer(GL_RENDERBUFFER, rb);
		if (sampleCount > 0)
			glRenderbufferStorageMultisample(GL_RENDERBUFFER, sampleCount, static_cast<GLenum>(format), settings.width, settings.height);
		else
			glRenderbufferStorage(GL_RENDERBUFFER, static_cast<GLenum>(format), settings.width, settings.height);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, rb);
		glBindRenderbuffer(GL_RENDERBUFFER, 0);
		renderbuffers.push_back(rb);
	};

	if (samples > 0) {
		glGenFramebuffers(1, &msaaFbo);
		glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
		for (size_t i = 0; i < formats.size(); ++i)
			addRenderbuffer(sizedColorFormat(formats[i]), GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), samples);
		glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());
		// Depth and stencil go to msaaFbo alone here, because the attachments of one frame buffer
		// must have equal sample counts and fbo receives just the resolved colour.
		if (settings.useDepth || settings.useStencil) addRenderbuffer(depthFormat(settings), depthAttachment(settings), samples);
	} else if (settings.useDepth || settings.useStencil) {
		addRenderbuffer(depthFormat(settings), depthAttachment(settings), 0);
	}

	allocated = checkStatus(fbo) && (msaaFbo == 0 || checkStatus(msaaFbo));
	if (!allocated) release();
}

void ofFbo::begin(bool setupScreen) const {
	if (!allocated) {
		ofLogError("ofFbo") << "begin(): frame buffer not allocated";
		return;
	}
	if (auto renderer = ofGetGLRenderer()) renderer->beginFbo(*this, setupScreen);
}

void ofFbo::end() const {
	if (!allocated) return;
	if (auto renderer = ofGetGLRenderer()) renderer->endFbo(*this);
	// With multisampling the textures hold the new picture only after this; without it the call
	// returns at once.
	resolve();
}

void ofFbo::resolve() const {
	if (!msaaFbo) return;
	// The read and draw bindings can differ, so each is saved and restored on its own.
	GLint readPrevious = 0, drawPrevious = 0;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readPrevious);
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawPrevious);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFbo);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
	// A blit reads one buffer and writes to every enabled draw buffer, so the attachments are
	// copied one pair at a time.
	for (size_t i = 0; i < textures.size(); ++i) {
		GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
		glReadBuffer(attachment);
		glDrawBuffers(1, &attachment);
		glBlitFramebuffer(0, 0, settings.width, settings.height, 0, 0, settings.width, settings.height,
			GL_COLOR_BUFFER_BIT, GL_NEAREST);
	}
	// The loop leaves fbo with just its last attachment enabled, so the full list is put back.
	std::vector<GLenum> all;
	for (size_t i = 0; i < textures.size(); ++i) all.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
	glDrawBuffers(static_cast<GLsizei>(all.size()), all.data());
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readPrevious));
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawPrevious));
}

void ofFbo::draw(float x, float y, float w, float h) const {
	if (!allocated) return;
	// at() throws if the object was allocated without colour buffers.
	textures.at(0).draw(x, y, w, h);
}

// False means that nothing is allocated or that the texture read failed. An attachment outside the
// list makes at() throw; -1 turns into a huge index. Multisampled drawing shows up here once it is
// resolved.
bool ofFbo::readToPixels(ofPixels& pixels, int attachment) const {
	if (!allocated) return false;
	return textures.at(static_cast<size_t>(attachment)).readToPixels(pixels);
}

bool ofFbo::readToPixels(ofFloatPixels& pixels, int attachment) const {
	if (!allocated) return false;
	return textures.at(static_cast<size_t>(attachment)).readToPixels(pixels);
}
