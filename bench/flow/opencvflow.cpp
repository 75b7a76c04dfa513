/*
 * Puts three OpenCV flow algorithms behind one interface, each built by a factory that hands
 * ownership to the caller. Two pass the images straight to OpenCV; the third tracks a point per
 * pixel and turns the end positions into displacements. A separate helper makes 8-bit images from
 * float infrared data.
 */
#include "opencvflow.h"

#include <opencv2/video.hpp>

#include <vector>

namespace {

class DisFlow : public OpenCvFlow {
public:
	explicit DisFlow(int preset) : preset(preset), dis(cv::DISOpticalFlow::create(preset)) {}
	std::string name() const override {
		switch (preset) {
		case cv::DISOpticalFlow::PRESET_ULTRAFAST: return "dis-ultrafast";
		case cv::DISOpticalFlow::PRESET_FAST: return "dis-fast";
		default: return "dis-medium";
		}
	}
	void calc(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow) override { dis->calc(prev, next, flow); }

private:
	int preset;
	cv::Ptr<cv::DISOpticalFlow> dis;
};

class FarnebackFlow : public OpenCvFlow {
public:
	std::string name() const override { return "farneback"; }
	void calc(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow) override {
		// OpenCV's example settings: pyramid scale 0.5, 3 levels, window 15, 3 iterations,
		// polynomial neighbourhood 5 with sigma 1.2.
		cv::calcOpticalFlowFarneback(prev, next, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
	}
};

class DensePyrLkFlow : public OpenCvFlow {
public:
	std::string name() const override { return "pyrlk-dense"; }
	void calc(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow) override {
		// The grid is kept between calls and runs row by row, so point i belongs to pixel i of the
		// flow: at width 512, point 513 is (1, 1).
		if (points.size() != prev.total()) {
			points.clear();
			for (int y = 0; y < prev.rows; ++y)
				for (int x = 0; x < prev.cols; ++x) points.emplace_back(static_cast<float>(x), static_cast<float>(y));
		}
		cv::calcOpticalFlowPyrLK(prev, next, points, tracked, status, errors);
		flow.create(prev.size(), CV_32FC2);
		for (size_t i = 0; i < points.size(); ++i) {
			cv::Point2f d = status[i] ? tracked[i] - points[i] : cv::Point2f(0, 0);
			flow.ptr<cv::Vec2f>()[i] = cv::Vec2f(d.x, d.y);
		}
	}

private:
	std::vector<cv::Point2f> points, tracked;
	std::vector<uchar> status;
	std::vector<float> errors;
};

} // namespace

std::unique_ptr<OpenCvFlow> makeDisFlow(int preset) {
	return std::make_unique<DisFlow>(preset);
}

std::unique_ptr<OpenCvFlow> makeFarnebackFlow() {
	return std::make_unique<FarnebackFlow>();
}

std::unique_ptr<OpenCvFlow> makeDensePyrLkFlow() {
	return std::make_unique<DensePyrLkFlow>();
}

cv::Mat toEightBit(const float* ir, int width, int height, float scale) {
	// Wraps the caller's buffer without copying; the cast is needed because cv::Mat takes a
	// non-const pointer, and the data is only read. The result has its own pixels and may outlive
	// ir.
	cv::Mat source(height, width, CV_32FC1, const_cast<float*>(ir));
	cv::Mat out;
	// With scale 1/256, 65535 becomes 255.996, rounds to 256 and is clamped to 255.
	source.convertTo(out, CV_8UC1, scale);  // saturating
	return out;
}
