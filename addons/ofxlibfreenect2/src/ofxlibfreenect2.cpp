#include "ofxlibfreenect2.h"

#include "depthreadings.h"
#include "packetpipelinechoice.h"

#include <libfreenect2/logger.h>

#include <chrono>
#include <cmath>
#include <cstring>

static_assert(sizeof(ofVec4f) == 4 * sizeof(float), "points upload as tightly packed RGBA floats");
static_assert(sizeof(ofFloatColor) == 4 * sizeof(float), "point colours upload as tightly packed RGBA floats");

namespace {

// Installs libfreenect2's process-wide console logger. Replacing a logger deletes the old one,
// which another sensor's library threads may be writing to at that moment; so the logger is
// only replaced when the one in place is not already ours at the wanted level.
void installLibraryLogger(libfreenect2::Logger::Level level) {
	static std::mutex installing;
	static libfreenect2::Logger* installed = nullptr;
	std::lock_guard<std::mutex> lock(installing);
	libfreenect2::Logger* current = libfreenect2::getGlobalLogger();
	if (installed && current == installed && current->level() == level) return;
	installed = libfreenect2::createConsoleLogger(level);
	libfreenect2::setGlobalLogger(installed);
}

// Copies a frame's width x height x 4 bytes into pixels of the given channel count,
// (re)allocating them to the frame's size when it differs.
template <typename Pixels, typename Value>
void copyFrame(const libfreenect2::Frame& frame, Pixels& pixels, size_t channels) {
	pixels.setFromPixels(reinterpret_cast<const Value*>(frame.data), frame.width, frame.height, channels);
}

} // namespace

ofVec4f ofxLibFreenect2::colorCoordinate(int colorIndex) {
	if (colorIndex < 0) return {0, 0, 0, 1};
	return {float(colorIndex % colorWidth) / colorWidth, float(colorIndex / colorWidth) / colorHeight, 0, 1};
}

ofVec4f ofxLibFreenect2::pointFromXYZ(float x, float y, float z) {
	if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return {0, 0, 0, 1};
	return {x, y, z, 1};
}

ofFloatColor ofxLibFreenect2::colorFromPacked(float packed) {
	uint8_t bytes[4];
	std::memcpy(bytes, &packed, 4);
	return {bytes[2] / 255.0f, bytes[1] / 255.0f, bytes[0] / 255.0f, 1.0f};
}

ofxLibFreenect2::ofxLibFreenect2(std::string serialNumber, int pipeline)
	: serial(std::move(serialNumber)), pipelineType(pipeline) {
	// Every buffer starts cleared: the consumer may read the front slot before any set.
	for (FrameSet& set : frameSets.entries()) {
		set.points.assign(depthPixelCount, ofVec4f(0, 0, 0, 1));
		set.pointColors.assign(depthPixelCount, ofFloatColor(0, 0, 0, 1));
		set.colorCoords.assign(depthPixelCount, ofVec4f(0, 0, 0, 1));
		set.color.allocate(colorWidth, colorHeight, 4);
		set.ir.allocate(depthWidth, depthHeight, 1);
		set.depth.allocate(depthWidth, depthHeight, 1);
	}

	colorTexture.allocate(colorWidth, colorHeight, GL_RGBA8);
	depthTexture.allocate(depthWidth, depthHeight, GL_RGBA16F);
	irTexture.allocate(frameSets.front().ir);
	registeredColorTexture.allocate(depthWidth, depthHeight, GL_RGBA16F);

	installLibraryLogger(ofGetLogLevel() == OF_LOG_VERBOSE ? libfreenect2::Logger::Debug : libfreenect2::Logger::Warning);

	fps.set("fps", 30.0f, 0.0f, 60.0f);

	if (!open()) return;
	ofLogNotice(logModule, "%s has opened and start running thread", device->getSerialNumber().c_str());
	running = true;
	captureThread = std::thread(&ofxLibFreenect2::threadedFunction, this);
}

ofxLibFreenect2::~ofxLibFreenect2() {
	running = false;
	if (listener) listener->stopWaiting();
	if (captureThread.joinable()) {
		captureThread.join();
		Statistics s = getStatistics();
		ofLogNotice(logModule, "%s stopped after %llu frame sets (%llu taken, %llu dropped)", serial.c_str(),
			(unsigned long long)s.published, (unsigned long long)s.taken, (unsigned long long)s.dropped);
	}
	delete registration;
	delete listener;
	// freenect2, declared after the buffers and textures, goes first: it deletes the device
	// and its packet pipeline.
}

bool ofxLibFreenect2::open() {
	// Always a pipeline of our choosing: the library's default would be OpenGL when it has it.
	kinect2::PacketPipelineChoice pipeline = kinect2::choosePacketPipeline(pipelineType);
	if (!packetPipeline) packetPipeline = kinect2::createPacketPipeline(pipeline.kind);
	device = freenect2.openDevice(serial, packetPipeline);
	if (!device) {
		packetPipeline = nullptr;   // the library took it over and has deleted it
		return false;
	}

	libfreenect2::Freenect2Device::Config config;
	config.MinDepth = 0.5f;
	config.MaxDepth = 20.0f;
	config.EnableBilateralFilter = true;
	config.EnableEdgeAwareFilter = true;
	device->setConfiguration(config);

	serial = device->getSerialNumber();

	listener = new kinect2::FrameSetListener(libfreenect2::Frame::Color | libfreenect2::Frame::Ir |
		libfreenect2::Frame::Depth);
	device->setColorFrameListener(listener);
	device->setIrAndDepthFrameListener(listener);

	// A failed start leaves a running thread that never receives a set.
	device->start();

	libfreenect2::Freenect2Device::ColorCameraParams colorParams = device->getColorCameraParams();
	registration = new libfreenect2::Registration(device->getIrCameraParams(), colorParams);

	ofLogNotice(logModule, "device serial: %s", device->getSerialNumber().c_str());
	ofLogNotice(logModule, "device firmware: %s", device->getFirmwareVersion().c_str());
	ofLogNotice(logModule, "%s decodes with the %s packet pipeline: %s", serial.c_str(),
		kinect2::packetPipelineName(pipeline.kind), pipeline.reason.c_str());
	return true;
}

void ofxLibFreenect2::threadedFunction() {
	libfreenect2::Frame undistorted(depthWidth, depthHeight, 4);
	libfreenect2::Frame registered(depthWidth, depthHeight, 4);
	libfreenect2::FrameMap frames;
	std::vector<int> colorIndex(depthPixelCount, -1);

	while (running) {
		// A timed wait: a sensor that stops delivering must not keep the destructor waiting.
		if (!listener->waitForSet(frames, std::chrono::milliseconds(frameWaitMillis))) continue;
		auto started = std::chrono::steady_clock::now();

		libfreenect2::Frame* color = frames[libfreenect2::Frame::Color];
		libfreenect2::Frame* ir = frames[libfreenect2::Frame::Ir];
		libfreenect2::Frame* depth = frames[libfreenect2::Frame::Depth];

		FrameSet& set = frameSets.back();
		copyFrame<ofPixels, unsigned char>(*color, set.color, 4);
		copyFrame<ofFloatPixels, float>(*ir, set.ir, 1);
		set.timestamp = ir->timestamp;
		set.sequence = ir->sequence;
		// Depth goes in with every "no reading" mark as 0, and the registration works on that
		// copy, so that no NaN or negative value reaches its arithmetic either.
		ofFloatPixels& slotDepth = set.depth;
		if (slotDepth.getWidth() != depth->width || slotDepth.getHeight() != depth->height ||
			slotDepth.getNumChannels() != 1)
			slotDepth.allocate(depth->width, depth->height, 1);
		kinect2::copyDepthReadings(reinterpret_cast<const float*>(depth->data), slotDepth.getData(),
			depth->width * depth->height);
		libfreenect2::Frame depthReadings(depth->width, depth->height, 4,
			reinterpret_cast<unsigned char*>(slotDepth.getData()));
		depthReadings.format = depth->format;

		registration->apply(color, &depthReadings, &undistorted, &registered, true, nullptr, colorIndex.data());

		std::vector<ofVec4f>& coords = set.colorCoords;
		for (int i = 0; i < depthPixelCount; ++i) coords[i] = colorCoordinate(colorIndex[i]);

		std::vector<ofVec4f>& slotPoints = set.points;
		std::vector<ofFloatColor>& slotColors = set.pointColors;
		for (int r = 0; r < depthHeight; ++r) {
			for (int c = 0; c < depthWidth; ++c) {
				int i = r * depthWidth + c;
				float x, y, z, rgb;
				registration->getPointXYZRGB(&undistorted, &registered, r, c, x, y, z, rgb);
				slotPoints[i] = pointFromXYZ(x, y, z);
				slotColors[i] = colorFromPacked(rgb);
			}
		}

		listener->release(frames);
		processingNanos += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
			std::chrono::steady_clock::now() - started).count());

		// Exponential smoothing of the rate; two sets within one tick of the clock would give an
		// infinite rate, so a zero interval leaves it as it was.
		float now = ofGetElapsedTimef();
		float interval = now - lastFrameTime;
		if (interval > 0) fps.set(fps + (1.0f / interval - fps) * 0.05f);
		lastFrameTime = ofGetElapsedTimef();
		set.fps = fps.get();

		// Counted before it can be taken: the statistics never show more taken than published.
		++publishedSets;
		if (frameSets.publish()) ++droppedSets;
		lastPublished = Clock::now().time_since_epoch().count();
	}

	listener->release(frames);
	device->stop();
	device->close();
}

void ofxLibFreenect2::update() {
	frameNew = false;
	takeNewSet();
	noteStall();
}

void ofxLibFreenect2::takeNewSet() {
	// The front slot is this thread's once it is taken.
	if (!frameSets.take()) return;
	frameNew = true;
	++takenSets;
	irTexture.loadData(frameSets.front().ir);
	++textureUploads;
	colorTextureCurrent = depthTextureCurrent = registeredColorTextureCurrent = false;
}

template <typename Load>
const ofTexture& ofxLibFreenect2::uploadedOnDemand(ofTexture& texture, bool& current, Load load) const {
	if (!current) {
		load();
		++textureUploads;
		current = true;
	}
	return texture;
}

const ofTexture& ofxLibFreenect2::getColorTexture() const {
	return uploadedOnDemand(colorTexture, colorTextureCurrent, [this] { colorTexture.loadData(frameSets.front().color); });
}

const ofTexture& ofxLibFreenect2::getDepthTexture() const {
	return uploadedOnDemand(depthTexture, depthTextureCurrent, [this] {
		depthTexture.loadData(frameSets.front().points.data(), depthWidth, depthHeight, GL_RGBA, GL_FLOAT);
	});
}

const ofTexture& ofxLibFreenect2::getRegisteredColorTexture() const {
	return uploadedOnDemand(registeredColorTexture, registeredColorTextureCurrent, [this] {
		registeredColorTexture.loadData(frameSets.front().pointColors.data(), depthWidth, depthHeight, GL_RGBA, GL_FLOAT);
	});
}

void ofxLibFreenect2::noteStall() {
	// A sensor that could not be opened said so when it was opened.
	if (!running) return;
	Clock::time_point last{Clock::duration(lastPublished.load())};
	if (stalled && frameNew) {
		stalled = false;
		ofLogNotice(logModule) << serial << " delivers again after "
							   << ofToString(std::chrono::duration<double>(last - stalledSince).count(), 1) << " s";
	} else if (!stalled && !frameNew && Clock::now() - last >= std::chrono::duration<double>(stallSeconds)) {
		stalled = true;
		stalledSince = last;
		ofLogWarning(logModule) << serial << " has delivered nothing for " << stallSeconds << " s";
	}
}

ofxLibFreenect2::Statistics ofxLibFreenect2::getStatistics() const {
	Statistics s;
	s.published = publishedSets;
	s.dropped = droppedSets;
	s.taken = takenSets;
	s.processingSeconds = double(processingNanos) * 1e-9;
	s.textureUploads = textureUploads;
	return s;
}
