#include "kinectopticalflow.h"

KinectOpticalFlow::KinectOpticalFlow(int deviceIndex) {
	{
		// A context of its own, gone again before anything is opened.
		libfreenect2::Freenect2 freenect2(nullptr);
		serial = freenect2.getDeviceSerialNumber(deviceIndex);
	}
	settingsFileName = serial + "-settings.xml";
}

void KinectOpticalFlow::setup() {
	kinect = std::make_shared<ofxLibFreenect2>(serial, pipelineType);
}

void KinectOpticalFlow::update(bool hold) {
	// hold decides whether a frame goes on to the flow engine; the capture itself always
	// brings its newest set forward.
	(void)hold;
	if (kinect) kinect->update();
}
