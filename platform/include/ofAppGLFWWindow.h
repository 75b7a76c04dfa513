#pragma once
// A window with its GL context through GLFW (X11). Keys and mouse go to ofEvents().
//
// Main thread only (GLFW's rule). Only setup can fail; the key and button mappings are pure.

#include "ofAppBaseWindow.h"

struct GLFWwindow;

class ofAppGLFWWindow : public ofAppBaseWindow {
public:
	ofAppGLFWWindow() = default;
	~ofAppGLFWWindow() override;
	ofAppGLFWWindow(const ofAppGLFWWindow&) = delete;
	ofAppGLFWWindow& operator=(const ofAppGLFWWindow&) = delete;

	// Opens the window and makes its context current. On failure returns false and leaves
	// the reason in getLastError().
	bool setup(const ofGLFWWindowSettings& settings);
	const std::string& getLastError() const { return lastError; }

	void makeCurrent() override;
	void swapBuffers() override;
	void pollEvents() override;
	bool getWindowShouldClose() const override;
	void setWindowShouldClose() override;
	void setWindowTitle(const std::string& title) override;
	std::string getWindowTitle() const override { return title; }
	void setVerticalSync(bool enabled) override;
	int getWidth() const override;
	int getHeight() const override;
	GLuint getDefaultFramebuffer() const override { return 0; }
	bool isHeadless() const override { return false; }
	GLFWwindow* getGLFWWindow() const { return window; }

private:
	GLFWwindow* window = nullptr;
	std::string title;
	std::string lastError;
};

// Maps a GLFW key to the toolkit's key code for keys that produce no character
// (F keys, arrows, escape, ...); returns -1 for keys that arrive as characters instead.
int ofKeyFromGLFWKey(int glfwKey);
// The toolkit's mouse button for a GLFW button (GLFW: 0 left, 1 right, 2 middle).
int ofMouseButtonFromGLFW(int glfwButton);
