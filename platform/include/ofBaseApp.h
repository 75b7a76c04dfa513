#pragma once
// The application base class; the main loop calls these on the main thread.

class ofBaseApp {
public:
	virtual ~ofBaseApp() = default;
	virtual void setup() {}
	virtual void update() {}
	virtual void draw() {}
	virtual void exit() {}
	virtual void keyPressed(int) {}
	virtual void keyReleased(int) {}
	virtual void mouseMoved(int, int) {}
	virtual void mouseDragged(int, int, int) {}
	virtual void mousePressed(int, int, int) {}
	virtual void mouseReleased(int, int, int) {}
	virtual void mouseScrolled(int, int, float, float) {}
	virtual void windowResized(int, int) {}
};
