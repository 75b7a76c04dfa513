/*
 * Finds the floor in a depth image and writes the height, pitch and roll it implies into the
 * position and rotation parameters. The first overload does the search and the setting; the second
 * feeds it a pipeline's depth and parameters, then logs the summary as a notice or a warning.
 */
#include "floorlevelling.h"

#include "kinectopticalflow.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {
const char* logModule = "Floor";
}

FloorLevelling levelOnFloor(const ofFloatPixels& depth, ofParameter<ofVec3f>& position,
							ofParameter<ofVec3f>& rotation, const FloorFinder& finder) {
	// The tilt is searched within the finder's own limits even where the sliders allow any
	// turn: a plane that would need more is a wall.
	const PoseRange limits;
	PoseRange range;
	// Each tilt bound is the tighter of the two: with finder limits of -60 to 60, a slider of -180
	// to 180 gives -60 to 60, and one of -10 to 10 gives -10 to 10.
	range.minPitch = std::max(limits.minPitch, double(rotation.getMin().x));
	range.maxPitch = std::min(limits.maxPitch, double(rotation.getMax().x));
	range.minRoll = std::max(limits.minRoll, double(rotation.getMin().z));
	range.maxRoll = std::min(limits.maxRoll, double(rotation.getMax().z));
	// Height follows the slider alone, so a pose outside its range is not searched for.
	range.minHeight = position.getMin().y;
	range.maxHeight = position.getMax().y;

	FloorLevelling levelling;
	levelling.result = finder.find(depth.getData(), int(depth.getWidth()), int(depth.getHeight()), rotation->y, range);
	const FloorFinder::Result& found = levelling.result;
	std::ostringstream line;
	line.setf(std::ios::fixed);
	if (!found.found()) {
		line << "nothing set: " << found.reason;
		levelling.summary = line.str();
		return levelling;
	}

	// Both values are copied before either is set, so a listener on position cannot alter the yaw
	// written back.
	ofVec3f p = position.get(), r = rotation.get();
	position.set(ofVec3f(p.x, float(found.pose.height), p.z));
	rotation.set(ofVec3f(float(found.pose.pitchDegrees), r.y, float(found.pose.rollDegrees)));

	line.precision(3);
	line << "Position y " << found.pose.height << " m";
	line.precision(2);
	// The share is rounded to a whole percentage: 0.426 is shown as 43%.
	line << ", Rotation x " << found.pose.pitchDegrees << " z " << found.pose.rollDegrees << " (Rotation y " << r.y
		 << " kept); floor " << std::lround(found.inlierShare * 100) << "% of " << found.readings
		 << " readings, confidence " << found.confidence;
	levelling.summary = line.str();
	return levelling;
}

FloorLevelling levelOnFloor(KinectOpticalFlow& pipeline) {
	FloorLevelling levelling;
	const auto& kinect = pipeline.getKinect();
	if (!kinect) {
		// The finder does not run here, so the reason it would give is filled in by hand.
		levelling.summary = "nothing set: no capture";
		levelling.result.reason = "no capture";
	} else {
		levelling = levelOnFloor(kinect->getDepthPixels(), pipeline.getPositionParameter(), pipeline.getRotationParameter());
	}
	if (levelling.result.found())
		ofLogNotice(logModule) << pipeline.getSerial() << ": " << levelling.summary;
	else
		ofLogWarning(logModule) << pipeline.getSerial() << ": " << levelling.summary;
	return levelling;
}
