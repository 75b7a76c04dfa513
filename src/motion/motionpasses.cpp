#include "motionpasses.h"

MotionPasses::MotionPasses(const ofShader& posVel3dShader, const ofShader& medianShader, ofTexture& velocity,
	ofTexture& velocityMedian, ofTexture& position)
	: posVel3dShader(posVel3dShader), medianShader(medianShader), velocity(velocity), velocityMedian(velocityMedian),
	  position(position) {}

void MotionPasses::allocate(int width, int height) {
	for (ofTexture* image : {&velocity, &velocityMedian, &position}) image->allocate(width, height, GL_RGBA16F);
}

void MotionPasses::computePositionsAndVelocities(const PosVel3dSettings& settings, const ofTexture& flow,
	const ofTexture& previousDepth, const ofTexture& currentDepth) {
	dispatchPosVel3d(posVel3dShader, settings, flow, previousDepth, currentDepth, velocity, position);
}

const ofTexture& MotionPasses::filterVelocity(int windowSize, bool keptOnly) {
	// The median reads what pos_vel_3d stored as images.
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
	dispatchMedian(medianShader, windowSize, velocity, velocityMedian, keptOnly ? &position : nullptr);
	return velocityMedian;
}

void MotionPasses::finishForReaders() {
	// The copies and the views read the images (and the flow) by texture fetch.
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}
