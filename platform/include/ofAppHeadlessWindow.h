#pragma once
// A GL context without any display: EGL on Mesa's surfaceless platform. "The screen" is an
// off-screen frame buffer of the requested size (colour RGBA8, depth and stencil as asked),
// so everything that draws to the window works unchanged and can be read back.
//
// Main thread only (the one that made the context current).

#include "ofAppBaseWindow.h"

class ofAppHeadlessWindow : public ofAppBaseWindow {
public:
	ofAppHeadlessWindow() = default;
	~ofAppHeadlessWindow() override;
	ofAppHeadlessWindow(const ofAppHeadlessWindow&) = delete;
	ofAppHeadlessWindow& operator=(const ofAppHeadlessWindow&) = delete;

	// Makes the context and the frame buffer and makes them current. On failure returns false
	// and leaves the reason in getLastError().
	bool setup(const ofGLFWWindowSettings& settings);
	const std::string& getLastError() const { return lastError; }

	void makeCurrent() override;
	void swapBuffers() override {}
	void pollEvents() override {}
	bool getWindowShouldClose() const override { return shouldClose; }
	void setWindowShouldClose() override { shouldClose = true; }
	void setWindowTitle(const std::string& t) override { title = t; }
	std::string getWindowTitle() const override { return title; }
	void setVerticalSync(bool) override {}
	int getWidth() const override { return width; }
	int getHeight() const override { return height; }
	GLuint getDefaultFramebuffer() const override { return framebuffer; }
	bool isHeadless() const override { return true; }

private:
	void* display = nullptr;   // EGLDisplay
	void* context = nullptr;   // EGLContext
	GLuint framebuffer = 0;
	GLuint colorBuffer = 0;
	GLuint depthBuffer = 0;
	int width = 0, height = 0;
	bool shouldClose = false;
	std::string title;
	std::string lastError;
};
