#pragma once
// Frame sequences of the synthetic sensor with their true flow, and the end-point error.

#include <virtualsensor/syntheticscene.h>

#include <string>
#include <vector>

struct GroundTruthSequence {
	std::string preset;
	std::vector<std::vector<float>> ir;              // frames 0 .. pairs: infrared amplitude 0..65535
	std::vector<virtualsensor::GroundTruth> truth;   // truth[i]: from frame i to frame i + 1
	int width = virtualsensor::SyntheticScene::width;
	int height = virtualsensor::SyntheticScene::height;
};

// `pairs` consecutive frame pairs of a preset of the synthetic scene (sensor noise on).
GroundTruthSequence makeGroundTruthSequence(const std::string& preset, int pairs, unsigned seed = 7);

struct EndPointError {
	double sum = 0;            // pixels, over pixels with valid ground truth
	size_t pixels = 0;
	double movingSum = 0;      // the same over those that truly move by more than 0.25 pixels
	size_t movingPixels = 0;
	double mean() const { return pixels ? sum / static_cast<double>(pixels) : 0.0; }
	double movingMean() const { return movingPixels ? movingSum / static_cast<double>(movingPixels) : 0.0; }
	void add(const EndPointError& other) {
		sum += other.sum;
		pixels += other.pixels;
		movingSum += other.movingSum;
		movingPixels += other.movingPixels;
	}
};

// flowXY: (dx, dy) per pixel, row 0 first, `stride` floats from one pixel to the next.
EndPointError endPointError(const float* flowXY, size_t stride, const virtualsensor::GroundTruth& truth);
