/*
 * Runs three compute passes: flow and two depth images become velocity and position, a median
 * smooths a velocity image, and a copy duplicates the results. Each dispatch function makes its
 * program current, sets uniforms, binds images to fixed units and starts enough work groups to
 * cover one chosen image. They share no state of their own, so one pass feeds the next only
 * through the textures the caller passes in.
 */
#include "motionkernels.h"

#include <algorithm>

namespace {

// By name rather than through the texture: an unallocated depth texture is bound as texture 0,
// which samples as zero (no reading) without a complaint.
void bindSampler(const ofShader& shader, const char* name, const ofTexture& texture, int unit) {
	shader.setUniformTexture(name, GL_TEXTURE_2D, texture.getTextureData().textureID, unit);
}

void dispatchOver(const ofShader& shader, const ofTexture& image) {
	// Rounds up: a height of 424 gives (424 + 31) / 32 = 14 groups, where plain division would
	// give 13 and leave the last 8 rows unprocessed.
	auto groups = [](float size) {
		return static_cast<GLuint>((static_cast<int>(size) + motionWorkGroupSize - 1) / motionWorkGroupSize);
	};
	shader.dispatchCompute(groups(image.getWidth()), groups(image.getHeight()), 1);
}

} // namespace

void dispatchPosVel3d(const ofShader& shader, const PosVel3dSettings& settings, const ofTexture& flow,
	const ofTexture& previousDepth, const ofTexture& currentDepth, const ofTexture& velocity,
	const ofTexture& position) {
	shader.begin();
	shader.setUniformMatrix4f("model_mat", settings.modelMatrix);
	shader.setUniform3f("box_size", settings.boxSize.x, settings.boxSize.y, settings.boxSize.z);
	shader.setUniform1i("clip", settings.clip ? 1 : 0);
	shader.setUniform1f("scale", 1.0f);
	shader.setUniform1f("cam_dot_threshold", settings.camDot);
	shader.setUniform1f("depth_diff_threshold", settings.depthDiffThreshold);
	shader.setUniform1f("still_sigmas", settings.stillSigmas);
	shader.setUniform1f("depth_noise", settings.depthNoise);
	shader.setUniform1f("flow_noise", settings.flowNoise);
	flow.bindAsImage(0, GL_READ_ONLY);
	velocity.bindAsImage(1, GL_WRITE_ONLY);
	position.bindAsImage(2, GL_WRITE_ONLY);
	// Sampler units are numbered apart from image units, so 0 and 1 here do not displace the flow
	// and velocity bound above.
	bindSampler(shader, "pre_depth_tex", previousDepth, 0);
	bindSampler(shader, "depth_tex", currentDepth, 1);
	dispatchOver(shader, flow);
	shader.end();
}

void dispatchMedian(const ofShader& shader, int windowSize, const ofTexture& source, const ofTexture& target,
	const ofTexture& positions, bool keptOnly) {
	shader.begin();
	shader.setUniform1i("win_size", windowSize);
	shader.setUniform1i("kept_only", keptOnly ? 1 : 0);
	source.bindAsImage(0, GL_READ_ONLY);
	target.bindAsImage(1, GL_WRITE_ONLY);
	positions.bindAsImage(2, GL_READ_ONLY);
	dispatchOver(shader, target);
	shader.end();
}

void dispatchCopyImages(const ofShader& shader, const ofTexture& position, const ofTexture& velocity,
	const ofTexture& positionCopy, const ofTexture& velocityCopy) {
	shader.begin();
	position.bindAsImage(0, GL_READ_ONLY);
	velocity.bindAsImage(1, GL_READ_ONLY);
	positionCopy.bindAsImage(2, GL_WRITE_ONLY);
	velocityCopy.bindAsImage(3, GL_WRITE_ONLY);
	dispatchOver(shader, position);
	// Ending the shader leaves the image units bound, so each pass binds every unit it uses.
	shader.end();
}

int validMedianSize(int size) {
	int limited = std::clamp(size, 1, 9);
	// Halving drops the remainder, so 8 gives 9 and 5 stays 5; clamping first keeps 10 from
	// becoming 11.
	return (limited / 2) * 2 + 1;
}
