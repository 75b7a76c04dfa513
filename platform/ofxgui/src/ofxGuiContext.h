#pragma once
// The Dear ImGui host behind every ofxPanel of the program: one ImGui context drawn with
// ImGui's OpenGL 3 backend, fed with the toolkit's mouse and key events (so it works the same
// in a window and headless). Panels queue their widgets during the frame; the context renders
// them once, after the application has drawn. Mouse events over a panel, and drags that began
// on one, are consumed here so the 3-D cameras behind the panels do not move; key presses are
// consumed while a panel field takes text.
//
// Main thread only, with the GL context current. A GUI renderer that cannot start is logged
// once, and the panels then draw nothing; the input functions return whether the GUI took the event.

#include "ofEvent.h"
#include "ofEvents.h"

#include <vector>

struct ImGuiContext;
struct ImGuiIO;

class ofxGuiContext {
public:
	// The context of the program, created on first use (needs the GL context current).
	static ofxGuiContext& get();
	static bool exists();

	ofxGuiContext(const ofxGuiContext&) = delete;
	ofxGuiContext& operator=(const ofxGuiContext&) = delete;

	// Starts an ImGui frame unless one is open; panels call it before their widgets.
	void beginFrame();
	// Renders the open frame into the current frame buffer (the main loop does it after draw).
	void render();
	bool isFrameOpen() const { return frameOpen; }

	// Screen rectangles of the panels drawn in the last frame, for mouse hit tests.
	void notePanelArea(float x, float y, float w, float h);
	bool isOverPanel(float x, float y) const;

	// Input, normally from ofEvents(); return true when the event belongs to the GUI.
	bool mouseMoved(const ofMouseEventArgs& args);
	bool mousePressed(const ofMouseEventArgs& args);
	bool mouseDragged(const ofMouseEventArgs& args);
	bool mouseReleased(const ofMouseEventArgs& args);
	bool mouseScrolled(const ofMouseEventArgs& args);
	bool keyPressed(const ofKeyEventArgs& args);
	bool keyReleased(const ofKeyEventArgs& args);

private:
	ofxGuiContext();
	~ofxGuiContext();
	void start();
	void shutdown();
	// The ImGui input state, with the context made current; null when no context runs.
	ImGuiIO* input();
	static void setKey(ImGuiIO& io, int key, bool down);

	struct Area {
		float x, y, w, h;
	};
	ImGuiContext* imgui = nullptr;
	bool backendReady = false;
	bool frameOpen = false;
	std::vector<Area> areas;         // panels of the last rendered frame
	std::vector<Area> pendingAreas;  // panels of the frame being built
	bool mouseCaptured = false;      // a press on a panel: its drag and release belong to the GUI
	bool pressPending[5] = {};       // pressed since the last frame began: ImGui has not seen it yet
	bool releasePending[5] = {};     // released before ImGui saw the press: release in the next frame
	float lastFrameTime = 0;
	ofEventListeners listeners;
};
