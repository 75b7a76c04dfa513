// GL objects on a real (headless) context: textures, frame buffers, compute dispatch.

#include "glcontext.h"

#include "ofTextureReadback.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

using testsupport::beginFrame;

namespace {

// One texture format for the upload test, with the number of channels its pixels have and the
// largest difference allowed after the round trip.
struct UploadCase {
	const char* name;
	GLint internalFormat;
	size_t channels;
	float quantum;  // exactness of the stored values
};

// Values that half floats hold exactly (multiples of 1/8 below 256).
std::vector<float> halfExactValues(size_t count, unsigned seed) {
	// The fixed seed gives the same values on each run. Dividing -2000 to 2000 by 8 gives -250 to
	// 250; between 128 and 256 half floats are spaced exactly 1/8 apart, so no value is rounded.
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> d(-2000, 2000);
	std::vector<float> v(count);
	for (auto& x : v) x = static_cast<float>(d(rng)) / 8.f;
	return v;
}

} // namespace

class TextureUpload : public ::testing::TestWithParam<UploadCase> {};

// Sends float pixels through a texture and back for each format. The channel count is checked
// before the values, because the comparison walks both buffers with one index.
TEST_P(TextureUpload, ReadsBackWhatWasUploaded) {
	const auto& c = GetParam();
	const int w = 37, h = 23;  // odd sizes catch row-alignment mistakes
	ofFloatPixels source;
	source.allocate(w, h, c.channels);
	auto values = halfExactValues(source.size(), 7);
	for (size_t i = 0; i < source.size(); ++i) {
		float v = values[i];
		// An RGBA8 texture stores only 0 to 1. The remainder keeps the sign of v, so the absolute
		// value comes last: -2.375 becomes -0.375 and then 0.375.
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
	// A quantum of 0 demands equality. The assertion stops at the first wrong value instead of
	// reporting up to 37 * 23 * 4 of them.
	for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(back[i], source[i], c.quantum) << "at " << i;
}

// The float formats must be exact. RGBA8 rounds to the nearest of 255 steps, so it may be off by
// half a step: 0.125 is stored as 32/255, about 0.1255.
INSTANTIATE_TEST_SUITE_P(Formats, TextureUpload,
	::testing::Values(UploadCase{"R32F", GL_R32F, 1, 0.f}, UploadCase{"RG16F", GL_RG16F, 2, 0.f},
		UploadCase{"RGBA16F", GL_RGBA16F, 4, 0.f}, UploadCase{"RGBA8", GL_RGBA8, 4, 0.5f / 255.f + 1e-6f}),
	[](const auto& info) { return std::string(info.param.name); });

// RGTC packs blocks of 4 by 4 texels, 8 bytes a block for one channel and 16 for two. 512 by 424
// makes 128 * 106 = 13568 blocks, hence 108544 and 217088 bytes.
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
		// The level queries below answer for whatever is bound to GL_TEXTURE_2D on the active
		// unit, so the texture has to stay bound until all three are done.
		texture.bind(0);
		GLint compressed = 0, size = 0, internal = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
		texture.unbind(0);
		EXPECT_NO_GL_ERROR();
		EXPECT_EQ(compressed, GL_TRUE);
		// A driver may choose another internal format when asked for a generic one; these are
		// specific formats, and the one requested must be the one in use.
		EXPECT_EQ(internal, c.format);
		EXPECT_EQ(size, c.expectedBytes);
	}
}

// Follows one GL name through a move construction and a move assignment. Only the last owner may
// delete it, and it must do so exactly when its scope ends.
TEST(Texture, MoveTransfersOwnershipAndDestructionDeletesTheName) {
	GLuint name = 0;
	{
		ofTexture a;
		a.allocate(4, 4, GL_RGBA8);
		name = a.getTextureData().textureID;
		// GL reports a generated name as a texture only once it has been bound, so this also shows
		// that allocation went that far.
		ASSERT_TRUE(glIsTexture(name));
		ofTexture b(std::move(a));
		EXPECT_FALSE(a.isAllocated());
		EXPECT_EQ(b.getTextureData().textureID, name);
		ofTexture c;
		c = std::move(b);
		// Neither move may delete the name, although a and b have both given it up by now.
		EXPECT_TRUE(glIsTexture(name));
	}
	// All three objects are gone here. A moved-from object that still held the name would have
	// deleted it too early or twice.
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
	// With no format named, one float channel must select R32F.
	ASSERT_EQ(texture.getTextureData().glInternalFormat, GL_R32F);

	ofFbo::Settings settings;
	settings.width = w;
	settings.height = h;
	// This differs from colorFormats on purpose of the check below: the list of colour formats
	// wins over the single format.
	settings.internalformat = GL_R16F;
	settings.colorFormats = {GL_RGBA16F};
	// Linear filtering would expose a shift: drawn at its own size, each texel is sampled at its
	// centre and stays exact, while half a texel off would mix neighbours, 0 and 1 giving 0.5.
	settings.minFilter = settings.maxFilter = GL_LINEAR;
	ofFbo fbo;
	fbo.allocate(settings);
	ASSERT_TRUE(fbo.isAllocated());
	EXPECT_EQ(fbo.getTexture().getTextureData().glInternalFormat, GL_RGBA16F);

	beginFrame();
	fbo.begin();
	// Without blending the frame buffer takes the drawn values as they are, and white leaves them
	// unscaled.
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
			// Exact comparison works because the largest value is 37 * 53 + 52 = 2013, and half
			// floats hold every integer up to 2048. A flip would put 1961 at texel (0, 0).
			ASSERT_EQ(back.at(x, y, 0), v) << x << "," << y;
			ASSERT_EQ(back.at(x, y, 1), v) << x << "," << y;
			ASSERT_EQ(back.at(x, y, 2), v) << x << "," << y;
			// The source has no alpha channel, so alpha reads as one.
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
	// The rectangle covers rows 0 to 7. Row 2 lies in it and row 60 does not; with the image
	// upside down both checks would fail.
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
	// The box spans y from 1 to 2. At distance 5 and a 60 degree field of view the visible half
	// height is about 2.9, so its centre falls near row 15 and all of it stays above the middle.
	ofDrawBox(ofVec3f(0, 1.5f, 0), 1, 1, 1);  // above the view axis
	cam.end();
	fbo.end();
	fbo.readToPixels(pixels);
	int topGreen = 0, bottomGreen = 0;
	// Counting by halves leaves room for how the edges are rasterised: the front face covers
	// roughly 12 by 12 pixels, well over the 20 required, and a single green pixel below the
	// middle fails the test.
	for (int y = 0; y < 64; ++y)
		for (int x = 0; x < 64; ++x)
			if (pixels.at(x, y, 1) > 128) (y < 32 ? topGreen : bottomGreen)++;
	EXPECT_GT(topGreen, 20);
	EXPECT_EQ(bottomGreen, 0);
	EXPECT_NO_GL_ERROR();
}

// Samples can't be read back directly: they are drawn into one frame buffer and resolved into
// another that carries the texture. The two ids must therefore differ.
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
	// Only the multisampled buffer was cleared to blue, so blue in the pixels means that the
	// resolve took place before the read.
	EXPECT_EQ(pixels.at(5, 5, 2), 255);
	EXPECT_EQ(pixels.at(5, 5, 0), 0);
	EXPECT_NO_GL_ERROR();
}

// Each texel gets a value made from its own coordinates, so a texel missed or written in the wrong
// place is found. At (69, 32) it is 69 + 100 * 32 = 3269.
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
	// The group counts round up: 70 columns need 3 groups of 32 and 33 rows need 2. The 96 by 64
	// invocations overshoot the image, and GL discards stores outside it. Rounding down would
	// leave the last columns and row unwritten.
	shader.dispatchCompute((w + 31) / 32, (h + 31) / 32, 1);
	shader.end();
	// Image stores are not ordered with later commands by themselves. This bit makes them visible
	// to texture transfers such as glGetTexImage, so it belongs between the dispatch and the read.
	glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
	EXPECT_NO_GL_ERROR();
	ofFloatPixels back;
	image.readToPixels(back);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) ASSERT_EQ(back.at(x, y), x + 100.f * y);
}

// Both failures are reported by a false return and a log line, and neither may leave a GL error
// behind for the next caller to trip over.
TEST(Shader, CompileAndLinkFailuresAreLoggedUnderOfShader) {
	testsupport::LogCapture log;
	ofShader broken;
	EXPECT_FALSE(broken.setupShaderFromSource(GL_COMPUTE_SHADER, "#version 430 core\nvoid main() { nonsense; }\n"));
	EXPECT_TRUE(log.contains("ofShader: setupShaderFromSource(): GL_COMPUTE_SHADER shader failed to compile"));

	// No stage was ever added to this shader, so there is nothing to link.
	ofShader empty;
	EXPECT_FALSE(empty.linkProgram());
	EXPECT_TRUE(log.contains("ofShader: linkProgram(): program failed to link"));
	EXPECT_FALSE(empty.isLoaded());
	EXPECT_NO_GL_ERROR();
}

// A program is built from one set of stages. Adding a stage after linking starts a new program and
// drops the old one, so stages of the two never mix.
TEST(Shader, SettingUpAStageOfALinkedProgramReplacesTheWholeProgram) {
	const char* a = "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
	ofShader shader;
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, a));
	ASSERT_TRUE(shader.linkProgram());
	GLuint first = shader.getProgram();
	ASSERT_TRUE(shader.setupShaderFromSource(GL_COMPUTE_SHADER, a));
	// GL puts off deleting a program that is in use. This one was never begun, so its name is
	// invalid at once.
	EXPECT_FALSE(glIsProgram(first));
	ASSERT_TRUE(shader.linkProgram());
	EXPECT_TRUE(shader.isLoaded());
	EXPECT_NO_GL_ERROR();
}

TEST(Shader, DiskSourcesExpandPragmaIncludeRelativeToTheirDirectory) {
	std::string dir = testsupport::freshTestDirectory("shader-include");
	// The file name is joined without a separator, so dir has to end in one.
	ofBufferToFile(dir + "value.glsl", ofBuffer("const float included_value = 42.0;\n"));
	// GLSL wants the version directive before anything else, so the include stands on the second
	// line. The shader compiles only if the constant from the included file takes its place.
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
	// The number exists only in the included file, so reading it back shows that the text was
	// inserted and run.
	EXPECT_EQ(back[0], 42.f);
}

TEST(Shader, EachLinkHasItsOwnSerialAndTheRendererFollowsAReloadedProgramsUniforms) {
	// The matrix sits at another location after the reload: a renderer that kept the first
	// program's locations would set the wrong uniform and draw nothing where the quad belongs.
	auto source = [](int matrixLocation) {
		// The two uniforms swap places: with the matrix at 0 the other sits at 4, and the reverse.
		// Each location thus stays valid in both programs, and a stale one would set the wrong
		// uniform without any GL error.
		return "#version 430 core\nlayout(location = 0) in vec4 position;\n"
			"layout(location = " + std::to_string(matrixLocation) + ") uniform mat4 modelViewProjectionMatrix;\n"
			"layout(location = " + std::to_string(matrixLocation == 0 ? 4 : 0) + ") uniform mat4 unused;\n"
			"void main() { gl_Position = modelViewProjectionMatrix * position + 0.0 * unused[0]; }\n";
	};
	const char* fragment = "#version 430 core\nout vec4 colour;\nvoid main() { colour = vec4(0, 0, 1, 1); }\n";
	ofShader shader;
	// Zero means that nothing is linked, and unloading returns to it at the end.
	EXPECT_EQ(shader.getLinkSerial(), 0u);
	ofFbo fbo;
	fbo.allocate(32, 32, GL_RGBA8);
	uint64_t previous = 0;
	// The third round repeats the first layout, so the renderer has to follow a change in both
	// directions.
	for (int matrixLocation : {0, 4, 0}) {
		SCOPED_TRACE("matrix at location " + std::to_string(matrixLocation));
		// Both stages are given again each round, because setting up the first one discards the
		// program linked before.
		ASSERT_TRUE(shader.setupShaderFromSource(GL_VERTEX_SHADER, source(matrixLocation)));
		ASSERT_TRUE(shader.setupShaderFromSource(GL_FRAGMENT_SHADER, fragment));
		ASSERT_TRUE(shader.linkProgram());
		ASSERT_EQ(shader.getUniformLocation("modelViewProjectionMatrix"), matrixLocation);
		EXPECT_NE(shader.getLinkSerial(), 0u);
		// A serial rather than the program name tells links apart, since GL may hand out a deleted
		// name again.
		EXPECT_NE(shader.getLinkSerial(), previous);
		previous = shader.getLinkSerial();

		beginFrame();
		fbo.begin();
		ofClear(0, 0, 0, 255);
		shader.begin();
		ofDrawRectangle(0, 0, 16, 32);   // the left half
		shader.end();
		fbo.end();
		ofPixels pixels;
		fbo.readToPixels(pixels);
		// Column 4 is inside the quad and column 28 outside. A matrix that never arrived fails the
		// first check, one that stretched the quad over the target fails the second.
		EXPECT_EQ(pixels.at(4, 16, 2), 255);
		EXPECT_EQ(pixels.at(28, 16, 2), 0);
	}
	shader.unload();
	EXPECT_EQ(shader.getLinkSerial(), 0u);
	EXPECT_NO_GL_ERROR();
}

namespace {
// Reads of a one-float texture whose every texel is value, held or not.
struct HeldReadFixture {
	static constexpr int w = 8, h = 4;
	ofTexture texture;
	ofTextureReadback ring;
	// The argument sets how many reads may be held at one time; 0 allows none.
	HeldReadFixture(size_t holdable) {
		texture.allocate(w, h, GL_R32F);
		ring.allocate(w, h, GL_RED, GL_FLOAT, sizeof(float), holdable);
	}
	// Reads a texture filled with value; delivers it (after glFinish, so its fence has
	// signalled) to onDelivery, which gets the pixels and the slot.
	void read(float value, const std::function<void(const float*, size_t)>& onDelivery) {
		ofFloatPixels fill;
		fill.allocate(w, h, 1);
		fill.set(value);
		texture.loadData(fill);
		size_t slot = 0;
		// A failed assertion leaves only this function, not the calling test.
		ASSERT_EQ(ring.queue(texture.getTextureData().textureID, GL_TEXTURE_2D, slot), ofTextureReadback::Queued::started);
		glFinish();
		bool delivered = false;
		ring.collect([&](const uint8_t* pixels, size_t deliveredSlot) {
			delivered = true;
			EXPECT_EQ(deliveredSlot, slot);
			onDelivery(reinterpret_cast<const float*>(pixels), deliveredSlot);
		});
		// A collect that delivers nothing would skip every check inside onDelivery and let the
		// test pass, so the delivery itself is asserted.
		ASSERT_TRUE(delivered);
	}
};
// Small whole numbers pass through R32F unchanged, so exact comparison is enough.
bool allEqual(const float* pixels, float value) {
	for (int i = 0; i < HeldReadFixture::w * HeldReadFixture::h; ++i)
		if (pixels[i] != value) return false;
	return true;
}
} // namespace

TEST(TextureReadback, HeldReadsKeepTheirPixelsWhileLaterReadsGoOnUntilReleased) {
	HeldReadFixture f(2);
	// The pointers are kept past the delivery they came from, which is allowed only while their
	// slots are held.
	std::vector<std::pair<const float*, size_t>> held;
	for (float value : {1.f, 2.f}) {
		f.read(value, [&](const float* pixels, size_t slot) {
			// If holding fails, the lambda returns before recording the pair, and the size check
			// after the loop fails.
			ASSERT_TRUE(f.ring.hold(slot));
			held.emplace_back(pixels, slot);
		});
	}
	ASSERT_EQ(held.size(), 2u);
	EXPECT_EQ(f.ring.heldCount(), 2u);
	// Every holdable buffer held: the next is refused, its pixels right during the delivery;
	// reads go on through the ring all the same.
	for (float value : {3.f, 4.f, 5.f, 6.f}) {
		// Four more reads follow with both places taken, so the ring has to reuse its other
		// buffers. Overwriting a held one would change the 1s and 2s checked below.
		f.read(value, [&](const float* pixels, size_t slot) {
			EXPECT_TRUE(allEqual(pixels, value));
			EXPECT_FALSE(f.ring.hold(slot));
		});
	}
	EXPECT_TRUE(allEqual(held[0].first, 1.f));
	EXPECT_TRUE(allEqual(held[1].first, 2.f));
	// Released, a buffer can be held again.
	f.ring.release(held[0].second);
	// The release gives back just one place; the second read keeps its slot and its pixels while
	// the 7s are read and held.
	EXPECT_EQ(f.ring.heldCount(), 1u);
	f.read(7.f, [&](const float* pixels, size_t slot) {
		EXPECT_TRUE(allEqual(pixels, 7.f));
		EXPECT_TRUE(f.ring.hold(slot));
	});
	EXPECT_TRUE(allEqual(held[1].first, 2.f));
	// Holding outside a delivery, or with no room for holding, is refused.
	EXPECT_FALSE(f.ring.hold(held[1].second));
	// With no room for holding, reads are delivered as usual and only hold refuses.
	HeldReadFixture none(0);
	none.read(8.f, [&](const float* pixels, size_t slot) {
		EXPECT_TRUE(allEqual(pixels, 8.f));
		EXPECT_FALSE(none.ring.hold(slot));
	});
	EXPECT_NO_GL_ERROR();
}

// Two textures of one frame read at once: each part lies at its offset, texel for texel as it
// was loaded, whatever the other's format; a read that does not name one texture of the
// allocated size for each part is refused and leaves the ring as it was.
TEST(TextureReadback, PartsOfOneReadArriveTogetherAtTheirOffsets) {
	const int w = 5, h = 3;   // rows of 40 and 20 bytes: the pack alignment is each part's own
	ofFloatPixels flow, depth;
	flow.allocate(w, h, 2);
	depth.allocate(w, h, 1);
	// The two value ranges do not overlap, -3 to 4.25 and 500 to 598, so parts that were swapped
	// or ran into each other can't compare equal.
	for (size_t i = 0; i < flow.size(); ++i) flow[i] = float(i) * 0.25f - 3.f;
	for (size_t i = 0; i < depth.size(); ++i) depth[i] = 500.f + float(i) * 7.f;
	ofTexture flowTexture, depthTexture, smaller;
	flowTexture.allocate(w, h, GL_RG32F);
	flowTexture.loadData(flow);
	depthTexture.allocate(w, h, GL_R32F);
	depthTexture.loadData(depth);
	// One column narrower than the ring was allocated for, in an otherwise fitting format.
	smaller.allocate(w - 1, h, GL_R32F);
	auto source = [](const ofTexture& t) {
		return ofTextureReadback::Source{t.getTextureData().textureID, GLenum(GL_TEXTURE_2D)};
	};

	ofTextureReadback ring;
	// The order of the parts fixes their place in the buffer, and each queue call must list its
	// sources in the same order.
	ring.allocate(w, h, {{GL_RG, GL_FLOAT, 2 * sizeof(float)}, {GL_RED, GL_FLOAT, sizeof(float)}});
	EXPECT_EQ(ring.partOffset(0), 0u);
	// The second part starts right after the first: 5 * 3 texels of 8 bytes put it at byte 120.
	EXPECT_EQ(ring.partOffset(1), size_t(w * h * 2 * sizeof(float)));
	size_t slot = 0;
	// One source for two parts is refused, as is the pair with the wrong size on the next line.
	// The valid read after them must still start.
	EXPECT_EQ(ring.queue({source(flowTexture)}, slot), ofTextureReadback::Queued::refused);
	EXPECT_EQ(ring.queue({source(flowTexture), source(smaller)}, slot), ofTextureReadback::Queued::refused);
	ASSERT_EQ(ring.queue({source(flowTexture), source(depthTexture)}, slot), ofTextureReadback::Queued::started);
	glFinish();
	bool delivered = false;
	ring.collect([&](const uint8_t* pixels, size_t deliveredSlot) {
		delivered = true;
		EXPECT_EQ(deliveredSlot, slot);
		EXPECT_EQ(std::memcmp(pixels, flow.getData(), flow.getTotalBytes()), 0);
		// The 20-byte rows must lie without gaps for this comparison; packed to an alignment of 8
		// they would take 24 bytes each and the second row would be off.
		EXPECT_EQ(std::memcmp(pixels + ring.partOffset(1), depth.getData(), depth.getTotalBytes()), 0);
	});
	EXPECT_TRUE(delivered);
	EXPECT_NO_GL_ERROR();
}
