/*
 * Undistorts 512 x 424 depth images and finds the 1920 x 1080 colour pixel belonging to each depth
 * pixel. RegistrationImpl computes two index tables from the camera parameters once, so the
 * per-frame work is mostly lookups. The frame version of apply() undistorts first, because the
 * colour table is indexed by undistorted pixel. The point getters then turn such an undistorted
 * image, in millimetres, into metres.
 */
#include <libfreenect2/registration.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace libfreenect2 {

namespace {
constexpr int depthWidth = 512, depthHeight = 424;
constexpr int colorWidth = 1920, colorHeight = 1080;
constexpr int depthPixels = depthWidth * depthHeight;

// Index of the pixel at position (x, y) of a width x height image, -1 outside or when a
// coordinate is not a number (camera parameters come from recordings and devices: never
// convert a value to int before knowing it fits).
int pixelIndexAt(double x, double y, int width, int height) {
	double column = std::floor(x), row = std::floor(y);
	// Phrased as a negated "inside" test because comparisons with NaN are false, so NaN also gives
	// -1. In a 512-wide image (511.9, 1.2) gives 1 * 512 + 511 = 1023.
	if (!(column >= 0 && column < width && row >= 0 && row < height)) return -1;
	return int(row) * width + int(column);
}
} // namespace

class RegistrationImpl {
public:
	RegistrationImpl(const Freenect2Device::IrCameraParams& depth, const Freenect2Device::ColorCameraParams& color)
		: depth(depth), color(color), distortedSource(depthPixels), colorIndex(depthPixels) {
		for (int r = 0; r < depthHeight; ++r) {
			for (int c = 0; c < depthWidth; ++c) {
				int i = r * depthWidth + c;
				distortedSource[i] = distortedPixel(c, r);
				float u, v;
				colorPosition(c, r, u, v);
				colorIndex[i] = pixelIndexAt(u, v, colorWidth, colorHeight);
			}
		}
	}

	// The raw depth pixel that undistorted pixel (c, r) comes from (nearest), -1 outside.
	int distortedPixel(int c, int r) const {
		// Pixel centres lie at half-integers. The lens model runs forward, from the ideal position
		// to the raw one, so it needs no inversion. With all k and p zero, pixel (10, 20) comes
		// back as (10.5, 20.5), index 20 * 512 + 10 = 10250.
		double x = (c + 0.5 - depth.cx) / depth.fx, y = (r + 0.5 - depth.cy) / depth.fy;
		double r2 = x * x + y * y;
		double radial = 1 + depth.k1 * r2 + depth.k2 * r2 * r2 + depth.k3 * r2 * r2 * r2;
		double xd = x * radial + 2 * depth.p1 * x * y + depth.p2 * (r2 + 2 * x * x);
		double yd = y * radial + depth.p1 * (r2 + 2 * y * y) + 2 * depth.p2 * x * y;
		return pixelIndexAt(xd * depth.fx + depth.cx, yd * depth.fy + depth.cy, depthWidth, depthHeight);
	}

	// Colour-image position of undistorted depth pixel (c, r): both cameras share a centre.
	void colorPosition(float c, float r, float& u, float& v) const {
		u = color.cx + color.fx * (c + 0.5f - depth.cx) / depth.fx;
		v = color.cy + color.fy * (r + 0.5f - depth.cy) / depth.fy;
	}

	Freenect2Device::IrCameraParams depth;
	Freenect2Device::ColorCameraParams color;
	// Raw depth index for each undistorted pixel, -1 where the lens model points outside the raw
	// image.
	std::vector<int> distortedSource;
	std::vector<int> colorIndex;   // for every undistorted pixel, whatever its depth
};

Registration::Registration(Freenect2Device::IrCameraParams depth_p, Freenect2Device::ColorCameraParams rgb_p)
	: impl_(new RegistrationImpl(depth_p, rgb_p)) {}

Registration::~Registration() {
	delete impl_;
}

// The depth argument is ignored: with a shared camera centre the position does not depend on it.
// The result is not clipped and may lie outside the colour image.
void Registration::apply(int dx, int dy, float, float& cx, float& cy) const {
	impl_->colorPosition(float(dx), float(dy), cx, cy);
}

// The frames must not share a buffer, since source pixels are read out of order and could already
// be overwritten. Pixels without a source become 0, which the methods below treat as no depth.
void Registration::undistortDepth(const Frame* depthFrame, Frame* undistorted) const {
	const float* source = reinterpret_cast<const float*>(depthFrame->data);
	float* target = reinterpret_cast<float*>(undistorted->data);
	for (int i = 0; i < depthPixels; ++i) {
		int s = impl_->distortedSource[i];
		target[i] = s >= 0 ? source[s] : 0.0f;
	}
}

void Registration::apply(const Frame* rgb, const Frame* depthFrame, Frame* undistorted, Frame* registered, const bool,
	Frame* bigdepth, int* color_depth_map) const {
	undistortDepth(depthFrame, undistorted);
	const float* depth = reinterpret_cast<const float*>(undistorted->data);
	const uint32_t* colour = reinterpret_cast<const uint32_t*>(rgb->data);
	uint32_t* seen = reinterpret_cast<uint32_t*>(registered->data);
	float* big = bigdepth ? reinterpret_cast<float*>(bigdepth->data) : nullptr;
	// bigdepth needs 1082 rows, the colour image plus a spare row above and below. Infinity marks
	// pixels no depth reaches and lets the first value win the comparison below.
	if (big) std::fill(big, big + colorWidth * (colorHeight + 2), std::numeric_limits<float>::infinity());
	for (int i = 0; i < depthPixels; ++i) {
		float z = depth[i];
		// Without a valid depth the pixel gets no colour: 0 in registered and -1 in the map.
		int e = z > 0 && !std::isnan(z) ? impl_->colorIndex[i] : -1;
		seen[i] = e >= 0 ? colour[e] : 0u;
		if (color_depth_map) color_depth_map[i] = e;
		if (big && e >= 0) {
			float& slot = big[e + colorWidth];   // one spare row above
			// Several depth pixels can fall on one colour pixel; the nearest is kept.
			if (z < slot) slot = z;
		}
	}
}

void Registration::getPointXYZ(const Frame* undistorted, int r, int c, float& x, float& y, float& z) const {
	float d = reinterpret_cast<const float*>(undistorted->data)[r * depthWidth + c] / 1000.0f;
	// Depths up to 1 mm count as missing, so the 0 from undistortDepth() becomes a NaN point.
	if (std::isnan(d) || d <= 0.001f) {
		x = y = z = std::numeric_limits<float>::quiet_NaN();
		return;
	}
	const auto& p = impl_->depth;
	// With fx = 400, a pixel centre 100 to the right of cx at 2 m gives 100 / 400 * 2 = 0.5 m.
	x = (c + 0.5f - p.cx) / p.fx * d;
	y = (r + 0.5f - p.cy) / p.fy * d;
	z = d;
}

void Registration::getPointXYZRGB(const Frame* undistorted, const Frame* registered, int r, int c, float& x, float& y,
	float& z, float& rgb) const {
	getPointXYZ(undistorted, r, c, x, y, z);
	// The four colour bytes are copied bit for bit, so rgb must be read back as bytes, not as a
	// number. It is filled even when the point is NaN.
	std::memcpy(&rgb, registered->data + size_t(r * depthWidth + c) * 4, sizeof(float));
}

} // namespace libfreenect2
