/*
 * Owns a vertex array and up to three buffers of float attributes: positions at location 0,
 * colours at 1 and texture coordinates at 3. Each setter uploads into its own buffer, made on
 * first use, and records the layout in the shared vertex array. draw() passes the object to the
 * current GL renderer.
 */
#include "ofVbo.h"

#include "ofGLUtils.h"
#include "ofRenderer.h"

ofVbo::~ofVbo() {
	release();
}

ofVbo::ofVbo(ofVbo&& o) noexcept
	: vao(o.vao), vertexBuffer(o.vertexBuffer), colorBuffer(o.colorBuffer), texCoordBuffer(o.texCoordBuffer),
	  numVertices(o.numVertices) {
	// With its names zeroed, the moved-from object deletes nothing when it is destroyed.
	o.vao = o.vertexBuffer = o.colorBuffer = o.texCoordBuffer = 0;
	o.numVertices = 0;
}

ofVbo& ofVbo::operator=(ofVbo&& o) noexcept {
	if (this != &o) {
		release();
		vao = o.vao;
		vertexBuffer = o.vertexBuffer;
		colorBuffer = o.colorBuffer;
		texCoordBuffer = o.texCoordBuffer;
		numVertices = o.numVertices;
		o.vao = o.vertexBuffer = o.colorBuffer = o.texCoordBuffer = 0;
		o.numVertices = 0;
	}
	return *this;
}

void ofVbo::release() {
	if (ofIsGLContextAlive()) {
		GLuint buffers[] = {vertexBuffer, colorBuffer, texCoordBuffer};
		for (GLuint b : buffers)
			if (b) glDeleteBuffers(1, &b);
		if (vao) glDeleteVertexArrays(1, &vao);
	}
	vao = vertexBuffer = colorBuffer = texCoordBuffer = 0;
	numVertices = 0;
}

void ofVbo::clear() {
	release();
}

void ofVbo::ensureVao() {
	if (!vao) glGenVertexArrays(1, &vao);
}

void ofVbo::setAttribute(GLuint& buffer, GLuint location, const void* data, int components, int total, int usage, int strideBytes) {
	ensureVao();
	if (!buffer) glGenBuffers(1, &buffer);
	// A stride of 0 means tightly packed: 3 components give 12 bytes.
	int stride = strideBytes ? strideBytes : components * static_cast<int>(sizeof(float));
	GLint previousVao = 0;
	glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
	// glVertexAttribPointer records the bound array buffer in the bound vertex array, so both are
	// bound first. Unbinding the buffer afterwards leaves that record in place.
	glBindVertexArray(vao);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	// Reads stride * total bytes, so interleaved data must cover the whole last stride: 10
	// vertices at stride 16 need 160 bytes.
	glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(stride) * total, data, static_cast<GLenum>(usage));
	glEnableVertexAttribArray(location);
	glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride, nullptr);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(static_cast<GLuint>(previousVao));
}

void ofVbo::setVertexData(const float* vertices, int numCoords, int total, int usage, int strideBytes) {
	setAttribute(vertexBuffer, 0, vertices, numCoords, total, usage, strideBytes);
	// The vertex count follows the positions alone; colours and texture coordinates do not change
	// it.
	numVertices = total;
}

void ofVbo::setVertexData(const ofVec3f* vertices, int total, int usage) {
	setVertexData(&vertices[0].x, 3, total, usage, sizeof(ofVec3f));
}

void ofVbo::setColorData(const ofFloatColor* colors, int total, int usage) {
	setAttribute(colorBuffer, 1, &colors[0].r, 4, total, usage, sizeof(ofFloatColor));
}

void ofVbo::setTexCoordData(const float* texCoords, int total, int usage, int strideBytes) {
	setAttribute(texCoordBuffer, 3, texCoords, 2, total, usage, strideBytes);
}

void ofVbo::draw(GLenum drawMode, int first, int total) const {
	if (!vao) return;
	if (auto renderer = ofGetGLRenderer()) renderer->draw(*this, drawMode, first, total);
}
