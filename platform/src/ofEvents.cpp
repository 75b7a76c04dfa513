/*
 * Holds the process-wide event hub and the input state behind it. Key, button and mouse movement
 * calls update that state first and notify the listeners afterwards, so a listener that queries it
 * sees the change that triggered the event.
 */
#include "ofEvents.h"

#include <algorithm>

ofCoreEvents& ofEvents() {
	static ofCoreEvents events;
	return events;
}

void ofCoreEvents::notifyKeyPressed(int key, int keycode, int scancode, unsigned int codepoint, int modifiers) {
	ofKeyEventArgs args{key, keycode, scancode, codepoint, modifiers};
	// A repeated key press is sent to the listeners again but listed once.
	if (std::find(pressedKeys.begin(), pressedKeys.end(), key) == pressedKeys.end()) pressedKeys.push_back(key);
	keyPressed.notify(args);
}

void ofCoreEvents::notifyKeyReleased(int key, int keycode, int scancode, unsigned int codepoint, int modifiers) {
	ofKeyEventArgs args{key, keycode, scancode, codepoint, modifiers};
	pressedKeys.erase(std::remove(pressedKeys.begin(), pressedKeys.end(), key), pressedKeys.end());
	keyReleased.notify(args);
}

void ofCoreEvents::notifyMouseMoved(float x, float y) {
	mouseX = x;
	mouseY = y;
	ofMouseEventArgs args;
	args.x = x;
	args.y = y;
	if (pressedButtons) {
		args.type = ofMouseEventArgs::Dragged;
		// With several buttons held, the lowest-numbered one is reported: buttons 1 and 2 give the
		// mask 6, and the drag carries button 1.
		for (int b = 0; b < 8; ++b)
			if (pressedButtons & (1u << b)) {
				args.button = b;
				break;
			}
		mouseDragged.notify(args);
	} else {
		args.type = ofMouseEventArgs::Moved;
		mouseMoved.notify(args);
	}
}

void ofCoreEvents::notifyMousePressed(float x, float y, int button) {
	mouseX = x;
	mouseY = y;
	// The button number selects a bit, so it must be neither negative nor as large as the mask's
	// width; the drag search looks at 0 to 7.
	pressedButtons |= 1u << button;
	ofMouseEventArgs args;
	args.type = ofMouseEventArgs::Pressed;
	args.x = x;
	args.y = y;
	args.button = button;
	mousePressed.notify(args);
}

void ofCoreEvents::notifyMouseReleased(float x, float y, int button) {
	mouseX = x;
	mouseY = y;
	pressedButtons &= ~(1u << button);
	ofMouseEventArgs args;
	args.type = ofMouseEventArgs::Released;
	args.x = x;
	args.y = y;
	args.button = button;
	mouseReleased.notify(args);
}

void ofCoreEvents::notifyMouseScrolled(float x, float y, float scrollX, float scrollY) {
	ofMouseEventArgs args;
	args.type = ofMouseEventArgs::Scrolled;
	args.x = x;
	args.y = y;
	args.scrollX = scrollX;
	args.scrollY = scrollY;
	mouseScrolled.notify(args);
}

void ofCoreEvents::notifyWindowResized(int width, int height) {
	ofResizeEventArgs args{width, height};
	windowResized.notify(args);
}

bool ofCoreEvents::isMousePressed(int button) const {
	// A negative number asks whether some button is held at all.
	if (button < 0) return pressedButtons != 0;
	return (pressedButtons & (1u << button)) != 0;
}

bool ofCoreEvents::isKeyPressed(int key) const {
	return std::find(pressedKeys.begin(), pressedKeys.end(), key) != pressedKeys.end();
}
