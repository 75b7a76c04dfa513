#include "rigregistration.h"

#include "floorpose.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

namespace {

constexpr double radiansPerDegree = M_PI / 180.0;

// Surfaces steeper than this (|normal.y| below it) count as vertical for the yaw histograms.
constexpr float verticalNormal = 0.6f;
// Readings this far above the floor (metres) go into the floor maps; ceilings (normals pointing
// down) do not: they show nothing of where things stand.
constexpr float aboveFloor = 0.1f, ceilingNormal = -0.7f;
// Two normals of one surface seen by two sensors agree within this cosine (about 25 degrees):
// looser, and ICP pairs the rims of things that the two see from opposite sides.
constexpr float sameSurface = 0.9f;
// ICP pairs no reading whose surface its sensor sees more nearly edge-on than this cosine of the
// angle between normal and viewing ray (about 75 degrees).
constexpr float grazing = 0.25f;

// The tolerances of the verdict (metres, plus a share of the depth: the noise grows with it).
constexpr float onSurface = 0.02f, onSurfacePerMetre = 0.005f;
constexpr float seenThrough = 0.10f, seenThroughPerMetre = 0.02f;

// Candidates closer than this are one.
constexpr double sameYawDegrees = 3.0, samePlace = 0.25;

using Vector3f = Eigen::Vector3f;
using Matrix3f = Eigen::Matrix3f;

// A view placed in the world, looked into from world points.
struct PlacedView {
	const DepthCloud& cloud;
	Matrix3f rotation, inverseRotation;
	Vector3f position;

	PlacedView(const DepthCloud& cloud, const SensorPose& pose)
		: cloud(cloud), rotation(pose.rotation.cast<float>()), inverseRotation(rotation.transpose()),
		  position(pose.position.cast<float>()) {}

	Vector3f toSensor(const Vector3f& world) const { return inverseRotation * (world - position); }
	Vector3f toWorld(const Vector3f& p) const { return rotation * p + position; }
};

// A reading of the sensor being registered: its point and normal in its own frame.
struct Reading {
	Vector3f point, normal;
};

std::vector<Reading> sampleReadings(const DepthCloud& cloud, int step, bool needNormal) {
	std::vector<Reading> readings;
	const int offset = step / 2;
	for (int y = offset; y < cloud.height(); y += step) {
		for (int x = offset; x < cloud.width(); x += step) {
			int i = y * cloud.width() + x;
			if (!cloud.hasReading(i) || (needNormal && !cloud.hasNormal(i))) continue;
			readings.push_back({cloud.point(i), cloud.normal(i)});
		}
	}
	return readings;
}

// --- Yaw: the compass directions of vertical surfaces ------------------------------------------

using Compass = std::array<double, 360>;   // one bin a degree

// Azimuth of each vertical surface's normal in a frame whose y is the world's up, weighted by
// the area a reading stands for (its depth squared), smoothed over a few degrees.
Compass compassOf(const DepthCloud& cloud, const Matrix3f& levelling) {
	Compass raw{};
	for (int y = 1; y < cloud.height(); y += 2) {
		for (int x = 1; x < cloud.width(); x += 2) {
			int i = y * cloud.width() + x;
			if (!cloud.hasNormal(i)) continue;
			Vector3f n = levelling * cloud.normal(i);
			if (std::fabs(n.y()) >= verticalNormal) continue;
			double d = cloud.depth(i);
			double azimuth = std::atan2(double(n.x()), double(n.z())) / radiansPerDegree + 360.0;
			int bin = int(azimuth);
			double part = azimuth - bin;
			raw[size_t(bin % 360)] += d * d * (1 - part);
			raw[size_t((bin + 1) % 360)] += d * d * part;
		}
	}
	constexpr int reach = 5;
	constexpr double sigma = 1.5;
	Compass smooth{};
	for (int b = 0; b < 360; ++b) {
		double sum = 0;
		for (int k = -reach; k <= reach; ++k) sum += raw[size_t((b + k + 360) % 360)] * std::exp(-0.5 * k * k / (sigma * sigma));
		smooth[size_t(b)] = sum;
	}
	return smooth;
}

// Candidate yaws (degrees) that turn the sensor's compass onto the reference's: the peaks of
// their circular correlation, strongest first, each placed between bins by a parabola.
std::vector<double> yawCandidates(const Compass& reference, const Compass& sensor, double peakShare, int most) {
	std::array<double, 360> correlation{};
	for (int yaw = 0; yaw < 360; ++yaw) {
		double sum = 0;
		for (int b = 0; b < 360; ++b) sum += reference[size_t(b)] * sensor[size_t((b - yaw + 360) % 360)];
		correlation[size_t(yaw)] = sum;
	}
	double best = *std::max_element(correlation.begin(), correlation.end());
	std::vector<std::pair<double, double>> peaks;   // strength, yaw
	if (!(best > 0)) return {};
	for (int yaw = 0; yaw < 360; ++yaw) {
		double before = correlation[size_t((yaw + 359) % 360)], here = correlation[size_t(yaw)],
			   after = correlation[size_t((yaw + 1) % 360)];
		if (here < peakShare * best || here < before || here <= after) continue;
		double curvature = before - 2 * here + after;
		double offset = curvature < 0 ? 0.5 * (before - after) / curvature : 0.0;
		peaks.push_back({here, yaw + std::clamp(offset, -0.5, 0.5)});
	}
	std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
	std::vector<double> yaws;
	for (const auto& peak : peaks) {
		if (int(yaws.size()) >= most) break;
		yaws.push_back(peak.second);
	}
	return yaws;
}

// --- x/z: maps of what stands on the floor --------------------------------------------------------

class FloorMaps {
public:
	FloorMaps(int size, double cell) : n(size), cell(cell) {}

	// Occupancy (0..1) of the cells of n x n around the centre of the points given (x, z).
	struct Map {
		Eigen::Vector2d origin;   // world x, z of cell (0, 0)'s corner
		std::vector<std::complex<float>> spectrum;
	};

	// blur: passes of a 1-2-1 filter, the tolerance of the match.
	Map make(const std::vector<Eigen::Vector2f>& points, int blur) const {
		Map map;
		Eigen::Vector2d centre = Eigen::Vector2d::Zero();
		for (const auto& p : points) centre += p.cast<double>();
		if (!points.empty()) centre /= double(points.size());
		map.origin = centre - Eigen::Vector2d::Constant(0.5 * n * cell);
		std::vector<float> counts(size_t(n) * size_t(n), 0.0f);
		for (const auto& p : points) {
			int u = int(std::floor((p.x() - map.origin.x()) / cell)), v = int(std::floor((p.y() - map.origin.y()) / cell));
			if (u < 0 || v < 0 || u >= n || v >= n) continue;
			counts[size_t(v) * size_t(n) + size_t(u)] += 1.0f;
		}
		// Occupancy rather than counts: a near wall has many readings a cell, a far one few.
		std::vector<float> occupancy(counts.size());
		for (size_t i = 0; i < counts.size(); ++i) occupancy[i] = 1.0f - std::exp(-counts[i] / 3.0f);
		for (int k = 0; k < blur; ++k) occupancy = blurred(occupancy);
		map.spectrum.assign(occupancy.begin(), occupancy.end());
		transform(map.spectrum, false);
		return map;
	}

	struct Shift {
		Eigen::Vector2d offset;   // world x, z added to the sensor's points
		double strength = 0;      // the maps' correlation there
	};

	// The shifts that lay the sensor's map best on the reference's, strongest first.
	std::vector<Shift> bestShifts(const Map& reference, const Map& sensor, int most) const {
		std::vector<std::complex<float>> product(reference.spectrum.size());
		for (size_t i = 0; i < product.size(); ++i) product[i] = reference.spectrum[i] * std::conj(sensor.spectrum[i]);
		transform(product, true);
		std::vector<float> score(product.size());
		for (size_t i = 0; i < product.size(); ++i) score[i] = product[i].real();
		auto at = [&](int u, int v) { return score[size_t((v + n) % n) * size_t(n) + size_t((u + n) % n)]; };

		std::vector<Shift> shifts;
		constexpr int suppression = 4;   // cells around a peak taken
		for (int k = 0; k < most; ++k) {
			auto best = std::max_element(score.begin(), score.end());
			if (!(*best > 0)) break;
			int index = int(best - score.begin());
			int u = index % n, v = index / n;
			// Between cells by a parabola along each axis.
			auto vertex = [](float a, float b, float c) {
				float curvature = a - 2 * b + c;
				return curvature < 0 ? std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f) : 0.0f;
			};
			double du = vertex(at(u - 1, v), at(u, v), at(u + 1, v));
			double dv = vertex(at(u, v - 1), at(u, v), at(u, v + 1));
			double su = (u >= n / 2 ? u - n : u) + du, sv = (v >= n / 2 ? v - n : v) + dv;
			shifts.push_back({Eigen::Vector2d(su, sv) * cell + reference.origin - sensor.origin, double(*best)});
			for (int y = v - suppression; y <= v + suppression; ++y)
				for (int x = u - suppression; x <= u + suppression; ++x)
					score[size_t((y + n) % n) * size_t(n) + size_t((x + n) % n)] = -1.0f;
		}
		return shifts;
	}

private:
	std::vector<float> blurred(const std::vector<float>& in) const {
		std::vector<float> across(in.size()), out(in.size());
		for (int v = 0; v < n; ++v)
			for (int u = 0; u < n; ++u) {
				float l = u > 0 ? in[size_t(v * n + u - 1)] : 0, r = u + 1 < n ? in[size_t(v * n + u + 1)] : 0;
				across[size_t(v * n + u)] = 0.25f * l + 0.5f * in[size_t(v * n + u)] + 0.25f * r;
			}
		for (int v = 0; v < n; ++v)
			for (int u = 0; u < n; ++u) {
				float a = v > 0 ? across[size_t((v - 1) * n + u)] : 0, b = v + 1 < n ? across[size_t((v + 1) * n + u)] : 0;
				out[size_t(v * n + u)] = 0.25f * a + 0.5f * across[size_t(v * n + u)] + 0.25f * b;
			}
		return out;
	}

	// In place, rows then columns.
	void transform(std::vector<std::complex<float>>& data, bool inverse) const {
		std::vector<std::complex<float>> line(static_cast<size_t>(n)), result(static_cast<size_t>(n));
		for (int pass = 0; pass < 2; ++pass) {
			for (int k = 0; k < n; ++k) {
				for (int i = 0; i < n; ++i) line[size_t(i)] = data[pass == 0 ? size_t(k * n + i) : size_t(i * n + k)];
				if (inverse) fft.inv(result, line);
				else fft.fwd(result, line);
				for (int i = 0; i < n; ++i) data[pass == 0 ? size_t(k * n + i) : size_t(i * n + k)] = result[size_t(i)];
			}
		}
	}

	int n;
	double cell;
	mutable Eigen::FFT<float> fft;
};

// --- Candidates, scoring, ICP ----------------------------------------------------------------------

struct Candidate {
	SensorPose pose;
	double score = 0;
};

SensorPose turnedAboutUp(double yawDegrees, const SensorPose& pose) {
	Eigen::Matrix3d turn = Eigen::AngleAxisd(yawDegrees * radiansPerDegree, Eigen::Vector3d::UnitY()).toRotationMatrix();
	return {turn * pose.rotation, turn * pose.position};
}

double yawBetween(const SensorPose& a, const SensorPose& b) {
	return Eigen::AngleAxisd(a.rotation.transpose() * b.rotation).angle() / radiansPerDegree;
}

bool samePose(const SensorPose& a, const SensorPose& b) {
	return yawBetween(a, b) < sameYawDegrees && (a.position - b.position).norm() < samePlace;
}

// The share of readings that land near the reference's surface, less `penalty` times the share
// that it sees through; near and through grow with the depth.
struct Tolerance {
	float near, nearPerMetre, through, throughPerMetre, penalty;
};
constexpr Tolerance roughly{0.15f, 0.02f, 0.25f, 0.03f, 2.0f};
constexpr Tolerance closely{onSurface, 0.01f, seenThrough, seenThroughPerMetre, 3.0f};

double quickScore(const PlacedView& reference, const std::vector<Reading>& readings, const SensorPose& pose,
				  const Tolerance& tolerance = roughly) {
	const Matrix3f r = pose.rotation.cast<float>();
	const Vector3f t = pose.position.cast<float>();
	int near = 0, through = 0;
	for (const Reading& reading : readings) {
		Vector3f p = reference.toSensor(r * reading.point + t);
		int pixel = reference.cloud.pixelOf(p);
		if (pixel < 0 || !reference.cloud.hasReading(pixel)) continue;
		float d = reference.cloud.depth(pixel), difference = -p.z() - d;
		if (std::fabs(difference) < tolerance.near + tolerance.nearPerMetre * d) ++near;
		else if (difference < -(tolerance.through + tolerance.throughPerMetre * d)) ++through;
	}
	return readings.empty() ? 0.0 : (near - tolerance.penalty * through) / double(readings.size());
}

// The best pose on a small grid of turns (about the sensor's own vertical) and shifts around a
// pose, by the score above at close tolerances. ICP only follows surfaces both sensors see;
// sensors that face each other share little but the floor and things seen from opposite
// sides, and ICP can settle a few decimetres off, where the free space that each sees tells.
SensorPose searchAround(const PlacedView& reference, const std::vector<Reading>& readings, const SensorPose& pose) {
	if (readings.empty()) return pose;
	SensorPose best = pose;
	double bestScore = quickScore(reference, readings, pose, closely);
	constexpr double turns[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
	constexpr int reach = 6;
	constexpr double step = 0.05;
	for (double turn : turns) {
		Eigen::Matrix3d r = Eigen::AngleAxisd(turn * radiansPerDegree, Eigen::Vector3d::UnitY()).toRotationMatrix() * pose.rotation;
		for (int i = -reach; i <= reach; ++i) {
			for (int k = -reach; k <= reach; ++k) {
				SensorPose trial{r, pose.position + Eigen::Vector3d(i * step, 0, k * step)};
				double score = quickScore(reference, readings, trial, closely);
				if (score > bestScore) {
					bestScore = score;
					best = trial;
				}
			}
		}
	}
	return best;
}

// Point-to-plane ICP onto the reference, each reading paired with the reference pixel that sees
// it. Three degrees of freedom (yaw about the world's up, x, z) or all six. The pairing distance
// narrows from coarse to the sensor's noise; a Cauchy weight keeps what moved or is seen by
// only one sensor from pulling.
SensorPose refine(const PlacedView& reference, const std::vector<Reading>& readings, SensorPose pose, bool allSix,
				  const std::vector<float>& reaches) {
	for (float reach : reaches) {
		const Matrix3f r = pose.rotation.cast<float>();
		const Vector3f t = pose.position.cast<float>();
		const float scale = std::max(0.01f, reach / 3);
		Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
		Eigen::Matrix<double, 6, 1> right = Eigen::Matrix<double, 6, 1>::Zero();
		int pairs = 0;
		for (const Reading& reading : readings) {
			Vector3f world = r * reading.point + t;
			Vector3f p = reference.toSensor(world);
			int pixel = reference.cloud.pixelOf(p);
			if (pixel < 0 || !reference.cloud.hasNormal(pixel)) continue;
			// A surface seen edge-on by either sensor pairs badly: the rims of a ball that the
			// two see from opposite sides lie close but are not one surface.
			if (std::fabs(reference.cloud.normal(pixel).dot(p.normalized())) < grazing ||
				std::fabs(reading.normal.dot(reading.point.normalized())) < grazing)
				continue;
			Vector3f n = reference.rotation * reference.cloud.normal(pixel);
			if (n.dot(r * reading.normal) < sameSurface) continue;
			Vector3f q = reference.toWorld(reference.cloud.point(pixel));
			float residual = n.dot(world - q);
			if (std::fabs(residual) > reach || std::fabs(-p.z() - reference.cloud.depth(pixel)) > 3 * reach) continue;
			float u = residual / scale;
			double weight = 1.0 / (1.0 + u * u);
			Eigen::Matrix<double, 6, 1> row;
			Vector3f turn = world.cross(n);
			if (allSix) row << turn.x(), turn.y(), turn.z(), n.x(), n.y(), n.z();
			else row << 0, turn.y(), 0, n.x(), 0, n.z();
			normal.noalias() += weight * row * row.transpose();
			right.noalias() -= weight * residual * row;
			++pairs;
		}
		if (pairs < 50) break;
		// The fixed degrees of freedom stay as they are; a little damping keeps directions that
		// the overlap does not constrain (sliding along a single wall) from running off.
		double damping = 1e-6 * normal.trace() + 1e-9;
		for (int k = 0; k < 6; ++k) normal(k, k) += normal(k, k) > 0 ? damping : 1.0;
		Eigen::Matrix<double, 6, 1> step = normal.ldlt().solve(right);
		if (!step.allFinite()) break;
		Eigen::Vector3d omega = step.head<3>();
		Eigen::Matrix3d turnBy = Eigen::Matrix3d::Identity();
		if (omega.norm() > 0) turnBy = Eigen::AngleAxisd(omega.norm(), omega.normalized()).toRotationMatrix();
		pose.rotation = turnBy * pose.rotation;
		pose.position = turnBy * pose.position + step.tail<3>();
	}
	// Keep the rotation a rotation after the many small steps.
	Eigen::Quaterniond q(pose.rotation);
	pose.rotation = q.normalized().toRotationMatrix();
	return pose;
}

std::vector<float> schedule(std::initializer_list<std::pair<float, int>> steps) {
	std::vector<float> reaches;
	for (const auto& [reach, count] : steps) reaches.insert(reaches.end(), size_t(count), reach);
	return reaches;
}

std::string percent(double share) {
	std::ostringstream text;
	text << std::lround(share * 100) << " %";
	return text.str();
}

} // namespace

SensorPose SensorPose::fromSliders(const Eigen::Vector3d& position, const Eigen::Vector3d& rotationDegrees) {
	return {sensorRotation(rotationDegrees.x(), rotationDegrees.y(), rotationDegrees.z()), position};
}

Eigen::Vector3d SensorPose::rotationDegrees() const { return rotationAngles(rotation); }

SensorPose SensorPose::inverse() const {
	return {rotation.transpose(), -(rotation.transpose() * position)};
}

SensorPose SensorPose::after(const SensorPose& first) const {
	return {rotation * first.rotation, rotation * first.position + position};
}

ViewAgreement agreement(const DepthCloud& from, const SensorPose& fromPose, const DepthCloud& onto,
						const SensorPose& ontoPose, int sampleStep) {
	const PlacedView source(from, fromPose), target(onto, ontoPose);
	ViewAgreement result;
	int on = 0, through = 0;
	double squares = 0;
	const int offset = sampleStep / 2;
	for (int y = offset; y < from.height(); y += sampleStep) {
		for (int x = offset; x < from.width(); x += sampleStep) {
			int i = y * from.width() + x;
			if (!from.hasReading(i)) continue;
			++result.sampled;
			Vector3f world = source.toWorld(from.point(i));
			Vector3f p = target.toSensor(world);
			int pixel = onto.pixelOf(p);
			if (pixel < 0 || !onto.hasReading(pixel)) continue;
			float d = onto.depth(pixel), difference = -p.z() - d;
			if (difference < -(seenThrough + seenThroughPerMetre * d)) {
				++through;
				continue;
			}
			if (!onto.hasNormal(pixel)) continue;
			Vector3f n = onto.normal(pixel);
			if (from.hasNormal(i) && n.dot(target.inverseRotation * (source.rotation * from.normal(i))) < sameSurface) continue;
			float tolerance = onSurface + onSurfacePerMetre * d;
			float distance = n.dot(p - onto.point(pixel));
			if (std::fabs(distance) > tolerance || std::fabs(difference) > 4 * tolerance) continue;
			++on;
			squares += double(distance) * distance;
		}
	}
	if (result.sampled > 0) {
		result.overlap = double(on) / result.sampled;
		result.contradiction = double(through) / result.sampled;
	}
	result.residual = on > 0 ? std::sqrt(squares / on) : 0.0;
	return result;
}

std::string RigRegistration::Result::reason(const std::string& referenceName) const {
	std::ostringstream text;
	text.setf(std::ios::fixed);
	text.precision(1);
	switch (refusal) {
	case Refusal::None:
		return {};
	case Refusal::NoFloor:
		return "no floor: " + floor.reason;
	case Refusal::NoCandidate:
		return "nothing to match with " + referenceName + " (no vertical surfaces, or none where " + referenceName +
			   " sees any)";
	case Refusal::TooLittleOverlap:
		return "too little overlap with " + referenceName + " (" + percent(overlap) + ")";
	case Refusal::PoorFit:
		text << "no close fit with " << referenceName << " (" << residual * 1000 << " mm left over " << percent(overlap)
			 << " overlap)";
		return text.str();
	case Refusal::Contradiction:
		return "the best fit with " + referenceName + " contradicts it (" + percent(contradiction) +
			   " of the readings where the other sees through)";
	case Refusal::Loose:
		text.precision(0);
		text << "the overlap with " << referenceName << " does not hold the pose (it could slide or turn: a fit from "
			 << "nearby stays " << strayed * 1000 << " mm away)";
		return text.str();
	case Refusal::Ambiguous:
		text.precision(2);
		text << "ambiguous with " << referenceName << " (another pose fits nearly as well: score " << runnerUpScore
			 << " against " << score << ")";
		return text.str();
	}
	return {};
}

RigRegistration::Result RigRegistration::solve(const DepthCloud& reference, const SensorPose& referencePose,
											   const DepthCloud& sensor) const {
	const auto started = std::chrono::steady_clock::now();
	Result result;
	auto finish = [&](Refusal refusal) {
		result.refusal = refusal;
		result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		return result;
	};

	// The floor: height, pitch and roll of the sensor for a yaw of 0; the yaw is found below.
	result.floor = FloorFinder(settings.floor)
					   .find(sensor.depthMillimetres().data(), sensor.width(), sensor.height(), 0.0);
	if (!result.floor.found()) return finish(Refusal::NoFloor);
	SensorPose levelled;
	levelled.rotation = sensorRotation(result.floor.pose.pitchDegrees, 0.0, result.floor.pose.rollDegrees);
	levelled.position = Eigen::Vector3d(0, result.floor.pose.height, 0);

	// Yaw candidates from the compasses.
	const Compass referenceCompass = compassOf(reference, referencePose.rotation.cast<float>());
	const Compass sensorCompass = compassOf(sensor, levelled.rotation.cast<float>());
	const std::vector<double> yaws =
		yawCandidates(referenceCompass, sensorCompass, settings.yawPeakShare, settings.maxYawCandidates);
	if (yaws.empty()) return finish(Refusal::NoCandidate);

	// What stands on the floor, seen from above: the reference's in the world, the sensor's in
	// its levelled frame (turned by each candidate yaw below).
	const PlacedView placedReference(reference, referencePose);
	std::vector<Eigen::Vector2f> referenceStanding;
	for (int y = 1; y < reference.height(); y += 2) {
		for (int x = 1; x < reference.width(); x += 2) {
			int i = y * reference.width() + x;
			if (!reference.hasNormal(i)) continue;
			Vector3f w = placedReference.toWorld(reference.point(i));
			if (w.y() < aboveFloor || (placedReference.rotation * reference.normal(i)).y() < ceilingNormal) continue;
			referenceStanding.push_back({w.x(), w.z()});
		}
	}
	std::vector<Vector3f> levelledStanding;
	for (int y = 1; y < sensor.height(); y += 2) {
		for (int x = 1; x < sensor.width(); x += 2) {
			int i = y * sensor.width() + x;
			if (!sensor.hasNormal(i)) continue;
			Vector3f p = levelled.rotation.cast<float>() * sensor.point(i) + levelled.position.cast<float>();
			Vector3f n = levelled.rotation.cast<float>() * sensor.normal(i);
			if (p.y() < aboveFloor || n.y() < ceilingNormal) continue;
			levelledStanding.push_back(p);
		}
	}
	std::vector<Eigen::Vector2f> standing;
	auto turnStanding = [&](double yaw) {
		Eigen::Matrix3f turn = Eigen::AngleAxisf(float(yaw * radiansPerDegree), Vector3f::UnitY()).toRotationMatrix();
		standing.clear();
		for (const Vector3f& p : levelledStanding) {
			Vector3f q = turn * p;
			standing.push_back({q.x(), q.z()});
		}
	};
	struct Guess {
		double yaw;
		Eigen::Vector2d shift;
	};
	std::vector<Guess> guesses;

	// Every yaw, coarsely: the maps at twice the cell, correlated every few degrees. The
	// compass cannot be relied on alone: sensors that face each other share little but the
	// floor and the things on it, seen from opposite sides.
	{
		FloorMaps coarse(settings.mapSize / 2, settings.mapCell * 2);
		const FloorMaps::Map referenceMap = coarse.make(referenceStanding, 2);
		for (double yaw = 0; yaw < 360; yaw += settings.sweepStepDegrees) {
			turnStanding(yaw);
			for (const auto& shift : coarse.bestShifts(referenceMap, coarse.make(standing, 1), settings.shiftsPerSweptYaw))
				guesses.push_back({yaw, shift.offset});
		}
	}
	// The compass's yaws, finely.
	{
		FloorMaps fine(settings.mapSize, settings.mapCell);
		const FloorMaps::Map referenceMap = fine.make(referenceStanding, 1);
		for (double yaw : yaws) {
			turnStanding(yaw);
			for (const auto& shift : fine.bestShifts(referenceMap, fine.make(standing, 0), settings.shiftsPerYaw))
				guesses.push_back({yaw, shift.offset});
		}
	}

	// The candidates are ranked by what stands on the floor: once levelled, the floor's readings
	// land on the reference's floor whatever the yaw and shift, and would rank wrong poses high.
	std::vector<Reading> scoring = sampleReadings(sensor, settings.scoringStep, false);
	scoring.erase(std::remove_if(scoring.begin(), scoring.end(),
								 [&](const Reading& r) {
									 return (levelled.rotation.cast<float>() * r.point).y() + float(levelled.position.y()) < aboveFloor;
								 }),
				  scoring.end());
	std::vector<Candidate> candidates;
	for (const Guess& guess : guesses) {
		Candidate candidate;
		candidate.pose = turnedAboutUp(guess.yaw, levelled);
		candidate.pose.position += Eigen::Vector3d(guess.shift.x(), 0, guess.shift.y());
		candidate.score = quickScore(placedReference, scoring, candidate.pose);
		candidates.push_back(candidate);
	}
	std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

	// A short ICP on a thin sample for the best candidates, ranked again; then the full one on the
	// best few, ranked by the verdict's own measures.
	struct Refined {
		SensorPose pose;
		ViewAgreement sensorOnReference, referenceOnSensor;
		double score = 0;
	};
	auto measure = [&](Refined& r, int step) {
		r.sensorOnReference = agreement(sensor, r.pose, reference, referencePose, step);
		r.referenceOnSensor = agreement(reference, referencePose, sensor, r.pose, step);
		r.score = std::min(r.sensorOnReference.overlap, r.referenceOnSensor.overlap) -
				  3 * std::max(r.sensorOnReference.contradiction, r.referenceOnSensor.contradiction);
	};
	auto byScore = [](const Refined& a, const Refined& b) { return a.score > b.score; };
	const std::vector<Reading> thin = sampleReadings(sensor, settings.scoringStep, true);
	const std::vector<float> quick = schedule({{0.5f, 2}, {0.3f, 2}, {0.15f, 3}, {0.08f, 3}, {0.05f, 2}});
	std::vector<Refined> screened;
	for (const Candidate& candidate : candidates) {
		if (int(screened.size()) >= settings.screenedCandidates) break;
		Refined r;
		r.pose = refine(placedReference, thin, candidate.pose, false, quick);
		bool repeat = false;
		for (const Refined& other : screened) repeat |= samePose(other.pose, r.pose);
		if (repeat) continue;
		measure(r, settings.scoringStep);
		screened.push_back(r);
	}
	std::sort(screened.begin(), screened.end(), byScore);

	const std::vector<Reading> readings = sampleReadings(sensor, settings.sampleStep, true);
	const std::vector<float> coarse = schedule({{0.1f, 3}, {0.05f, 4}, {0.03f, 6}});
	const std::vector<float> fine = schedule({{0.03f, 4}, {0.02f, 6}});
	std::vector<Refined> refined;
	for (const Refined& start : screened) {
		if (int(refined.size()) >= settings.refinedCandidates) break;
		Refined r = start;
		r.pose = refine(placedReference, readings, start.pose, false, coarse);
		r.pose = refine(placedReference, readings, searchAround(placedReference, scoring, r.pose), false, coarse);
		bool repeat = false;
		for (const Refined& other : refined) repeat |= samePose(other.pose, r.pose);
		if (repeat) continue;
		measure(r, settings.scoringStep);
		refined.push_back(r);
	}
	result.candidates = int(screened.size());
	if (refined.empty()) return finish(Refusal::NoCandidate);
	std::sort(refined.begin(), refined.end(), byScore);

	Refined best = refined.front();
	best.pose = refine(placedReference, readings, best.pose, settings.freeAllSix, fine);
	ViewAgreement sensorOnReference = agreement(sensor, best.pose, reference, referencePose, settings.sampleStep);
	ViewAgreement referenceOnSensor = agreement(reference, referencePose, sensor, best.pose, settings.sampleStep);
	result.pose = best.pose;
	result.overlap = std::min(sensorOnReference.overlap, referenceOnSensor.overlap);
	result.contradiction = std::max(sensorOnReference.contradiction, referenceOnSensor.contradiction);
	result.residual = sensorOnReference.residual;
	result.score = best.score;
	result.runnerUpScore = refined.size() > 1 ? refined[1].score : 0.0;

	if (result.overlap < settings.minOverlap) return finish(Refusal::TooLittleOverlap);
	if (result.contradiction > settings.maxContradiction) return finish(Refusal::Contradiction);
	if (result.residual > settings.maxResidual) return finish(Refusal::PoorFit);

	// Does the overlap hold the pose? The same steps from starts pushed aside along the floor and
	// turned must come back to it; where the overlap is a floor and one wall, they stay near
	// where they start.
	{
		const std::vector<float> back = schedule({{0.2f, 3}, {0.1f, 3}, {0.05f, 4}, {0.03f, 6}});
		double worst = 0;
		for (int k = 0; k < 6; ++k) {
			SensorPose start = best.pose;
			if (k < 4) {
				double a = k * M_PI / 2;
				start.position += settings.holdShift * Eigen::Vector3d(std::cos(a), 0, std::sin(a));
			} else {
				start.rotation = Eigen::AngleAxisd((k == 4 ? 1 : -1) * settings.holdTurnDegrees * radiansPerDegree,
												  Eigen::Vector3d::UnitY()).toRotationMatrix() * start.rotation;
			}
			SensorPose settled = refine(placedReference, thin, start, false, back);
			settled = refine(placedReference, readings, searchAround(placedReference, scoring, settled), false, coarse);
			// A turn that stays counts over a lever of a metre.
			worst = std::max({worst, (settled.position - best.pose.position).norm(),
							  yawBetween(settled, best.pose) * radiansPerDegree});
		}
		result.strayed = worst;
	}
	if (result.strayed > settings.maxStray) return finish(Refusal::Loose);
	if (result.runnerUpScore > (1 - settings.minScoreLead) * result.score) return finish(Refusal::Ambiguous);
	return finish(Refusal::None);
}
