#pragma once
// The depth sensor's pinhole, as the station's 3-D pass (the pos_vel_3d kernel) reprojects its
// depth images: a 60 degree vertical field of view whose axis passes through the image centre,
// pixel centres at (x + 0.5, y + 0.5), x right, y up (towards earlier rows), looking along -z,
// the depth being the distance along the viewing axis. A receiving program turns the shared
// position images' pixels into rays the same way. Header only, standard library only; the
// arithmetic runs in the caller's precision (Real: float or double). Pure functions: any thread,
// nothing fails.

#include <array>
#include <cmath>

namespace quenloft {

constexpr int depthImageWidth = 512, depthImageHeight = 424;
constexpr double depthVerticalFieldOfViewDegrees = 60.0;

// Pixels per unit of the normalised image plane for an image of `rows` rows: (rows / 2) /
// tan(30 degrees), about 367.19 for 424 rows. Computed in double, whatever the caller keeps.
inline double depthFocalLength(int rows = depthImageHeight) {
	return (rows / 2.0) / std::tan(depthVerticalFieldOfViewDegrees / 2.0 * M_PI / 180.0);
}

template <typename Real>
struct PinholeProjection {
	Real centreX = Real(depthImageWidth / 2.0), centreY = Real(depthImageHeight / 2.0);
	Real focal = Real(depthFocalLength());

	static PinholeProjection forImage(int width, int height) {
		return {Real(width / 2.0), Real(height / 2.0), Real(depthFocalLength(height))};
	}

	// The direction (x, y, -1) of the ray through image point (px, py): a point at depth d on
	// it is d times the direction.
	std::array<Real, 3> ray(Real px, Real py) const { return {(px - centreX) / focal, -(py - centreY) / focal, Real(-1)}; }

	// The image point where sensor-frame point (x, y, z), z < 0, is seen.
	std::array<Real, 2> project(Real x, Real y, Real z) const {
		Real depth = -z;
		return {centreX + focal * x / depth, centreY - focal * y / depth};
	}
};

} // namespace quenloft
