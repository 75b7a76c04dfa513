/*
 * Offers drawing, style and matrix calls as free functions that pass on to the current GL
 * renderer. When there is no renderer, drawing and setting do nothing and the getters return a
 * default. ofClear is the exception and speaks to GL directly. Shapes are built on the CPU as
 * vertex lists and handed to drawVertices; rectangles and boxes come out filled or outlined as the
 * renderer's style says.
 */
#include "ofGraphics.h"

#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofRenderer.h"

#include <stb_image_write.h>

#include <vector>

namespace {

// Skips f without a renderer, so callers need no null check.
template <typename F>
void withRenderer(F&& f) {
	if (auto r = ofGetGLRenderer()) f(*r);
}

} // namespace

void ofClear(float r, float g, float b, float a) {
	// Channels come as 0 to 255 and GL takes 0 to 1, so 51 becomes 0.2. The clear colour stays set
	// in GL afterwards.
	glClearColor(r / 255.f, g / 255.f, b / 255.f, a / 255.f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ofClear(float brightness, float alpha) {
	ofClear(brightness, brightness, brightness, alpha);
}

void ofClear(const ofColor& c) {
	ofClear(c.r, c.g, c.b, c.a);
}

void ofSetColor(int r, int g, int b, int a) {
	ofSetColor(ofColor(r, g, b, a));
}

void ofSetColor(int gray) {
	ofSetColor(ofColor(gray));
}

void ofSetColor(const ofColor& c) {
	ofSetColor(ofFloatColor(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f));
}

void ofSetColor(const ofFloatColor& c) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.setColor(c); });
}

ofFloatColor ofGetCurrentColor() {
	auto r = ofGetGLRenderer();
	return r ? r->style().color : ofFloatColor();
}

void ofFill() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.setFill(true); });
}

void ofNoFill() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.setFill(false); });
}

bool ofGetFill() {
	auto r = ofGetGLRenderer();
	return r ? r->style().fill : true;
}

void ofPushStyle() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.pushStyle(); });
}

void ofPopStyle() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.popStyle(); });
}

void ofEnableDepthTest() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.setDepthTest(true); });
}

void ofDisableDepthTest() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.setDepthTest(false); });
}

void ofEnableBlendMode(ofBlendMode mode) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.setBlendMode(mode); });
}

void ofDisableBlendMode() {
	ofEnableBlendMode(OF_BLENDMODE_DISABLED);
}

void ofEnableAlphaBlending() {
	ofEnableBlendMode(OF_BLENDMODE_ALPHA);
}

// Ends any blend mode, not just alpha.
void ofDisableAlphaBlending() {
	ofDisableBlendMode();
}

void ofPushMatrix() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.pushMatrix(); });
}

void ofPopMatrix() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.popMatrix(); });
}

void ofTranslate(float x, float y, float z) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.translate(x, y, z); });
}

void ofRotateDeg(float degrees, float x, float y, float z) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.rotateDeg(degrees, x, y, z); });
}

void ofScale(float x, float y, float z) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.scale(x, y, z); });
}

void ofSetupScreen() {
	withRenderer([](ofGLProgrammableRenderer& r) { r.setupScreen(); });
}

int ofGetViewportWidth() {
	auto r = ofGetGLRenderer();
	return r ? r->getViewportWidth() : 0;
}

int ofGetViewportHeight() {
	auto r = ofGetGLRenderer();
	return r ? r->getViewportHeight() : 0;
}

void ofDrawLine(const ofVec3f& a, const ofVec3f& b) {
	withRenderer([&](ofGLProgrammableRenderer& r) { r.drawVertices(GL_LINES, {glm::vec3(a), glm::vec3(b)}); });
}

void ofDrawRectangle(float x, float y, float w, float h) {
	withRenderer([&](ofGLProgrammableRenderer& r) {
		// The corner order differs by primitive: the strip goes zigzag so that its two triangles
		// cover the rectangle, while the loop goes round the edge. In the strip's order a loop
		// would cross itself.
		if (r.style().fill)
			r.drawVertices(GL_TRIANGLE_STRIP, {{x, y, 0}, {x + w, y, 0}, {x, y + h, 0}, {x + w, y + h, 0}});
		else
			r.drawVertices(GL_LINE_LOOP, {{x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}});
	});
}

void ofDrawAxis(float size) {
	withRenderer([&](ofGLProgrammableRenderer& r) {
		// Two points per axis, matched by index with colors: x is red, y green, z blue.
		std::vector<glm::vec3> positions = {{0, 0, 0}, {size, 0, 0}, {0, 0, 0}, {0, size, 0}, {0, 0, 0}, {0, 0, size}};
		std::vector<glm::vec4> colors = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
		r.drawVertices(GL_LINES, positions, &colors);
	});
}

void ofDrawBox(const ofVec3f& p, float width, float height, float depth) {
	withRenderer([&](ofGLProgrammableRenderer& r) {
		float hx = width / 2, hy = height / 2, hz = depth / 2;
		glm::vec3 c(p);
		// Corners 0 to 3 go round the side at -hz and 4 to 7 go round the side at +hz in the same
		// order, so corner i + 4 lies opposite corner i in depth. Both index tables rely on this.
		glm::vec3 v[8] = {c + glm::vec3(-hx, -hy, -hz), c + glm::vec3(hx, -hy, -hz), c + glm::vec3(hx, hy, -hz),
			c + glm::vec3(-hx, hy, -hz), c + glm::vec3(-hx, -hy, hz), c + glm::vec3(hx, -hy, hz),
			c + glm::vec3(hx, hy, hz), c + glm::vec3(-hx, hy, hz)};
		if (!r.style().fill) {
			// Four edges of the -hz side, four of the +hz side, then the four that join them: 24
			// points in all.
			static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
				{0, 4}, {1, 5}, {2, 6}, {3, 7}};
			std::vector<glm::vec3> lines;
			for (auto& e : edges) {
				lines.push_back(v[e[0]]);
				lines.push_back(v[e[1]]);
			}
			r.drawVertices(GL_LINES, lines);
		} else {
			// Each row goes round one face, and all six turn the same way as seen from outside.
			// Keep that when changing a row, or face culling would treat the faces differently.
			static const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
			std::vector<glm::vec3> triangles;
			for (auto& f : faces) {
				// Splits the quad a, b, c, d into triangles a b c and a c d, which share a
				// diagonal: 6 faces give 36 points.
				for (int i : {0, 1, 2, 0, 2, 3}) triangles.push_back(v[f[i]]);
			}
			r.drawVertices(GL_TRIANGLES, triangles);
		}
	});
}

void ofDrawBox(float x, float y, float z, float width, float height, float depth) {
	ofDrawBox(ofVec3f(x, y, z), width, height, depth);
}

void ofDrawBox(float size) {
	ofDrawBox(ofVec3f(0, 0, 0), size, size, size);
}

bool ofSaveScreen(const std::string& path) {
	auto r = ofGetGLRenderer();
	if (!r) return false;
	std::vector<unsigned char> rgba;
	int w = 0, h = 0;
	if (!r->readCurrentTarget(rgba, w, h)) return false;
	// The window keeps whatever alpha was drawn; a screenshot is meant to be opaque.
	for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
	// A relative path lands in the data folder; one starting with '/' is used as it is.
	std::string resolved = ofToDataPath(path);
	if (!stbi_write_png(resolved.c_str(), w, h, 4, rgba.data(), w * 4)) {
		ofLogError("ofSaveScreen") << "couldn't write \"" << resolved << "\"";
		return false;
	}
	return true;
}
