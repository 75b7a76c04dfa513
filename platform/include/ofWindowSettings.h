/*
 * Holds window options in three layers, each inheriting the one before: size, position and mode,
 * then the OpenGL version, then framebuffer, decoration and monitor choices. Setters only store;
 * no value is checked here.
 */
#pragma once
// What a window is opened with: plain values (any thread), read by ofCreateWindow.

#include "ofConstants.h"
#include "ofVectorMath.h"

#include <memory>
#include <string>

class ofAppBaseWindow;

class ofWindowSettings {
public:
	// Makes the type polymorphic, so derived settings can be deleted, or recognised by
	// dynamic_cast, through a base pointer.
	virtual ~ofWindowSettings() = default;
	void setSize(int w, int h) { width = w; height = h; }
	// The flag tells a chosen (0, 0) from a position never set.
	void setPosition(const ofVec2f& p) { position = p; positionSet = true; }
	int getWidth() const { return width; }
	int getHeight() const { return height; }
	bool isPositionSet() const { return positionSet; }
	const ofVec2f& getPosition() const { return position; }

	std::string title;
	ofWindowMode windowMode = OF_WINDOW;

protected:
	int width = 1024;
	int height = 768;
	ofVec2f position;
	bool positionSet = false;
};

class ofGLWindowSettings : public ofWindowSettings {
public:
	// Sets both parts together: changing only glVersionMajor to 3 would leave 3.1.
	void setGLVersion(int major, int minor) { glVersionMajor = major; glVersionMinor = minor; }
	int glVersionMajor = 2;
	int glVersionMinor = 1;
	// A debug context with KHR_debug output turned on (ofGLDebug.h): slower, for finding GL errors.
	bool debugContext = false;
};

class ofGLFWWindowSettings : public ofGLWindowSettings {
public:
	int numSamples = 4;
	bool doubleBuffering = true;
	int redBits = 8, greenBits = 8, blueBits = 8, alphaBits = 8;
	int depthBits = 24;
	int stencilBits = 0;
	bool stereo = false;
	bool visible = true;
	bool iconified = false;
	bool decorated = true;
	bool resizable = true;
	int monitor = 0;
	bool multiMonitorFullScreen = false;
	// Shared ownership: these settings and their copies keep that window alive; null by default.
	std::shared_ptr<ofAppBaseWindow> shareContextWith;
};
