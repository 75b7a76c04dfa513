#pragma once
// Registers a sensor to a reference sensor from their depth frames alone: no markers, no first
// guess, whatever the sensor's sliders say.
//
// The floor comes first: it fixes the sensor's height, pitch and roll, which leaves a turn about
// the world's up axis (yaw) and a shift along the floor (x, z). Those three are searched over
// their whole range:
//   1. both views projected onto the floor as maps of what stands on it (walls, things, their
//      tops), correlated over every shift (FFT) for every few degrees of yaw, coarsely, and
//      finely at the yaws where the compass directions of the vertical surfaces each sensor
//      sees agree (peaks of their circular correlation); the best shifts are candidates;
//   2. every candidate is scored against the reference's depth image by what stands on the
//      floor (readings that land on the reference's surfaces, less those where it sees free
//      space), and the best are refined by point-to-plane ICP with a robust weight on a
//      subsample, each reading paired with the reference pixel that sees it (the projection the
//      motion kernels use), then by a small grid search of the score around the result, and ICP
//      again; the winner is refined once more with all six degrees of freedom free.
// Then a verdict, before anything is taken: the share of each view that lies on the other's
// surfaces (overlap), the distance that remains there (residual), the share that lies where
// the other sensor sees through (contradiction), whether the same steps started a little aside
// come back to the pose (a floor and one wall let it slide), and whether another pose fits
// nearly as well (a symmetric room). A refused result says why; a wrong pose set silently is
// worse than none.
//
// No GL, no toolkit and no shared state: solve() and agreement() are const and run on any
// thread. A refusal is the Result's (refusal, reason()); nothing is logged here.

#include "depthcloud.h"
#include "floorfinder.h"

#include <Eigen/Core>

#include <string>

// A sensor's place in the world: world = rotation * sensor + position.
struct SensorPose {
	Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
	Eigen::Vector3d position = Eigen::Vector3d::Zero();

	// The station's sliders: "Position" in metres and "Rotation" in degrees (T * Rx * Ry * Rz).
	static SensorPose fromSliders(const Eigen::Vector3d& position, const Eigen::Vector3d& rotationDegrees);
	// The "Rotation" angles that give this pose (see rotationAngles in floorpose.h).
	Eigen::Vector3d rotationDegrees() const;

	Eigen::Vector3d apply(const Eigen::Vector3d& p) const { return rotation * p + position; }
	SensorPose inverse() const;
	// This pose after `first`: a point goes through `first`, then through this.
	SensorPose after(const SensorPose& first) const;
};

// How one view lies on another at given poses, from a sample of its readings.
struct ViewAgreement {
	int sampled = 0;          // readings sampled
	double overlap = 0;       // share of them on a surface the other sensor sees
	double contradiction = 0; // share of them in the free space in front of what the other sees
	double residual = 0;      // metres: rms distance to the other's surface over the overlap
};

// Every sampleStep-th pixel of `from` in both directions, placed by fromPose, looked at from
// `onto` placed by ontoPose.
ViewAgreement agreement(const DepthCloud& from, const SensorPose& fromPose, const DepthCloud& onto,
						const SensorPose& ontoPose, int sampleStep = 4);

class RigRegistration {
public:
	struct Settings {
		int sampleStep = 4;             // pixels between the readings ICP uses (about 12000)
		int scoringStep = 8;            // pixels between the readings that rank the candidates
		double mapCell = 0.1;           // metres: cells of the floor maps
		int mapSize = 256;              // cells a side (25.6 m)
		double yawPeakShare = 0.05;     // of the best yaw correlation: weaker peaks are no candidates
		int maxYawCandidates = 12;
		int shiftsPerYaw = 3;
		double sweepStepDegrees = 5;    // the coarse search over every yaw
		int shiftsPerSweptYaw = 4;
		int screenedCandidates = 24;    // candidates that a short ICP on a thin sample ranks
		int refinedCandidates = 4;      // candidates that ICP refines
		bool freeAllSix = true;         // the final refinement frees pitch, roll and height too
		// The verdict.
		double minOverlap = 0.15;       // of each view
		double maxResidual = 0.02;      // metres
		double maxContradiction = 0.04; // of each view
		double minScoreLead = 0.25;     // a different pose must score this share below the best
		// ICP started this far aside (metres) or turned (degrees) must come back within maxStray
		// (metres), or the overlap does not hold the pose.
		double holdShift = 0.1, holdTurnDegrees = 1.5, maxStray = 0.02;
		FloorFinder::Settings floor;
	};

	enum class Refusal {
		None,               // registered: pose, overlap and residual are set
		NoFloor,            // the sensor's floor was not found (floor.reason says why)
		NoCandidate,        // no vertical surface to turn by, or no candidate landed on the reference
		TooLittleOverlap,
		PoorFit,            // the residual stayed too large
		Contradiction,      // the views overlap, but one sees through the other's surfaces
		Loose,              // the overlap lets the pose slide or turn (a floor and one wall)
		Ambiguous,          // another pose fits nearly as well (a symmetric room)
	};

	struct Result {
		Refusal refusal = Refusal::NoCandidate;
		SensorPose pose;                // world from sensor
		FloorFinder::Result floor;      // the sensor's floor, in its own frame
		double overlap = 0;             // the smaller of the two views' overlaps
		double contradiction = 0;       // the larger of the two views' contradictions
		double residual = 0;            // metres
		double strayed = 0;             // metres: see Settings::maxStray
		double score = 0, runnerUpScore = 0;
		int candidates = 0;             // poses refined
		double seconds = 0;

		bool accepted() const { return refusal == Refusal::None; }
		// Why the pose was refused, e.g. "too little overlap with VS0001 (4 %)"; empty when accepted.
		std::string reason(const std::string& referenceName) const;
	};

	RigRegistration() = default;
	explicit RigRegistration(const Settings& settings) : settings(settings) {}

	// The sensor's pose in the world, from its depth and the reference's at its pose in the world
	// (the reference levelled on the floor: the world's floor is y = 0).
	Result solve(const DepthCloud& reference, const SensorPose& referencePose, const DepthCloud& sensor) const;

	const Settings& getSettings() const { return settings; }

private:
	Settings settings;
};
