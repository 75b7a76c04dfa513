#pragma once
// The motion pipeline of one Kinect v2 sensor. It learns its sensor's serial number from the
// sensor's enumeration index, owns the sensor's capture object, its flow engine and its
// control panel, and runs once per application frame on the main (OpenGL) thread:
//
//   infrared image -> flow engine -> 2-D flow (older to newer frame)
//   depth frames   -> the last two, as textures
//   flow + both depths -> pos_vel_3d -> 3-D position and velocity in the world frame
//                      -> median (optional) -> copies in positionFbo / velocityFbo
//                      -> 3-D view in viewFbo (axes, box, point cloud, velocity arrows)
//
// draw() adds the sensor's column at x = 1024: its two input images, the flow's colour map,
// and its panel. The application adds every sensor's viewFbo up at the window origin.
//
// This class decides what runs when and owns the members; parts it owns do the work on them
// (src/motion/): MotionPasses the 3-D pass and the median, SensorViews the 3-D view and the
// column, TransmitFeed the flow's read-back and the hand-off to the transmit encoder.
//
// GPU resources are allocated at setup (the depth textures when the first frames arrive),
// never per frame. Every call belongs to the thread that owns the GL context.

#include "motionkernels.h"

#include "console/repeatedlines.h"

#include "flowscalemeter.h"
#include "motion/motionpasses.h"
#include "motion/sensorviews.h"
#include "motion/transmitfeed.h"
#include "transmitencoder.h"
#include "transmitimages.h"
#include "ofxlibfreenect2.h"
#include "ofxopticalflow.h"

#include "ofEasyCam.h"
#include "ofGpuStageTimer.h"
#include "ofMain.h"
#include "ofTextureReadback.h"
#include "ofxPanel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KinectOpticalFlow {
public:
	// Looks up the serial number of sensor deviceIndex; opens nothing.
	explicit KinectOpticalFlow(int deviceIndex);
	KinectOpticalFlow(const KinectOpticalFlow&) = delete;
	KinectOpticalFlow& operator=(const KinectOpticalFlow&) = delete;

	// Loads the shaders, creates the capture (which opens the sensor and starts its capture
	// thread), allocates the GPU resources, then builds the panel and loads the sensor's
	// settings file.
	void setup();
	// One frame: sensor placement, parameter upkeep, the capture's newest frame set and its
	// intake (infrared image to the flow engine, depth into the pair of depth textures; while
	// hold is set the engine computes again on the pair it holds and the depth pair stays),
	// then, once the flow exists, the 3-D pass, the copies and the 3-D view.
	void update(bool hold);
	// The sensor's column at x = 1024 (when showColumn) and its panel, in window coordinates;
	// nothing at all until the flow, both input images and the older depth frame exist.
	void draw(bool showColumn = true);

	// Loads (again) the shaders: the flow engine's and this pipeline's own programs. Called by
	// setup and on F5. False when one did not compile or link (the shader library logs which
	// and why; a program that worked before stays in use).
	bool loadShaders();

	std::string getSerial() const { return serial; }
	ofxPanel& getPanel() { return gui; }
	// The 3-D view, 1024 x 848; the application draws it at the window origin.
	const ofFbo& getViewFbo() const { return viewFbo; }
	// The position (metres) and velocity (metres per frame) images in the world frame, 512 x 424,
	// four 16-bit float channels (x, y, z, 1), (0, 0, 0, 1) for a rejected pixel.
	const ofTexture& getPositionTexture() const { return positionFbo.getTexture(); }
	const ofTexture& getVelocityTexture() const { return velocityFbo.getTexture(); }
	const ofMatrix4x4& getModelMatrix() const { return modelMatrix; }
	// The capture object; null before setup.
	const std::shared_ptr<ofxLibFreenect2>& getKinect() const { return kinect; }
	ofxOpticalFlow& getOpticalFlow() { return opticalFlow; }
	// The depth frames taken in last and before it (millimetres; unallocated until taken in).
	const ofTexture& getCurrentDepthTexture() const { return depthTextures[currentDepth]; }
	const ofTexture& getPreviousDepthTexture() const { return depthTextures[previousDepth]; }
	const ofEasyCam& getCamera() const { return cam; }
	// The length drawn at full colour on the colour wheel, pixels per frame: measured with
	// "Auto Scale", else "Wheel Scale".
	float getWheelScale() const;
	const FlowScaleMeter& getFlowScaleMeter() const { return flowScaleMeter; }
	// The column's legend: the colour wheel, legendSize square, centred below the flow map.
	static constexpr int legendSize = 96;
	static constexpr int legendTop = 3 * 212 + 8;

	// The stages of a frame, for measurements: an observer set here is called before and after
	// each stage that runs, and each is timed on the GPU (GL timer queries, read a few frames
	// later). SharingReadback runs outside the pipeline: its owner marks it.
	enum class Stage { Flow, DepthUpload, PosVel3d, Median, Copies, View, Column, TransmitReadback, SharingReadback };
	static constexpr size_t stageCount = 9;
	static const char* stageName(Stage stage);
	using StageObserver = std::function<void(Stage stage, bool finished)>;
	void setStageObserver(StageObserver observer) { stageObserver = std::move(observer); }
	void beginStage(Stage stage);
	void endStage(Stage stage);
	// GPU milliseconds of each stage (indexed by Stage), averaged over the run; negative: none.
	std::vector<double> getGpuStageMilliseconds() const;
	// Main-thread milliseconds of the last capture update (its uploads included).
	double getCaptureUpdateMilliseconds() const { return captureUpdateMillis; }
	// The transmit payloads: RGTC blocks of the newest frame taken in while not held whose
	// payloads are ready (depth high and low bytes, flow + 128). Empty until the first frame;
	// the velocity payload stays empty until the flow engine has computed.
	//
	// The flow is read back through a ring of pixel buffers (never waiting for the GPU) and
	// the images are encoded on a worker thread: a frame's payloads are usually ready one
	// frame or more after it was taken in, its depth always paired with its own flow. The
	// driver's encoder needs GL and encodes on this thread when the read-back arrives. With
	// setTransmitSynchronous(true) the payloads are made as before, within the frame: the
	// flow read back synchronously and encoded here.
	const std::vector<uint8_t>& getDepthHighData() const;
	const std::vector<uint8_t>& getDepthLowData() const;
	const std::vector<uint8_t>& getVelocityData() const;
	// Which frame taken in (counted from 1) the payloads are of; 0 before the first.
	uint64_t getTransmitFrameIndex() const;
	// How many frames have been taken in while not held.
	uint64_t getFramesTakenIn() const { return framesTakenIn; }
	// What the position and velocity images hold now were made from: the count of 3-D passes
	// (1 for the first; 0 before it) and, for the older and the newer frame of the pair, the
	// device clock (0.125 ms ticks, wrapping) and sequence number the capture stamped them with.
	struct MotionStamp {
		uint64_t update = 0;
		uint32_t olderTimestamp = 0, newerTimestamp = 0;
		uint32_t olderSequence = 0, newerSequence = 0;
	};
	const MotionStamp& getMotionStamp() const { return motionStamp; }
	void setTransmitSynchronous(bool on) { transmitSynchronous = on; }
	// Receives each frame's payloads on the encoder's thread as soon as they are encoded
	// (frames of a stalled sensor excepted), when they are encoded there; set before the first
	// frame. Then sendsPayloadsItself() is true and the owner posts nothing itself.
	void setPayloadSink(TransmitEncoder::FinishedHandler sink) { transmitFeed.setPayloadSink(std::move(sink)); }
	bool sendsPayloadsItself() const { return transmitFeed.hasPayloadSink() && payloadsFromEncoderThread(); }
	// CPU time of the last frame's encoding (ms), on whichever thread encoded it.
	double getLastEncodeMilliseconds() const;
	// Who makes the transmit payloads' RGTC blocks from the next frame on (precise unless set).
	void setRgtcEncoder(RgtcEncoder encoder);
	// Whether the transmit payloads are made at all (on unless set): a station that sends
	// nothing spares every frame the flow read-back and the encoding.
	void setTransmitting(bool on) { transmitting = on; }
	// The 3-D pass's settings as this frame's parameters and model matrix give them.
	PosVel3dSettings posVel3dSettings() const;
	// The sensor's placement, for levelling it on the floor; change it through the setters.
	ofParameter<ofVec3f>& getPositionParameter() { return position; }
	ofParameter<ofVec3f>& getRotationParameter() { return rotation; }

	// The packet pipeline the capture asks libfreenect2 for: CUDA.
	static constexpr int pipelineType = 3;
	// The view area of every sensor is 1024 x 848; the sensor's own column stands right of it.
	static constexpr int viewWidth = 1024;
	static constexpr int viewHeight = 848;
	static constexpr int columnWidth = 256;
	// Every per-pixel image is 512 x 424 (the depth resolution).
	static constexpr int imageWidth = 512;
	static constexpr int imageHeight = 424;
	static constexpr int pixelCount = imageWidth * imageHeight;  // 217,088

	// A serial names files only when it is letters and digits; otherwise the sensor keeps no
	// settings file.
	static bool isSafeForFileName(const std::string& serial);

private:
	class ObservedStage;
	void updateModelMatrix();
	void keepMedianSizeValid();
	// Uploads the capture's depth into the newer of the pair; false (logged) when it is refused.
	bool takeInDepth();
	void computeMotion();
	void renderView();
	bool hasEverythingToDraw();
	void drawColumn();

	bool payloadsFromEncoderThread() const;

	std::string serial;

public:
	std::string settingsFileName;   // serial + "-settings.xml"; empty when the serial cannot name a file

private:
	ofShader viewerShader;          // the flow's colour map, hue from the angle
	ofShader wheelShader;           // the flow's colour map on the colour wheel
	ofShader wheelLegendShader;     // the colour wheel as the map's legend
	FlowScaleMeter flowScaleMeter;  // the wheel's automatic scale
	ofShader arrowShader;           // the velocity arrows (through a geometry stage)
	ofxOpticalFlow opticalFlow;     // the flow between consecutive infrared images
	ofxPanel gui;                   // the sensor's control panel
	ofFbo viewFbo;                  // 1024 x 848 RGBA, multisampled, with depth: the 3-D view
	ofVbo arrowVbo;                 // one vertex (x + 0.5, y + 0.5) per pixel
	ofVbo pointCloudVbo;            // one vertex (x + 0.5, y + 0.5, 0) per pixel

	ofParameter<float> intensity{"Intensity", 100, 0, 256};                // brightness of the point cloud and input images
	ofParameter<bool> velocityArrow{"Velocity Arrow", false};               // draw the 3-D velocity arrows
	ofParameter<bool> pointCloud{"Point Cloud", true};                      // draw the point cloud
	ofParameter<bool> velocityMap{"Velocity Map", true};                    // draw the 2-D flow colour map
	ofParameter<bool> colourWheel{"Colour Wheel", true};                    // the map on the colour wheel (off: hue from the angle, full at 50 px)
	ofParameter<bool> autoScale{"Auto Scale", true};                        // the wheel's scale from the flow in view
	ofParameter<float> wheelScale{"Wheel Scale", FlowScaleMeter::startScale, FlowScaleMeter::minScale, FlowScaleMeter::maxScale};  // the wheel's full length without Auto Scale (px a frame)
	ofParameter<bool> updateOnNewFrame{"Update on New Frame", false};       // take in frames only when the capture has a new one
	ofParameter<float> camDot{"Cam Dot", 0.9f, 0, 1};                        // direction test threshold of the 3-D pass
	ofParameter<float> depthDiffThreshold{"Depth Diff. Th.", 0.1f, 0, 0.5f}; // depth jump threshold of the 3-D pass (metres)
	ofParameter<int> medianSize{"Median Size", 3, 1, 9};                    // median window side, kept odd
	ofParameter<bool> useMedian{"Use Median", true};                        // median-filter the 3-D velocity
	ofParameter<ofVec3f> boxSize{"Box Size", {8, 5, 8}, {-1, -1, -1}, {10, 10, 10}};       // box of interest (metres)
	ofParameter<ofVec3f> position{"Position", {0, 0, 0}, {-10, -10, -10}, {10, 10, 10}};   // sensor position in the world (metres)
	// Sensor rotation about x, y, z (degrees). Any turn: a sensor registered to another that
	// faces it looks back along +z (yaw 180), and one looking sideways needs a steep x and z.
	ofParameter<ofVec3f> rotation{"Rotation", {0, 0, 0}, {-180, -180, -180}, {180, 180, 180}};
	ofParameter<bool> clip{"Clip", true};                                   // reject points outside the box
	ofParameter<bool> compress{"Compress", false};                          // stored and shown; transmit images are always compressed
	// Motion within the sensor's noise is none: "Still Test" standard deviations (0: off) of a
	// depth noise of "Depth Noise" millimetres at 1 m, growing with the distance squared, along
	// the viewing ray, and of "Flow Noise" pixels across it. Within it a pixel keeps its position
	// with a zero velocity; only larger motion meets the direction test ("Cam Dot").
	// Defaults chosen by quenloft-bench-motion's sweep on the synthetic sensor (see README).
	ofParameter<float> stillTest{"Still Test", 3, 0, 6};
	ofParameter<float> depthNoise{"Depth Noise", 0.6f, 0, 10};
	ofParameter<float> flowNoise{"Flow Noise", 0.35f, 0, 3};
	ofParameter<bool> medianKeptOnly{"Median Kept Only", false};            // only pixels that the 3-D pass kept vote in the median

	ofMatrix4x4 modelMatrix;        // sensor-to-world, rebuilt every update
	ofParameterGroup parameters;    // the panel's group
	std::shared_ptr<ofxLibFreenect2> kinect;
	ofTexture depthTextures[2];     // the last two depth frames taken in (GL_R32F millimetres, linear filtering)
	int currentDepth = 0;           // index of the depth frame taken in last
	int previousDepth = 1;          // index of the one before it
	struct FrameId {
		uint32_t timestamp = 0, sequence = 0;
	};
	FrameId depthFrames[2];         // which frame each of depthTextures holds (its set's stamps)
	MotionStamp motionStamp;        // what the position and velocity images were made from
	ofShader pointCloudShader;      // the point cloud
	ofTexture vel3dTexture;         // 512 x 424 GL_RGBA16F: velocity as pos_vel_3d writes it
	ofTexture vel3dMedianTexture;   // 512 x 424 GL_RGBA16F: the same, median-filtered
	const ofTexture* velocityTexture = nullptr;  // the velocity in use this frame; null until the first 3-D pass
	ofTexture pos3dTexture;         // 512 x 424 GL_RGBA16F: position as pos_vel_3d writes it
	ofShader posVel3dShader;        // the 3-D kernel
	ofShader medianShader;          // the median kernel
	ofShader copyShader;            // the copies of the position and velocity into positionFbo and velocityFbo
	ofShader intensityShader;       // the input images, scaled by "Intensity"
	ofEasyCam cam;                  // the 3-D view's camera; the mouse turns it over the view area
	ofFbo positionFbo;              // 512 x 424 GL_RGBA16F copy of the position image
	ofFbo velocityFbo;              // 512 x 424 GL_RGBA16F copy of the velocity in use
	StageObserver stageObserver;
	ofGpuStageTimer gpuTimer;
	double captureUpdateMillis = 0;
	// The panel's read-only stage times, refreshed a few times a second.
	void refreshStageTimes();
	ofParameterGroup stageTimes;
	std::array<ofParameter<std::string>, 6> stageTimeLines;   // the stages, a few to a row, then encode and capture
	float stageTimesShownAt = -1;
	bool transmitting = true;       // make the transmit payloads of frames taken in

	// The transmit images. Made on this thread when synchronous or by the driver's encoder;
	// otherwise by the encoder's thread of transmitFeed.
	TransmitImages transmitImages;
	ofFloatPixels flowPixels;       // 512 x 424, the flow read back (two floats a pixel)
	bool transmitSynchronous = false;
	uint64_t framesTakenIn = 0;

	console::RepeatedLines errorLines;  // a frame refused every frame is logged now and then

	// The parts that do the work on the members above.
	MotionPasses motionPasses{posVel3dShader, medianShader, copyShader, vel3dTexture, vel3dMedianTexture, pos3dTexture};
	SensorViews views{{viewFbo, cam, arrowVbo, pointCloudVbo, pointCloudShader, arrowShader, intensityShader,
		viewerShader, wheelShader, wheelLegendShader}};
	TransmitFeed transmitFeed{transmitImages, flowPixels, serial};
};
