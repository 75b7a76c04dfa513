#pragma once
// The per-frame passes that turn a sensor's 2-D flow and its last two depth frames into 3-D
// position and velocity images: pos_vel_3d, then (when chosen) the median over the velocity,
// then the copies that are shared and shown, with the barriers between them and before the
// readers. Every pass is a compute pass, so that what leaves the station is ordered by barriers
// alone. The shaders and images are the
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
	MotionPasses(const ofShader& posVel3dShader, const ofShader& medianShader, const ofShader& copyShader,
		ofTexture& velocity, ofTexture& velocityMedian, ofTexture& position);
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
	// Copies the position image and velocityInUse (the velocity or its median) into the two
	// copies, and makes the images (and the flow) ready for their readers: texture fetches by
	// the views and read-backs of the copies. GL thread; never fails.
	void copyForReaders(const ofTexture& velocityInUse, const ofTexture& positionCopy, const ofTexture& velocityCopy);

private:
	const ofShader& posVel3dShader;
	const ofShader& medianShader;
	const ofShader& copyShader;
	ofTexture& velocity;
	ofTexture& velocityMedian;
	ofTexture& position;
};
