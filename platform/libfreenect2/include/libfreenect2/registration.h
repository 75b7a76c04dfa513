#pragma once
// Registration of the depth and colour cameras: undistorted depth, the colour seen at each
// depth pixel, and 3-D points. Const after construction: any thread. Nothing fails; no depth
// gives NaN points and no colour 0.

#include <libfreenect2/config.h>
#include <libfreenect2/libfreenect2.hpp>

namespace libfreenect2 {

class RegistrationImpl;

// The stand-in models the colour camera as a distortion-free pinhole (ColorCameraParams fx,
// fy, cx, cy) sharing the depth camera's centre, which is how its virtual sensors render;
// the factory mapping fields are kept but not used. Nothing is hidden from one camera and
// seen by the other, so the filter of apply() removes nothing.
class LIBFREENECT2_API Registration {
public:
	Registration(Freenect2Device::IrCameraParams depth_p, Freenect2Device::ColorCameraParams rgb_p);
	~Registration();
	Registration(const Registration&) = delete;
	Registration& operator=(const Registration&) = delete;

	// Colour-image position (pixels) of undistorted depth pixel (dx, dy) at depth dz (mm).
	void apply(int dx, int dy, float dz, float& cx, float& cy) const;

	// undistorted: 512 x 424 x 4 depth (mm) without lens distortion.
	// registered: 512 x 424 x 4, the colour pixel (BGRX) seen at each depth pixel, 0 where none.
	// bigdepth (optional): 1920 x 1082 x 4 floats, the depth seen at each colour pixel (one
	//   spare row above and below), +infinity where none.
	// color_depth_map (optional): 512 * 424 ints, the colour pixel index (row * 1920 + column)
	//   of each depth pixel, -1 where there is no depth or no colour.
	void apply(const Frame* rgb, const Frame* depth, Frame* undistorted, Frame* registered,
		const bool enable_filter = true, Frame* bigdepth = 0, int* color_depth_map = 0) const;

	void undistortDepth(const Frame* depth, Frame* undistorted) const;

	// 3-D point of undistorted pixel (row r, column c) in metres, in the depth camera's frame
	// (x along a row, y towards later rows, z along the viewing axis); NaN where there is no
	// depth. rgb holds the registered pixel's four bytes (B, G, R, X in bytes 0..3).
	void getPointXYZRGB(const Frame* undistorted, const Frame* registered, int r, int c, float& x, float& y,
		float& z, float& rgb) const;
	void getPointXYZ(const Frame* undistorted, int r, int c, float& x, float& y, float& z) const;

private:
	RegistrationImpl* impl_;
};

} // namespace libfreenect2
