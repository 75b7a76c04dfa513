// The sensor-to-world matrix of the motion pipeline: identity, then post-multiplied
// rotations about z, y, x (degrees) and a translation, in the row-vector convention of
// ofMatrix4x4; a point p reaches the world as T * Rx * Ry * Rz * p in column-vector notation.

#include "glcontext.h"

#include <glm/gtc/matrix_transform.hpp>

#include <random>

namespace {

ofMatrix4x4 modelMatrix(const ofVec3f& rotation, const ofVec3f& position) {
	ofMatrix4x4 m;
	m.makeIdentityMatrix();
	m.rotate(rotation.z, 0, 0, 1);
	m.rotate(rotation.y, 0, 1, 0);
	m.rotate(rotation.x, 1, 0, 0);
	m.translate(position);
	return m;
}

glm::mat4 columnFormula(const ofVec3f& r, const ofVec3f& t) {
	glm::mat4 I(1.f);
	return glm::translate(I, glm::vec3(t)) * glm::rotate(I, glm::radians(r.x), {1, 0, 0}) *
		glm::rotate(I, glm::radians(r.y), {0, 1, 0}) * glm::rotate(I, glm::radians(r.z), {0, 0, 1});
}

} // namespace

TEST(Matrix, ZeroRotationAndPositionGiveIdentity) {
	EXPECT_TRUE(modelMatrix({0, 0, 0}, {0, 0, 0}).isIdentity());
}

TEST(Matrix, RightHandedRotationsAppliedZThenYThenXThenTranslated) {
	// Rotating (1, 0, 0) by 90 degrees about z gives (0, 1, 0); then 90 about x gives (0, 0, 1).
	ofVec3f p = ofVec3f(1, 0, 0) * modelMatrix({90, 0, 90}, {0, 0, 0});
	EXPECT_NEAR(p.x, 0, 1e-6);
	EXPECT_NEAR(p.y, 0, 1e-6);
	EXPECT_NEAR(p.z, 1, 1e-6);
	// The translation comes last, unrotated.
	p = ofVec3f(0, 0, 0) * modelMatrix({30, -20, 10}, {1, 2, 3});
	EXPECT_NEAR(p.x, 1, 1e-6);
	EXPECT_NEAR(p.y, 2, 1e-6);
	EXPECT_NEAR(p.z, 3, 1e-6);
	// Row 3 of the row-vector form holds the translation.
	ofMatrix4x4 m = modelMatrix({0, 0, 0}, {4, 5, 6});
	EXPECT_EQ(m(3, 0), 4);
	EXPECT_EQ(m(3, 1), 5);
	EXPECT_EQ(m(3, 2), 6);
}

TEST(Matrix, MatchesTheColumnVectorFormulaOnCpuAndInGlsl) {
	const char* source = R"(#version 430 core
layout(local_size_x = 1) in;
layout(binding = 0, rgba32f) writeonly uniform image2D out_img;
uniform mat4 model_mat;
uniform vec3 point;
void main() { imageStore(out_img, ivec2(0), vec4((model_mat * vec4(point, 1.0)).xyz, 1.0)); })";
	ofShader shader;
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, source));
	ASSERT_TRUE(shader.linkProgram());
	ofTexture out;
	out.allocate(1, 1, GL_RGBA32F);

	std::mt19937 rng(11);
	std::uniform_real_distribution<float> angle(-45, 45), offset(-10, 10);
	for (int i = 0; i < 20; ++i) {
		ofVec3f r(angle(rng), angle(rng), angle(rng)), t(offset(rng), offset(rng), offset(rng)), p(offset(rng), offset(rng), offset(rng));
		ofMatrix4x4 m = modelMatrix(r, t);
		glm::vec4 expected = columnFormula(r, t) * glm::vec4(glm::vec3(p), 1.f);

		ofVec3f cpu = p * m;
		EXPECT_NEAR(cpu.x, expected.x, 1e-4);
		EXPECT_NEAR(cpu.y, expected.y, 1e-4);
		EXPECT_NEAR(cpu.z, expected.z, 1e-4);

		shader.begin();
		shader.setUniformMatrix4f("model_mat", m);
		shader.setUniform3f("point", p.x, p.y, p.z);
		glBindImageTexture(0, out.getTextureData().textureID, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
		shader.dispatchCompute(1, 1, 1);
		shader.end();
		glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
		ofFloatPixels gpu;
		out.readToPixels(gpu);
		EXPECT_NEAR(gpu[0], expected.x, 1e-4);
		EXPECT_NEAR(gpu[1], expected.y, 1e-4);
		EXPECT_NEAR(gpu[2], expected.z, 1e-4);
	}
	EXPECT_NO_GL_ERROR();
}
