#pragma once
// The motion pipeline of one Kinect v2 sensor. It learns its sensor's serial number from the
// sensor's enumeration index, owns the sensor's capture object and runs once per application
// frame on the main (OpenGL) thread.

#include "ofxlibfreenect2.h"

#include "ofMain.h"

#include <memory>
#include <string>

class KinectOpticalFlow {
public:
	// Looks up the serial number of sensor deviceIndex; opens nothing.
	explicit KinectOpticalFlow(int deviceIndex);

	// Creates the capture, which opens the sensor and starts its capture thread.
	void setup();
	// One frame: brings the capture's newest frame set to the front.
	void update(bool hold);

	std::string getSerial() const { return serial; }
	// The capture object; null before setup.
	const std::shared_ptr<ofxLibFreenect2>& getKinect() const { return kinect; }

	// The packet pipeline the capture asks libfreenect2 for: CUDA.
	static constexpr int pipelineType = 3;

private:
	std::string serial;

public:
	std::string settingsFileName;   // serial + "-settings.xml"

private:
	std::shared_ptr<ofxLibFreenect2> kinect;
};
