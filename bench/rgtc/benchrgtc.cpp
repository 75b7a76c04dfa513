// quenloft-bench-rgtc: the transmit images' RGTC encoding on the same frames, side by side:
//   driver   the planes uploaded into GL_COMPRESSED_RED_RGTC1 / GL_COMPRESSED_RG_RGTC2 textures
//            (the GL driver compresses) and the blocks read back with glGetCompressedTexImage
//   precise  the project's encoder (rgtc::encodeDepthRgtc1, rgtc::encodeRgtc2) on the CPU
// Both outputs are decoded with the receiver's decoder (rgtc::decodeRgtc1/2); depth is rebuilt
// as high * 256 + low and compared with the depth that was split. Then, on sampled blocks, the
// least error any RGTC1 low plane can reach (every end-point pair tried): what no encoder of
// this format can beat on these frames.
//
// Frames: the synthetic sensor's (five presets, sensor noise on), with the flow the station's
// flow engine computes between consecutive infrared images. `quenloft-bench-rgtc FILE.qrec ...`
// adds the depth of recordings. Figures only: no pass or fail. Timings are medians over repeated,
// interleaved runs; run on an otherwise idle machine for stable numbers.

#include "benchcontext.h"
#include "statistics.h"
#include "ofMain.h"
#include "ofxopticalflow.h"
#include "recording/recordingreader.h"
#include "rgtcdecoder.h"
#include "rgtcencoder.h"
#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using statistics::median;

constexpr int width = 512, height = 424;
constexpr int pixelCount = width * height;
constexpr int framesPerPreset = 5;
constexpr int timingRounds = 3;
const char* const presets[] = {"default", "translation", "rotation", "crossing", "static"};

// One frame's transmit planes, made the way the pipeline makes them.
struct TransmitFrame {
	std::vector<int> depth;           // truncated millimetres, 0 = no reading
	std::vector<uint8_t> high, low;   // bits 8..15 and 0..7 of depth
	std::vector<uint8_t> flow;        // x + 128, y + 128, truncated and clamped; empty without flow
};

TransmitFrame makeFrame(const std::vector<float>& depthMm, const ofFloatPixels* flow) {
	TransmitFrame frame;
	frame.depth.resize(pixelCount);
	frame.high.resize(pixelCount);
	frame.low.resize(pixelCount);
	for (int i = 0; i < pixelCount; ++i) {
		int v = static_cast<int>(depthMm[i]);
		frame.depth[i] = v & 0xffff;
		frame.high[i] = static_cast<uint8_t>((v >> 8) & 255);
		frame.low[i] = static_cast<uint8_t>(v & 255);
	}
	if (flow) {
		frame.flow.resize(2 * pixelCount);
		const float* xy = flow->getData();
		for (int i = 0; i < 2 * pixelCount; ++i)
			frame.flow[i] = static_cast<uint8_t>(std::clamp(xy[i] + 128.0f, 0.0f, 255.0f));
	}
	return frame;
}

// Consecutive frames of each preset, each with the engine's flow from the frame before.
std::vector<TransmitFrame> syntheticFrames() {
	ofxOpticalFlow engine;
	engine.loadShaders();
	ofTexture infrared;
	infrared.allocate(width, height, GL_R32F);
	ofFloatPixels flow;
	std::vector<TransmitFrame> frames;
	virtualsensor::SyntheticFrame f;
	for (const char* preset : presets) {
		virtualsensor::SceneConfig config;
		config.preset = preset;
		virtualsensor::SyntheticScene scene(config);
		for (int k = 0; k <= framesPerPreset; ++k) {
			scene.renderImages(uint64_t(k) + 10, f);
			infrared.loadData(f.ir.data(), width, height, GL_RED, GL_FLOAT);
			engine.update(infrared);
			if (k == 0) continue;  // the first image of a preset has no flow yet
			engine.getFlowTexture().readToPixels(flow);
			frames.push_back(makeFrame(f.depth, &flow));
		}
	}
	return frames;
}

bool recordingFrames(const std::string& path, std::vector<TransmitFrame>& frames) {
	recording::RecordingReader reader;
	if (!reader.open(path)) {
		std::fprintf(stderr, "quenloft-bench-rgtc: %s\n", reader.error().c_str());
		return false;
	}
	if (reader.header().irWidth != uint32_t(width) || reader.header().irHeight != uint32_t(height)) {
		std::fprintf(stderr, "quenloft-bench-rgtc: %s: not 512 x 424\n", path.c_str());
		return false;
	}
	recording::RecordedFrame recorded;
	uint32_t step = std::max<uint32_t>(1, reader.frameCount() / 30);
	for (uint32_t index = 0; index < reader.frameCount(); index += step) {
		if (!reader.readFrame(index, recorded)) {
			std::fprintf(stderr, "quenloft-bench-rgtc: %s\n", reader.error().c_str());
			return false;
		}
		frames.push_back(makeFrame(recorded.depth, nullptr));
	}
	return true;
}

// The three compressed images of a frame.
struct Encoded {
	std::vector<uint8_t> high, low, flow;
};

// The driver path: one compressed texture per image, allocated once, as the station's
// pipeline keeps them.
class DriverEncoder {
public:
	DriverEncoder() {
		highTexture.allocate(width, height, GL_COMPRESSED_RED_RGTC1, GL_RED, GL_UNSIGNED_BYTE);
		lowTexture.allocate(width, height, GL_COMPRESSED_RED_RGTC1, GL_RED, GL_UNSIGNED_BYTE);
		flowTexture.allocate(width, height, GL_COMPRESSED_RG_RGTC2, GL_RG, GL_UNSIGNED_BYTE);
	}
	void encode(const TransmitFrame& frame, Encoded& out) {
		compress(lowTexture, frame.low.data(), GL_RED, out.low);
		compress(highTexture, frame.high.data(), GL_RED, out.high);
		if (!frame.flow.empty()) compress(flowTexture, frame.flow.data(), GL_RG, out.flow);
	}

private:
	static void compress(ofTexture& texture, const uint8_t* pixels, GLenum format, std::vector<uint8_t>& out) {
		texture.loadData(pixels, width, height, format, GL_UNSIGNED_BYTE);
		texture.readCompressedData(out);
	}

	ofTexture highTexture, lowTexture, flowTexture;
};

void preciseEncode(const TransmitFrame& frame, Encoded& out) {
	rgtc::encodeDepthRgtc1(frame.high.data(), frame.low.data(), width, height, out.high, out.low);
	if (!frame.flow.empty()) rgtc::encodeRgtc2(frame.flow.data(), width, height, out.flow);
}

double wallMilliseconds() {
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Errors of one encoder over all frames.
struct Accuracy {
	std::vector<int> depthErrors;  // |rebuilt - depth| over the pixels with a reading
	long readings = 0, zeros = 0, readingsAsZero = 0, zerosAsReadings = 0;
	std::vector<int> flowErrors;   // byte steps, both channels
	bool layoutMatches = true;     // sizes as GL reports them for the same images
	std::vector<double> wall, cpu;

	void add(const TransmitFrame& frame, const Encoded& encoded) {
		std::vector<uint8_t> high = rgtc::decodeRgtc1(encoded.high.data(), encoded.high.size(), width, height);
		std::vector<uint8_t> low = rgtc::decodeRgtc1(encoded.low.data(), encoded.low.size(), width, height);
		if (high.empty() || low.empty()) {
			layoutMatches = false;
			return;
		}
		for (int i = 0; i < pixelCount; ++i) {
			int rebuilt = high[i] * 256 + low[i];
			if (frame.depth[i] != 0) {
				++readings;
				depthErrors.push_back(std::abs(rebuilt - frame.depth[i]));
				if (rebuilt == 0) ++readingsAsZero;
			} else {
				++zeros;
				if (rebuilt != 0) ++zerosAsReadings;
			}
		}
		if (frame.flow.empty()) return;
		std::vector<uint8_t> flow = rgtc::decodeRgtc2(encoded.flow.data(), encoded.flow.size(), width, height);
		if (flow.empty()) {
			layoutMatches = false;
			return;
		}
		for (int i = 0; i < 2 * pixelCount; ++i) flowErrors.push_back(std::abs(int(flow[i]) - int(frame.flow[i])));
	}
};

double percentile(const std::vector<int>& values, double share) {
	return statistics::percentile(values, share);
}

double shareAbove(const std::vector<int>& values, int threshold, bool inclusive) {
	if (values.empty()) return 0;
	long n = 0;
	for (int v : values) n += inclusive ? v >= threshold : v > threshold;
	return 100.0 * double(n) / double(values.size());
}

double mean(const std::vector<int>& values) {
	if (values.empty()) return 0;
	double sum = 0;
	for (int v : values) sum += v;
	return sum / double(values.size());
}

void printTable(const char* title, Accuracy& driver, Accuracy& precise, bool timings) {
	std::sort(driver.depthErrors.begin(), driver.depthErrors.end());
	std::sort(precise.depthErrors.begin(), precise.depthErrors.end());
	std::sort(driver.flowErrors.begin(), driver.flowErrors.end());
	std::sort(precise.flowErrors.begin(), precise.flowErrors.end());
	std::printf("%s\n", title);
	std::printf("  %-42s %12s %12s\n", "", "driver", "precise");
	auto row = [](const char* name, double a, double b, const char* format) {
		char left[32], right[32];
		std::snprintf(left, sizeof left, format, a);
		std::snprintf(right, sizeof right, format, b);
		std::printf("  %-42s %12s %12s\n", name, left, right);
	};
	row("depth error, median (mm)", percentile(driver.depthErrors, 0.5), percentile(precise.depthErrors, 0.5), "%.0f");
	row("depth error, 99th percentile (mm)", percentile(driver.depthErrors, 0.99), percentile(precise.depthErrors, 0.99), "%.0f");
	row("depth error, maximum (mm)", percentile(driver.depthErrors, 1.0), percentile(precise.depthErrors, 1.0), "%.0f");
	row("depth error, mean (mm)", mean(driver.depthErrors), mean(precise.depthErrors), "%.2f");
	row("pixels with depth off by > 10 mm", shareAbove(driver.depthErrors, 10, false),
		shareAbove(precise.depthErrors, 10, false), "%.3f %%");
	row("pixels with depth off by >= 100 mm", shareAbove(driver.depthErrors, 100, true),
		shareAbove(precise.depthErrors, 100, true), "%.5f %%");
	row("readings decoded as zero (pixels)", double(driver.readingsAsZero), double(precise.readingsAsZero), "%.0f");
	row("zeros decoded as readings (pixels)", double(driver.zerosAsReadings), double(precise.zerosAsReadings), "%.0f");
	if (!driver.flowErrors.empty()) {
		row("flow error, mean (byte steps)", mean(driver.flowErrors), mean(precise.flowErrors), "%.3f");
		row("flow error, 99th percentile (byte steps)", percentile(driver.flowErrors, 0.99),
			percentile(precise.flowErrors, 0.99), "%.0f");
		row("flow error, maximum (byte steps)", percentile(driver.flowErrors, 1.0), percentile(precise.flowErrors, 1.0), "%.0f");
	}
	if (timings) {
		row("encoding all images, ms per frame (wall)", median(driver.wall), median(precise.wall), "%.2f");
		row("encoding all images, ms per frame (thread CPU)", median(driver.cpu), median(precise.cpu), "%.2f");
	}
	std::printf("  %-42s %12s %12s\n", "sizes and block layout as GL's", driver.layoutMatches ? "yes" : "NO",
		precise.layoutMatches ? "yes" : "NO");
}

void compareOn(const char* title, const std::vector<TransmitFrame>& frames, DriverEncoder& driver, bool timings) {
	Accuracy driverAccuracy, preciseAccuracy;
	Encoded fromDriver, precise;
	for (int round = 0; round < (timings ? timingRounds : 1); ++round) {
		for (size_t k = 0; k < frames.size(); ++k) {
			// Alternate which goes first, so that neither always finds the caches warm.
			for (int turn = 0; turn < 2; ++turn) {
				bool driverTurn = (turn == 0) == ((k + size_t(round)) % 2 == 0);
				double wall = wallMilliseconds(), cpu = ofGetThreadCpuTimeMillis();
				if (driverTurn) driver.encode(frames[k], fromDriver);
				else preciseEncode(frames[k], precise);
				Accuracy& accuracy = driverTurn ? driverAccuracy : preciseAccuracy;
				accuracy.wall.push_back(wallMilliseconds() - wall);
				accuracy.cpu.push_back(ofGetThreadCpuTimeMillis() - cpu);
			}
			if (round > 0) continue;
			driverAccuracy.add(frames[k], fromDriver);
			preciseAccuracy.add(frames[k], precise);
			bool sameSizes = fromDriver.high.size() == precise.high.size() && fromDriver.low.size() == precise.low.size() &&
				fromDriver.flow.size() == precise.flow.size();
			preciseAccuracy.layoutMatches = preciseAccuracy.layoutMatches && sameSizes;
		}
	}
	printTable(title, driverAccuracy, preciseAccuracy, timings);
}

// The decoded texels of the best BC4 blocks for 16 values, of all end-point pairs in both
// modes: the least squared error, and the fewest texels off by more than 5 (then the least
// squared error). Texels in `zero` must decode to exactly 0 (the second mode's constant, or an
// end point of 0).
struct BestBlocks {
	std::array<uint8_t, 16> leastSquares{}, fewestOverFive{};
};

BestBlocks bestPossibleBlocks(const uint8_t values[16], const bool zero[16]) {
	long leastSum = -1;
	std::pair<int, long> leastOver{17, 0};
	BestBlocks best;
	for (int red0 = 0; red0 < 256; ++red0) {
		for (int red1 = 0; red1 < 256; ++red1) {
			bool first = red0 > red1;
			if (first && red1 != 0 && std::any_of(zero, zero + 16, [](bool z) { return z; })) continue;
			std::array<uint8_t, 8> palette = rgtc::bc4Palette(uint8_t(red0), uint8_t(red1));
			long sum = 0;
			int over = 0;
			std::array<uint8_t, 16> nearest{};
			for (int i = 0; i < 16; ++i) {
				if (zero[i]) continue;
				int distance = 256;
				for (int k = 0; k < 8; ++k) {
					int d = std::abs(int(values[i]) - int(palette[k]));
					if (d < distance) {
						distance = d;
						nearest[i] = palette[k];
					}
				}
				sum += long(distance) * distance;
				over += distance > 5;
			}
			if (leastSum < 0 || sum < leastSum) {
				leastSum = sum;
				best.leastSquares = nearest;
			}
			if (std::make_pair(over, sum) < leastOver) {
				leastOver = {over, sum};
				best.fewestOverFive = nearest;
			}
		}
	}
	return best;
}

// On sampled blocks whose high bytes a block can hold exactly (at most two values besides 0
// and 255: nearly all), the depth error is the low plane's alone: the precise encoder's beside
// the least any RGTC1 low plane can reach for the same high plane.
void lowPlaneBound(const std::vector<TransmitFrame>& frames) {
	std::vector<int> ours, leastSquares, fewestOverFive;
	int sampled = 0, blocks = 0;
	const int stride = 149;  // blocks between samples
	const int blockCount = (width / 4) * (height / 4);
	for (size_t k = 0; k < frames.size(); k += 2) {
		for (int b = int(k) % stride; b < blockCount; b += stride) {
			++blocks;
			int bx = b % (width / 4), by = b / (width / 4);
			uint8_t low[16], high[16];
			bool inside[16], zero[16];
			int a = -1, c = -1;
			bool exactHigh = true;
			for (int i = 0; i < 16; ++i) {
				int pixel = (by * 4 + i / 4) * width + bx * 4 + i % 4;
				low[i] = frames[k].low[pixel];
				high[i] = frames[k].high[pixel];
				inside[i] = true;
				zero[i] = frames[k].depth[pixel] == 0;
				if (zero[i] || high[i] == 0 || high[i] == 255) continue;
				if (a < 0 || a == high[i]) a = high[i];
				else if (c < 0 || c == high[i]) c = high[i];
				else exactHigh = false;
			}
			if (!exactHigh) continue;
			++sampled;
			BestBlocks best = bestPossibleBlocks(low, zero);
			rgtc::DepthBlockEncoding encoding = rgtc::encodeDepthBlock(high, low, inside);
			for (int i = 0; i < 16; ++i) {
				if (zero[i]) continue;
				int depth = high[i] * 256 + low[i];
				ours.push_back(std::abs(encoding.high.decoded[i] * 256 + encoding.low.decoded[i] - depth));
				leastSquares.push_back(std::abs(int(best.leastSquares[i]) - int(low[i])));
				fewestOverFive.push_back(std::abs(int(best.fewestOverFive[i]) - int(low[i])));
			}
		}
	}
	for (std::vector<int>* v : {&ours, &leastSquares, &fewestOverFive}) std::sort(v->begin(), v->end());
	std::printf("\nthe low plane on %d of %d sampled blocks (those whose high bytes a block holds exactly): the\n"
		"precise encoder beside the best RGTC1 blocks of all 65,536 end-point pairs, for the least squared\n"
		"error and for the fewest pixels off by more than 5 mm\n",
		sampled, blocks);
	std::printf("  %-36s %12s %12s %12s\n", "", "precise", "least sq.", "fewest > 5");
	std::printf("  %-36s %12.0f %12.0f %12.0f\n", "depth error, 99th percentile (mm)", percentile(ours, 0.99),
		percentile(leastSquares, 0.99), percentile(fewestOverFive, 0.99));
	std::printf("  %-36s %12.3f %12.3f %12.3f\n", "depth error, mean (mm)", mean(ours), mean(leastSquares), mean(fewestOverFive));
	std::printf("  %-36s %10.2f %% %10.2f %% %10.2f %%\n", "pixels with depth off by > 5 mm", shareAbove(ours, 5, false),
		shareAbove(leastSquares, 5, false), shareAbove(fewestOverFive, 5, false));
	std::printf("  %-36s %10.2f %% %10.2f %% %10.2f %%\n", "pixels with depth off by > 10 mm", shareAbove(ours, 10, false),
		shareAbove(leastSquares, 10, false), shareAbove(fewestOverFive, 10, false));
}

} // namespace

int main(int argc, char** argv) {
	auto window = createBenchContext("quenloft-bench-rgtc");
	if (!window) return 1;
	DriverEncoder driver;

	std::vector<TransmitFrame> frames = syntheticFrames();
	char title[160];
	std::snprintf(title, sizeof title,
		"%zu synthetic frames of 512 x 424 (%d each of default, translation, rotation, crossing, static; sensor noise on;\n"
		"flow from the station's flow engine)",
		frames.size(), framesPerPreset);
	compareOn(title, frames, driver, true);

	for (int a = 1; a < argc; ++a) {
		std::vector<TransmitFrame> recorded;
		if (!recordingFrames(argv[a], recorded)) return 1;
		std::snprintf(title, sizeof title, "\n%zu frames of the recording %s (depth only)", recorded.size(), argv[a]);
		compareOn(title, recorded, driver, true);
	}

	lowPlaneBound(frames);
	return 0;
}
