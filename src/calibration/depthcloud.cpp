#include "depthcloud.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

namespace {
constexpr int normalReach = 4;          // pixels either way of the window a normal is fitted to ...
constexpr int normalStride = 2;         // ... taking every second pixel: 25 readings at most
constexpr int minimumNormalReadings = 12;
// A neighbour lies on the same surface when its depth differs by less than this (metres) plus
// the share of the depth below: the sensor's noise grows with the distance.
constexpr float surfaceJump = 0.03f, surfaceJumpPerMetre = 0.03f;
} // namespace

DepthCloud DepthCloud::fromFrames(const std::vector<const float*>& frames, int width, int height,
								  double maxDepthMetres) {
	DepthCloud cloud;
	cloud.projection = DepthProjection{width, height};
	const size_t pixels = size_t(width) * size_t(height);
	cloud.millimetres.assign(pixels, 0.0f);
	cloud.points.assign(pixels, Eigen::Vector3f::Zero());
	const float maxMillimetres = float(maxDepthMetres * 1000.0);
	const size_t needed = (frames.size() + 1) / 2;
	std::vector<float> values;
	values.reserve(frames.size());
	for (size_t i = 0; i < pixels; ++i) {
		values.clear();
		for (const float* frame : frames) {
			float v = frame[i];
			if (v > 0 && v <= maxMillimetres) values.push_back(v);   // also refuses NaN
		}
		if (values.empty() || values.size() < needed) continue;
		auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
		std::nth_element(values.begin(), middle, values.end());
		cloud.millimetres[i] = *middle;
		int x = int(i % size_t(width)), y = int(i / size_t(width));
		cloud.points[i] = cloud.projection.point(x, y, *middle / 1000.0).cast<float>();
		++cloud.readingCount;
	}
	cloud.computeNormals();
	return cloud;
}

// The normal of each reading: the least-variance direction of the readings around it on the same
// surface, turned towards the sensor.
void DepthCloud::computeNormals() {
	const int w = width(), h = height();
	normals.assign(points.size(), Eigen::Vector3f::Zero());
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			const int centre = y * w + x;
			const float d = millimetres[size_t(centre)] * 0.001f;
			if (d <= 0) continue;
			const float jump = surfaceJump + surfaceJumpPerMetre * d;
			const Eigen::Vector3f origin = points[size_t(centre)];
			Eigen::Vector3f sum = Eigen::Vector3f::Zero();
			Eigen::Matrix3f moments = Eigen::Matrix3f::Zero();
			int count = 0;
			for (int dy = -normalReach; dy <= normalReach; dy += normalStride) {
				int v = y + dy;
				if (v < 0 || v >= h) continue;
				for (int dx = -normalReach; dx <= normalReach; dx += normalStride) {
					int u = x + dx;
					if (u < 0 || u >= w) continue;
					int i = v * w + u;
					float e = millimetres[size_t(i)] * 0.001f;
					if (e <= 0 || std::fabs(e - d) > jump) continue;
					Eigen::Vector3f q = points[size_t(i)] - origin;
					sum += q;
					moments.noalias() += q * q.transpose();
					++count;
				}
			}
			if (count < minimumNormalReadings) continue;
			Eigen::Vector3f mean = sum / float(count);
			Eigen::Matrix3f covariance = moments / float(count) - mean * mean.transpose();
			Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver;
			solver.computeDirect(covariance);
			Eigen::Vector3f n = solver.eigenvectors().col(0);
			float length = n.norm();
			if (!(length > 0.5f)) continue;
			n /= length;
			if (n.dot(origin) > 0) n = -n;
			normals[size_t(centre)] = n;
		}
	}
}

int DepthCloud::pixelOf(const Eigen::Vector3f& p) const {
	if (!(p.z() < -1e-3f)) return -1;
	const float f = float(projection.focal());
	const float u = f * p.x() / -p.z() + 0.5f * float(projection.width);
	const float v = -f * p.y() / -p.z() + 0.5f * float(projection.height);
	if (!(u >= 0 && v >= 0 && u < float(projection.width) && v < float(projection.height))) return -1;
	return int(v) * projection.width + int(u);
}
