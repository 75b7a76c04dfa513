#pragma once
// A control panel over a parameter group: a header with the group's name (none for an
// unnamed group) and load/save buttons for the panel's own settings file, then one row per
// parameter: toggles for bool, sliders for int and float within their range, three sliders for
// a 3-vector, a button for a void parameter, and indented sub-groups. Default width 200, rows of 18 pixels.
//
// The panel keeps one XML document for its lifetime: the one it last loaded, updated by each
// save (see ofXml.h for the file rules). File names are resolved in the data folder.
//
// Main thread only. The file functions return false with the reason logged (ofXml, ofBufferToFile).

#include "ofParameter.h"
#include "ofXml.h"

#include <string>

class ofxPanel {
public:
	static constexpr float defaultWidth = 200;
	static constexpr float defaultRowHeight = 18;

	ofxPanel();
	ofxPanel(const ofxPanel&) = delete;
	ofxPanel& operator=(const ofxPanel&) = delete;

	// Shows the group (sharing its parameters); records the settings file name.
	ofxPanel& setup(const ofParameterGroup& parameters, const std::string& filename = "settings.xml",
		float x = 10, float y = 10);
	void add(const ofParameterGroup& group);
	template <typename T>
	void add(const ofParameter<T>& parameter) { group.add(parameter); }

	// Renames the panel and its group.
	void setName(const std::string& name);
	std::string getName() const { return group.getName(); }
	ofParameterGroup& getParameter() { return group; }

	void setPosition(float x, float y);
	float getX() const { return x; }
	float getY() const { return y; }
	float getWidth() const { return width; }
	// The height drawn last, or an estimate from the rows before the first draw.
	float getHeight() const;
	// The estimate from the rows (a row of 18 pixels each, a little more than ImGui draws).
	float getEstimatedHeight() const;

	// Returns true when the file was there and matched the panel's group.
	bool loadFromFile(const std::string& filename);
	bool saveToFile(const std::string& filename);
	const std::string& getFilename() const { return filename; }
	const ofXml& getDocument() const { return xml; }

	// Queues the panel's widgets for this frame (shown after the application's draw).
	void draw();
	// A highlighted panel is drawn in an orange frame (the one that is selected).
	void setHighlighted(bool on) { highlighted = on; }
	bool isHighlighted() const { return highlighted; }
	// Whether a window point lies on the panel as drawn last (or as estimated before the first draw).
	bool contains(float px, float py) const;

private:
	void drawParameter(ofAbstractParameter& parameter);
	void drawGroup(ofParameterGroup& group, bool showHeader);
	int countRows(const ofParameterGroup& g) const;

	ofParameterGroup group;
	std::string filename;
	ofXml xml;
	float x = 10, y = 10;
	float width = defaultWidth;
	float drawnHeight = 0;
	bool highlighted = false;
	int id;
};
