#include "floorfinder.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr double goodFloorShare = 0.10;    // of the image: a floor this large is fully trusted ...
constexpr double goodFloorSpread = 0.5;    // ... spreading this far (metres, standard deviation)
constexpr int refinementRounds = 8;
constexpr int neighbourAttempts = 16;
constexpr float minimumBand = 0.25f;       // of the inlier distance: the tightest refinement
constexpr float beneathDistance = -2.0f;   // inlier distances: a reading this far below a plane is beneath it

// One frame's readings as points in the sensor frame.
struct Readings {
	int width = 0;
	std::vector<Eigen::Vector3f> points;   // metres
	std::vector<float> tolerance;          // inlier distance at each point's depth
	std::vector<int> pixel;                // pixel index (row * width + column) of each reading
	std::vector<int> readingAt;            // per pixel: its reading, -1 for none

	int size() const { return int(points.size()); }
};

// Signed distance to a plane in single precision, for the loops over every reading.
struct PlaneDistance {
	Eigen::Vector3f normal;
	float offset;
	explicit PlaneDistance(const SensorPlane& plane) : normal(plane.normal.cast<float>()), offset(float(plane.offset)) {}
	float operator()(const Eigen::Vector3f& p) const { return normal.dot(p) + offset; }
};

Readings collectReadings(const float* depthMillimetres, int width, int height, const FloorFinder::Settings& settings) {
	DepthProjection projection{width, height};
	Readings r;
	r.width = width;
	r.readingAt.assign(size_t(width) * size_t(height), -1);
	r.points.reserve(r.readingAt.size());
	r.tolerance.reserve(r.readingAt.size());
	r.pixel.reserve(r.readingAt.size());
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			int i = y * width + x;
			double metres = double(depthMillimetres[i]) / 1000.0;
			if (!(metres > 0 && metres <= settings.maxDepth)) continue;   // also NaN
			r.readingAt[size_t(i)] = r.size();
			r.points.push_back(projection.point(x, y, metres).cast<float>());
			r.tolerance.push_back(float(settings.inlierDistance + settings.inlierDistancePerMetre * metres));
			r.pixel.push_back(i);
		}
	}
	return r;
}

bool inside(double value, double low, double high, double margin) {
	return value >= low - margin && value <= high + margin;
}

bool tiltInRange(const FloorPose& pose, const PoseRange& range, double margin) {
	return inside(pose.pitchDegrees, range.minPitch, range.maxPitch, margin) &&
		inside(pose.rollDegrees, range.minRoll, range.maxRoll, margin);
}

// A plane hypothesis and how well the readings of the scoring sample fit it.
struct Candidate {
	SensorPlane plane;
	double cost = 0;       // MSAC: sum of min((distance / inlier distance)^2, 1), per reading
	double support = 0;    // share of the sample within the inlier distance
};

struct SearchOutcome {
	std::optional<Candidate> inRange;     // the best plane whose tilt the sliders allow
	std::optional<Candidate> nearRange;   // the best one within the search margin past them
};

// RANSAC over the readings. Hypotheses are ranked by
// their truncated squared distances (MSAC) rather than by a count, so that a plane slanted
// through the corner of two surfaces, which holds a little of both within the inlier
// distance, loses to either surface.
SearchOutcome search(const Readings& r, double yawDegrees, const PoseRange& range,
					 const FloorFinder::Settings& settings, std::mt19937& random) {
	SearchOutcome outcome;
	if (r.size() < 3) return outcome;
	std::uniform_int_distribution<int> anyOf(0, r.size() - 1);

	std::vector<int> sample;
	if (r.size() <= settings.scoringSample) {
		for (int i = 0; i < r.size(); ++i) sample.push_back(i);
	} else {
		sample.reserve(size_t(settings.scoringSample));
		for (int k = 0; k < settings.scoringSample; ++k) sample.push_back(anyOf(random));
	}

	const int reach = std::max(2, settings.neighbourhood);
	std::uniform_int_distribution<int> offset(-reach, reach);
	const int width = r.width, height = int(r.readingAt.size()) / width;
	// Three readings closer together than this (in pixels, twice the triangle's area) give a
	// normal that noise decides.
	const int minimumArea = reach * reach / 4;

	for (int draw = 0; draw < settings.hypotheses; ++draw) {
		int a = anyOf(random);
		int ax = r.pixel[size_t(a)] % width, ay = r.pixel[size_t(a)] / width;
		int neighbours[2], dx[2] = {0, 0}, dy[2] = {0, 0}, found = 0;
		for (int attempt = 0; attempt < neighbourAttempts && found < 2; ++attempt) {
			int ox = offset(random), oy = offset(random);
			int x = ax + ox, y = ay + oy;
			if (x < 0 || y < 0 || x >= width || y >= height) continue;
			int b = r.readingAt[size_t(y * width + x)];
			if (b < 0 || b == a) continue;
			if (found == 1 && std::abs(dx[0] * oy - dy[0] * ox) < minimumArea) continue;
			neighbours[found] = b;
			dx[found] = ox;
			dy[found] = oy;
			++found;
		}
		if (found < 2) continue;

		Eigen::Vector3d pa = r.points[size_t(a)].cast<double>();
		Eigen::Vector3d normal =
			(r.points[size_t(neighbours[0])].cast<double>() - pa).cross(r.points[size_t(neighbours[1])].cast<double>() - pa);
		double length = normal.norm();
		if (!(length > 1e-12)) continue;
		SensorPlane plane;
		plane.normal = normal / length;
		plane.offset = -plane.normal.dot(pa);
		if (plane.offset < 0) {
			plane.normal = -plane.normal;
			plane.offset = -plane.offset;
		}
		std::optional<FloorPose> pose = floorPose(plane, yawDegrees);
		if (!pose || !tiltInRange(*pose, range, settings.searchMarginDegrees)) continue;
		bool allowed = tiltInRange(*pose, range, 0);
		std::optional<Candidate>& best = allowed ? outcome.inRange : outcome.nearRange;

		double cost = 0;
		int held = 0, beneath = 0;
		const double bound = best ? best->cost : double(sample.size());
		const PlaneDistance distance(plane);
		for (int i : sample) {
			float u = distance(r.points[size_t(i)]) / r.tolerance[size_t(i)];
			if (u < beneathDistance) ++beneath;
			u *= u;
			if (u < 1.0f) {
				cost += u;
				++held;
			} else {
				cost += 1.0;
			}
			if (cost >= bound) break;   // cannot win any more
		}
		if (cost >= bound || beneath > settings.maxShareBeneath * held) continue;
		best = Candidate{plane, cost, double(held) / double(sample.size())};
	}
	return outcome;
}

// A plane fitted to the readings near it.
struct Fit {
	SensorPlane plane;
	int inliers = 0;
	double rms = 0;       // metres
	double spread = 0;    // metres: standard deviation along the plane, in its narrower direction
};

// Total least squares on the readings near the plane, repeated on the new plane's readings
// until they settle. "Near" starts at the inlier distance and then follows the noise that the
// fit shows (three robust standard deviations, between a quarter of the inlier distance and
// all of it), so that the surfaces meeting the floor add as little as the noise allows.
std::optional<Fit> refine(const Readings& r, SensorPlane plane) {
	std::optional<Fit> fit;
	int previous = -1;
	float band = 1.0f;   // of each reading's inlier distance
	std::vector<float> residuals;
	for (int round = 0; round < refinementRounds; ++round) {
		// Moments about a point of the current plane keep the terms small enough for floats;
		// the sums are kept in doubles.
		const Eigen::Vector3f origin = (-plane.offset * plane.normal).cast<float>();
		const PlaneDistance distance(plane);
		double sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
		int count = 0;
		for (int i = 0; i < r.size(); ++i) {
			const Eigen::Vector3f& q = r.points[size_t(i)];
			if (std::fabs(distance(q)) > band * r.tolerance[size_t(i)]) continue;
			Eigen::Vector3f p = q - origin;
			sx += p.x(), sy += p.y(), sz += p.z();
			sxx += p.x() * p.x(), sxy += p.x() * p.y(), sxz += p.x() * p.z();
			syy += p.y() * p.y(), syz += p.y() * p.z(), szz += p.z() * p.z();
			++count;
		}
		if (count < 3) return fit;
		Eigen::Vector3d mean(sx / count, sy / count, sz / count);
		Eigen::Matrix3d covariance;
		covariance << sxx, sxy, sxz, sxy, syy, syz, sxz, syz, szz;
		covariance = covariance / count - mean * mean.transpose();
		Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
		if (solver.info() != Eigen::Success) return fit;
		// Eigenvalues ascend: the smallest belongs to the normal.
		SensorPlane next;
		next.normal = solver.eigenvectors().col(0).normalized();
		next.offset = -next.normal.dot(mean + origin.cast<double>());
		if (next.offset < 0) {
			next.normal = -next.normal;
			next.offset = -next.offset;
		}
		Eigen::Vector3d variances = solver.eigenvalues().cwiseMax(0.0);
		fit = Fit{next, count, std::sqrt(variances(0)), std::sqrt(variances(1))};

		// The noise about the new plane, relative to the inlier distances: the median of every
		// fourth reading's is plenty.
		residuals.clear();
		const PlaneDistance nextDistance(next);
		for (int i = 0; i < r.size(); i += 4) {
			float u = std::fabs(nextDistance(r.points[size_t(i)])) / r.tolerance[size_t(i)];
			if (u <= band) residuals.push_back(u);
		}
		float nextBand = band;
		if (residuals.size() >= 3) {
			auto middle = residuals.begin() + std::ptrdiff_t(residuals.size() / 2);
			std::nth_element(residuals.begin(), middle, residuals.end());
			nextBand = std::clamp(3.0f * 1.4826f * *middle, minimumBand, 1.0f);
		}
		bool settled = std::abs(count - previous) <= count / 1000 && std::fabs(nextBand - band) < 0.01f;
		plane = next;
		previous = count;
		band = nextBand;
		if (settled) break;
	}
	return fit;
}

std::string describeOutOfRange(const FloorPose& pose, const PoseRange& range) {
	std::ostringstream text;
	text.setf(std::ios::fixed);
	text.precision(1);
	const char* separator = "";
	auto check = [&](const char* name, double value, double low, double high, const char* unit) {
		if (inside(value, low, high, 0)) return;
		text << separator << name << " " << value << unit << " (allowed " << low << " to " << high << ")";
		separator = ", ";
	};
	text << "the largest plane facing up would need ";
	check("Rotation x", pose.pitchDegrees, range.minPitch, range.maxPitch, "");
	check("Rotation z", pose.rollDegrees, range.minRoll, range.maxRoll, "");
	check("Position y", pose.height, range.minHeight, range.maxHeight, " m");
	return text.str();
}

} // namespace

FloorFinder::Result FloorFinder::find(const float* depthMillimetres, int width, int height, double yawDegrees,
									  const PoseRange& range) const {
	Result result;
	if (!depthMillimetres || width <= 0 || height <= 0) {
		result.refusal = Refusal::NoDepthFrame;
		result.reason = "no depth frame (" + std::to_string(std::max(width, 0)) + " x " +
			std::to_string(std::max(height, 0)) + " pixels)";
		return result;
	}
	const double pixelCount = double(width) * double(height);
	Readings readings = collectReadings(depthMillimetres, width, height, settings);
	result.readings = readings.size();
	const int minReadings = int(std::ceil(settings.minReadingShare * pixelCount));
	if (readings.size() < std::max(minReadings, 3)) {
		result.refusal = Refusal::TooFewReadings;
		result.reason = "too few depth readings: " + std::to_string(readings.size()) + " of " +
			std::to_string(int64_t(pixelCount)) + " pixels, at least " + std::to_string(minReadings) + " needed";
		return result;
	}

	const int minFloor = std::max(3, int(std::ceil(settings.minFloorShare * pixelCount)));
	std::mt19937 random(settings.seed);
	double largestSupport = 0;   // readings of the largest plane facing up, estimated
	// The best plane the sliders allow, else the best just past them (to be refused by name),
	// refined, if it holds enough readings to be the floor.
	SearchOutcome outcome = search(readings, yawDegrees, range, settings, random);
	std::optional<Fit> floor;
	for (const std::optional<Candidate>* candidate : {&outcome.inRange, &outcome.nearRange}) {
		if (!*candidate) continue;
		largestSupport = std::max(largestSupport, (*candidate)->support * readings.size());
		floor = refine(readings, (*candidate)->plane);
		if (floor && floor->inliers >= minFloor) break;
		floor.reset();
	}

	// Nothing lies beneath the floor; the search judged the plane on a sample, so check again.
	int beneath = 0, rejected = 0;
	if (floor) {
		const PlaneDistance distance(floor->plane);
		for (int i = 0; i < readings.size(); ++i)
			if (distance(readings.points[size_t(i)]) < beneathDistance * readings.tolerance[size_t(i)]) ++beneath;
		if (beneath > settings.maxShareBeneath * floor->inliers) {
			rejected = floor->inliers;
			floor.reset();
		}
	}

	if (!floor) {
		result.refusal = Refusal::NoFloorPlane;
		std::ostringstream text;
		text << "no plane below the sensor faces up with at least " << minFloor << " readings";
		if (rejected > 0)
			text << " and nothing beneath it (the largest holds " << rejected << ", with " << beneath << " beneath)";
		else if (largestSupport > 0)
			text << " (the largest holds about " << int64_t(largestSupport) << ")";
		result.reason = text.str();
		return result;
	}

	result.plane = floor->plane;
	result.inliers = floor->inliers;
	result.inlierShare = double(floor->inliers) / double(readings.size());
	result.rms = floor->rms;
	result.confidence = std::min(1.0, floor->inliers / (goodFloorShare * pixelCount)) *
		std::min(1.0, floor->spread / goodFloorSpread);
	std::optional<FloorPose> pose = floorPose(floor->plane, yawDegrees);
	if (!pose) {
		// The search only keeps planes that have a pose; refinement can still tip one over.
		result.refusal = Refusal::PoseOutOfRange;
		std::ostringstream text;
		text << "no Rotation x levels the floor with Rotation y " << yawDegrees;
		result.reason = text.str();
		return result;
	}
	result.pose = *pose;
	if (!tiltInRange(*pose, range, 0) || !inside(pose->height, range.minHeight, range.maxHeight, 0)) {
		result.refusal = Refusal::PoseOutOfRange;
		result.reason = describeOutOfRange(*pose, range);
		return result;
	}
	result.refusal = Refusal::None;
	return result;
}
