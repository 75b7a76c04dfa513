// quenloft-bench-flow: this station's optical flow engine against OpenCV's dense methods on
// the same synthetic frames, scored against the scene's true flow. Prints figures only.
//
//   METHOD epe=X.XXX ms=Y.Y    mean end-point error (pixels) over pixels with valid ground
//                              truth; median milliseconds per frame pair ("quenloft": the
//                              engine at its defaults; "smooth-input=N": with N smoothing passes)
// then the engine's time per pass type and level, its texel loads per frame, and two
// reference passes that show what a window pass of that size costs on this GL driver.

#include "benchcontext.h"
#include "groundtruthsequence.h"
#include "opencvflow.h"
#include "statistics.h"

#include "ofxopticalflow.h"

#include "ofMain.h"

#include <opencv2/video.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
using statistics::median;

constexpr int pairsPerSequence = 8;
// The names select the sequence to generate, key perPreset and head the table columns. The line
// that main prints about the frame pairs spells out the three names and the factor 3 itself, so it
// has to change together with this list.
const char* presets[] = {"translation", "rotation", "crossing"};

double milliseconds(Clock::time_point from, Clock::time_point to) {
	return std::chrono::duration<double, std::milli>(to - from).count();
}

// Both runners fill this through aggregate initialisation, so the order of the fields matters.
// Each frame pair adds its error to total and to the entry of its preset, and one time to ms.
struct MethodResult {
	std::string name;
	EndPointError total;
	std::map<std::string, EndPointError> perPreset;
	std::vector<double> ms;
};

void printResult(const MethodResult& result) {
	std::printf("%-14s epe=%.3f ms=%.1f\n", result.name.c_str(), result.total.mean(), median(result.ms));
}

// Needs a current GL context. The values go up as 32-bit floats in one channel, without scaling,
// unlike the 8-bit images that the OpenCV methods get.
ofTexture infraredTexture(const std::vector<float>& ir, int width, int height) {
	ofTexture texture;
	texture.allocate(width, height, GL_R32F);
	texture.loadData(ir.data(), width, height, GL_RED, GL_FLOAT);
	return texture;
}

MethodResult runEngine(ofxOpticalFlow& engine, const std::vector<GroundTruthSequence>& sequences,
	const std::string& name = "quenloft") {
	MethodResult result{name, {}, {}, {}};
	ofFloatPixels flow;
	for (const auto& sequence : sequences) {
		ofTexture first = infraredTexture(sequence.ir[0], sequence.width, sequence.height);
		// Gives the engine the sequence's first frame as the predecessor of the next one. It is
		// neither timed nor scored: from the second sequence on, the engine would be comparing it
		// with the last frame of another sequence.
		engine.update(first);
		for (size_t i = 1; i < sequence.ir.size(); ++i) {
			ofTexture next = infraredTexture(sequence.ir[i], sequence.width, sequence.height);
			// Lets the upload of the new frame finish before the clock starts. The glFinish after
			// update() then waits for the engine's own work, which the GPU may still be doing when
			// the call returns.
			glFinish();
			auto start = Clock::now();
			engine.update(next);
			glFinish();
			result.ms.push_back(milliseconds(start, Clock::now()));
			// Read back after the time is taken, so the transfer to main memory is not charged to
			// the engine.
			engine.getFlowTexture().readToPixels(flow);
			// The flow has two floats per pixel. truth[i - 1] belongs to the pair of frames i - 1
			// and i, so the first scored pair, i = 1, uses truth[0].
			EndPointError error = endPointError(flow.getData(), 2, sequence.truth[i - 1]);
			result.total.add(error);
			result.perPreset[sequence.preset].add(error);
		}
	}
	return result;
}

// A scale that maps the sequence's 99th percentile of infrared to 255.
float eightBitScale(const GroundTruthSequence& sequence) {
	// A copy, because nth_element reorders its input. The frame must not be empty, as the element
	// at the 99% position is read: for 217,088 pixels that is index 214,917.
	std::vector<float> values = sequence.ir[0];
	std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() * 99 / 100), values.end());
	float p99 = values[values.size() * 99 / 100];
	// A 99th percentile of 5100 gives a scale of 0.05. A frame that is almost entirely zero has a
	// percentile of 0 and keeps the scale 1 instead of dividing by zero.
	return p99 > 0 ? 255.f / p99 : 1.f;
}

MethodResult runOpenCv(OpenCvFlow& method, const std::vector<GroundTruthSequence>& sequences) {
	MethodResult result{method.name(), {}, {}, {}};
	cv::Mat flow;
	for (const auto& sequence : sequences) {
		// One scale for the whole sequence, taken from its first frame. A scale per frame would
		// change the brightness between the two images of a pair, which dense flow methods would
		// take for a change in the scene.
		float scale = eightBitScale(sequence);
		for (size_t i = 1; i < sequence.ir.size(); ++i) {
			cv::Mat prev = toEightBit(sequence.ir[i - 1].data(), sequence.width, sequence.height, scale);
			cv::Mat next = toEightBit(sequence.ir[i].data(), sequence.width, sequence.height, scale);
			// The conversion to 8 bits is done before the clock starts. No glFinish is needed
			// here, since the result is in a cv::Mat when calc returns.
			auto start = Clock::now();
			method.calc(prev, next, flow);
			result.ms.push_back(milliseconds(start, Clock::now()));
			// Only the pointer to the first row is handed on, so the matrix has to be continuous,
			// with two floats per pixel.
			EndPointError error = endPointError(flow.ptr<float>(), 2, sequence.truth[i - 1]);
			result.total.add(error);
			result.perPreset[sequence.preset].add(error);
		}
	}
	return result;
}

// The switch has no default, so compilers that check enum switches can point out a newly added
// pass. The "?" is for a value outside the list.
const char* passName(ofxOpticalFlow::Pass pass) {
	switch (pass) {
	case ofxOpticalFlow::Pass::Copy: return "copy";
	case ofxOpticalFlow::Pass::Gray: return "gray";
	case ofxOpticalFlow::Pass::Smooth: return "smooth";
	case ofxOpticalFlow::Pass::Downsample: return "downsample";
	case ofxOpticalFlow::Pass::Encode: return "encode";
	case ofxOpticalFlow::Pass::Gradients: return "ixiy";
	case ofxOpticalFlow::Pass::Flow: return "optical_flow";
	}
	return "?";
}

// Time of every pass, each waited for on its own (which adds a little to each).
void printPassTimes(ofxOpticalFlow& engine, const GroundTruthSequence& sequence) {
	std::map<std::pair<ofxOpticalFlow::Pass, int>, double> total;
	Clock::time_point started;
	// Called before and after each pass. The glFinish at the start keeps earlier work out of this
	// pass's time, the one at the end waits for the pass itself.
	engine.setPassObserver([&](ofxOpticalFlow::Pass pass, int level, bool finished) {
		glFinish();
		if (!finished) started = Clock::now();
		else total[{pass, level}] += milliseconds(started, Clock::now());
	});
	int updates = 0;
	for (size_t i = 0; i < sequence.ir.size(); ++i, ++updates) {
		ofTexture texture = infraredTexture(sequence.ir[i], sequence.width, sequence.height);
		engine.update(texture);
	}
	// The observer refers to total and started, which are locals of this function, while the
	// engine lives on in the caller. It must be removed before they go out of scope.
	engine.setPassObserver(nullptr);

	std::printf("\nquenloft time per pass and level (ms per frame, each pass waited for):\n");
	std::map<ofxOpticalFlow::Pass, double> perPass;
	// Divided by the number of updates and not by the number of runs of a pass, so the figures are
	// per frame and can be added up.
	for (auto& [key, ms] : total) perPass[key.first] += ms / updates;
	for (auto& [pass, ms] : perPass) {
		std::printf("  %-12s %7.1f  levels:", passName(pass), ms);
		// The map is ordered by pass and then by level, so the levels print in ascending order. A
		// pass reported with a negative level counts in the sum before "levels:" but gets no entry
		// of its own.
		for (auto& [key, levelMs] : total)
			if (key.first == pass && key.second >= 0) std::printf(" L%d %.1f", key.second, levelMs / updates);
		std::printf("\n");
	}
}

// Texel loads of one update with a new frame, counted from the kernels' loops over the
// pixels of each image (the dispatch's whole 32 x 32 groups run a little beyond them).
void printTexelLoads(const ofxOpticalFlow& engine) {
	// The slices must already have their sizes, so the engine needs to have processed a frame. In
	// main, printPassTimes sees to that.
	const auto& slices = engine.getSlices();
	auto pixels = [&](size_t level) {
		return static_cast<double>(slices[level]->velocity.getWidth()) * slices[level]->velocity.getHeight();
	};
	int window = 2 * engine.halfWindow + 1;
	double copy = pixels(0), gray = pixels(0), downsample = 0, encode = 0, gradients = 0, flow = 0;
	for (size_t level = 0; level < slices.size(); ++level) {
		if (level > 0) downsample += 36 * pixels(level);  // 9 box means of 4 texels
		encode += 5 * pixels(level);
		gradients += 4 * pixels(level);
		// Every level but the last has a coarser one to take its starting guess from, at 4 loads
		// per pixel.
		double guess = level + 1 < slices.size() ? 4 : 0;
		// With 5 iterations, a 9 x 9 window and a guess this is 4 + 5 x 81 x 7 = 2839 loads per
		// pixel, or about 616 M for a level of 512 x 424.
		flow += (guess + static_cast<double>(engine.iterations) * window * window * 7) * pixels(level);
	}
	double all = copy + gray + downsample + encode + gradients + flow;
	std::printf("\nquenloft texel loads per frame (%d levels, %d iterations, %d x %d window): %.1f M\n",
		static_cast<int>(slices.size()), static_cast<int>(engine.iterations), window, window, all / 1e6);
	std::printf("  copy %.2f M, gray %.2f M, downsample %.2f M, encode %.2f M, ixiy %.2f M, optical_flow %.1f M (%.1f%%)\n",
		copy / 1e6, gray / 1e6, downsample / 1e6, encode / 1e6, gradients / 1e6, flow / 1e6, 100 * flow / all);
}

// What a pass like the flow kernel's window costs on this driver: per pixel of 512 x 424,
// 5 iterations over a 9 x 9 window with 7 image loads per sample, in two image formats.
void printReferencePasses() {
	auto run = [](const char* format, GLint internalFormat) {
		// format is spliced into the layout qualifiers and internalFormat is used for the textures
		// and their bindings, so the two must name the same format. The offsets vary with j, so
		// the five iterations do not repeat identical loads, and storing the sum keeps the loops
		// from being optimised away.
		std::string source = std::string(R"(#version 430 core
layout(local_size_x = 32, local_size_y = 32) in;
layout(binding = 0, )") + format + R"() uniform readonly image2D a_img;
layout(binding = 1, )" + format + R"() uniform readonly image2D b_img;
layout(binding = 2, rg16f) uniform writeonly image2D out_img;
uniform int hw = 4;
void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	vec4 sum = vec4(0.0);
	for (int j = 0; j < 5; ++j)
		for (int c = -hw; c <= hw; ++c)
			for (int r = -hw; r <= hw; ++r) {
				ivec2 q = p + ivec2(c, r);
				sum += imageLoad(a_img, q) * imageLoad(b_img, q + ivec2(j, 0)) + imageLoad(a_img, q + ivec2(1, 0))
					+ imageLoad(b_img, q + ivec2(0, 1)) + imageLoad(a_img, q + ivec2(1, 1))
					+ imageLoad(b_img, q + ivec2(j, 1)) + imageLoad(a_img, q + ivec2(0, j));
			}
	imageStore(out_img, p, sum);
})";
		ofShader shader;
		shader.setupShaderFromSource(GL_COMPUTE_SHADER, source);
		shader.linkProgram();
		ofTexture a, b, out;
		// The textures are never filled: only the time of the loads counts, not the values.
		a.allocate(512, 424, internalFormat);
		b.allocate(512, 424, internalFormat);
		out.allocate(512, 424, GL_RG16F);
		shader.begin();
		glBindImageTexture(0, a.getTextureData().textureID, 0, GL_FALSE, 0, GL_READ_ONLY, static_cast<GLenum>(internalFormat));
		glBindImageTexture(1, b.getTextureData().textureID, 0, GL_FALSE, 0, GL_READ_ONLY, static_cast<GLenum>(internalFormat));
		glBindImageTexture(2, out.getTextureData().textureID, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG16F);
		shader.dispatchCompute(16, 14, 1);  // compiles and warms up
		glFinish();
		std::vector<double> ms;
		for (int i = 0; i < 3; ++i) {
			auto start = Clock::now();
			// Groups of 32 x 32: 16 cover the 512 columns exactly, while 424 rows need 13.25
			// groups and so take 14, the last of which reaches 24 rows beyond the image.
			shader.dispatchCompute(16, 14, 1);
			glFinish();
			ms.push_back(milliseconds(start, Clock::now()));
		}
		shader.end();
		return median(ms);
	};
	// The order in which the two calls run is unspecified. That does no harm, as each builds its
	// own shader and textures and waits for its work to finish.
	std::printf("\nreference pass, 512 x 424 x 5 iterations x 9 x 9 window x 7 loads: r32f %.1f ms, rgba16f %.1f ms\n",
		run("r32f", GL_R32F), run("rgba16f", GL_RGBA16F));
}

} // namespace

int main() {
	auto window = createBenchContext("quenloft-bench-flow");
	if (!window) return 1;

	auto started = Clock::now();
	std::vector<GroundTruthSequence> sequences;
	// Generated once and shared, so every method is scored on identical frames and the rendering
	// is in no method's time.
	for (const char* preset : presets) sequences.push_back(makeGroundTruthSequence(preset, pairsPerSequence));
	std::printf("%d synthetic frame pairs of 512 x 424 (%d each of translation, rotation, crossing; sensor noise on)\n\n",
		pairsPerSequence * 3, pairsPerSequence);

	std::vector<MethodResult> results;
	{
		ofxOpticalFlow engine;
		engine.loadShaders();
		results.push_back(runEngine(engine, sequences));
		printResult(results.back());
		// The same engine with other counts of input smoothing passes ("Smooth Input").
		const int defaultPasses = engine.smoothInput.get();
		for (int passes = 0; passes <= 2; ++passes) {
			// The run above has already measured the default. Were it 1, this loop would add 0 and
			// 2.
			if (passes == defaultPasses) continue;
			// A new engine for each count, so no frame or image carries over from the previous
			// run.
			ofxOpticalFlow other;
			other.loadShaders();
			other.smoothInput.set(passes);
			results.push_back(runEngine(other, sequences, "smooth-input=" + std::to_string(passes)));
			printResult(results.back());
		}
	}
	std::vector<std::unique_ptr<OpenCvFlow>> methods;
	methods.push_back(makeDisFlow(cv::DISOpticalFlow::PRESET_ULTRAFAST));
	methods.push_back(makeDisFlow(cv::DISOpticalFlow::PRESET_FAST));
	methods.push_back(makeDisFlow(cv::DISOpticalFlow::PRESET_MEDIUM));
	methods.push_back(makeFarnebackFlow());
	methods.push_back(makeDensePyrLkFlow());
	for (auto& method : methods) {
		results.push_back(runOpenCv(*method, sequences));
		printResult(results.back());
	}

	std::printf("\nepe per sequence, all valid pixels / pixels that move more than 0.25 px:\n  %-14s", "");
	// Headings are 16 characters wide, a space and 15, like the value cells: 3 spaces, two numbers
	// of 5 and " / ". An error of 10 pixels or more widens its cell and shifts the rest of the
	// row.
	for (const char* preset : presets) std::printf(" %15s", preset);
	std::printf(" %15s\n", "all");
	for (auto& result : results) {
		std::printf("  %-14s", result.name.c_str());
		for (const char* preset : presets)
			std::printf("   %5.3f / %5.3f", result.perPreset[preset].mean(), result.perPreset[preset].movingMean());
		std::printf("   %5.3f / %5.3f\n", result.total.mean(), result.total.movingMean());
	}

	{
		// A separate engine, because the observer's waits slow the passes down and must not affect
		// the times reported above.
		ofxOpticalFlow engine;
		engine.loadShaders();
		printPassTimes(engine, sequences.front());
		printTexelLoads(engine);
	}
	printReferencePasses();
	std::printf("\n(OpenCV methods take the infrared scaled to 8 bits, its 99th percentile at 255; the engine takes it as float)\n");
	std::printf("total %.0f s\n", std::chrono::duration<double>(Clock::now() - started).count());
	ofGetGLRenderer()->finishRender();
	return 0;
}
