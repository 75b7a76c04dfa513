#pragma once
// The two motion kernels of the pipeline as dispatches: their image units, samplers, uniforms
// and work-group counts. The pipeline runs them every frame; tests and the benchmark run the
// same dispatches on images of their own.
//
// Main thread only (the one that owns the GL context). Neither function waits for the GPU or
// issues a memory barrier: the caller orders the passes. Nothing is checked or logged here: the
// pipeline logs a shader that did not load when it loads it.

#include "ofMain.h"

// The uniforms of pos_vel_3d, from the pipeline's parameters.
struct PosVel3dSettings {
	ofMatrix4x4 modelMatrix;         // sensor to world
	ofVec3f boxSize{8, 5, 8};        // box of interest, metres
	bool clip = true;                // reject points outside the box
	float camDot = 0.9f;             // direction test threshold
	float depthDiffThreshold = 0.1f; // depth jump threshold, metres
	// The still test (0 sigmas: off): motion within this many standard deviations of the
	// sensor's noise is none. Depth noise in millimetres at 1 m (growing with the distance
	// squared), flow noise in pixels.
	float stillSigmas = 0.0f;
	float depthNoise = 0.0f;
	float flowNoise = 0.0f;
};

// Work groups of the kernels are 32 x 32; a pass covers its image with whole groups
// (16 x 14 for 512 x 424).
constexpr int motionWorkGroupSize = 32;

// pos_vel_3d: the flow (GL_RG16F) at image unit 0, read-only; the velocity and position images
// (GL_RGBA16F) at units 1 and 2, write-only; the older and newer depth (millimetres) at texture
// units 0 and 1. A depth texture that is not allocated samples as no reading, so every pixel
// is rejected. The pass covers the flow image.
void dispatchPosVel3d(const ofShader& shader, const PosVel3dSettings& settings, const ofTexture& flow,
	const ofTexture& previousDepth, const ofTexture& currentDepth, const ofTexture& velocity,
	const ofTexture& position);

// median: source at image unit 0, read-only, target at unit 1, write-only, and the position image
// of the same 3-D pass at unit 2, read-only (all GL_RGBA16F); windowSize goes to the kernel as it
// is (the kernel itself keeps it odd and within 1 to 9). A pixel the 3-D pass rejected (position
// (0, 0, 0)) gets a zero velocity. With keptOnly only the pixels that the 3-D pass kept vote;
// without, every texel of the window does.
void dispatchMedian(const ofShader& shader, int windowSize, const ofTexture& source, const ofTexture& target,
	const ofTexture& positions, bool keptOnly = false);

// copy_images: the position and velocity images at image units 0 and 1, read-only, into their
// copies at units 2 and 3, write-only (all GL_RGBA16F of one size). The pass covers the position.
void dispatchCopyImages(const ofShader& shader, const ofTexture& position, const ofTexture& velocity,
	const ofTexture& positionCopy, const ofTexture& velocityCopy);

// The median window side that a "Median Size" value stands for: odd, from 1 to 9 (the
// kernel's window lists hold 9 entries). 2 becomes 3, 4 becomes 5, anything above 9 is 9.
int validMedianSize(int size);
