#pragma once
// The programmable GL renderer behind the drawing calls: matrix stacks, the current style,
// the render target stack (window or frame buffers), the bound user shader and the default
// shaders for plain colour and textures. One renderer exists per GL context; the window
// creates it once its context is current and destroys it before the context goes.
//
// Orientation: 2-D coordinates put (0, 0) at the top-left of the window, and at texel row 0
// of a frame buffer's textures, so images keep their row order wherever they are drawn.
// Cameras rendering into a frame buffer are flipped to match.
//
// Main thread only, with its context current. Only setup (the default shaders, logged by
// ofShader) and readCurrentTarget (false for a target without a size) can fail.

#include "ofColor.h"
#include "ofConstants.h"
#include "ofShader.h"
#include "ofVectorMath.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ofFbo;
class ofTexture;
class ofVbo;

struct ofStyle {
	ofFloatColor color{1, 1, 1, 1};
	bool fill = true;
	ofBlendMode blendMode = OF_BLENDMODE_ALPHA;
	bool depthTest = false;
	float lineWidth = 1;
};

class ofGLProgrammableRenderer {
public:
	ofGLProgrammableRenderer();
	~ofGLProgrammableRenderer();
	ofGLProgrammableRenderer(const ofGLProgrammableRenderer&) = delete;
	ofGLProgrammableRenderer& operator=(const ofGLProgrammableRenderer&) = delete;

	// Compiles the default shaders; needs the context current.
	bool setup();

	// Frame boundaries: the window's default frame buffer (0, or the off-screen one of a
	// headless window) and its size.
	void startRender(GLuint defaultFramebuffer, int width, int height);
	void finishRender();

	// Render targets.
	void beginFbo(const ofFbo& fbo, bool setupScreen);
	void endFbo(const ofFbo& fbo);
	bool isRenderingToFbo() const;
	int getViewportWidth() const;
	int getViewportHeight() const;
	void setupScreen();

	// Matrices (column-vector form).
	void pushMatrix();
	void popMatrix();
	void translate(float x, float y, float z);
	void rotateDeg(float degrees, float x, float y, float z);
	void scale(float x, float y, float z);
	void setProjectionMatrix(const glm::mat4& projection);
	void setModelViewMatrix(const glm::mat4& modelView);
	const glm::mat4& getProjectionMatrix() const { return current().projection; }
	const glm::mat4& getModelViewMatrix() const { return current().modelView; }
	// Flips a camera projection when the target is a frame buffer.
	glm::mat4 orientCameraProjection(const glm::mat4& projection) const;

	// Style.
	void pushStyle();
	void popStyle();
	ofStyle& style() { return styles.back(); }
	void setColor(const ofFloatColor& color) { style().color = color; }
	void setFill(bool fill) { style().fill = fill; }
	void setBlendMode(ofBlendMode mode);
	void setDepthTest(bool on);

	// Shaders.
	void bindShader(const ofShader* shader);
	void unbindShader(const ofShader* shader);
	const ofShader* getBoundShader() const { return userShader; }

	// Drawing.
	void draw(const ofTexture& texture, float x, float y, float w, float h);
	void draw(const ofVbo& vbo, GLenum mode, int first, int total);
	// Immediate geometry: positions (3 floats each) with the current colour, or with
	// per-vertex colours when given.
	void drawVertices(GLenum mode, const std::vector<glm::vec3>& positions,
		const std::vector<glm::vec4>* colors = nullptr);

	// Reads the current target's pixels (RGBA8, row 0 = top of the picture).
	bool readCurrentTarget(std::vector<unsigned char>& rgba, int& width, int& height);

private:
	struct View {
		GLuint framebuffer = 0;
		int width = 0, height = 0;
		bool isFbo = false;
		glm::mat4 projection{1.f};
		glm::mat4 modelView{1.f};
		std::vector<glm::mat4> modelViewStack;
	};
	View& current() { return views.back(); }
	const View& current() const { return views.back(); }
	void applyView();
	void uploadMatrices(const ofShader& shader);
	const ofShader& prepareShader(const ofShader& defaultShader);
	// Where a program keeps the uniforms this renderer sets (-1: it has none of that name).
	struct UniformLocations {
		GLint modelViewProjectionMatrix = -1, modelViewMatrix = -1, projectionMatrix = -1, globalColor = -1;
		GLint srcTexUnit0 = -1, exactTexels = -1, usingColors = -1;
	};
	// Looked up by name once per link of a program, not with every draw.
	const UniformLocations& uniformLocations(const ofShader& shader);

	std::vector<View> views;
	std::vector<ofStyle> styles;
	const ofShader* userShader = nullptr;
	std::unordered_map<uint64_t, UniformLocations> locationsByLink;   // by ofShader::getLinkSerial()

	ofShader colorShader;    // position + uniform or per-vertex colour
	ofShader textureShader;  // position + texture coordinate, sampled colour times the style colour
	GLuint immediateVao = 0;
	GLuint immediateVbo = 0;
	GLuint immediateColorVbo = 0;
};

std::shared_ptr<ofGLProgrammableRenderer> ofGetGLRenderer();
void ofSetGLRenderer(std::shared_ptr<ofGLProgrammableRenderer> renderer);
