/*
 * Draws textures, vertex buffers and loose vertex lists with OpenGL, keeping one stack of render
 * targets and one of styles. A frame opens with startRender(), which resets the target stack to
 * the given framebuffer, and closes with finishRender(); between them beginFbo() and endFbo() nest
 * further targets, each carrying its own matrices. Every draw goes through prepareShader(), which
 * picks the bound user shader or a built-in one and sends it the matrices and colour of that
 * moment. setup() has to run with a current GL context before the built-in shaders can show
 * anything.
 */
#include "ofRenderer.h"

#include "ofFbo.h"
#include "ofGLUtils.h"
#include "ofLog.h"
#include "ofTexture.h"
#include "ofVbo.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace {

// The function-local static is constructed on the first call, so the slot is usable even from
// another file's static initialisation. Returning a reference lets the getter and the setter share
// it.
std::shared_ptr<ofGLProgrammableRenderer>& rendererSlot() {
	static std::shared_ptr<ofGLProgrammableRenderer> renderer;
	return renderer;
}

// Attribute locations 0 and 1 match the ones the draw methods feed. usingColors chooses between
// the per-vertex attribute and one colour for the whole draw.
const char* colorVertexSource = R"(#version 430 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 color;
uniform mat4 modelViewProjectionMatrix;
uniform vec4 globalColor;
uniform int usingColors;
out vec4 vertexColor;
void main() {
	vertexColor = usingColors == 1 ? color : globalColor;
	gl_Position = modelViewProjectionMatrix * position;
}
)";

const char* colorFragmentSource = R"(#version 430 core
in vec4 vertexColor;
out vec4 fragColor;
void main() { fragColor = vertexColor; }
)";

const char* textureVertexSource = R"(#version 430 core
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texcoord;
uniform mat4 modelViewProjectionMatrix;
out vec2 texCoordVarying;
void main() {
	texCoordVarying = texcoord;
	gl_Position = modelViewProjectionMatrix * position;
}
)";

// On a texture 64 texels wide, the coordinate 5.5/64 scales back to 5.5 and floors to texel 5; a
// value that slipped to 5.499 still gives 5.
const char* textureFragmentSource = R"(#version 430 core
uniform sampler2D src_tex_unit0;
uniform vec4 globalColor;
uniform int exactTexels;
in vec2 texCoordVarying;
out vec4 fragColor;
void main() {
	// Drawn texel for texel, each fragment takes exactly its own texel: interpolated
	// coordinates may sit a hair off the texel centre, which linear filtering would blend.
	vec4 texel = exactTexels == 1
		? texelFetch(src_tex_unit0, ivec2(floor(texCoordVarying * vec2(textureSize(src_tex_unit0, 0)))), 0)
		: texture(src_tex_unit0, texCoordVarying);
	fragColor = texel * globalColor;
}
)";

// Every blending case sets the equation as well as the factors, because the subtract mode changes
// the equation and it would otherwise leak into the next mode.
void applyBlendMode(ofBlendMode mode) {
	switch (mode) {
	case OF_BLENDMODE_DISABLED:
		glDisable(GL_BLEND);
		break;
	case OF_BLENDMODE_ALPHA:
		glEnable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		// Alpha gets its own source factor of one so that coverage adds up properly: alpha 0.5
		// drawn over an empty target leaves 0.5, where GL_SRC_ALPHA would leave 0.25.
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		break;
	case OF_BLENDMODE_ADD:
		glEnable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE);
		break;
	case OF_BLENDMODE_SUBTRACT:
		glEnable(GL_BLEND);
		// Reverse subtract computes destination minus source: 0.8 in the target less 0.5 drawn at
		// full alpha leaves 0.3.
		glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE);
		break;
	case OF_BLENDMODE_MULTIPLY:
		glEnable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		// At full alpha the second term vanishes and the result is the plain product, 0.5 over 0.8
		// giving 0.4. Lower alpha adds part of the target back in.
		glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
		break;
	case OF_BLENDMODE_SCREEN:
		glEnable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		// Gives s * (1 - d) + d, so 0.5 over 0.5 becomes 0.75 and the result never passes 1 for
		// inputs between 0 and 1.
		glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
		break;
	}
}

} // namespace

std::shared_ptr<ofGLProgrammableRenderer> ofGetGLRenderer() {
	return rendererSlot();
}

void ofSetGLRenderer(std::shared_ptr<ofGLProgrammableRenderer> renderer) {
	rendererSlot() = std::move(renderer);
}

// Both stacks start with one entry, and the pop paths refuse to remove the last one, so the
// current view and style exist even before the first frame.
ofGLProgrammableRenderer::ofGLProgrammableRenderer() {
	views.emplace_back();
	styles.emplace_back();
}

ofGLProgrammableRenderer::~ofGLProgrammableRenderer() {
	// Without a live context there is nothing to delete the GL names from, so they are simply
	// dropped.
	if (ofIsGLContextAlive()) {
		GLuint buffers[] = {immediateVbo, immediateColorVbo};
		for (GLuint b : buffers)
			if (b) glDeleteBuffers(1, &b);
		if (immediateVao) glDeleteVertexArrays(1, &immediateVao);
	}
}

bool ofGLProgrammableRenderer::setup() {
	bool ok = colorShader.setupShaderFromSource(GL_VERTEX_SHADER, colorVertexSource) &&
		colorShader.setupShaderFromSource(GL_FRAGMENT_SHADER, colorFragmentSource) && colorShader.linkProgram();
	// ok comes last in the chain so that the texture shader is still built, and its errors logged,
	// when the colour shader has failed.
	ok = textureShader.setupShaderFromSource(GL_VERTEX_SHADER, textureVertexSource) &&
		textureShader.setupShaderFromSource(GL_FRAGMENT_SHADER, textureFragmentSource) &&
		textureShader.linkProgram() && ok;
	glGenVertexArrays(1, &immediateVao);
	glGenBuffers(1, &immediateVbo);
	glGenBuffers(1, &immediateColorVbo);
	// Brings GL's blend state into line with the initial style, which so far exists only on the
	// CPU side.
	applyBlendMode(style().blendMode);
	if (!ok) ofLogError("ofGLProgrammableRenderer") << "default shaders failed; drawing will show nothing";
	return ok;
}

// Rebuilding the view stack drops targets left over from an unbalanced beginFbo() in the previous
// frame. The style stack is cut down to its bottom entry rather than reset, so a style set outside
// any push carries over from frame to frame.
void ofGLProgrammableRenderer::startRender(GLuint defaultFramebuffer, int width, int height) {
	views.clear();
	View base;
	base.framebuffer = defaultFramebuffer;
	base.width = width;
	base.height = height;
	views.push_back(base);
	styles.resize(1);
	applyView();
	setupScreen();
}

void ofGLProgrammableRenderer::finishRender() {
	// The renderer holds only a raw pointer, so a shader whose end() was not called must not
	// remain selected into the next frame.
	userShader = nullptr;
}

void ofGLProgrammableRenderer::applyView() {
	glBindFramebuffer(GL_FRAMEBUFFER, current().framebuffer);
	glViewport(0, 0, current().width, current().height);
}

void ofGLProgrammableRenderer::beginFbo(const ofFbo& fbo, bool screen) {
	// Starting from a copy lets the outer projection and model-view carry over when screen is
	// false. The saved matrices are cleared in the copy, so a popMatrix() inside the target can't
	// reach those pushed outside; the outer view keeps its own.
	View view = current();
	view.framebuffer = fbo.getId();
	view.width = static_cast<int>(fbo.getWidth());
	view.height = static_cast<int>(fbo.getHeight());
	view.isFbo = true;
	view.modelViewStack.clear();
	views.push_back(view);
	// Pairs with popStyle() in endFbo(), so colour, blend or depth changes made while drawing into
	// the target end with it.
	pushStyle();
	applyView();
	if (screen) setupScreen();
}

void ofGLProgrammableRenderer::endFbo(const ofFbo&) {
	// The bottom view belongs to the frame itself and has to stay, so an unmatched call is logged
	// and ignored.
	if (views.size() <= 1) {
		ofLogError("ofFbo") << "end() without begin()";
		return;
	}
	popStyle();
	views.pop_back();
	// Rebinds the enclosing framebuffer and viewport. Its matrices need no work, since they come
	// back with the view.
	applyView();
}

bool ofGLProgrammableRenderer::isRenderingToFbo() const {
	return current().isFbo;
}

int ofGLProgrammableRenderer::getViewportWidth() const {
	return current().width;
}

int ofGLProgrammableRenderer::getViewportHeight() const {
	return current().height;
}

void ofGLProgrammableRenderer::setupScreen() {
	float w = static_cast<float>(current().width);
	float h = static_cast<float>(current().height);
	// The two cases differ in the direction of y. In the window y = 0 maps to the top edge; in an
	// FBO it maps to the bottom of clip space, which is the texture's first row, so the picture is
	// stored top row first and draw() shows it upright.
	current().projection = current().isFbo ? glm::ortho(0.f, w, 0.f, h, -1000.f, 1000.f)
										   : glm::ortho(0.f, w, h, 0.f, -1000.f, 1000.f);
	current().modelView = glm::mat4(1.f);
	current().modelViewStack.clear();
}

glm::mat4 ofGLProgrammableRenderer::orientCameraProjection(const glm::mat4& projection) const {
	if (!current().isFbo) return projection;
	// Scaling on the left of the projection negates clip-space y, giving camera projections the
	// same top-row-first layout that setupScreen() gives 2D drawing in an FBO.
	return glm::scale(glm::mat4(1.f), glm::vec3(1.f, -1.f, 1.f)) * projection;
}

void ofGLProgrammableRenderer::pushMatrix() {
	current().modelViewStack.push_back(current().modelView);
}

void ofGLProgrammableRenderer::popMatrix() {
	if (current().modelViewStack.empty()) {
		ofLogWarning("ofGLProgrammableRenderer") << "popMatrix() without pushMatrix()";
		return;
	}
	current().modelView = current().modelViewStack.back();
	current().modelViewStack.pop_back();
}

void ofGLProgrammableRenderer::translate(float x, float y, float z) {
	// The new transform is multiplied on the right, here and in rotateDeg() and scale(), so the
	// last call acts on vertices first: translate(10, 0, 0) followed by scale(2, 1, 1) takes x = 1
	// to 12.
	current().modelView = glm::translate(current().modelView, glm::vec3(x, y, z));
}

void ofGLProgrammableRenderer::rotateDeg(float degrees, float x, float y, float z) {
	current().modelView = glm::rotate(current().modelView, glm::radians(degrees), glm::vec3(x, y, z));
}

void ofGLProgrammableRenderer::scale(float x, float y, float z) {
	current().modelView = glm::scale(current().modelView, glm::vec3(x, y, z));
}

void ofGLProgrammableRenderer::setProjectionMatrix(const glm::mat4& projection) {
	current().projection = projection;
}

void ofGLProgrammableRenderer::setModelViewMatrix(const glm::mat4& modelView) {
	current().modelView = modelView;
}

void ofGLProgrammableRenderer::pushStyle() {
	styles.push_back(styles.back());
}

void ofGLProgrammableRenderer::popStyle() {
	if (styles.size() <= 1) {
		ofLogWarning("ofGLProgrammableRenderer") << "popStyle() without pushStyle()";
		return;
	}
	styles.pop_back();
	// Blending and depth testing live in GL and have to be set again by hand. The colour needs
	// nothing, because it is read from the style at each draw.
	applyBlendMode(style().blendMode);
	if (style().depthTest) glEnable(GL_DEPTH_TEST);
	else glDisable(GL_DEPTH_TEST);
}

void ofGLProgrammableRenderer::setBlendMode(ofBlendMode mode) {
	style().blendMode = mode;
	applyBlendMode(mode);
}

void ofGLProgrammableRenderer::setDepthTest(bool on) {
	style().depthTest = on;
	if (on) glEnable(GL_DEPTH_TEST);
	else glDisable(GL_DEPTH_TEST);
}

// The shader's program must already be current, since uniform uploads go to whichever program is
// in use; ofShader::begin() sees to that order.
void ofGLProgrammableRenderer::bindShader(const ofShader* shader) {
	userShader = shader;
	if (shader) uploadMatrices(*shader);
}

void ofGLProgrammableRenderer::unbindShader(const ofShader* shader) {
	// Ending a shader that is no longer the selected one leaves the newer selection in place.
	if (userShader == shader) userShader = nullptr;
}

// Looks locations up once per successful link and caches them by link serial, so a relinked shader
// gets fresh ones instead of stale numbers. Serial 0 means not linked and is never cached. The
// returned reference should be used at once, as a later call for another shader may clear the
// cache.
const ofGLProgrammableRenderer::UniformLocations& ofGLProgrammableRenderer::uniformLocations(const ofShader& shader) {
	static const UniformLocations none;
	uint64_t link = shader.getLinkSerial();
	if (link == 0) return none;
	auto found = locationsByLink.find(link);
	if (found != locationsByLink.end()) return found->second;
	// Programs reloaded again and again leave their entries behind: start afresh now and then.
	if (locationsByLink.size() >= 256) locationsByLink.clear();
	UniformLocations& locations = locationsByLink[link];
	locations.modelViewProjectionMatrix = shader.getUniformLocation("modelViewProjectionMatrix");
	locations.modelViewMatrix = shader.getUniformLocation("modelViewMatrix");
	locations.projectionMatrix = shader.getUniformLocation("projectionMatrix");
	locations.globalColor = shader.getUniformLocation("globalColor");
	locations.srcTexUnit0 = shader.getUniformLocation("src_tex_unit0");
	locations.exactTexels = shader.getUniformLocation("exactTexels");
	locations.usingColors = shader.getUniformLocation("usingColors");
	return locations;
}

void ofGLProgrammableRenderer::uploadMatrices(const ofShader& shader) {
	const UniformLocations& at = uniformLocations(shader);
	const View& v = current();
	// Each upload is skipped when the shader doesn't use that uniform, so user shaders may declare
	// just the ones they need.
	if (at.modelViewProjectionMatrix >= 0) {
		glm::mat4 modelViewProjection = v.projection * v.modelView;
		glUniformMatrix4fv(at.modelViewProjectionMatrix, 1, GL_FALSE, &modelViewProjection[0][0]);
	}
	if (at.modelViewMatrix >= 0) glUniformMatrix4fv(at.modelViewMatrix, 1, GL_FALSE, &v.modelView[0][0]);
	if (at.projectionMatrix >= 0) glUniformMatrix4fv(at.projectionMatrix, 1, GL_FALSE, &v.projection[0][0]);
	const ofFloatColor& c = style().color;
	if (at.globalColor >= 0) glUniform4f(at.globalColor, c.r, c.g, c.b, c.a);
}

const ofShader& ofGLProgrammableRenderer::prepareShader(const ofShader& defaultShader) {
	const ofShader& shader = userShader ? *userShader : defaultShader;
	// A user shader was made current by its begin(), so only the built-in one is switched on here.
	// The matrices are sent in both cases, because they may have changed since begin().
	if (!userShader) glUseProgram(shader.getProgram());
	uploadMatrices(shader);
	return shader;
}

void ofGLProgrammableRenderer::draw(const ofTexture& texture, float x, float y, float w, float h) {
	const ofShader& shader = prepareShader(textureShader);
	if (!userShader) {
		const UniformLocations& at = uniformLocations(shader);
		if (at.srcTexUnit0 >= 0) glUniform1i(at.srcTexUnit0, 0);
		// Exact means unscaled and on whole pixels: a 64x64 texture drawn 64x64 at (10, 20)
		// qualifies, while at (10.5, 20) or drawn 128 wide it is filtered.
		bool exact = w == texture.getWidth() && h == texture.getHeight() && x == std::floor(x) && y == std::floor(y);
		if (at.exactTexels >= 0) glUniform1i(at.exactTexels, exact ? 1 : 0);
	}
	// Corners run top left, top right, bottom left, bottom right, the order a four-vertex triangle
	// strip needs to cover the rectangle.
	const float vertices[] = {x, y, 0, x + w, y, 0, x, y + h, 0, x + w, y + h, 0};
	const float texCoords[] = {0, 0, 1, 0, 0, 1, 1, 1};

	glBindVertexArray(immediateVao);
	glBindBuffer(GL_ARRAY_BUFFER, immediateVbo);
	glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STREAM_DRAW);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
	// The second buffer carries texture coordinates here and colours in drawVertices(); each call
	// refills it, so nothing may rely on its contents between draws.
	glBindBuffer(GL_ARRAY_BUFFER, immediateColorVbo);
	glBufferData(GL_ARRAY_BUFFER, sizeof(texCoords), texCoords, GL_STREAM_DRAW);
	glEnableVertexAttribArray(3);
	glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
	glDisableVertexAttribArray(1);
	const ofFloatColor& c = style().color;
	// With the array disabled, attribute 1 takes this constant for every vertex, which gives user
	// shaders that read the color attribute the style colour.
	glVertexAttrib4f(1, c.r, c.g, c.b, c.a);

	texture.bind(0);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	texture.unbind(0);

	glDisableVertexAttribArray(3);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);
	if (!userShader) glUseProgram(0);
}

void ofGLProgrammableRenderer::draw(const ofVbo& vbo, GLenum mode, int first, int total) {
	const ofShader& shader = prepareShader(colorShader);
	if (!userShader && uniformLocations(shader).usingColors >= 0)
		glUniform1i(uniformLocations(shader).usingColors, vbo.getUsingColors() ? 1 : 0);
	glBindVertexArray(vbo.getVaoId());
	if (!vbo.getUsingColors()) {
		const ofFloatColor& c = style().color;
		glVertexAttrib4f(1, c.r, c.g, c.b, c.a);
	}
	glDrawArrays(mode, first, total);
	glBindVertexArray(0);
	if (!userShader) glUseProgram(0);
}

void ofGLProgrammableRenderer::drawVertices(GLenum mode, const std::vector<glm::vec3>& positions,
	const std::vector<glm::vec4>* colors) {
	if (positions.empty()) return;
	const ofShader& shader = prepareShader(colorShader);
	// A colour list whose length differs from the positions is ignored and the style colour used,
	// since GL would otherwise read past the end of the shorter buffer.
	bool perVertex = colors && colors->size() == positions.size();
	if (!userShader && uniformLocations(shader).usingColors >= 0)
		glUniform1i(uniformLocations(shader).usingColors, perVertex ? 1 : 0);
	glBindVertexArray(immediateVao);
	glBindBuffer(GL_ARRAY_BUFFER, immediateVbo);
	glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(glm::vec3)), positions.data(), GL_STREAM_DRAW);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
	if (perVertex) {
		glBindBuffer(GL_ARRAY_BUFFER, immediateColorVbo);
		glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(colors->size() * sizeof(glm::vec4)), colors->data(), GL_STREAM_DRAW);
		glEnableVertexAttribArray(1);
		glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
	} else {
		glDisableVertexAttribArray(1);
		const ofFloatColor& c = style().color;
		glVertexAttrib4f(1, c.r, c.g, c.b, c.a);
	}
	// The vertex array object is shared with the texture draw, so the texture coordinate array
	// must be off: its buffer may hold fewer entries than this draw has vertices.
	glDisableVertexAttribArray(3);
	glDrawArrays(mode, 0, static_cast<GLsizei>(positions.size()));
	glDisableVertexAttribArray(1);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);
	if (!userShader) glUseProgram(0);
}

bool ofGLProgrammableRenderer::readCurrentTarget(std::vector<unsigned char>& rgba, int& width, int& height) {
	width = current().width;
	height = current().height;
	if (width <= 0 || height <= 0) return false;
	rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
	// Rows of RGBA bytes are always a multiple of 4 long, so this alignment adds no padding and
	// the buffer size above is exact.
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	if (!current().isFbo) {
		// The window's first GL row is the bottom of the picture.
		size_t stride = static_cast<size_t>(width) * 4;
		std::vector<unsigned char> row(stride);
		// Swaps rows from the outside in: with height 5, rows 0 and 4 then 1 and 3 trade places,
		// and row 2 stays. FBO content is stored top row first already and skips this.
		for (int y = 0; y < height / 2; ++y) {
			unsigned char* a = rgba.data() + static_cast<size_t>(y) * stride;
			unsigned char* b = rgba.data() + static_cast<size_t>(height - 1 - y) * stride;
			std::copy(a, a + stride, row.data());
			std::copy(b, b + stride, a);
			std::copy(row.data(), row.data() + stride, b);
		}
	}
	return true;
}
