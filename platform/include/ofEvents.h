#pragma once
// The application-wide events: frame events, keys and mouse. The application's own
// handlers run at OF_EVENT_ORDER_APP; GUI layers listen before it and may consume mouse
// events, cameras listen after it.
//
// Main thread only: the window notifies them from its event loop, and the pressed-key and
// button state is the main thread's. Nothing fails.

#include "ofEvent.h"

struct ofEventArgs {};

struct ofKeyEventArgs {
	int key = 0;           // toolkit key code (ASCII for printable keys, OF_KEY_* otherwise)
	int keycode = 0;       // the window system's key
	int scancode = 0;
	unsigned int codepoint = 0;
	int modifiers = 0;
};

struct ofMouseEventArgs {
	enum Type { Pressed, Moved, Released, Dragged, Scrolled };
	Type type = Moved;
	float x = 0, y = 0;
	int button = 0;
	float scrollX = 0, scrollY = 0;
	int modifiers = 0;
};

struct ofResizeEventArgs {
	int width = 0, height = 0;
};

class ofCoreEvents {
public:
	ofEvent<ofEventArgs> setup;
	ofEvent<ofEventArgs> update;
	ofEvent<ofEventArgs> draw;
	ofEvent<ofEventArgs> exit;
	ofEvent<ofKeyEventArgs> keyPressed;
	ofEvent<ofKeyEventArgs> keyReleased;
	ofEvent<ofMouseEventArgs> mouseMoved;
	ofEvent<ofMouseEventArgs> mouseDragged;
	ofEvent<ofMouseEventArgs> mousePressed;
	ofEvent<ofMouseEventArgs> mouseReleased;
	ofEvent<ofMouseEventArgs> mouseScrolled;
	ofEvent<ofResizeEventArgs> windowResized;
	// Notified by a window while its GL context is still current, just before the context
	// goes away: owners of GL resources that outlive the application release them here.
	ofEvent<ofEventArgs> contextClosing;

	// Dispatch helpers used by windows: they keep the pressed-button state so that a move
	// with a button held is reported as a drag, and the last mouse position.
	void notifyKeyPressed(int key, int keycode = 0, int scancode = 0, unsigned int codepoint = 0, int modifiers = 0);
	void notifyKeyReleased(int key, int keycode = 0, int scancode = 0, unsigned int codepoint = 0, int modifiers = 0);
	void notifyMouseMoved(float x, float y);
	void notifyMousePressed(float x, float y, int button);
	void notifyMouseReleased(float x, float y, int button);
	void notifyMouseScrolled(float x, float y, float scrollX, float scrollY);
	void notifyWindowResized(int width, int height);

	float getMouseX() const { return mouseX; }
	float getMouseY() const { return mouseY; }
	bool isMousePressed(int button = -1) const;
	bool isKeyPressed(int key) const;

private:
	float mouseX = 0, mouseY = 0;
	unsigned pressedButtons = 0;
	std::vector<int> pressedKeys;
};

// The events of the running application's window.
ofCoreEvents& ofEvents();
