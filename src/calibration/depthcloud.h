#pragma once
// One sensor's depth as registration sees it: a frame (the median of several, against noise)
// as points and surface normals in the sensor frame, through the projection the motion kernels
// use, and the way back from a point to the pixel that sees it.
//
// No GL and no shared state: made and read on any thread; const after fromFrames. Nothing fails
// or logs: frames without readings give a cloud without readings (readings() == 0).

#include "depthprojection.h"

#include <Eigen/Core>

#include <vector>

class DepthCloud {
public:
	// frames: each width x height millimetres, row 0 first, as the sensor delivers them; a value
	// that is not a positive finite depth up to maxDepthMetres is no reading. A pixel holds the
	// median of its readings when at least half of the frames have one, else none (a moving
	// surface that only some frames show drops out rather than smearing).
	static DepthCloud fromFrames(const std::vector<const float*>& frames, int width, int height,
								 double maxDepthMetres = 20.0);

	int width() const { return projection.width; }
	int height() const { return projection.height; }
	const DepthProjection& getProjection() const { return projection; }
	// The merged frame in millimetres (0: no reading), as the floor finder takes it.
	const std::vector<float>& depthMillimetres() const { return millimetres; }
	int readings() const { return readingCount; }

	// The per-pixel getters take pixel = y * width + x and do not check it.
	bool hasReading(int pixel) const { return millimetres[size_t(pixel)] > 0; }
	// Metres along the viewing axis; 0 for no reading.
	float depth(int pixel) const { return millimetres[size_t(pixel)] * 0.001f; }
	const Eigen::Vector3f& point(int pixel) const { return points[size_t(pixel)]; }
	// Unit length, facing the sensor; zero where the surface is not known (no reading, too few
	// neighbours on the same surface).
	const Eigen::Vector3f& normal(int pixel) const { return normals[size_t(pixel)]; }
	bool hasNormal(int pixel) const { return normals[size_t(pixel)].squaredNorm() > 0.5f; }

	// The pixel whose ray passes through a sensor-frame point, or -1 when the point lies behind
	// the sensor or outside the image.
	int pixelOf(const Eigen::Vector3f& p) const;

private:
	void computeNormals();

	DepthProjection projection;
	std::vector<float> millimetres;
	std::vector<Eigen::Vector3f> points;
	std::vector<Eigen::Vector3f> normals;
	int readingCount = 0;
};
