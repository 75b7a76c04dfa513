#pragma once
// Levels a sensor on the floor its newest depth frame shows (the 'f' key).
//
// Sets "Position".y to the sensor's height above the floor and "Rotation".x and "Rotation".z
// to what lays the floor at y = 0 for the sensor's own "Rotation".y, through the parameters'
// setters (the panel shows the values, 's' saves them). "Position".x, "Position".z and
// "Rotation".y stay the operator's. Nothing changes when no floor is found.
//
// Main thread only (the parameters notify their listeners there). A floor not found is the
// result's refusal and summary, and nothing changes; only the pipeline form logs.

#include "floorfinder.h"

#include "ofMain.h"

#include <string>

class KinectOpticalFlow;

struct FloorLevelling {
	FloorFinder::Result result;
	std::string summary;   // one line: the values set and the floor's share, or why none were
};

// The floor's ranges are the parameters' own, the tilt within the finder's (45 degrees either
// way): a floor that needs a value beyond either is refused.
FloorLevelling levelOnFloor(const ofFloatPixels& depth, ofParameter<ofVec3f>& position,
							ofParameter<ofVec3f>& rotation, const FloorFinder& finder = FloorFinder());

// The same for a pipeline, on its capture's newest depth frame; logs one line named by the
// sensor's serial.
FloorLevelling levelOnFloor(KinectOpticalFlow& pipeline);
