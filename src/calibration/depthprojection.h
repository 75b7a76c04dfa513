#pragma once
// A depth pixel as a point in the sensor frame, the way the motion kernels reproject it: the
// station's pinhole (quenloft/depthprojection.h) in double precision.
//
// A value type of pure functions: any thread, nothing fails.

#include "quenloft/depthprojection.h"

#include <Eigen/Core>

struct DepthProjection {
	int width = quenloft::depthImageWidth;     // pixels of a row
	int height = quenloft::depthImageHeight;   // rows

	// Pixels per unit of the normalised image plane: about 367.19 for 424 rows.
	double focal() const { return quenloft::depthFocalLength(height); }

	// The point seen at pixel (x, y) at depthMetres along the viewing axis.
	Eigen::Vector3d point(int x, int y, double depthMetres) const {
		std::array<double, 3> ray = quenloft::PinholeProjection<double>::forImage(width, height).ray(x + 0.5, y + 0.5);
		return {ray[0] * depthMetres, ray[1] * depthMetres, -depthMetres};
	}
};
