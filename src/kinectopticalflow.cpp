#include "kinectopticalflow.h"

#include "motionshaders.h"
#include "quenloft/texturesharing.h"
#include "shaderlibrary.h"
#include "transmitbytes.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

const char* logModule = "KinectOpticalFlow";

// Path of this pipeline's header when it was built: its shaders lie in shaders/ beside it.
const char* pipelineSourcePath = KINECTOPTICALFLOW_SOURCE_PATH;

void allocateCopy(ofFbo& fbo) {
	ofFbo::Settings settings;
	settings.width = KinectOpticalFlow::imageWidth;
	settings.height = KinectOpticalFlow::imageHeight;
	settings.numColorbuffers = 1;
	settings.internalformat = GL_RGBA16F;
	settings.useDepth = false;
	settings.useStencil = false;
	settings.numSamples = 0;
	settings.minFilter = GL_NEAREST;
	settings.maxFilter = GL_NEAREST;
	fbo.allocate(settings);
}

// A frame buffer holds no defined content when it is allocated: start from "nothing kept".
void clearFbo(const ofFbo& fbo, float r, float g, float b, float a) {
	if (!fbo.isAllocated()) return;
	fbo.begin(false);
	ofClear(r, g, b, a);
	fbo.end();
}

} // namespace

// Reports a stage to the observer, if any, for as long as it lives.
class KinectOpticalFlow::ObservedStage {
public:
	ObservedStage(KinectOpticalFlow& pipeline, Stage stage) : pipeline(pipeline), stage(stage) {
		pipeline.beginStage(stage);
	}
	~ObservedStage() { pipeline.endStage(stage); }
	ObservedStage(const ObservedStage&) = delete;
	ObservedStage& operator=(const ObservedStage&) = delete;

private:
	KinectOpticalFlow& pipeline;
	Stage stage;
};

const char* KinectOpticalFlow::stageName(Stage stage) {
	switch (stage) {
	case Stage::Flow: return "flow";
	case Stage::DepthUpload: return "depth upload";
	case Stage::PosVel3d: return "3-D pass";
	case Stage::Median: return "median";
	case Stage::Copies: return "copies";
	case Stage::View: return "3-D view";
	case Stage::Column: return "column";
	case Stage::TransmitReadback: return "transmit read-back";
	case Stage::SharingReadback: return "sharing read-back";
	}
	return "?";
}

void KinectOpticalFlow::beginStage(Stage stage) {
	if (stageObserver) stageObserver(stage, false);
	gpuTimer.begin(size_t(stage));
}

void KinectOpticalFlow::endStage(Stage stage) {
	gpuTimer.end(size_t(stage));
	if (stageObserver) stageObserver(stage, true);
}

std::vector<double> KinectOpticalFlow::getGpuStageMilliseconds() const {
	std::vector<double> times(stageCount);
	for (size_t i = 0; i < stageCount; ++i) times[i] = gpuTimer.getRunAverage(i);
	return times;
}

void KinectOpticalFlow::refreshStageTimes() {
	float now = ofGetElapsedTimef();
	if (stageTimesShownAt >= 0 && now - stageTimesShownAt < 0.3f) return;
	stageTimesShownAt = now;
	// Three significant digits at most, without trailing zeros: short enough for the panel.
	auto text = [](std::initializer_list<double> times) {
		std::string line;
		for (double ms : times) {
			if (!line.empty()) line += "/";
			if (ms < 0) {
				line += "-";
				continue;
			}
			std::string figure = ofToString(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0);
			if (figure.find('.') != std::string::npos) {
				figure.erase(figure.find_last_not_of('0') + 1);
				if (figure.back() == '.') figure.pop_back();
			}
			line += figure;
		}
		return line;
	};
	std::vector<double> gpu = gpuTimer.takeAverages();
	auto stage = [&](Stage s) { return gpu[size_t(s)]; };
	// The depth upload is a copy into a texture: it goes with the copies.
	double copies = stage(Stage::Copies) < 0 ? stage(Stage::DepthUpload)
		: stage(Stage::Copies) + std::max(0.0, stage(Stage::DepthUpload));
	stageTimeLines[0].set(text({stage(Stage::Flow)}));
	stageTimeLines[1].set(text({stage(Stage::PosVel3d), stage(Stage::Median)}));
	stageTimeLines[2].set(text({copies, stage(Stage::View)}));
	stageTimeLines[3].set(text({stage(Stage::Column)}));
	stageTimeLines[4].set(text({stage(Stage::SharingReadback), stage(Stage::TransmitReadback)}));
	stageTimeLines[5].set(text({transmitting ? getLastEncodeMilliseconds() : -1, captureUpdateMillis}));
}

bool KinectOpticalFlow::isSafeForFileName(const std::string& text) {
	return quenloft::sharing::isLettersAndDigits(text);
}

KinectOpticalFlow::KinectOpticalFlow(int deviceIndex) {
	{
		// A context of its own, gone again before anything is opened.
		libfreenect2::Freenect2 freenect2(nullptr);
		serial = freenect2.getDeviceSerialNumber(deviceIndex);
	}
	if (isSafeForFileName(serial)) {
		settingsFileName = serial + "-settings.xml";
	} else {
		ofLogError(logModule) << "serial \"" << serial << "\" of sensor " << deviceIndex
							  << " is not only letters and digits; its settings will not be loaded or saved";
	}
}

void KinectOpticalFlow::setup() {
	if (!loadShaders()) ofLogError(logModule) << serial << ": not every shader loaded; what the others do goes on";
	flowScaleMeter.setup(pipelineSourcePath);
	kinect = std::make_shared<ofxLibFreenect2>(serial, pipelineType);
	// A stalled sensor's last images are not passed off as fresh ones.
	transmitFeed.setDeliveryTest([this] { return !kinect->isStalled(); });

	// The box outline and the composite of the view take the current colour (see draw()).
	ofSetColor(0, 255, 0);
	views.setup(imageWidth, imageHeight, viewWidth, viewHeight);
	motionPasses.allocate(imageWidth, imageHeight);

	// The panel: its group is named after the serial, shows the parameters in this order, and
	// is renamed "K" + serial with the panel.
	parameters.setName(serial);
	parameters.add(compress);
	parameters.add(intensity);
	parameters.add(pointCloud);
	parameters.add(velocityArrow);
	parameters.add(velocityMap);
	parameters.add(colourWheel);
	parameters.add(autoScale);
	parameters.add(wheelScale);
	parameters.add(updateOnNewFrame);
	parameters.add(camDot);
	parameters.add(depthDiffThreshold);
	parameters.add(useMedian);
	parameters.add(medianSize);
	parameters.add(position);
	parameters.add(rotation);
	parameters.add(boxSize);
	parameters.add(clip);
	parameters.add(stillTest);
	parameters.add(depthNoise);
	parameters.add(flowNoise);
	parameters.add(medianKeptOnly);
	// The flow engine's "Max Level", "Iterations" and "Half Window", as a sub-group.
	parameters.add(opticalFlow.parameterGroup);
	// Read-only: what each stage of a frame costs, neither saved nor loaded.
	gpuTimer.setup(stageCount);
	stageTimes.setName("Stage Times (ms)");
	// Short rows: the panel is 200 pixels wide. "reads": the read-backs for sharing, sending.
	stageTimeLines[0].set("GPU flow", "-");
	stageTimeLines[1].set("GPU 3D/median", "-");
	stageTimeLines[2].set("GPU copy/view", "-");
	stageTimeLines[3].set("GPU column", "-");
	stageTimeLines[4].set("GPU share/send", "-");
	stageTimeLines[5].set("CPU enc/capture", "-");
	for (auto& line : stageTimeLines) stageTimes.add(line);
	stageTimes.setSerializable(false);
	parameters.add(stageTimes);

	gui.setup(parameters, settingsFileName, viewWidth + columnWidth, 0);
	gui.setName("K" + serial);
	if (!settingsFileName.empty()) gui.loadFromFile(settingsFileName);

	// What other programs see before the first 3-D pass: every pixel rejected.
	allocateCopy(positionFbo);
	allocateCopy(velocityFbo);
	clearFbo(positionFbo, 0, 0, 0, 255);
	clearFbo(velocityFbo, 0, 0, 0, 255);
}

bool KinectOpticalFlow::loadShaders() {
	// Every program is tried, whichever failed before it.
	bool loaded = opticalFlow.loadShaders();
	registerMotionShaders();
	loaded &= loadShaderProgram(viewerShader, pipelineSourcePath, "shaders/pass.vert", "shaders/optical_flow_viewer.frag");
	loaded &= loadShaderProgram(wheelShader, pipelineSourcePath, "shaders/pass.vert", "shaders/flow_wheel.frag");
	loaded &= loadShaderProgram(wheelLegendShader, pipelineSourcePath, "shaders/pass.vert", "shaders/flow_wheel_legend.frag");
	loaded &= flowScaleMeter.loadShader(pipelineSourcePath);
	loaded &= loadShaderProgram(arrowShader, pipelineSourcePath, "shaders/arrow.vert", "shaders/arrow.frag", "shaders/arrow.geom");
	loaded &= loadShaderProgram(pointCloudShader, pipelineSourcePath, "shaders/p3d.vert", "shaders/p3d.frag");
	loaded &= loadComputeShader(posVel3dShader, pipelineSourcePath, "shaders/pos_vel_3d.comp");
	loaded &= loadComputeShader(medianShader, pipelineSourcePath, "shaders/median.comp");
	loaded &= loadComputeShader(copyShader, pipelineSourcePath, "shaders/copy_images.comp");
	loaded &= loadShaderProgram(intensityShader, pipelineSourcePath, "shaders/intensity.vert", "shaders/intensity.frag");
	return loaded;
}

void KinectOpticalFlow::update(bool hold) {
	updateModelMatrix();
	keepMedianSizeValid();

	if (!kinect) return;
	gpuTimer.beginFrame();
	refreshStageTimes();
	// The capture always brings its newest set forward; hold decides whether it goes on.
	auto captureStart = std::chrono::steady_clock::now();
	kinect->update();
	captureUpdateMillis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - captureStart).count();
	// Read-backs of earlier frames that have arrived go on to the encoder.
	transmitFeed.collect();
	bool takeIn = !updateOnNewFrame || kinect->isFrameNew();
	if (takeIn) {
		ObservedStage observed(*this, Stage::Flow);
		if (hold) {
			// The stream is held: parameter changes are judged on the same pair of frames.
			opticalFlow.update();
		} else {
			opticalFlow.update(kinect->getIrTexture());
		}
	}
	// Leaving (Escape, SIGINT, SIGTERM): a flow cut short is neither used nor sent, and the
	// passes after it would only delay leaving.
	if (ofExitRequested()) return;
	if (takeIn && !hold) {
		const bool depthTaken = takeInDepth();
		++framesTakenIn;
		// A depth frame not taken in is not sent either: its flow would go with another depth.
		if (transmitting && depthTaken) {
			const ofFloatPixels& depth = kinect->getDepthPixels();
			if (transmitSynchronous) {
				transmitFeed.encodeNow(framesTakenIn, depth, opticalFlow.getFlowTexture());
			} else {
				transmitFeed.start(framesTakenIn, depth, depthTextures[currentDepth], opticalFlow.getFlowTexture(), [this](bool finished) {
					if (finished) endStage(Stage::TransmitReadback);
					else beginStage(Stage::TransmitReadback);
				});
			}
		}
	}
	transmitFeed.takeFinished();

	// From the first flow on, every update: so parameter changes show at once, also on a held
	// pair of frames.
	if (!opticalFlow.getFlowTexture().isAllocated()) return;
	// Only while it is shown: the histogram costs a pass and a read-back a frame or more later.
	if (velocityMap && colourWheel && autoScale) flowScaleMeter.measure(opticalFlow.getFlowTexture());
	computeMotion();
	renderView();
}

void KinectOpticalFlow::updateModelMatrix() {
	// Sensor to world: first about z, then y, then x, then translated.
	const ofVec3f& r = rotation.get();
	modelMatrix.makeIdentityMatrix();
	modelMatrix.rotate(r.z, 0, 0, 1);
	modelMatrix.rotate(r.y, 0, 1, 0);
	modelMatrix.rotate(r.x, 1, 0, 0);
	modelMatrix.translate(position.get());
}

void KinectOpticalFlow::keepMedianSizeValid() {
	// The median window is odd and at most 9 wide, whatever a slider or a file gave: an even size
	// becomes the next odd one. Set through the parameter, so that the slider shows it.
	int size = medianSize.get();
	int valid = validMedianSize(size);
	if (valid != size) medianSize.set(valid);
}

bool KinectOpticalFlow::takeInDepth() {
	ObservedStage observed(*this, Stage::DepthUpload);
	const ofFloatPixels& depth = kinect->getDepthPixels();
	if (depth.getNumChannels() != 1 || depth.getWidth() == 0 || depth.getHeight() == 0) {
		// The pair stays as it was, in its order.
		std::string line = serial + ": depth frame of " + ofToString(depth.getWidth()) + " x " +
			ofToString(depth.getHeight()) + " x " + ofToString(depth.getNumChannels()) + " not taken in";
		if (auto text = errorLines.filter("depth", line)) ofLogError(logModule) << *text;
		return false;
	}
	std::swap(currentDepth, previousDepth);
	ofTexture& target = depthTextures[currentDepth];
	if (!target.isAllocated() || target.getWidth() != depth.getWidth() || target.getHeight() != depth.getHeight()) {
		target.allocate(static_cast<int>(depth.getWidth()), static_cast<int>(depth.getHeight()), GL_R32F);
		target.setTextureMinMagFilter(GL_LINEAR, GL_LINEAR);
		target.setTextureWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
	}
	target.loadData(depth);
	depthFrames[currentDepth] = {kinect->getFrameTimestamp(), kinect->getFrameSequence()};
	return true;
}

PosVel3dSettings KinectOpticalFlow::posVel3dSettings() const {
	PosVel3dSettings settings;
	settings.modelMatrix = modelMatrix;
	settings.boxSize = boxSize.get();
	settings.clip = clip.get();
	settings.camDot = camDot.get();
	settings.depthDiffThreshold = depthDiffThreshold.get();
	settings.stillSigmas = stillTest.get();
	settings.depthNoise = depthNoise.get();
	settings.flowNoise = flowNoise.get();
	return settings;
}

void KinectOpticalFlow::computeMotion() {
	PosVel3dSettings settings = posVel3dSettings();
	const FrameId& older = depthFrames[previousDepth];
	const FrameId& newer = depthFrames[currentDepth];
	motionStamp = {motionStamp.update + 1, older.timestamp, newer.timestamp, older.sequence, newer.sequence};
	{
		ObservedStage observed(*this, Stage::PosVel3d);
		motionPasses.computePositionsAndVelocities(settings, opticalFlow.getFlowTexture(), depthTextures[previousDepth],
			depthTextures[currentDepth]);
	}
	if (useMedian) {
		ObservedStage observed(*this, Stage::Median);
		velocityTexture = &motionPasses.filterVelocity(medianSize.get(), medianKeptOnly);
	} else {
		velocityTexture = &vel3dTexture;
	}
	ObservedStage observed(*this, Stage::Copies);
	motionPasses.copyForReaders(*velocityTexture, positionFbo.getTexture(), velocityFbo.getTexture());
}

void KinectOpticalFlow::renderView() {
	ObservedStage observed(*this, Stage::View);
	SensorViews::ViewScene scene;
	scene.boxSize = boxSize.get();
	scene.pointCloud = pointCloud;
	scene.velocityArrow = velocityArrow;
	scene.intensity = intensity;
	scene.input = &opticalFlow.getCurrentInput();
	scene.position = &pos3dTexture;
	scene.velocity = velocityTexture;
	views.renderView(scene);
}

bool KinectOpticalFlow::hasEverythingToDraw() {
	return opticalFlow.getFlowTexture().isAllocated() && opticalFlow.hasBothInputs() && depthTextures[previousDepth].isAllocated();
}

void KinectOpticalFlow::setRgtcEncoder(RgtcEncoder encoder) {
	transmitImages.setEncoder(encoder);
}

bool KinectOpticalFlow::payloadsFromEncoderThread() const {
	return transmitFeed.hasEncoderThread() && !transmitSynchronous && transmitImages.getEncoder() == RgtcEncoder::precise;
}

const std::vector<uint8_t>& KinectOpticalFlow::getDepthHighData() const {
	return payloadsFromEncoderThread() ? transmitFeed.getEncoderPayload().depthHighData : transmitImages.getDepthHighData();
}

const std::vector<uint8_t>& KinectOpticalFlow::getDepthLowData() const {
	return payloadsFromEncoderThread() ? transmitFeed.getEncoderPayload().depthLowData : transmitImages.getDepthLowData();
}

const std::vector<uint8_t>& KinectOpticalFlow::getVelocityData() const {
	return payloadsFromEncoderThread() ? transmitFeed.getEncoderPayload().velocityData : transmitImages.getVelocityData();
}

uint64_t KinectOpticalFlow::getTransmitFrameIndex() const {
	return payloadsFromEncoderThread() ? transmitFeed.getEncoderPayload().frameIndex : transmitFeed.getFrameIndexMadeHere();
}

double KinectOpticalFlow::getLastEncodeMilliseconds() const {
	return payloadsFromEncoderThread() ? transmitFeed.getEncoderMilliseconds() : transmitFeed.getMillisecondsHere();
}

void KinectOpticalFlow::draw(bool showColumn) {
	if (!hasEverythingToDraw()) return;
	if (showColumn) drawColumn();
	gui.draw();
}

void KinectOpticalFlow::drawColumn() {
	ObservedStage observed(*this, Stage::Column);
	SensorViews::ColumnScene scene;
	scene.intensity = intensity;
	scene.currentInput = &opticalFlow.getCurrentInput();
	scene.previousInput = &opticalFlow.getPreviousInput();
	scene.flow = &opticalFlow.getFlowTexture();
	scene.velocityMap = velocityMap;
	scene.colourWheel = colourWheel;
	scene.wheelScale = getWheelScale();
	views.drawColumn(viewFbo.getWidth(), columnWidth, imageHeight / 2.f, legendSize, legendTop, scene);
}

float KinectOpticalFlow::getWheelScale() const {
	return autoScale ? flowScaleMeter.getScale() : wheelScale.get();
}
