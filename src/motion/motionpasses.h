#pragma once
// The per-frame passes that turn a sensor's 2-D flow and its last two depth frames into 3-D
// position and velocity images: pos_vel_3d, then (when chosen) the median over the velocity,
// with the barriers between them and before the readers. The shaders and images are the
// pipeline's own members (KinectOpticalFlow), bound here at construction; this part only runs
// the passes in their order.
//
// Main thread only (the one that owns the GL context). Nothing waits for the GPU. A kernel that
// did not load dispatches nothing (its images keep what they held); the pipeline logs the load.

#include "motionkernels.h"

#include "ofMain.h"

class MotionPasses {
public:
	// The kernels and the three images they write (references kept: they outlive this part).
	MotionPasses(const ofShader& posVel3dShader, const ofShader& medianShader, ofTexture& velocity,
		ofTexture& velocityMedian, ofTexture& position);
	MotionPasses(const MotionPasses&) = delete;
	MotionPasses& operator=(const MotionPasses&) = delete;

	// Allocates the three images, width x height GL_RGBA16F. GL thread; never fails.
	void allocate(int width, int height);
	// pos_vel_3d from the flow and the older and newer depth into the velocity and position
	// images. GL thread; never fails.
	void computePositionsAndVelocities(const PosVel3dSettings& settings, const ofTexture& flow,
		const ofTexture& previousDepth, const ofTexture& currentDepth);
	// The median over the velocity just computed (after its barrier); with keptOnly only the
	// pixels the 3-D pass kept vote. Returns the filtered image. GL thread; never fails.
	const ofTexture& filterVelocity(int windowSize, bool keptOnly);
	// Makes the images (and the flow) ready for texture fetches by the copies and the views.
	// GL thread; never fails.
	void finishForReaders();

private:
	const ofShader& posVel3dShader;
	const ofShader& medianShader;
	ofTexture& velocity;
	ofTexture& velocityMedian;
	ofTexture& position;
};
