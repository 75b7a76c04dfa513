/*
 * Carries images between the C++ reference and GL textures, dispatches compute kernels on them and
 * judges the outcome. The usual path is upload, run, download and then compare against an image
 * computed on the CPU. Failures are reported through gtest's EXPECT macros, so the calling test
 * carries on after one. measureDriverRules sends a probe kernel along the same path and writes its
 * findings into flowreference's globals, so it has to run before the reference images that a test
 * compares with are computed.
 */
#include "flowgl.h"

#include "ofxopticalflow.h"
#include "shaderlibrary.h"

#include <cmath>
#include <map>
#include <sstream>

namespace flowgl {

const ofShader& kernel(const std::string& relativeName) {
	static std::map<std::string, ofShader> kernels;
	auto found = kernels.find(relativeName);
	if (found != kernels.end()) return found->second;
	// The map entry exists before loading, so a kernel that failed to load is returned as it is on
	// later calls, without a retry. References handed out stay valid because std::map does not
	// move its elements on insertion.
	ofShader& shader = kernels[relativeName];
	EXPECT_TRUE(loadComputeShader(shader, OFXOPTICALFLOW_SOURCE_PATH, relativeName)) << relativeName;
	return shader;
}

namespace {
GLenum uploadFormat(int channels) {
	return channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA;
}
int channelsOf(GLint internalFormat) {
	switch (internalFormat) {
	case GL_R16F:
	case GL_R32F: return 1;
	case GL_RG16F:
	case GL_RG32F: return 2;
	default: return 4;
	}
}
} // namespace

ofTexture upload(const Image& image, GLint internalFormat) {
	int channels = channelsOf(internalFormat);
	std::vector<float> data;
	data.reserve(image.texels.size() * static_cast<size_t>(channels));
	for (auto& texel : image.texels)
		for (int c = 0; c < channels; ++c) data.push_back(texel[c]);
	ofTexture texture;
	texture.allocate(image.width, image.height, internalFormat);
	texture.setTextureMinMagFilter(GL_NEAREST, GL_NEAREST);
	texture.loadData(data.data(), image.width, image.height, uploadFormat(channels), GL_FLOAT);
	return texture;
}

Image download(const ofTexture& texture) {
	int channels = channelsOf(texture.getTextureData().glInternalFormat);
	ofFloatPixels pixels;
	texture.readToPixels(pixels);
	Image image(static_cast<int>(texture.getWidth()), static_cast<int>(texture.getHeight()), channels);
	// Pixels are tightly interleaved: with two channels, green of texel 3 is at 3 * 2 + 1 = 7.
	// Channels the format lacks keep the constructor's values.
	for (size_t i = 0; i < image.texels.size(); ++i)
		for (int c = 0; c < channels; ++c) image.texels[i][c] = pixels[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
	return image;
}

void run(const ofShader& shader, const std::vector<ImageBinding>& images, glm::ivec2 size,
	const std::vector<std::pair<std::string, int>>& intUniforms) {
	shader.begin();
	for (auto& binding : images) binding.texture->bindAsImage(binding.unit, binding.access);
	for (auto& [name, value] : intUniforms) shader.setUniform1i(name, value);
	// Rounds up so that a partial group still covers the edge: 32 pixels take one group, 33 take
	// two.
	shader.dispatchCompute(static_cast<GLuint>((size.x + 31) / 32), static_cast<GLuint>((size.y + 31) / 32), 1);
	shader.end();
	glMemoryBarrier(GL_ALL_BARRIER_BITS);
	glFinish();
}

void measureDriverRules() {
	static bool measured = false;
	if (measured) return;
	measured = true;
	const char* source = R"(#version 430 core
layout(local_size_x = 1, local_size_y = 1) in;
layout(binding = 0, rgba16f) uniform readonly image2D src_img;
layout(binding = 1, rgba16f) uniform writeonly image2D out_img;
void main() {
	// Texel 0: a load outside the image. Texel 1: 1 + 0.75 steps of a half float.
	imageStore(out_img, ivec2(0, 0), imageLoad(src_img, ivec2(-1, 5)));
	imageStore(out_img, ivec2(1, 0), vec4(1.0 + 0.75 / 1024.0));
}
)";
	ofShader probe;
	EXPECT_TRUE(probe.setupShaderFromSource(GL_COMPUTE_SHADER, source) && probe.linkProgram());
	Image texels(2, 1, 4);
	// The 7 is a marker: a load that returned an edge texel, or a store that never happened, would
	// show up as 7 and fail the expectations below.
	texels.at(0, 0) = texels.at(1, 0) = glm::vec4(7.f);
	ofTexture src = upload(texels, GL_RGBA16F), out = upload(texels, GL_RGBA16F);
	run(probe, {{0, &src, GL_READ_ONLY}, {1, &out, GL_WRITE_ONLY}}, {1, 1});
	Image result = download(out);
	glm::vec4 outside = result.at(0, 0);
	EXPECT_EQ(glm::vec3(outside), glm::vec3(0.f)) << "an invalid image load must read zero colour";
	flowreference::outsideAlpha = outside.a;
	float rounded = result.at(1, 0).x;
	EXPECT_TRUE(rounded == 1.f || rounded == 1.f + 1.f / 1024.f) << rounded;
	// The probe value lies between the half floats 1 and 1 + 1/1024, so truncation gives 1 and
	// rounding to nearest gives the upper one.
	flowreference::storeRounding =
		rounded == 1.f ? flowreference::HalfRounding::TowardZero : flowreference::HalfRounding::NearestEven;
}

Comparison compare(const Image& gpu, const Image& reference, float relative, float absolute,
	const std::vector<bool>* skip) {
	Comparison result;
	EXPECT_EQ(gpu.width, reference.width);
	EXPECT_EQ(gpu.height, reference.height);
	if (gpu.width != reference.width || gpu.height != reference.height) {
		result.beyond = 1;
		return result;
	}
	int channels = std::min(gpu.channels, reference.channels);
	for (int y = 0; y < gpu.height; ++y) {
		for (int x = 0; x < gpu.width; ++x) {
			if (skip && (*skip)[static_cast<size_t>(y) * gpu.width + x]) continue;
			for (int c = 0; c < channels; ++c) {
				float a = gpu.at(x, y)[c], b = reference.at(x, y)[c];
				float difference = std::fabs(a - b);
				// With relative 2/1024, absolute 0.002 and a reference of 1.5, about 0.0049 is
				// allowed. NaN fails this test, and so do two equal infinities, whose difference
				// is NaN.
				bool ok = difference <= relative * std::fabs(b) + absolute;
				if (!std::isnan(difference)) result.largest = std::max(result.largest, difference);
				if (!ok) {
					if (result.beyond == 0) {
						std::ostringstream where;
						where << "(" << x << ", " << y << ") channel " << c << ": gpu " << a << ", reference " << b;
						result.firstBeyond = where.str();
					}
					++result.beyond;
				}
			}
		}
	}
	return result;
}

} // namespace flowgl
