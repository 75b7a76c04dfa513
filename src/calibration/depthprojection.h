#pragma once
// A depth pixel as a point in the sensor frame, the way the motion kernels reproject it: a
// pinhole with a 60 degree vertical field of view whose axis passes through the image centre,
// pixel centres at (x + 0.5, y + 0.5), x right, y up (towards earlier rows), looking along -z,
// the depth being the distance along the viewing axis.
//
// A value type of pure functions: any thread, nothing fails.

#include <Eigen/Core>

#include <cmath>

struct DepthProjection {
	int width = 512;     // pixels of a row
	int height = 424;    // rows

	// Pixels per unit of the normalised image plane: (height / 2) / tan(30 degrees), about
	// 367.19 for 424 rows.
	double focal() const { return (height / 2.0) / std::tan(30.0 * M_PI / 180.0); }

	// The point seen at pixel (x, y) at depthMetres along the viewing axis.
	Eigen::Vector3d point(int x, int y, double depthMetres) const {
		double f = focal();
		return {(x + 0.5 - width / 2.0) / f * depthMetres, -(y + 0.5 - height / 2.0) / f * depthMetres, -depthMetres};
	}
};
