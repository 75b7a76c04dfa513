/*
 * Draws a parameter group as a fixed-width ImGui window and stores its values in an XML file. Each
 * draw() opens the shared ImGui frame if needed, places the window at the panel's own position and
 * walks the group recursively, choosing a widget by each parameter's type name; edits go straight
 * back into the parameters. The measured height and area feed later hit tests. One XML document is
 * kept between loading and saving.
 */
#include "ofxPanel.h"

#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofxGuiContext.h"

#include <imgui.h>

#include <atomic>

namespace {

std::atomic<int> nextPanelId{1};

// A label shown inside a slider's format string: '%' must be doubled.
std::string formatLabel(const std::string& label, const char* valueFormat) {
	// A label "50% fill" with "%d" becomes "50%% fill %d", which the slider shows as "50% fill 7"
	// for the value 7.
	std::string escaped;
	for (char c : label) {
		escaped += c;
		if (c == '%') escaped += '%';
	}
	return escaped + " " + valueFormat;
}

} // namespace

ofxPanel::ofxPanel() : id(nextPanelId++) {}

ofxPanel& ofxPanel::setup(const ofParameterGroup& parameters, const std::string& file, float px, float py) {
	group = parameters;
	filename = file;
	x = px;
	y = py;
	return *this;
}

void ofxPanel::add(const ofParameterGroup& sub) {
	group.add(sub);
}

void ofxPanel::setName(const std::string& name) {
	group.setName(name);
}

// The right and bottom edges are outside, so panels that merely touch do not both claim a point.
bool ofxPanel::contains(float px, float py) const {
	return px >= x && px < x + width && py >= y && py < y + getHeight();
}

void ofxPanel::setPosition(float px, float py) {
	x = px;
	y = py;
}

// A vector takes its name line plus three sliders, and a subgroup its header plus its contents, as
// if unfolded.
int ofxPanel::countRows(const ofParameterGroup& g) const {
	int rows = 0;
	for (auto& p : g) {
		if (p->valueType() == "group") rows += 1 + countRows(p->castGroup());
		else if (p->valueType() == "ofVec3f") rows += 4;
		else rows += 1;
	}
	return rows;
}

float ofxPanel::getHeight() const {
	if (drawnHeight > 0) return drawnHeight;
	return getEstimatedHeight();
}

float ofxPanel::getEstimatedHeight() const {
	// One float and one ofVec3f give 5 rows; with the header that is 6 row heights plus 8.
	return (countRows(group) + 1) * defaultRowHeight + 8;
}

bool ofxPanel::loadFromFile(const std::string& file) {
	std::string path = ofToDataPath(file);
	// A file whose root belongs to another group is not taken on: saving afterwards must
	// still write this panel's own layout, which it could not load back otherwise.
	ofXml candidate;
	ofXml::LoadResult result = candidate.load(path);
	if (result == ofXml::LoadResult::Missing) {
		// The document stays; its values (if any) are applied again.
		ofDeserialize(xml, group);
		return false;
	}
	if (result == ofXml::LoadResult::ParseError) {
		// The parameters keep their values, and the next save starts from an empty document.
		xml.clear();
		return false;
	}
	if (!ofDeserialize(candidate, group)) return false;
	xml = std::move(candidate);
	return true;
}

bool ofxPanel::saveToFile(const std::string& file) {
	ofSerialize(xml, group);
	return xml.save(ofToDataPath(file));
}

void ofxPanel::draw() {
	auto& gui = ofxGuiContext::get();
	gui.beginFrame();
	if (!gui.isFrameOpen()) return;

	// Set on every frame, so x and y decide the position and contains() agrees with the screen.
	ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
	ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, 100000));
	ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
		ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
		ImGuiWindowFlags_NoFocusOnAppearing;
	// ImGui identifies a window by what follows ###, so panels with equal names stay separate.
	std::string windowId = "###ofxPanel" + std::to_string(id);
	ImGui::PushID(id);
	// Begin() draws the border, so the style is needed only around it; popping it right after
	// keeps it off the widgets and tooltips.
	if (highlighted) {
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.f, 0.55f, 0.f, 1.f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 3.f);
	}
	bool open = ImGui::Begin(windowId.c_str(), nullptr, flags);
	if (highlighted) {
		ImGui::PopStyleVar();
		ImGui::PopStyleColor();
	}
	if (open) {
		// Header: the group's name, and the buttons for the panel's own file.
		const std::string& title = group.getName();
		if (!title.empty()) {
			ImGui::AlignTextToFramePadding();
			ImGui::TextUnformatted(title.c_str());
			ImGui::SameLine();
		}
		// Two texts, padding on both sides of each button and one gap: with the context's style
		// that is 4 * 4 + 4 = 20 pixels beside the texts.
		float buttons = ImGui::CalcTextSize("load").x + ImGui::CalcTextSize("save").x + 4 * ImGui::GetStyle().FramePadding.x +
			ImGui::GetStyle().ItemSpacing.x;
		ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
		if (ImGui::Button("load")) loadFromFile(filename);
		if (ImGui::IsItemHovered()) ImGui::SetTooltip("load %s", filename.c_str());
		ImGui::SameLine();
		if (ImGui::Button("save")) saveToFile(filename);
		if (ImGui::IsItemHovered()) ImGui::SetTooltip("save %s", filename.c_str());

		drawGroup(group, false);
		ImVec2 size = ImGui::GetWindowSize();
		drawnHeight = size.y;
		gui.notePanelArea(x, y, size.x, size.y);
	}
	// Needed even when Begin() returned false.
	ImGui::End();
	ImGui::PopID();
}

void ofxPanel::drawGroup(ofParameterGroup& g, bool showHeader) {
	if (showHeader) {
		std::string label = g.getName().empty() ? std::string("group") : g.getName();
		// A folded node returns false and must not be popped.
		if (!ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_FramePadding)) return;
	}
	int index = 0;
	for (auto& p : g) {
		// Sliders share the label ##value, so the index is what tells them apart.
		ImGui::PushID(index++);
		drawParameter(*p);
		ImGui::PopID();
	}
	if (showHeader) ImGui::TreePop();
}

// Widgets edit a local copy, and set() is called only when ImGui reports a change.
void ofxPanel::drawParameter(ofAbstractParameter& p) {
	const std::string type = p.valueType();
	const std::string name = p.getName();
	ImGui::SetNextItemWidth(-1);
	if (type == "group") {
		drawGroup(p.castGroup(), true);
	} else if (type == "void") {
		if (ImGui::Button(name.c_str(), ImVec2(-1, 0))) p.cast<void>().trigger();
	} else if (type == "bool") {
		auto& param = p.cast<bool>();
		bool value = param.get();
		if (ImGui::Checkbox(name.c_str(), &value)) param.set(value);
	} else if (type == "int") {
		auto& param = p.cast<int>();
		int value = param.get();
		if (ImGui::SliderInt("##value", &value, param.getMin(), param.getMax(), formatLabel(name, "%d").c_str()))
			param.set(value);
	} else if (type == "float") {
		auto& param = p.cast<float>();
		float value = param.get();
		if (ImGui::SliderFloat("##value", &value, param.getMin(), param.getMax(), formatLabel(name, "%.3g").c_str()))
			param.set(value);
	} else if (type == "ofVec3f") {
		auto& param = p.cast<ofVec3f>();
		ImGui::TextUnformatted(name.c_str());
		ofVec3f value = param.get();
		bool changed = false;
		const char* axes[] = {"x", "y", "z"};
		for (int i = 0; i < 3; ++i) {
			ImGui::PushID(i);
			ImGui::SetNextItemWidth(-1);
			// The |= does not short-circuit, so all three sliders are drawn even after one has
			// changed.
			changed |= ImGui::SliderFloat("##component", &value[i], param.getMin()[i], param.getMax()[i],
				formatLabel(axes[i], "%.3g").c_str());
			ImGui::PopID();
		}
		if (changed) param.set(value);
	} else {
		ImGui::Text("%s: %s", name.c_str(), p.toString().c_str());
	}
}
