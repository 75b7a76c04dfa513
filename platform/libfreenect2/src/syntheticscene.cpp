#include "virtualsensor/syntheticscene.h"

#include "scenemodel.h"
#include "scenenoise.h"

#include <algorithm>
#include <cmath>

namespace virtualsensor {

namespace {

constexpr int pixelCount = SyntheticScene::width * SyntheticScene::height;

constexpr float saturated = 65535.0f;
// Below these the sensor gets no usable return.
constexpr float minimumCosine = 0.12f;   // about 83 degrees of incidence
constexpr float minimumAmplitude = 15.0f;
// Neighbours on different surfaces whose depths differ by more than this fraction are an
// edge: the sensor's mixed pixels there are dropped, as the edge-aware filter does.
constexpr float edgeJump = 0.03f;

// Ground truth: points closer than this to the sensor's plane are not visible.
constexpr float nearestVisibleDepth = 0.01f;

float irNoiseSigma(float amplitude) {
	return 1.5f + 0.5f * std::sqrt(amplitude);
}
float depthNoiseSigmaMillimetres(float metres) {
	return 0.5f + 0.4f * metres * metres;
}

} // namespace

SyntheticScene::SyntheticScene(const SceneConfig& config) : model(std::make_unique<SceneModel>(config)) {}
SyntheticScene::~SyntheticScene() = default;
SyntheticScene::SyntheticScene(SyntheticScene&&) noexcept = default;
SyntheticScene& SyntheticScene::operator=(SyntheticScene&&) noexcept = default;

float SyntheticScene::focalLength() const {
	return model->focalLength();
}

const SceneConfig& SyntheticScene::config() const {
	return model->config();
}

void SyntheticScene::renderImages(uint64_t frameIndex, SyntheticFrame& frame) const {
	const SceneModel& scene = *model;
	const SceneConfig& config = scene.config();
	frame.ir.resize(pixelCount);
	frame.depth.resize(pixelCount);
	frame.color.resize(size_t(colorWidth) * colorHeight * 4);
	frame.timestamp = double(frameIndex) / framesPerSecond;

	FramePoses poses = scene.posesAt(frameIndex);
	// Scratch images, kept per thread so that frame after frame reuses the same memory.
	thread_local std::vector<int> surfaces;
	thread_local std::vector<float> trueDepth;
	thread_local std::vector<uint32_t> seenColour;   // BGRX of each depth pixel, for the colour image
	surfaces.resize(pixelCount);
	trueDepth.resize(pixelCount);
	seenColour.resize(pixelCount);
	const std::vector<RoomPixel>& room = scene.roomPixels();

	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			int i = y * width + x;
			Hit hit = scene.castPixel(poses, x, y);
			surfaces[i] = hit.surface;
			trueDepth[i] = hit.t;
			// One key gives both noise samples (different bits of it).
			uint64_t key = noiseKey(config.seed, frameIndex, uint32_t(i), 0);
			float irNoise = config.noise * gaussianFromKey(key), depthNoise = config.noise * gaussianFromKey(key << 16);
			if (hit.surface < 0) {
				frame.ir[i] = std::max(0.0f, irNoiseSigma(0) * irNoise);
				frame.depth[i] = 0;
				seenColour[i] = 0xff000000u;
				continue;
			}
			float amplitude, cosine;
			bool marker = false;
			if (hit.surface < roomSurfaceCount) {
				const RoomPixel& p = room[i];
				amplitude = p.amplitude;
				cosine = p.cosine;
				seenColour[i] = p.colour;
			} else {
				glm::vec3 direction = scene.rayDirection(x + 0.5f, y + 0.5f);
				amplitude = scene.amplitude(hit, direction, cosine);
				marker = scene.onMarker(hit);
				seenColour[i] = SceneModel::packColour(scene.tint(hit) * scene.albedo(hit));
			}

			frame.ir[i] = marker ? saturated : std::clamp(amplitude + irNoiseSigma(amplitude) * irNoise, 0.0f, saturated);

			bool returns = !marker && hit.t >= minRange && hit.t <= maxRange && cosine >= minimumCosine &&
				amplitude >= minimumAmplitude;
			frame.depth[i] = returns ? std::max(1.0f, hit.t * 1000.0f + depthNoiseSigmaMillimetres(hit.t) * depthNoise) : 0.0f;
		}
	}

	// Depth edges: mixed pixels between two surfaces at different distances give no reading.
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			int i = y * width + x;
			for (int j : {x + 1 < width ? i + 1 : -1, y + 1 < height ? i + width : -1}) {
				if (j < 0 || surfaces[i] == surfaces[j]) continue;
				float a = trueDepth[i], b = trueDepth[j];
				if (surfaces[i] < 0 || surfaces[j] < 0 || std::fabs(a - b) > edgeJump * std::min(a, b)) {
					frame.depth[i] = 0;
					frame.depth[j] = 0;
				}
			}
		}
	}

	// Colour camera at the sensor's position: each colour pixel shows the depth pixel its ray
	// passes through (the two pinholes share a centre, so rows and columns map separately).
	thread_local std::vector<int> columnOf, rowOf;
	columnOf.resize(colorWidth);
	rowOf.resize(colorHeight);
	float f = scene.focalLength();
	for (int u = 0; u < colorWidth; ++u) {
		float x = 256.0f + f * (u + 0.5f - colourPrincipalX) / colourFocalLength;
		columnOf[u] = x >= 0 && x < width ? int(x) : -1;
	}
	for (int v = 0; v < colorHeight; ++v) {
		float y = 212.0f + f * (v + 0.5f - colourPrincipalY) / colourFocalLength;
		rowOf[v] = y >= 0 && y < height ? int(y) : -1;
	}
	uint32_t* out = reinterpret_cast<uint32_t*>(frame.color.data());
	for (int v = 0; v < colorHeight; ++v) {
		uint32_t* row = out + size_t(v) * colorWidth;
		if (rowOf[v] < 0) {
			std::fill(row, row + colorWidth, 0xff000000u);
			continue;
		}
		const uint32_t* source = seenColour.data() + size_t(rowOf[v]) * width;
		for (int u = 0; u < colorWidth; ++u) row[u] = columnOf[u] >= 0 ? source[columnOf[u]] : 0xff000000u;
	}
}

SyntheticFrame SyntheticScene::render(uint64_t frameIndex) const {
	SyntheticFrame frame;
	renderImages(frameIndex, frame);

	GroundTruth& truth = frame.truth;
	truth.flow.assign(pixelCount, glm::vec2(0.0f));
	truth.position.assign(pixelCount, glm::vec3(0.0f));
	truth.velocity.assign(pixelCount, glm::vec3(0.0f));
	truth.valid.assign(pixelCount, 0);
	if (frameIndex == 0) return frame;

	const SceneModel& scene = *model;
	FramePoses before = scene.posesAt(frameIndex - 1);
	FramePoses now = scene.posesAt(frameIndex);
	// Objects whose pose did not change keep their points exactly where they were.
	std::vector<bool> moved(now.objects.size());
	for (size_t k = 0; k < moved.size(); ++k)
		moved[k] = now.objects[k].centre != before.objects[k].centre || now.objects[k].rotation != before.objects[k].rotation;
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			int i = y * width + x;
			glm::vec3 direction = scene.rayDirection(x + 0.5f, y + 0.5f);
			Hit hit = scene.castPixel(before, x, y);
			if (hit.surface < 0) continue;
			glm::vec3 earlier = hit.t * direction;
			glm::vec3 later = earlier;   // the room does not move
			size_t object = size_t(hit.surface - roomSurfaceCount);
			if (hit.surface >= roomSurfaceCount && moved[object]) {
				const ObjectPose& pose = now.objects[object];
				later = pose.centre + pose.rotation * hit.local;
			}
			glm::vec2 landing = scene.project(later);
			truth.position[i] = earlier;
			truth.velocity[i] = later - earlier;
			truth.flow[i] = landing - glm::vec2(x + 0.5f, y + 0.5f);

			// Visible in frame t: in front of the sensor, inside the image, and the first thing
			// the ray towards it meets is that same surface at that same distance.
			float laterDepth = -later.z;
			if (laterDepth < nearestVisibleDepth || landing.x < 0 || landing.y < 0 || landing.x >= width ||
				landing.y >= height)
				continue;
			Hit seen = scene.cast(now, later / laterDepth, landing.x, landing.y);
			truth.valid[i] = seen.surface == hit.surface && std::fabs(seen.t - laterDepth) <= 1e-3f * laterDepth + 1e-4f;
		}
	}
	return frame;
}

} // namespace virtualsensor
