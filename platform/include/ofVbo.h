#pragma once
// Vertex data in GL buffers with its vertex array (move-only). Attribute locations follow the
// renderer: 0 position, 1 colour, 2 normal, 3 texture coordinate.
//
// Main thread only, with the GL context current. Nothing is checked or logged: the caller
// passes counts that match its arrays.

#include "ofConstants.h"
#include "ofVectorMath.h"
#include "ofColor.h"

class ofVbo {
public:
	ofVbo() = default;
	~ofVbo();
	ofVbo(const ofVbo&) = delete;
	ofVbo& operator=(const ofVbo&) = delete;
	ofVbo(ofVbo&& other) noexcept;
	ofVbo& operator=(ofVbo&& other) noexcept;

	// numCoords floats per vertex (2, 3 or 4), total vertices.
	void setVertexData(const float* vertices, int numCoords, int total, int usage, int strideBytes = 0);
	void setVertexData(const ofVec3f* vertices, int total, int usage);
	void setColorData(const ofFloatColor* colors, int total, int usage);
	void setTexCoordData(const float* texCoords, int total, int usage, int strideBytes = 0);
	void clear();

	bool getIsAllocated() const { return vao != 0 && numVertices > 0; }
	int getNumVertices() const { return numVertices; }
	bool getUsingColors() const { return colorBuffer != 0; }
	bool getUsingTexCoords() const { return texCoordBuffer != 0; }
	GLuint getVaoId() const { return vao; }

	// Draws with the shader that is bound, or the renderer's default shader.
	void draw(GLenum drawMode, int first, int total) const;

private:
	void ensureVao();
	void setAttribute(GLuint& buffer, GLuint location, const void* data, int components, int total, int usage, int strideBytes);
	void release();

	GLuint vao = 0;
	GLuint vertexBuffer = 0;
	GLuint colorBuffer = 0;
	GLuint texCoordBuffer = 0;
	int numVertices = 0;
};
