/*
 * Builds trees of openFrameworks parameters and holds the XML text that the sensor tree has to
 * serialise to. The parameters are members, and the constructors add them to groups that refer to
 * the same values, so setting a member changes what its group saves. The order of the add calls is
 * the order of the elements in the file. Names, defaults and that order therefore have to change
 * together with sensorLayout.
 */
#pragma once
// Parameter groups shaped like the station's panels, for settings-file tests.

#include "ofParameter.h"

#include <string>

// group gets no name here; the base settings files in the sharing tests have UnknownName as their
// root element.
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
		// Keeps the device toggles out of a saved file: the serialiser skips a group marked this
		// way. devices is not added to group either.
		devices.setSerializable(false);
		devices.add(deviceA);
	}
};

// Initialisers read name, default, minimum, maximum: Intensity starts at 100 within 0 to 256. Only
// the name and the current value reach the file, not the range.
struct SensorGroupFixture {
	ofParameter<bool> compress{"Compress", false};
	ofParameter<float> intensity{"Intensity", 100, 0, 256};
	ofParameter<bool> pointCloud{"Point Cloud", true};
	ofParameter<bool> velocityArrow{"Velocity Arrow", false};
	ofParameter<bool> velocityMap{"Velocity Map", true};
	ofParameter<bool> colourWheel{"Colour Wheel", true};
	ofParameter<bool> autoScale{"Auto Scale", true};
	ofParameter<float> wheelScale{"Wheel Scale", 8, 1, 64};
	ofParameter<bool> updateOnNewFrame{"Update on New Frame", false};
	ofParameter<float> camDot{"Cam Dot", 0.9f, 0, 1};
	// Characters that an element name cannot hold each become an underscore: the dot and the space
	// after "Diff" give two, the last dot one more, hence Depth_Diff__Th_.
	ofParameter<float> depthDiff{"Depth Diff. Th.", 0.1f, 0, 0.5f};
	ofParameter<bool> useMedian{"Use Median", true};
	ofParameter<int> medianSize{"Median Size", 3, 1, 9};
	ofParameter<ofVec3f> position{"Position", {0, 0, 0}, {-10, -10, -10}, {10, 10, 10}};
	ofParameter<ofVec3f> rotation{"Rotation", {0, 0, 0}, {-45, -45, -45}, {45, 45, 45}};
	ofParameter<ofVec3f> boxSize{"Box Size", {8, 5, 8}, {-1, -1, -1}, {10, 10, 10}};
	ofParameter<bool> clip{"Clip", true};
	ofParameter<float> stillTest{"Still Test", 3, 0, 6};
	ofParameter<float> depthNoise{"Depth Noise", 0.6f, 0, 10};
	ofParameter<float> flowNoise{"Flow Noise", 0.35f, 0, 3};
	ofParameter<bool> medianKeptOnly{"Median Kept Only", false};
	ofParameter<int> maxLevel{"Max Level", 5, 1, 10};
	ofParameter<int> iterations{"Iterations", 5, 1, 20};
	ofParameter<int> halfWindow{"Half Window", 4, 2, 7};
	ofParameter<int> smoothInput{"Smooth Input", 1, 0, 3};
	ofParameterGroup flow;
	ofParameterGroup group;
	// The serial becomes part of the root element: "VS0001" gives KVS0001. With another serial the
	// output no longer matches sensorLayout.
	explicit SensorGroupFixture(const std::string& serial = "VS0001") {
		group.setName("K" + serial);
		group.add(compress);
		group.add(intensity);
		group.add(pointCloud);
		group.add(velocityArrow);
		group.add(velocityMap);
		group.add(colourWheel);
		group.add(autoScale);
		group.add(wheelScale);
		group.add(updateOnNewFrame);
		group.add(camDot);
		group.add(depthDiff);
		group.add(useMedian);
		group.add(medianSize);
		group.add(position);
		group.add(rotation);
		group.add(boxSize);
		group.add(clip);
		group.add(stillTest);
		group.add(depthNoise);
		group.add(flowNoise);
		group.add(medianKeptOnly);
		flow.setName("ofxOpticalFlow");
		flow.add(maxLevel);
		flow.add(iterations);
		flow.add(halfWindow);
		flow.add(smoothInput);
		// Added after the flat parameters, so its element comes last in the file, with its four
		// values indented one tab deeper.
		group.add(flow);
	}
};

// The file a sensor panel with default values writes, byte for byte.
inline const std::string sensorLayout =
	"<KVS0001>\r\n"
	"\t<Compress>0</Compress>\r\n"
	"\t<Intensity>100</Intensity>\r\n"
	"\t<Point_Cloud>1</Point_Cloud>\r\n"
	"\t<Velocity_Arrow>0</Velocity_Arrow>\r\n"
	"\t<Velocity_Map>1</Velocity_Map>\r\n"
	"\t<Colour_Wheel>1</Colour_Wheel>\r\n"
	"\t<Auto_Scale>1</Auto_Scale>\r\n"
	"\t<Wheel_Scale>8</Wheel_Scale>\r\n"
	"\t<Update_on_New_Frame>0</Update_on_New_Frame>\r\n"
	"\t<Cam_Dot>0.9</Cam_Dot>\r\n"
	"\t<Depth_Diff__Th_>0.1</Depth_Diff__Th_>\r\n"
	"\t<Use_Median>1</Use_Median>\r\n"
	"\t<Median_Size>3</Median_Size>\r\n"
	"\t<Position>0, 0, 0</Position>\r\n"
	"\t<Rotation>0, 0, 0</Rotation>\r\n"
	"\t<Box_Size>8, 5, 8</Box_Size>\r\n"
	"\t<Clip>1</Clip>\r\n"
	"\t<Still_Test>3</Still_Test>\r\n"
	"\t<Depth_Noise>0.6</Depth_Noise>\r\n"
	"\t<Flow_Noise>0.35</Flow_Noise>\r\n"
	"\t<Median_Kept_Only>0</Median_Kept_Only>\r\n"
	"\t<ofxOpticalFlow>\r\n"
	"\t\t<Max_Level>5</Max_Level>\r\n"
	"\t\t<Iterations>5</Iterations>\r\n"
	"\t\t<Half_Window>4</Half_Window>\r\n"
	"\t\t<Smooth_Input>1</Smooth_Input>\r\n"
	"\t</ofxOpticalFlow>\r\n"
	"</KVS0001>\r\n";

