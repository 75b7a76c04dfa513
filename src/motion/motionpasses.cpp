#include "motionpasses.h"

MotionPasses::MotionPasses(const ofShader& posVel3dShader, const ofShader& medianShader, const ofShader& copyShader,
	ofTexture& velocity, ofTexture& velocityMedian, ofTexture& position)
	: posVel3dShader(posVel3dShader), medianShader(medianShader), copyShader(copyShader), velocity(velocity),
	  velocityMedian(velocityMedian), position(position) {}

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
	dispatchMedian(medianShader, windowSize, velocity, velocityMedian, position, keptOnly);
	return velocityMedian;
}

void MotionPasses::copyForReaders(const ofTexture& velocityInUse, const ofTexture& positionCopy,
	const ofTexture& velocityCopy) {
	// The copy reads what the passes before it stored as images.
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
	dispatchCopyImages(copyShader, position, velocityInUse, positionCopy, velocityCopy);
	// The views read the images (and the flow) by texture fetch, the sharing reads the copies
	// back (glGetTexImage), and the next frame's passes write them again as images.
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}
