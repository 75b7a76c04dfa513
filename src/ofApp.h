#pragma once
// The application: finds the sensors, runs their pipelines every frame, lays out their
// panels, hands their data on, composites their views, and owns the base panel and keys.

#include "sensorregistration.h"
#include "deviceentry.h"

#include "ofMain.h"
#include "ofxPanel.h"

#include <string>
#include <vector>

class ofApp : public ofBaseApp {
public:
	void setup() override;
	void update() override;
	void draw() override;
	void keyPressed(int key) override;

	bool isHeld() const { return hold; }
	ofxPanel& getPanel() { return panel; }
	const std::vector<DeviceEntry>& getDevices() const { return devices; }
	const ofParameter<bool>& getHalfFps() const { return halfFps; }
	const ofParameter<bool>& getSpout() const { return spout; }
	const SensorRegistration& getRegistration() const { return registration; }
	// "Column": which sensor's column (input images, flow map) is shown, 1 for the first; the
	// first enabled one's when the chosen sensor is off. Clicking a sensor's panel chooses it.
	ofParameter<int>& getColumn() { return column; }
	// The index in devices of the sensor whose column is shown, or -1 when none is enabled.
	int shownColumn() const;

	static constexpr const char* baseSettingsFile = "base-settings.xml";

	// "Quenloft: " and the rate with one digit after the point.
	static std::string windowTitle(float frameRate);
	// The station's window: 1792 x 848, OpenGL 4.3, 4 samples, RGBA8 with a 24-bit depth buffer.
	static ofGLFWWindowSettings windowSettings();

private:
	bool hold = false;
	ofxPanel panel;
	ofParameter<bool> halfFps{false};
	ofParameter<bool> spout{false};
	ofParameter<void> registerSensors{"Register Sensors"};   // the 'r' key as a button
	ofParameter<int> column{"Column", 1, 1, 1};              // the sensor whose column is shown (never saved)
	ofEventListener onMousePressed;                           // a click on a sensor's panel chooses its column
	ofParameterGroup baseGroup;
	std::vector<DeviceEntry> devices;
	// Destroyed before the devices: a registration under way ends before the pipelines go.
	SensorRegistration registration;
	ofEventListener onRegisterSensors;

	void startRegistration();
	void chooseColumnAt(float x, float y);
	// The sensor's "Health" lines from the counters of its capture, client and senders.
	void updateHealth(DeviceEntry& device);
};
