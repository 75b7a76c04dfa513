#pragma once
// Parameter groups shaped like the station's panels, for settings-file tests.

#include "ofParameter.h"

struct BaseGroupFixture {
	ofParameter<bool> halfFps{"Half Fps", false};
	ofParameter<bool> spout{"Spout", false};
	ofParameter<bool> deviceA{"VS0001", true};
	ofParameterGroup group;
	ofParameterGroup devices;
	BaseGroupFixture() {
		group.add(halfFps);
		group.add(spout);
		devices.setName("Devices");
		devices.setSerializable(false);
		devices.add(deviceA);
	}
};

struct SensorGroupFixture {
	ofParameter<bool> compress{"Compress", false};
	ofParameter<float> intensity{"Intensity", 100, 0, 256};
	ofParameter<bool> pointCloud{"Point Cloud", true};
	ofParameter<bool> velocityArrow{"Velocity Arrow", false};
	ofParameter<bool> velocityMap{"Velocity Map", true};
	ofParameter<bool> updateOnNewFrame{"Update on New Frame", false};
	ofParameter<float> camDot{"Cam Dot", 0.9f, 0, 1};
	ofParameter<float> depthDiff{"Depth Diff. Th.", 0.1f, 0, 0.5f};
	ofParameter<bool> useMedian{"Use Median", true};
	ofParameter<int> medianSize{"Median Size", 3, 1, 9};
	ofParameter<ofVec3f> position{"Position", {0, 0, 0}, {-10, -10, -10}, {10, 10, 10}};
	ofParameter<ofVec3f> rotation{"Rotation", {0, 0, 0}, {-45, -45, -45}, {45, 45, 45}};
	ofParameter<ofVec3f> boxSize{"Box Size", {8, 5, 8}, {-1, -1, -1}, {10, 10, 10}};
	ofParameter<bool> clip{"Clip", true};
	ofParameter<int> maxLevel{"Max Level", 5, 1, 10};
	ofParameter<int> iterations{"Iterations", 5, 1, 20};
	ofParameter<int> halfWindow{"Half Window", 4, 2, 7};
	ofParameterGroup flow;
	ofParameterGroup group;
	explicit SensorGroupFixture(const std::string& serial = "VS0001") {
		group.setName("K" + serial);
		group.add(compress);
		group.add(intensity);
		group.add(pointCloud);
		group.add(velocityArrow);
		group.add(velocityMap);
		group.add(updateOnNewFrame);
		group.add(camDot);
		group.add(depthDiff);
		group.add(useMedian);
		group.add(medianSize);
		group.add(position);
		group.add(rotation);
		group.add(boxSize);
		group.add(clip);
		flow.setName("ofxOpticalFlow");
		flow.add(maxLevel);
		flow.add(iterations);
		flow.add(halfWindow);
		group.add(flow);
	}
};
