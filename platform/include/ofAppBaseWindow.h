#pragma once
// A GL context with a drawing surface: a GLFW window, or an off-screen headless surface.
//
// Main thread only (the one that created it). Nothing here fails: a window exists only once
// its setup succeeded.

#include "ofConstants.h"
#include "ofWindowSettings.h"

#include <string>

class ofAppBaseWindow {
public:
	virtual ~ofAppBaseWindow() = default;

	virtual void makeCurrent() = 0;
	virtual void swapBuffers() = 0;
	virtual void pollEvents() = 0;
	virtual bool getWindowShouldClose() const = 0;
	virtual void setWindowShouldClose() = 0;
	virtual void setWindowTitle(const std::string& title) = 0;
	virtual std::string getWindowTitle() const = 0;
	virtual void setVerticalSync(bool enabled) = 0;
	virtual int getWidth() const = 0;
	virtual int getHeight() const = 0;
	// The frame buffer that "the screen" is: 0 for a window, an off-screen one when headless.
	virtual GLuint getDefaultFramebuffer() const = 0;
	virtual bool isHeadless() const = 0;
	// GL_VERSION and GL_RENDERER of the context.
	std::string getGLVersionString() const;
	std::string getGLRendererString() const;
};
