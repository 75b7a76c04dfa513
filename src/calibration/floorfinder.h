#pragma once
// Finds the floor in one depth frame of a sensor, and the height, pitch and roll that lay it at
// y = 0 in the world.
//
// The floor is a large plane below the sensor that faces up and has nothing beneath it: among
// the planes whose pitch and roll (for the sensor's yaw) lie in the allowed ranges and with
// (almost) no readings below them, the one that the readings fit best. A table top has the
// floor beneath it; walls, box sides and the ceiling do not face up and are never taken,
// however large.
//
// The search is RANSAC: plane hypotheses through three readings close together in the image
// (so all three usually lie on one surface, even where the floor fills little of the frame),
// ranked by their truncated squared distances (MSAC) on a fixed sample of the readings. The
// winner is refined by total least squares on every reading near it, again until they settle,
// "near" narrowing from the inlier distance to what the fit's own noise shows.
//
// No GL and no shared state: find() is const and may run on any thread, for several frames at
// once. Results are repeatable: the random draws start from a fixed seed. A frame without a
// floor is not an error of the call: the Result's refusal and reason say why, and nothing is
// logged here (the caller does).

#include "depthprojection.h"
#include "floorpose.h"

#include <cstdint>
#include <string>

// What the sensor's sliders allow; a floor that needs more is refused, not clamped.
struct PoseRange {
	double minPitch = -45, maxPitch = 45;     // "Rotation".x, degrees
	double minRoll = -45, maxRoll = 45;       // "Rotation".z, degrees
	double minHeight = -10, maxHeight = 10;   // "Position".y, metres
};

class FloorFinder {
public:
	struct Settings {
		// A reading belongs to a plane within this distance (metres) ...
		double inlierDistance = 0.02;
		// ... plus this much per metre of its depth: the sensor's noise grows with the distance.
		double inlierDistancePerMetre = 0.01;
		// Frames with fewer readings than this share of their pixels are refused.
		double minReadingShare = 0.05;
		// A plane holding fewer readings than this share of the pixels is not the floor.
		double minFloorShare = 0.015;
		// Nor is one with more readings than this share of its own lying beneath it (farther
		// than twice the inlier distance): a table top over the floor, a plane slanted through
		// the corner of the floor and a wall.
		double maxShareBeneath = 0.2;
		// Readings farther than this (metres) are taken as no reading (corrupt values).
		double maxDepth = 20.0;
		int hypotheses = 400;          // RANSAC draws per search
		int scoringSample = 6000;      // readings that score each hypothesis
		int neighbourhood = 40;        // pixels: the three readings of a draw lie this close
		// Planes this far (degrees) past the allowed pitch and roll are still recognised, so that
		// the refusal can name the pose they would need. Kept small: a wall seen by a sensor
		// looking up by 90 degrees less than this margin's end looks like such a floor.
		double searchMarginDegrees = 10;
		uint32_t seed = 1;
	};

	enum class Refusal {
		None,             // found: plane and pose are set
		NoDepthFrame,     // no pixels
		TooFewReadings,   // too few pixels with a depth reading
		NoFloorPlane,     // no plane large enough below the sensor faces up
		PoseOutOfRange,   // the floor needs a pose outside the allowed ranges (plane and pose are set)
	};

	struct Result {
		Refusal refusal = Refusal::NoDepthFrame;
		std::string reason;            // a refusal: what was missing, with the figures
		SensorPlane plane;             // the floor in the sensor frame
		FloorPose pose;                // the height, pitch and roll that lay it at y = 0
		int readings = 0;              // pixels with a depth reading
		int inliers = 0;               // readings on the floor
		double inlierShare = 0;        // inliers / readings
		double rms = 0;                // metres: the inliers' distance to the plane
		// 0..1: 1 once the floor holds a tenth of the image and spreads at least half a metre
		// (standard deviation) in both directions along itself; in proportion below either.
		double confidence = 0;

		bool found() const { return refusal == Refusal::None; }
	};

	FloorFinder() = default;
	explicit FloorFinder(const Settings& settings) : settings(settings) {}

	// depthMillimetres: width x height pixels, row 0 first, as the sensor delivers them; 0 (or
	// anything not a positive finite depth up to maxDepth) is no reading. Pixels become points
	// through DepthProjection{width, height}. yawDegrees is the sensor's "Rotation".y, which
	// the result keeps.
	Result find(const float* depthMillimetres, int width, int height, double yawDegrees,
				const PoseRange& range = {}) const;

	const Settings& getSettings() const { return settings; }

private:
	Settings settings;
};
