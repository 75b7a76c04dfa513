#pragma once
// One Kinect v2 sensor, opened by serial number through libfreenect2.
//
// The constructor opens the sensor and starts a capture thread that receives complete frame
// sets (colour, infrared, depth), derives the registration data (colour coordinates, 3-D
// points and their colours) and publishes each set through a triple buffer. The consumer
// calls update() once per application frame on the OpenGL thread; it brings the newest
// published set to the front and uploads the infrared texture, the optical flow's input. The
// colour, depth-points and registered-colour textures are uploaded when their getter is first
// called after a new set was taken (at most once a set): a caller gets that set's image, and a
// station that reads none of them uploads none (about 15 MB a set). Sets that arrive faster than update()
// takes them are dropped, the newest winning.
//
// Threads: construction, update(), the getters and destruction belong to the OpenGL thread;
// the front-slot data stay unchanged between two update() calls. The capture thread writes
// only the back slot, the `fps` parameter and the statistics. The static helpers
// are pure (any thread).
//
// The packet pipeline is CUDA when libfreenect2 has it, else OpenCL, else CPU, never OpenGL
// unless LIBFREENECT2_PIPELINE names it (packetpipelinechoice.h); the choice is logged.
// Depth pixels hold millimetres and 0 for no reading, whatever mark the library used.

#include "framesetlistener.h"
#include "ofMain.h"
#include "threads/triplebuffer.h"

#include <libfreenect2/libfreenect2.hpp>
#include <libfreenect2/packet_pipeline.h>
#include <libfreenect2/registration.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ofxLibFreenect2 {
public:
	static constexpr int colorWidth = 1920, colorHeight = 1080;
	static constexpr int depthWidth = 512, depthHeight = 424;
	static constexpr int depthPixelCount = depthWidth * depthHeight;   // 217,088
	// How long the capture thread waits for a set before it looks at `running` again.
	static constexpr int frameWaitMillis = 100;

	// pipelineType: 0 CPU, 2 OpenCL, 3 CUDA (each falling back as the library's build
	// requires), 1 OpenGL and anything else the best pipeline without OpenGL. A sensor that
	// cannot be opened (libfreenect2 logs why) leaves an object that is not running and never
	// has a new frame; one whose streams do not start shows as a stall (update()). Must run on
	// the OpenGL thread (it allocates textures).
	ofxLibFreenect2(std::string serial, int pipelineType);
	// Stops and joins the capture thread, which finishes the set in hand, then stops and closes
	// the device (at once with a stalled sensor: its wait is woken); then releases the library
	// objects.
	~ofxLibFreenect2();
	ofxLibFreenect2(const ofxLibFreenect2&) = delete;
	ofxLibFreenect2& operator=(const ofxLibFreenect2&) = delete;

	// Takes the newest published set, if any, and uploads its infrared texture. Also notes a stall: one
	// warning line when a running sensor has published nothing for stallSeconds ("SERIAL has
	// delivered nothing for 1 s"), one notice when a set comes again ("SERIAL delivers again
	// after N.N s").
	void update();
	// True from the update() that took a new set until the next update().
	bool isFrameNew() const { return frameNew; }
	// True from the update() that found the sensor silent for stallSeconds until the one that
	// takes a set again: its images are stale, and nothing new should go out for it.
	bool isStalled() const { return stalled; }
	static constexpr double stallSeconds = 1.0;

	// The front slot (what the last update() took). The colour, depth and registered-colour
	// textures are uploaded by their getter, once per set.
	const ofTexture& getIrTexture() const { return irTexture; }
	const ofTexture& getColorTexture() const;
	const ofTexture& getDepthTexture() const;
	const ofTexture& getRegisteredColorTexture() const;
	const ofPixels& getColorPixels() const { return frameSets.front().color; }
	const ofFloatPixels& getIrPixels() const { return frameSets.front().ir; }
	const ofFloatPixels& getDepthPixels() const { return frameSets.front().depth; }
	const std::vector<ofVec4f>& getPoints() const { return frameSets.front().points; }
	const std::vector<ofFloatColor>& getPointColors() const { return frameSets.front().pointColors; }
	const std::vector<ofVec4f>& getColorCoords() const { return frameSets.front().colorCoords; }

	// Which frame the set in front is: the device's clock when it was taken (0.125 ms ticks,
	// wrapping) and its sequence number, as the library stamps its infrared frame.
	uint32_t getFrameTimestamp() const { return frameSets.front().timestamp; }
	uint32_t getFrameSequence() const { return frameSets.front().sequence; }

	// The smoothed rate of published sets, as it was when the set in front was published.
	float getFps() const { return frameSets.front().fps; }
	// The rate as a parameter ("fps", 0..60), for listening. Only the capture thread sets it,
	// once per set before publishing it, so its listeners run on the capture thread: listen
	// only with code that is safe there, and never set it. On the main thread read getFps().
	ofParameter<float>& getFpsParameter() { return fps; }
	// The serial asked for; after opening, the one the device reports.
	const std::string& getSerial() const { return serial; }
	bool isRunning() const { return running; }

	struct Statistics {
		uint64_t published = 0;          // sets the capture thread handed over
		uint64_t dropped = 0;            // of those, overwritten before update() took them
		uint64_t taken = 0;              // taken by update()
		double processingSeconds = 0;    // capture-thread time from a received set to its release
		uint64_t textureUploads = 0;     // textures loaded from the front slot, all four kinds together
	};
	Statistics getStatistics() const;

	// Normalised colour-image coordinate of a colour pixel index (-1: none): (u, v, 0, 1).
	static ofVec4f colorCoordinate(int colorIndex);
	// A library point (NaN where there is no depth) as (x, y, z, 1), (0, 0, 0, 1) when invalid.
	static ofVec4f pointFromXYZ(float x, float y, float z);
	// The colour packed in a registered pixel (bytes B, G, R, X) as channels 0..1, alpha 1.
	static ofFloatColor colorFromPacked(float packed);

private:
	bool open();
	void threadedFunction();
	void takeNewSet();
	void noteStall();

	ofParameter<float> fps{"fps", 30.0f, 0.0f, 60.0f};
	std::atomic<bool> running{false};
	std::thread captureThread;
	std::string logModule = "ofxLibfreenect2";
	std::string serial;
	// One complete set, as the capture thread derived it.
	struct FrameSet {
		ofPixels color;                       // 1920 x 1080 x 4, bytes as the device delivers them
		ofFloatPixels ir;                     // 512 x 424 amplitudes
		ofFloatPixels depth;                  // 512 x 424 millimetres, 0 = no reading
		std::vector<ofVec4f> points;          // (x, y, z, 1) metres, (0, 0, 0, 1) = no depth
		std::vector<ofFloatColor> pointColors;
		std::vector<ofVec4f> colorCoords;     // (u, v, 0, 1), (0, 0, 0, 1) = no colour
		float fps = 30.0f;                    // `fps` when the set was published
		uint32_t timestamp = 0;               // the infrared frame's device clock (0.125 ms ticks)
		uint32_t sequence = 0;                // and its sequence number
	};
	TripleBuffer<FrameSet> frameSets;        // written by the capture thread, read by update()
	bool frameNew = false;
	using Clock = std::chrono::steady_clock;
	std::atomic<Clock::rep> lastPublished{Clock::now().time_since_epoch().count()};   // capture thread writes
	bool stalled = false;
	Clock::time_point stalledSince;          // the last set before the stall
	int pipelineType;
	// A texture loaded from the front slot when first asked for after a new set.
	template <typename Load>
	const ofTexture& uploadedOnDemand(ofTexture& texture, bool& current, Load load) const;
	mutable ofTexture colorTexture;          // 1920 x 1080 GL_RGBA8
	mutable ofTexture depthTexture;          // 512 x 424 GL_RGBA16F: the front slot's points
	ofTexture irTexture;                     // 512 x 424 GL_R32F
	mutable ofTexture registeredColorTexture;   // 512 x 424 GL_RGBA16F: pointColors
	// Whether each on-demand texture holds the front slot's set.
	mutable bool colorTextureCurrent = false, depthTextureCurrent = false, registeredColorTextureCurrent = false;
	mutable uint64_t textureUploads = 0;
	libfreenect2::Freenect2 freenect2{nullptr};
	libfreenect2::Freenect2Device* device = nullptr;             // belongs to freenect2
	libfreenect2::PacketPipeline* packetPipeline = nullptr;      // taken over by openDevice
	libfreenect2::Registration* registration = nullptr;
	kinect2::FrameSetListener* listener = nullptr;             // colour, infrared and depth
	float lastFrameTime = 0;

	std::atomic<uint64_t> publishedSets{0}, droppedSets{0}, takenSets{0}, processingNanos{0};
};
