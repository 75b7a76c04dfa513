#include "kinectopticalflow.h"

#include "transmitbytes.h"

namespace {
const char* logModule = "KinectOpticalFlow";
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
	loadShaders();
	kinect = std::make_shared<ofxLibFreenect2>(serial, pipelineType);

	// The panel: its group is named after the serial, shows the parameters in this order, and
	// is renamed "K" + serial with the panel.
	parameters.setName(serial);
	parameters.add(compress);
	parameters.add(intensity);
	parameters.add(pointCloud);
	parameters.add(velocityArrow);
	parameters.add(velocityMap);
	parameters.add(updateOnNewFrame);
	parameters.add(camDot);
	parameters.add(depthDiffThreshold);
	parameters.add(useMedian);
	parameters.add(medianSize);
	parameters.add(position);
	parameters.add(rotation);
	parameters.add(boxSize);
	parameters.add(clip);
	// The flow engine's "Max Level", "Iterations" and "Half Window", as a sub-group.
	parameters.add(opticalFlow.parameterGroup);

	gui.setup(parameters, settingsFileName, viewWidth + columnWidth, 0);
	gui.setName("K" + serial);
	if (!settingsFileName.empty()) gui.loadFromFile(settingsFileName);
}

void KinectOpticalFlow::update(bool hold) {
	// Sensor to world: first about z, then y, then x, then translated.
	const ofVec3f& r = rotation.get();
	modelMatrix.makeIdentityMatrix();
	modelMatrix.rotate(r.z, 0, 0, 1);
	modelMatrix.rotate(r.y, 0, 1, 0);
	modelMatrix.rotate(r.x, 1, 0, 0);
	modelMatrix.translate(position.get());

	// The median window is odd; an even size from a slider or a file becomes the next odd one.
	int size = medianSize.get();
	int odd = (size / 2) * 2 + 1;
	if (odd != size) medianSize.set(odd);

	// The capture always brings its newest set forward; hold decides whether it goes on.
	if (!kinect) return;
	kinect->update();
	bool takeIn = !updateOnNewFrame || kinect->isFrameNew();
	if (!takeIn) return;
	if (hold) {
		// The stream is held: parameter changes are judged on the same pair of frames.
		opticalFlow.update();
	} else {
		opticalFlow.update(kinect->getIrTexture());
		updateTransmitImages();
	}
}

void KinectOpticalFlow::setRgtcEncoder(RgtcEncoder encoder) {
	depthLowImage.setEncoder(encoder);
	depthHighImage.setEncoder(encoder);
	velocityImage.setEncoder(encoder);
}

void KinectOpticalFlow::updateTransmitImages() {
	// Depth: two byte planes, encoded together by the precise encoder (each on its own by the
	// driver's).
	if (splitDepth(kinect->getDepthPixels(), depthHighPixels, depthLowPixels))
		CompressedImage::updateDepth(depthHighImage, depthLowImage, depthHighPixels, depthLowPixels);
	// Flow: once the engine has computed (its barrier covers this read-back).
	const ofTexture& flow = opticalFlow.getFlowTexture();
	if (!flow.isAllocated()) return;
	if (flow.readToPixels(flowPixels) && biasFlow(flowPixels, velocityPixels)) velocityImage.update(velocityPixels);
}

void KinectOpticalFlow::loadShaders() {
	opticalFlow.loadShaders();
}

void KinectOpticalFlow::draw() {
	gui.draw();
}
