#pragma once
// The dense optical flow methods of OpenCV that a user would otherwise pick, behind one call.

#include <opencv2/core.hpp>

#include <memory>
#include <string>

class OpenCvFlow {
public:
	virtual ~OpenCvFlow() = default;
	virtual std::string name() const = 0;
	// prev, next: 8-bit gray images; flow: CV_32FC2 displacement from prev to next (pixels).
	virtual void calc(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow) = 0;
};

std::unique_ptr<OpenCvFlow> makeDisFlow(int preset);  // cv::DISOpticalFlow::PRESET_*
std::unique_ptr<OpenCvFlow> makeFarnebackFlow();
// calcOpticalFlowPyrLK on every pixel (OpenCV's default window and levels); a pixel whose
// track is lost keeps a zero displacement.
std::unique_ptr<OpenCvFlow> makeDensePyrLkFlow();

// An infrared image (0..65535) as 8 bits: value * scale, rounded and clamped.
cv::Mat toEightBit(const float* ir, int width, int height, float scale);
