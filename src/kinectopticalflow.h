#pragma once
// The motion pipeline of one Kinect v2 sensor. It learns its sensor's serial number from the
// sensor's enumeration index, owns the sensor's capture object and its control panel, and runs
// once per application frame on the main (OpenGL) thread.

#include "ofxlibfreenect2.h"
#include "ofxopticalflow.h"

#include "ofMain.h"
#include "ofxPanel.h"

#include <memory>
#include <string>

class KinectOpticalFlow {
public:
	// Looks up the serial number of sensor deviceIndex; opens nothing.
	explicit KinectOpticalFlow(int deviceIndex);
	KinectOpticalFlow(const KinectOpticalFlow&) = delete;
	KinectOpticalFlow& operator=(const KinectOpticalFlow&) = delete;

	// Creates the capture (which opens the sensor and starts its capture thread), then builds
	// the panel and loads the sensor's settings file.
	void setup();
	// One frame: sensor placement, parameter upkeep, the capture's newest frame set and its
	// intake: the infrared image goes to the flow engine, or while hold is set the engine
	// computes again on the pair it holds.
	void update(bool hold);
	// The sensor's own drawing in window coordinates.
	void draw();

	// Loads (again) the shaders: the flow engine's. Called by setup and on F5.
	void loadShaders();

	std::string getSerial() const { return serial; }
	ofxPanel& getPanel() { return gui; }
	const ofMatrix4x4& getModelMatrix() const { return modelMatrix; }
	// The capture object; null before setup.
	const std::shared_ptr<ofxLibFreenect2>& getKinect() const { return kinect; }
	ofxOpticalFlow& getOpticalFlow() { return opticalFlow; }
	// The 3-D position and velocity images: 512 x 424, four half floats per texel.
	ofTexture& getPositionTexture() { return positionFbo.getTexture(); }
	ofTexture& getVelocityTexture() { return velocityFbo.getTexture(); }

	// The packet pipeline the capture asks libfreenect2 for: CUDA.
	static constexpr int pipelineType = 3;
	// The view area of every sensor is 1024 x 848; the sensor's own column stands right of it.
	static constexpr int viewWidth = 1024;
	static constexpr int viewHeight = 848;
	static constexpr int columnWidth = 256;

	// A serial names files only when it is letters and digits; otherwise the sensor keeps no
	// settings file.
	static bool isSafeForFileName(const std::string& serial);

private:
	std::string serial;

public:
	std::string settingsFileName;   // serial + "-settings.xml"; empty when the serial cannot name a file

private:
	ofxOpticalFlow opticalFlow;     // the flow between consecutive infrared images
	ofxPanel gui;                   // the sensor's control panel

	ofParameter<float> intensity{"Intensity", 100, 0, 256};                // brightness of the point cloud and input images
	ofParameter<bool> velocityArrow{"Velocity Arrow", false};               // draw the 3-D velocity arrows
	ofParameter<bool> pointCloud{"Point Cloud", true};                      // draw the point cloud
	ofParameter<bool> velocityMap{"Velocity Map", true};                    // draw the 2-D flow colour map
	ofParameter<bool> updateOnNewFrame{"Update on New Frame", false};       // take in frames only when the capture has a new one
	ofParameter<float> camDot{"Cam Dot", 0.9f, 0, 1};                        // direction test threshold of the 3-D pass
	ofParameter<float> depthDiffThreshold{"Depth Diff. Th.", 0.1f, 0, 0.5f}; // depth jump threshold of the 3-D pass (metres)
	ofParameter<int> medianSize{"Median Size", 3, 1, 9};                    // median window side, kept odd
	ofParameter<bool> useMedian{"Use Median", true};                        // median-filter the 3-D velocity
	ofParameter<ofVec3f> boxSize{"Box Size", {8, 5, 8}, {-1, -1, -1}, {10, 10, 10}};       // box of interest (metres)
	ofParameter<ofVec3f> position{"Position", {0, 0, 0}, {-10, -10, -10}, {10, 10, 10}};   // sensor position in the world (metres)
	ofParameter<ofVec3f> rotation{"Rotation", {0, 0, 0}, {-45, -45, -45}, {45, 45, 45}};   // sensor rotation about x, y, z (degrees)
	ofParameter<bool> clip{"Clip", true};                                   // reject points outside the box
	ofParameter<bool> compress{"Compress", false};                          // stored and shown; transmit images are always compressed

	ofMatrix4x4 modelMatrix;        // sensor-to-world, rebuilt every update
	ofFbo positionFbo;              // 512 x 424 GL_RGBA16F: positions (x, y, z, 1), metres
	ofFbo velocityFbo;              // 512 x 424 GL_RGBA16F: velocities (x, y, z, 1), metres per frame
	ofParameterGroup parameters;    // the panel's group
	std::shared_ptr<ofxLibFreenect2> kinect;
};
