#include "kinectopticalflow.h"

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

void allocateMotionImage(ofTexture& texture) {
	texture.allocate(KinectOpticalFlow::imageWidth, KinectOpticalFlow::imageHeight, GL_RGBA16F);
}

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
	auto text = [](std::initializer_list<double> times) {
		std::string line;
		for (double ms : times) {
			if (!line.empty()) line += "/";
			line += ms < 0 ? std::string("-") : ofToString(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0);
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
	stageTimeLines[3].set(text({stage(Stage::Column), stage(Stage::SharingReadback), stage(Stage::TransmitReadback)}));
	stageTimeLines[4].set(text({transmitting ? getLastEncodeMilliseconds() : -1, captureUpdateMillis}));
}

bool KinectOpticalFlow::isSafeForFileName(const std::string& text) {
	if (text.empty()) return false;
	for (char c : text) {
		bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
		if (!letterOrDigit) return false;
	}
	return true;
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

	// One vertex per pixel, at its centre; the views fetch positions and velocities by it.
	{
		std::vector<float> arrowVertices, pointVertices;
		arrowVertices.reserve(2 * pixelCount);
		pointVertices.reserve(3 * pixelCount);
		for (int y = 0; y < imageHeight; ++y) {
			for (int x = 0; x < imageWidth; ++x) {
				float cx = x + 0.5f, cy = y + 0.5f;
				arrowVertices.insert(arrowVertices.end(), {cx, cy});
				pointVertices.insert(pointVertices.end(), {cx, cy, 0.f});
			}
		}
		arrowVbo.setVertexData(arrowVertices.data(), 2, pixelCount, GL_STATIC_DRAW);
		pointCloudVbo.setVertexData(pointVertices.data(), 3, pixelCount, GL_STATIC_DRAW);
	}

	// The box outline and the composite of the view take the current colour (see draw()).
	ofSetColor(0, 255, 0);

	cam.setupPerspective(false, 60, 0.1f, 1000, ofVec2f(0, 0));
	cam.setDistance(6);
	cam.setPosition(0, 0, 6);
	// The mouse turns the view over the view area only: not over the column or the panels.
	cam.setControlArea(ofRectangle(0, 0, viewWidth, viewHeight));

	{
		ofFbo::Settings settings;
		settings.width = viewWidth;
		settings.height = viewHeight;
		settings.numColorbuffers = 1;
		settings.internalformat = GL_RGBA;
		settings.useDepth = true;
		settings.numSamples = ofFbo::maxSamples();
		settings.minFilter = GL_LINEAR;
		settings.maxFilter = GL_LINEAR;
		viewFbo.allocate(settings);
		// Until the first 3-D view, the composite adds nothing.
		clearFbo(viewFbo, 0, 0, 0, 0);
	}

	allocateMotionImage(vel3dTexture);
	allocateMotionImage(vel3dMedianTexture);
	allocateMotionImage(pos3dTexture);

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
	stageTimeLines[3].set("GPU column/reads", "-");
	stageTimeLines[4].set("CPU enc/capture", "-");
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
	loaded &= loadShaderProgram(viewerShader, pipelineSourcePath, "shaders/pass.vert", "shaders/optical_flow_viewer.frag");
	loaded &= loadShaderProgram(wheelShader, pipelineSourcePath, "shaders/pass.vert", "shaders/flow_wheel.frag");
	loaded &= loadShaderProgram(wheelLegendShader, pipelineSourcePath, "shaders/pass.vert", "shaders/flow_wheel_legend.frag");
	loaded &= flowScaleMeter.loadShader(pipelineSourcePath);
	loaded &= loadShaderProgram(arrowShader, pipelineSourcePath, "shaders/arrow.vert", "shaders/arrow.frag", "shaders/arrow.geom");
	loaded &= loadShaderProgram(pointCloudShader, pipelineSourcePath, "shaders/p3d.vert", "shaders/p3d.frag");
	loaded &= loadComputeShader(posVel3dShader, pipelineSourcePath, "shaders/pos_vel_3d.comp");
	loaded &= loadComputeShader(medianShader, pipelineSourcePath, "shaders/median.comp");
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
	collectTransmitReadback();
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
	if (takeIn && !hold) {
		takeInDepth();
		++framesTakenIn;
		if (transmitting) {
			if (transmitSynchronous) updateTransmitImagesNow();
			else startTransmitImages();
		}
	}
	if (transmitEncoder) transmitEncoder->takeFinished();

	// From the first flow on, every update: so parameter changes show at once, also on a held
	// pair of frames.
	if (!opticalFlow.getFlowTexture().isAllocated()) return;
	// Only while it is shown: the histogram costs a pass and a read-back a frame or more later.
	if (velocityMap && colourWheel && autoScale) flowScaleMeter.measure(opticalFlow.getFlowTexture());
	computeMotion();
	copyImages();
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

void KinectOpticalFlow::takeInDepth() {
	ObservedStage observed(*this, Stage::DepthUpload);
	const ofFloatPixels& depth = kinect->getDepthPixels();
	if (depth.getNumChannels() != 1 || depth.getWidth() == 0 || depth.getHeight() == 0) {
		// The pair stays as it was, in its order.
		std::string line = serial + ": depth frame of " + ofToString(depth.getWidth()) + " x " +
			ofToString(depth.getHeight()) + " x " + ofToString(depth.getNumChannels()) + " not taken in";
		if (auto text = errorLines.filter("depth", line)) ofLogError(logModule) << *text;
		return;
	}
	std::swap(currentDepth, previousDepth);
	ofTexture& target = depthTextures[currentDepth];
	if (!target.isAllocated() || target.getWidth() != depth.getWidth() || target.getHeight() != depth.getHeight()) {
		target.allocate(static_cast<int>(depth.getWidth()), static_cast<int>(depth.getHeight()), GL_R32F);
		target.setTextureMinMagFilter(GL_LINEAR, GL_LINEAR);
		target.setTextureWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
	}
	target.loadData(depth);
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
	{
		ObservedStage observed(*this, Stage::PosVel3d);
		dispatchPosVel3d(posVel3dShader, settings, opticalFlow.getFlowTexture(), depthTextures[previousDepth],
			depthTextures[currentDepth], vel3dTexture, pos3dTexture);
	}
	if (useMedian) {
		ObservedStage observed(*this, Stage::Median);
		glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
		dispatchMedian(medianShader, medianSize.get(), vel3dTexture, vel3dMedianTexture,
			medianKeptOnly ? &pos3dTexture : nullptr);
		velocityTexture = &vel3dMedianTexture;
	} else {
		velocityTexture = &vel3dTexture;
	}
	// The copies and the views read the images (and the flow) by texture fetch.
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

void KinectOpticalFlow::copyImages() {
	ObservedStage observed(*this, Stage::Copies);
	auto copy = [](const ofFbo& target, const ofTexture& source) {
		target.begin(true);
		// Texel for texel: no blending with what the frame buffer held.
		ofDisableBlendMode();
		ofSetColor(255);
		source.draw(0, 0, target.getWidth(), target.getHeight());
		target.end();
	};
	copy(positionFbo, pos3dTexture);
	copy(velocityFbo, *velocityTexture);
}

void KinectOpticalFlow::renderView() {
	ObservedStage observed(*this, Stage::View);
	// The camera sets the matrices; style changes end with the frame buffer.
	viewFbo.begin(false);
	ofClear(0, 0, 0, 1);
	ofDisableBlendMode();
	glPointSize(2);
	cam.begin(ofRectangle());

	ofDrawAxis(8);
	// The clip box of the 3-D pass, standing on the floor, in the current colour.
	const ofVec3f& box = boxSize.get();
	ofNoFill();
	ofDrawBox(0, box.y / 2, 0, box.x, box.y, box.z);
	ofFill();

	ofEnableDepthTest();
	if (pointCloud) {
		pointCloudShader.begin();
		pointCloudShader.setUniform1f("intensity", intensity);
		pointCloudShader.setUniformTexture("tex", opticalFlow.getCurrentInput(), 0);
		pointCloudShader.setUniformTexture("pos3d_tex", pos3dTexture, 1);
		pointCloudVbo.draw(GL_POINTS, 0, pixelCount);
		pointCloudShader.end();
	}
	// Arrows are never hidden by points.
	glClear(GL_DEPTH_BUFFER_BIT);
	if (velocityArrow) {
		arrowShader.begin();
		arrowShader.setUniformTexture("pos3d_tex", pos3dTexture, 0);
		arrowShader.setUniformTexture("vel3d_tex", *velocityTexture, 1);
		arrowVbo.draw(GL_POINTS, 0, pixelCount);
		arrowShader.end();
	}
	ofDisableDepthTest();

	cam.end();
	viewFbo.end();
}

bool KinectOpticalFlow::hasEverythingToDraw() {
	return opticalFlow.getFlowTexture().isAllocated() && opticalFlow.hasBothInputs() && depthTextures[previousDepth].isAllocated();
}

void KinectOpticalFlow::setRgtcEncoder(RgtcEncoder encoder) {
	transmitImages.setEncoder(encoder);
}

bool KinectOpticalFlow::payloadsFromEncoderThread() const {
	return transmitEncoder && !transmitSynchronous && transmitImages.getEncoder() == RgtcEncoder::precise;
}

const std::vector<uint8_t>& KinectOpticalFlow::getDepthHighData() const {
	return payloadsFromEncoderThread() ? transmitEncoder->getPayload().depthHighData : transmitImages.getDepthHighData();
}

const std::vector<uint8_t>& KinectOpticalFlow::getDepthLowData() const {
	return payloadsFromEncoderThread() ? transmitEncoder->getPayload().depthLowData : transmitImages.getDepthLowData();
}

const std::vector<uint8_t>& KinectOpticalFlow::getVelocityData() const {
	return payloadsFromEncoderThread() ? transmitEncoder->getPayload().velocityData : transmitImages.getVelocityData();
}

uint64_t KinectOpticalFlow::getTransmitFrameIndex() const {
	return payloadsFromEncoderThread() ? transmitEncoder->getPayload().frameIndex : transmitImagesFrameIndex;
}

double KinectOpticalFlow::getLastEncodeMilliseconds() const {
	return payloadsFromEncoderThread() ? transmitEncoder->getLastEncodeMilliseconds() : mainThreadEncodeMillis;
}

namespace {
double threadCpuMilliseconds() {
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}
} // namespace

void KinectOpticalFlow::updateTransmitImagesNow() {
	double start = threadCpuMilliseconds();
	transmitImages.updateDepth(kinect->getDepthPixels());
	transmitImagesFrameIndex = framesTakenIn;
	// Flow: once the engine has computed (its barrier covers this read-back).
	const ofTexture& flow = opticalFlow.getFlowTexture();
	if (flow.isAllocated() && flow.readToPixels(flowPixels)) transmitImages.updateFlow(flowPixels);
	mainThreadEncodeMillis = threadCpuMilliseconds() - start;
}

void KinectOpticalFlow::startTransmitImages() {
	const ofFloatPixels& depth = kinect->getDepthPixels();
	const ofTexture& flow = opticalFlow.getFlowTexture();
	if (!flow.isAllocated()) {
		// No flow yet: the depth goes alone, at once.
		encodeTransmitFrame(framesTakenIn, depth, nullptr);
		return;
	}
	const int w = static_cast<int>(flow.getWidth()), h = static_cast<int>(flow.getHeight());
	if (!flowReadback.isAllocated() || flowPixels.getWidth() != size_t(w) || flowPixels.getHeight() != size_t(h)) {
		// The encoder reads no flow from buffers about to go (its frames in hand are dropped).
		if (flowReadback.heldCount() > 0) transmitEncoder.reset();
		flowReadback.allocate(uint32_t(w), uint32_t(h), GL_RG, GL_FLOAT, 2 * sizeof(float), flowsHeldAtMost);
		flowPixels.allocate(size_t(w), size_t(h), 2);
	}
	size_t slot = 0;
	ofTextureReadback::Queued queued;
	{
		ObservedStage observed(*this, Stage::TransmitReadback);
		queued = flowReadback.queue(flow.getTextureData().textureID, flow.getTextureData().textureTarget, slot);
	}
	switch (queued) {
	case ofTextureReadback::Queued::started:
		// The depth of the same set waits beside the flow (its buffer is reused).
		framesInFlight[slot].frameIndex = framesTakenIn;
		framesInFlight[slot].depth = depth;
		break;
	case ofTextureReadback::Queued::dropped:
		// The GPU is frames behind: this frame is not sent.
		break;
	case ofTextureReadback::Queued::refused:
		ofLogError(logModule) << serial << ": the flow texture is not " << w << " x " << h << "; not sent";
		break;
	}
	// A read the GPU has already finished goes on within this frame.
	collectTransmitReadback();
}

void KinectOpticalFlow::collectTransmitReadback() {
	if (!flowReadback.isAllocated()) return;
	flowReadback.collect([this](const uint8_t* pixels, size_t slot) {
		FrameInFlight& frame = framesInFlight[slot];
		encodeTransmitFrame(frame.frameIndex, frame.depth, pixels, &frame.depth, slot);
	});
}

void KinectOpticalFlow::releaseHeldFlow(TransmitEncoder::Frame& frame) {
	if (!frame.heldFlow) return;
	flowReadback.release(frame.heldFlowMark);
	frame.heldFlow = nullptr;
}

void KinectOpticalFlow::encodeTransmitFrame(uint64_t frameIndex, const ofFloatPixels& depth, const uint8_t* flow,
	ofFloatPixels* depthToTake, size_t flowSlot) {
	if (transmitImages.getEncoder() == RgtcEncoder::driver) {
		// The driver's encoder is GL: it stays on this thread.
		double start = threadCpuMilliseconds();
		transmitImages.updateDepth(depth);
		if (flow) {
			std::memcpy(flowPixels.getData(), flow, flowPixels.size() * sizeof(float));
			transmitImages.updateFlow(flowPixels);
		}
		transmitImagesFrameIndex = frameIndex;
		mainThreadEncodeMillis = threadCpuMilliseconds() - start;
		return;
	}
	if (!transmitEncoder) transmitEncoder = std::make_unique<TransmitEncoder>(payloadSink);
	TransmitEncoder::Frame& frame = transmitEncoder->frameToFill();
	frame.frameIndex = frameIndex;
	// A stalled sensor's last images are not passed off as fresh ones.
	frame.deliver = !kinect->isStalled();
	// A depth that waited beside its read-back is not needed again: its buffer is taken, and the
	// frame's former one (of the same size) waits for the next read-back instead of a copy.
	if (depthToTake) std::swap(frame.depth, *depthToTake);
	else frame.depth = depth;
	frame.hasFlow = flow != nullptr;
	if (flow && flowReadback.hold(flowSlot)) {
		// The encoder reads the flow where the read-back put it; the buffer waits for it.
		frame.heldFlow = reinterpret_cast<const float*>(flow);
		frame.flowWidth = flowPixels.getWidth();
		frame.flowHeight = flowPixels.getHeight();
		frame.heldFlowMark = flowSlot;
	} else if (flow) {
		if (frame.flow.getWidth() != flowPixels.getWidth() || frame.flow.getHeight() != flowPixels.getHeight())
			frame.flow.allocate(flowPixels.getWidth(), flowPixels.getHeight(), 2);
		std::memcpy(frame.flow.getData(), flow, frame.flow.size() * sizeof(float));
	}
	transmitEncoder->post();
	// The frame that is ours again is read no more: its flow's buffer goes back to the ring.
	releaseHeldFlow(transmitEncoder->frameToFill());
}

void KinectOpticalFlow::draw(bool showColumn) {
	if (!hasEverythingToDraw()) return;
	if (showColumn) drawColumn();
	gui.draw();
}

void KinectOpticalFlow::drawColumn() {
	ObservedStage observed(*this, Stage::Column);
	ofDisableBlendMode();
	const float x = viewFbo.getWidth();
	const float w = columnWidth, h = imageHeight / 2.f;

	// The newest input image above the one before it.
	intensityShader.begin();
	intensityShader.setUniform1f("intensity", intensity);
	intensityShader.setUniform1i("tex", 0);
	opticalFlow.getCurrentInput().draw(x, 0, w, h);
	opticalFlow.getPreviousInput().draw(x, h, w, h);
	intensityShader.end();

	if (velocityMap) {
		// From here on the box outline and the composite of the views take white.
		ofSetColor(255);
		const ofTexture& flow = opticalFlow.getFlowTexture();
		if (!colourWheel) {
			viewerShader.begin();
			viewerShader.setUniformTexture("tex", flow, 0);
			flow.draw(x, 2 * h, flow.getWidth() / 2, flow.getHeight() / 2);
			viewerShader.end();
			return;
		}
		wheelShader.begin();
		wheelShader.setUniformTexture("tex", flow, 0);
		wheelShader.setUniform1f("scale", getWheelScale());
		flow.draw(x, 2 * h, flow.getWidth() / 2, flow.getHeight() / 2);
		wheelShader.end();
		// The legend: any texture's quad carries the coordinates the wheel is drawn from.
		wheelLegendShader.begin();
		flow.draw(x + (w - legendSize) / 2, legendTop, legendSize, legendSize);
		wheelLegendShader.end();
	}
}

float KinectOpticalFlow::getWheelScale() const {
	return autoScale ? flowScaleMeter.getScale() : wheelScale.get();
}
