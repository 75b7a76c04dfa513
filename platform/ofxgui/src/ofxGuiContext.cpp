#include "ofxGuiContext.h"

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofRenderer.h"
#include "ofUtils.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>


namespace {

// Lives for the whole program: its listeners sit on the program-wide events. The ImGui
// context inside starts with the first panel and stops when the GL context closes.
ofxGuiContext*& instance() {
	static ofxGuiContext* context = nullptr;
	return context;
}

int imguiButton(int ofButton) {
	switch (ofButton) {
	case OF_MOUSE_BUTTON_LEFT: return 0;
	case OF_MOUSE_BUTTON_RIGHT: return 1;
	case OF_MOUSE_BUTTON_MIDDLE: return 2;
	default: return ofButton < 5 ? ofButton : -1;
	}
}

// ImGui's key map holds indices into io.KeysDown[512]; the toolkit's codes fit once the
// special-key page bit is folded away.
int keyIndex(int key) {
	return key & 0x1ff;
}

} // namespace

bool ofxGuiContext::exists() {
	return instance() != nullptr;
}

ofxGuiContext& ofxGuiContext::get() {
	auto& context = instance();
	if (!context) context = new ofxGuiContext();
	context->start();
	return *context;
}

ofxGuiContext::ofxGuiContext() {
	auto& e = ofEvents();
	listeners.push(e.mouseMoved.newListener([this](ofMouseEventArgs& a) { return mouseMoved(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.mousePressed.newListener([this](ofMouseEventArgs& a) { return mousePressed(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.mouseDragged.newListener([this](ofMouseEventArgs& a) { return mouseDragged(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.mouseReleased.newListener([this](ofMouseEventArgs& a) { return mouseReleased(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.mouseScrolled.newListener([this](ofMouseEventArgs& a) { return mouseScrolled(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.keyPressed.newListener([this](ofKeyEventArgs& a) { return keyPressed(a); }, OF_EVENT_ORDER_BEFORE_APP));
	listeners.push(e.keyReleased.newListener([this](ofKeyEventArgs& a) { return keyReleased(a); }, OF_EVENT_ORDER_BEFORE_APP));
	// Panels are drawn during the application's draw; they reach the screen right after it.
	listeners.push(e.draw.newListener([this](ofEventArgs&) { render(); }, OF_EVENT_ORDER_AFTER_APP));
	// The backend's GL objects must go while their context is still there.
	listeners.push(e.contextClosing.newListener([this](ofEventArgs&) { shutdown(); }, OF_EVENT_ORDER_BEFORE_APP));
}

void ofxGuiContext::start() {
	if (imgui) return;
	IMGUI_CHECKVERSION();
	imgui = ImGui::CreateContext();
	ImGui::SetCurrentContext(imgui);
	ImGuiIO& io = ImGui::GetIO();
	io.IniFilename = nullptr;  // panels keep their own layout; nothing is written to disk
	io.LogFilename = nullptr;
	io.KeyMap[ImGuiKey_Tab] = keyIndex(OF_KEY_TAB);
	io.KeyMap[ImGuiKey_LeftArrow] = keyIndex(OF_KEY_LEFT);
	io.KeyMap[ImGuiKey_RightArrow] = keyIndex(OF_KEY_RIGHT);
	io.KeyMap[ImGuiKey_UpArrow] = keyIndex(OF_KEY_UP);
	io.KeyMap[ImGuiKey_DownArrow] = keyIndex(OF_KEY_DOWN);
	io.KeyMap[ImGuiKey_PageUp] = keyIndex(OF_KEY_PAGE_UP);
	io.KeyMap[ImGuiKey_PageDown] = keyIndex(OF_KEY_PAGE_DOWN);
	io.KeyMap[ImGuiKey_Home] = keyIndex(OF_KEY_HOME);
	io.KeyMap[ImGuiKey_End] = keyIndex(OF_KEY_END);
	io.KeyMap[ImGuiKey_Insert] = keyIndex(OF_KEY_INSERT);
	io.KeyMap[ImGuiKey_Delete] = keyIndex(OF_KEY_DEL);
	io.KeyMap[ImGuiKey_Backspace] = keyIndex(OF_KEY_BACKSPACE);
	io.KeyMap[ImGuiKey_Enter] = keyIndex(OF_KEY_RETURN);
	io.KeyMap[ImGuiKey_Escape] = keyIndex(OF_KEY_ESC);

	// Rows of 18 pixels, as the toolkit's panels have: 13-pixel font, 2 pixels of padding
	// above and below, 1 pixel between rows.
	ImGui::StyleColorsDark();
	ImGuiStyle& style = ImGui::GetStyle();
	style.WindowPadding = ImVec2(4, 4);
	style.FramePadding = ImVec2(4, 2);
	style.ItemSpacing = ImVec2(4, 1);
	style.ItemInnerSpacing = ImVec2(4, 1);
	style.WindowRounding = 0;
	style.FrameRounding = 0;
	style.WindowBorderSize = 0;
	style.IndentSpacing = 8;
	style.Colors[ImGuiCol_WindowBg].w = 0.85f;

	backendReady = ImGui_ImplOpenGL3_Init("#version 430 core");
	if (!backendReady) ofLogError("ofxGui") << "the GUI renderer could not start; panels will not show";
}

ofxGuiContext::~ofxGuiContext() {
	listeners.unsubscribeAll();
	shutdown();
}

void ofxGuiContext::shutdown() {
	if (!imgui) return;
	ImGui::SetCurrentContext(imgui);
	if (frameOpen) {
		ImGui::EndFrame();
		frameOpen = false;
	}
	if (backendReady) {
		ImGui_ImplOpenGL3_Shutdown();
		backendReady = false;
	}
	ImGui::DestroyContext(imgui);
	imgui = nullptr;
	areas.clear();
	pendingAreas.clear();
}

void ofxGuiContext::beginFrame() {
	if (frameOpen || !imgui) return;
	ImGui::SetCurrentContext(imgui);
	ImGuiIO& io = ImGui::GetIO();
	float width = static_cast<float>(ofGetWidth());
	float height = static_cast<float>(ofGetHeight());
	if (width <= 0 || height <= 0) {
		width = static_cast<float>(ofGetViewportWidth());
		height = static_cast<float>(ofGetViewportHeight());
	}
	io.DisplaySize = ImVec2(std::max(width, 1.f), std::max(height, 1.f));
	float now = ofGetElapsedTimef();
	io.DeltaTime = std::max(now - lastFrameTime, 1e-4f);
	lastFrameTime = now;
	if (backendReady) ImGui_ImplOpenGL3_NewFrame();
	ImGui::NewFrame();
	frameOpen = true;
	pendingAreas.clear();
	// This frame has seen the presses; releases that came before it take effect in the next.
	for (int b = 0; b < 5; ++b) {
		pressPending[b] = false;
		if (releasePending[b]) {
			io.MouseDown[b] = false;
			releasePending[b] = false;
		}
	}
}

void ofxGuiContext::render() {
	if (!frameOpen || !imgui) return;
	ImGui::SetCurrentContext(imgui);
	ImGui::Render();
	if (backendReady) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
	frameOpen = false;
	areas = pendingAreas;
}

void ofxGuiContext::notePanelArea(float x, float y, float w, float h) {
	pendingAreas.push_back({x, y, w, h});
}

bool ofxGuiContext::isOverPanel(float x, float y) const {
	for (auto& a : areas)
		if (x >= a.x && y >= a.y && x < a.x + a.w && y < a.y + a.h) return true;
	return false;
}

ImGuiIO* ofxGuiContext::input() {
	if (!imgui) return nullptr;
	ImGui::SetCurrentContext(imgui);
	return &ImGui::GetIO();
}

bool ofxGuiContext::mouseMoved(const ofMouseEventArgs& a) {
	if (ImGuiIO* io = input()) io->MousePos = ImVec2(a.x, a.y);
	return false;
}

bool ofxGuiContext::mousePressed(const ofMouseEventArgs& a) {
	ImGuiIO* io = input();
	if (!io) return false;
	io->MousePos = ImVec2(a.x, a.y);
	int b = imguiButton(a.button);
	if (b >= 0) {
		io->MouseDown[b] = true;
		pressPending[b] = true;
		releasePending[b] = false;
	}
	mouseCaptured = isOverPanel(a.x, a.y);
	return mouseCaptured;
}

bool ofxGuiContext::mouseDragged(const ofMouseEventArgs& a) {
	mouseMoved(a);
	return imgui && mouseCaptured;
}

bool ofxGuiContext::mouseReleased(const ofMouseEventArgs& a) {
	ImGuiIO* io = input();
	if (!io) return false;
	io->MousePos = ImVec2(a.x, a.y);
	int b = imguiButton(a.button);
	// A press and release between two frames must still look like a click to ImGui.
	if (b >= 0) {
		if (pressPending[b]) releasePending[b] = true;
		else io->MouseDown[b] = false;
	}
	bool captured = mouseCaptured;
	mouseCaptured = false;
	return captured;
}

bool ofxGuiContext::mouseScrolled(const ofMouseEventArgs& a) {
	ImGuiIO* io = input();
	if (!io || !isOverPanel(a.x, a.y)) return false;
	io->MouseWheel += a.scrollY;
	io->MouseWheelH += a.scrollX;
	return true;
}

bool ofxGuiContext::keyPressed(const ofKeyEventArgs& a) {
	ImGuiIO* io = input();
	if (!io) return false;
	setKey(*io, a.key, true);
	if (a.key >= 32 && a.key < 127) io->AddInputCharacter(static_cast<unsigned>(a.key));
	// While a field takes text, its keys are not commands for the application.
	return io->WantTextInput;
}

bool ofxGuiContext::keyReleased(const ofKeyEventArgs& a) {
	if (ImGuiIO* io = input()) setKey(*io, a.key, false);
	return false;
}

void ofxGuiContext::setKey(ImGuiIO& io, int key, bool down) {
	if (key == OF_KEY_CONTROL) io.KeyCtrl = down;
	if (key == OF_KEY_SHIFT) io.KeyShift = down;
	if (key == OF_KEY_ALT) io.KeyAlt = down;
	// Printable keys reach ImGui as characters; the others are keys it holds down.
	bool printable = key >= 32 && key < 127;
	if (key > 0 && !(printable && down)) io.KeysDown[keyIndex(key)] = down;
}
