// GL objects on a real (headless) context: textures, frame buffers, compute dispatch.

#include "glcontext.h"

#include <cmath>
#include <filesystem>
#include <random>

using testsupport::beginFrame;

namespace {

struct UploadCase {
	const char* name;
	GLint internalFormat;
	size_t channels;
	float quantum;  // exactness of the stored values
};

// Values that half floats hold exactly (multiples of 1/8 below 256).
std::vector<float> halfExactValues(size_t count, unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> d(-2000, 2000);
	std::vector<float> v(count);
	for (auto& x : v) x = static_cast<float>(d(rng)) / 8.f;
	return v;
}

} // namespace

class TextureUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(TextureUpload, ReadsBackWhatWasUploaded) {
	const auto& c = GetParam();
	const int w = 37, h = 23;  // odd sizes catch row-alignment mistakes
	ofFloatPixels source;
	source.allocate(w, h, c.channels);
	auto values = halfExactValues(source.size(), 7);
	for (size_t i = 0; i < source.size(); ++i) {
		float v = values[i];
		if (c.internalFormat == GL_RGBA8) v = std::fabs(std::fmod(v, 1.f));  // unsigned normalised
		source[i] = v;
	}
	ofTexture texture;
	texture.allocate(w, h, c.internalFormat);
	texture.loadData(source);
	EXPECT_NO_GL_ERROR();
	ASSERT_TRUE(texture.isAllocated());
	EXPECT_EQ(texture.getWidth(), w);
	EXPECT_EQ(texture.getHeight(), h);

	ofFloatPixels back;
	ASSERT_TRUE(texture.readToPixels(back));
	EXPECT_NO_GL_ERROR();
	ASSERT_EQ(back.getNumChannels(), c.channels);
	ASSERT_EQ(back.size(), source.size());
	for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(back[i], source[i], c.quantum) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, TextureUpload,
	::testing::Values(UploadCase{"R32F", GL_R32F, 1, 0.f}, UploadCase{"RG16F", GL_RG16F, 2, 0.f},
		UploadCase{"RGBA16F", GL_RGBA16F, 4, 0.f}, UploadCase{"RGBA8", GL_RGBA8, 4, 0.5f / 255.f + 1e-6f}),
	[](const auto& info) { return std::string(info.param.name); });

TEST(Texture, CompressedRgtcSizesFor512x424) {
	struct Case {
		GLint format;
		GLenum uploadFormat;
		size_t channels;
		GLint expectedBytes;
	};
	for (auto c : {Case{GL_COMPRESSED_RED_RGTC1, GL_RED, 1, 108544}, Case{GL_COMPRESSED_RG_RGTC2, GL_RG, 2, 217088}}) {
		ofPixels pixels;
		pixels.allocate(512, 424, c.channels);
		for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7) & 0xff);
		ofTexture texture;
		texture.allocate(512, 424, c.format, c.uploadFormat, GL_UNSIGNED_BYTE);
		texture.loadData(pixels);
		texture.bind(0);
		GLint compressed = 0, size = 0, internal = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
		texture.unbind(0);
		EXPECT_NO_GL_ERROR();
		EXPECT_EQ(compressed, GL_TRUE);
		EXPECT_EQ(internal, c.format);
		EXPECT_EQ(size, c.expectedBytes);
	}
}

TEST(Texture, MoveTransfersOwnershipAndDestructionDeletesTheName) {
	GLuint name = 0;
	{
		ofTexture a;
		a.allocate(4, 4, GL_RGBA8);
		name = a.getTextureData().textureID;
		ASSERT_TRUE(glIsTexture(name));
		ofTexture b(std::move(a));
		EXPECT_FALSE(a.isAllocated());
		EXPECT_EQ(b.getTextureData().textureID, name);
		ofTexture c;
		c = std::move(b);
		EXPECT_TRUE(glIsTexture(name));
	}
	EXPECT_FALSE(glIsTexture(name));
	EXPECT_NO_GL_ERROR();
}

// A one-channel float texture drawn into an RGBA16F frame buffer arrives with its value in
// red, green and blue, texel for texel, neither flipped nor shifted.
TEST(Fbo, OneChannelFloatDrawnIntoRgba16fKeepsValuesAndGrid) {
	const int w = 53, h = 38;
	ofFloatPixels source;
	source.allocate(w, h, 1);
	for (int y = 0; y < h; ++y)  // unique per texel, and exact in half floats (below 2048)
		for (int x = 0; x < w; ++x) source.at(x, y) = static_cast<float>(y * w + x);
	ofTexture texture;
	texture.allocate(source);
	ASSERT_EQ(texture.getTextureData().glInternalFormat, GL_R32F);

	ofFbo::Settings settings;
	settings.width = w;
	settings.height = h;
	settings.internalformat = GL_R16F;
	settings.colorFormats = {GL_RGBA16F};
	settings.minFilter = settings.maxFilter = GL_LINEAR;
	ofFbo fbo;
	fbo.allocate(settings);
	ASSERT_TRUE(fbo.isAllocated());
	EXPECT_EQ(fbo.getTexture().getTextureData().glInternalFormat, GL_RGBA16F);

	beginFrame();
	fbo.begin();
	ofDisableBlendMode();
	ofSetColor(255);
	texture.draw(0, 0, w, h);
	fbo.end();
	EXPECT_NO_GL_ERROR();

	ofFloatPixels back;
	ASSERT_TRUE(fbo.readToPixels(back));
	ASSERT_EQ(back.getNumChannels(), 4u);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			float v = source.at(x, y);
			ASSERT_EQ(back.at(x, y, 0), v) << x << "," << y;
			ASSERT_EQ(back.at(x, y, 1), v) << x << "," << y;
			ASSERT_EQ(back.at(x, y, 2), v) << x << "," << y;
			ASSERT_EQ(back.at(x, y, 3), 1.f) << x << "," << y;
		}
}

// 2-D coordinates inside a frame buffer start at texel row 0; a camera rendering into a
// frame buffer is flipped so that "up" in the scene is towards row 0 as well.
TEST(Fbo, RowZeroIsTheTopForRectanglesAndCameras) {
	ofFbo fbo;
	fbo.allocate(64, 64, GL_RGBA8);
	beginFrame();
	fbo.begin();
	ofClear(0, 0, 0, 255);
	ofSetColor(255, 0, 0);
	ofDrawRectangle(0, 0, 64, 8);
	fbo.end();
	ofPixels pixels;
	fbo.readToPixels(pixels);
	EXPECT_EQ(pixels.at(10, 2, 0), 255);
	EXPECT_EQ(pixels.at(10, 60, 0), 0);

	ofEasyCam cam;
	cam.disableMouseInput();
	cam.setupPerspective(false, 60, 0.1f, 100);
	cam.setPosition(0, 0, 5);
	fbo.begin(false);
	ofClear(0, 0, 0, 255);
	cam.begin();
	ofSetColor(0, 255, 0);
	ofDrawBox(ofVec3f(0, 1.5f, 0), 1, 1, 1);  // above the view axis
	cam.end();
	fbo.end();
	fbo.readToPixels(pixels);
	int topGreen = 0, bottomGreen = 0;
	for (int y = 0; y < 64; ++y)
		for (int x = 0; x < 64; ++x)
			if (pixels.at(x, y, 1) > 128) (y < 32 ? topGreen : bottomGreen)++;
	EXPECT_GT(topGreen, 20);
	EXPECT_EQ(bottomGreen, 0);
	EXPECT_NO_GL_ERROR();
}

TEST(Fbo, MultisampledFrameBufferResolvesIntoItsTexture) {
	ofFbo::Settings settings;
	settings.width = 32;
	settings.height = 32;
	settings.internalformat = GL_RGBA;
	settings.useDepth = true;
	settings.numSamples = ofFbo::maxSamples();
	ofFbo fbo;
	fbo.allocate(settings);
	ASSERT_TRUE(fbo.isAllocated());
	ASSERT_GT(ofFbo::maxSamples(), 0);
	EXPECT_NE(fbo.getId(), fbo.getIdDrawBuffer());
	beginFrame();
	fbo.begin();
	ofClear(0, 0, 255, 255);
	fbo.end();
	ofPixels pixels;
	fbo.readToPixels(pixels);
	EXPECT_EQ(pixels.at(5, 5, 2), 255);
	EXPECT_EQ(pixels.at(5, 5, 0), 0);
	EXPECT_NO_GL_ERROR();
}

TEST(Compute, DispatchWritesEveryTexelOfAnImage) {
	const char* source = R"(#version 430 core
layout(local_size_x = 32, local_size_y = 32) in;
layout(binding = 0, r32f) writeonly uniform image2D out_img;
uniform float scale;
void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	imageStore(out_img, p, vec4(float(p.x) + scale * float(p.y)));
})";
	ofShader shader;
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, source));
	ASSERT_TRUE(shader.linkProgram());
	const int w = 70, h = 33;  // not multiples of the work group
	ofTexture image;
	image.allocate(w, h, GL_R32F);
	shader.begin();
	shader.setUniform1f("scale", 100.f);
	glBindImageTexture(0, image.getTextureData().textureID, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
	shader.dispatchCompute((w + 31) / 32, (h + 31) / 32, 1);
	shader.end();
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	EXPECT_NO_GL_ERROR();
	ofFloatPixels back;
	image.readToPixels(back);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) ASSERT_EQ(back.at(x, y), x + 100.f * y);
}

TEST(Shader, CompileAndLinkFailuresAreLoggedUnderOfShader) {
	testsupport::LogCapture log;
	ofShader broken;
	EXPECT_FALSE(broken.setupShaderFromSource(GL_COMPUTE_SHADER, "#version 430 core\nvoid main() { nonsense; }\n"));
	EXPECT_TRUE(log.contains("ofShader: setupShaderFromSource(): GL_COMPUTE_SHADER shader failed to compile"));

	ofShader empty;
	EXPECT_FALSE(empty.linkProgram());
	EXPECT_TRUE(log.contains("ofShader: linkProgram(): program failed to link"));
	EXPECT_FALSE(empty.isLoaded());
	EXPECT_NO_GL_ERROR();
}

TEST(Shader, SettingUpAStageOfALinkedProgramReplacesTheWholeProgram) {
	const char* a = "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
	ofShader shader;
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, a));
	ASSERT_TRUE(shader.linkProgram());
	GLuint first = shader.getProgram();
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, a));
	EXPECT_FALSE(glIsProgram(first));
	ASSERT_TRUE(shader.linkProgram());
	EXPECT_TRUE(shader.isLoaded());
	EXPECT_NO_GL_ERROR();
}

TEST(Shader, DiskSourcesExpandPragmaIncludeRelativeToTheirDirectory) {
	std::string dir = testsupport::freshTestDirectory("shader-include");
	ofBufferToFile(dir + "value.glsl", ofBuffer("const float included_value = 42.0;\n"));
	std::string source = "#version 430 core\n#pragma include \"value.glsl\"\nlayout(local_size_x = 1) in;\n"
		"layout(binding = 0, r32f) writeonly uniform image2D out_img;\n"
		"void main() { imageStore(out_img, ivec2(0), vec4(included_value)); }\n";
	ofShader shader;
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, source, dir));
	ASSERT_TRUE(shader.linkProgram());
	ofTexture image;
	image.allocate(1, 1, GL_R32F);
	shader.begin();
	glBindImageTexture(0, image.getTextureData().textureID, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
	shader.dispatchCompute(1, 1, 1);
	shader.end();
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	ofFloatPixels back;
	image.readToPixels(back);
	EXPECT_EQ(back[0], 42.f);
}
