#pragma once
// The motion pipeline of one Kinect v2 sensor. It learns its sensor's serial number from the
// sensor's enumeration index, owns the sensor's capture object and its control panel, and runs
// once per application frame on the main (OpenGL) thread.

#include "compressedimage.h"
#include "ofxlibfreenect2.h"
#include "ofxopticalflow.h"

#include "ofMain.h"
#include "ofxPanel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
	// The transmit payloads: RGTC blocks of the last frame taken in while not held (depth high
	// and low bytes, flow + 128). Empty until the first frame; the velocity payload stays
	// empty until the flow engine has computed.
	const std::vector<uint8_t>& getDepthHighData() const { return depthHighImage.getData(); }
	const std::vector<uint8_t>& getDepthLowData() const { return depthLowImage.getData(); }
	const std::vector<uint8_t>& getVelocityData() const { return velocityImage.getData(); }
	// Who makes the transmit payloads' RGTC blocks from the next frame on (precise unless set).
	void setRgtcEncoder(RgtcEncoder encoder);
	// The sensor's placement, for levelling it on the floor; change it through the setters.
	ofParameter<ofVec3f>& getPositionParameter() { return position; }
	ofParameter<ofVec3f>& getRotationParameter() { return rotation; }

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
	// The transmit images of the newest frame taken in: split, biased, encoded.
	void updateTransmitImages();

	CompressedImage depthLowImage{GL_RED, GL_COMPRESSED_RED_RGTC1};   // bits 0 to 7 of the depth (mm)
	CompressedImage depthHighImage{GL_RED, GL_COMPRESSED_RED_RGTC1};  // bits 8 to 15 of the depth (mm)
	CompressedImage velocityImage{GL_RG, GL_COMPRESSED_RG_RGTC2};     // flow + 128, one byte a component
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
	ofParameterGroup parameters;    // the panel's group
	std::shared_ptr<ofxLibFreenect2> kinect;

	// Work buffers of the transmit images, allocated with the first frame and reused.
	ofPixels depthLowPixels;        // 512 x 424, one byte a pixel
	ofPixels depthHighPixels;       // 512 x 424, one byte a pixel
	ofFloatPixels flowPixels;       // 512 x 424, the flow read back (two floats a pixel)
	ofPixels velocityPixels;        // 512 x 424, two bytes a pixel
};
