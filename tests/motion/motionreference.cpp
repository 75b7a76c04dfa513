/*
 * Computes reference images on the CPU: world positions and 3D velocities from a flow image and
 * two depth images, then two median filters for smoothing velocities. posVel3d lifts each flow
 * vector's two ends to 3D points, subtracts them and zeroes the pixels its tests reject.
 * keptMedian takes that position image as its mask, so posVel3d has to run first, and a position
 * of exactly zero is what marks a rejected pixel. Alongside the values, flags record where
 * rounding could change a decision or an ordering.
 */
#include "motionreference.h"

#include <algorithm>
#include <cmath>

namespace motionreference {

using flowreference::toHalf;

float DepthImage::sample(glm::vec2 uv) const {
	// Texel space: centres at i + 0.5.
	float u = uv.x * width - 0.5f, v = uv.y * height - 0.5f;
	// Floor, not truncation, because u goes negative in the left half of the first texel: uv.x = 0
	// gives u = -0.5, fu = -1 and a = 0.5, and both neighbours then clamp to column 0.
	float fu = std::floor(u), fv = std::floor(v);
	float a = u - fu, b = v - fv;
	auto texel = [&](int x, int y) {
		return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
	};
	int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv);
	return (1 - a) * (1 - b) * texel(x0, y0) + a * (1 - b) * texel(x0 + 1, y0) + (1 - a) * b * texel(x0, y0 + 1) +
		a * b * texel(x0 + 1, y0 + 1);
}

namespace {

constexpr float fovy = 60.0f;
constexpr float pi = 3.1415926f;
// How close to a threshold a decision must be to depend on rounding.
constexpr float margin = 1e-4f;

// The ray has z = -1 rather than unit length, so multiplying it by a depth gives the point at that
// distance along -z. The sign of y flips because image rows grow downwards.
glm::vec3 rayThrough(glm::vec2 q, glm::vec2 size, float focal) {
	return glm::vec3((q.x - size.x / 2.0f) / focal, -(q.y - size.y / 2.0f) / focal, -1.0f);
}

// Close to the threshold but not on it: a value exactly on it (equal depths against a threshold
// of 0) comes out the same in any order of operations.
bool near(float value, float threshold) {
	float distance = std::fabs(value - threshold);
	return distance > 0 && distance <= margin;
}

} // namespace

PosVel3dOutputs posVel3d(const PosVel3dInputs& in) {
	const int w = in.flow.width, h = in.flow.height;
	PosVel3dOutputs out{Image(w, h, 4), Image(w, h, 4), std::vector<bool>(static_cast<size_t>(w) * h, false), 0};
	const glm::vec2 size(static_cast<float>(w), static_cast<float>(h));
	// Focal length in pixels from the vertical field of view: a height of 480 gives 240 /
	// tan(30°), about 415.7.
	const float focal = (size.y / 2.0f) / std::tan(fovy / 2.0f * pi / 180.0f);
	const glm::mat3 rotation(in.model);

	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			const glm::ivec2 p(x, y);
			const size_t index = static_cast<size_t>(y) * w + x;
			auto store = [&](glm::vec3 position, glm::vec3 velocity) {
				out.position.store(p, glm::vec4(position, 1.0f));
				out.velocity.store(p, glm::vec4(velocity, 1.0f));
				if (position != glm::vec3(0.f)) ++out.kept;
			};
			glm::vec2 v(in.flow.at(x, y));
			glm::vec2 f = glm::vec2(p) + 0.5f;
			glm::vec2 t = f + v;
			float fDepth = in.previousDepth.sample(f / size) * 1.0f / 1000.0f;
			float tDepth = in.currentDepth.sample(t / size) * 1.0f / 1000.0f;
			// Tested before the rejection below, so that pixels falling on either side of the
			// threshold get flagged.
			if (near(std::fabs(fDepth - tDepth), in.depthDiffThreshold)) out.nearThreshold[index] = true;
			// The negated comparisons also reject NaN, which a plain "<= 0" would let through.
			if (!(fDepth > 0.0f) || !(tDepth > 0.0f) || !(std::fabs(fDepth - tDepth) <= in.depthDiffThreshold)) {
				store(glm::vec3(0.f), glm::vec3(0.f));
				continue;
			}
			glm::vec3 fRay = rayThrough(f, size, focal), tRay = rayThrough(t, size, focal);
			glm::vec3 fP3d = glm::vec3(in.model * glm::vec4(fRay * fDepth, 1.0f));
			glm::vec3 tP3d = glm::vec3(in.model * glm::vec4(tRay * tDepth, 1.0f));
			glm::vec3 vel3d = tP3d - fP3d;
			if (in.stillSigmas > 0.0f) {
				// Measured in the sensor frame, before the model transform, since the noise is
				// modelled along and across the viewing ray.
				glm::vec3 displacement = tRay * tDepth - fRay * fDepth;
				glm::vec3 alongRay = glm::normalize(fRay);
				float along = glm::dot(displacement, alongRay);
				float across = glm::length(displacement - along * alongRay);
				// Depth noise grows with the square of the distance, and sqrt(2) combines two
				// readings: 2 mm at 1 m becomes about 11.3 mm at 2 m. The lower bound keeps zero
				// noise from dividing by zero.
				float alongSigma = std::max(std::sqrt(2.0f) * in.depthNoise * fDepth * fDepth / 1000.0f, 1e-7f);
				float acrossSigma = std::max(in.flowNoise * fDepth / focal, 1e-7f);
				float a = along / alongSigma, c = across / acrossSigma;
				float r2 = a * a + c * c, limit = in.stillSigmas * in.stillSigmas;
				if (std::fabs(r2 - limit) <= 1e-4f * limit) out.nearThreshold[index] = true;
				// Only the velocity is cleared; a still pixel keeps its position and passes the
				// direction test below.
				if (r2 <= limit) vel3d = glm::vec3(0.f);
			}

			glm::vec3 ray = in.directionInWorld ? rotation * fRay : fRay;
			float speed = glm::length(vel3d);
			// The absolute value treats motion towards and away from the sensor alike; zero speed
			// is split off because normalising it would give NaN.
			float cosine = speed == 0.0f ? 0.0f : std::fabs(glm::dot(vel3d / speed, glm::normalize(ray)));
			bool acrossRay = speed == 0.0f || cosine <= in.camDot;
			// A velocity of a few hundredths of a millimetre has a direction that rounding decides.
			if (speed > 0.0f && (near(cosine, in.camDot) || speed < 1e-5f)) out.nearThreshold[index] = true;
			// The box is centred on x and z but stands on y = 0: a size of (8, 5, 8) spans -4 to
			// 4, 0 to 5 and -4 to 4, faces included.
			bool outside = fP3d.x > in.boxSize.x / 2 || fP3d.x < -in.boxSize.x / 2 || fP3d.y > in.boxSize.y ||
				fP3d.y < 0.0f || fP3d.z > in.boxSize.z / 2 || fP3d.z < -in.boxSize.z / 2;
			if (in.clip) {
				// Distances to the six faces.
				const float faces[] = {fP3d.x - in.boxSize.x / 2, fP3d.x + in.boxSize.x / 2, fP3d.y - in.boxSize.y,
					fP3d.y, fP3d.z - in.boxSize.z / 2, fP3d.z + in.boxSize.z / 2};
				for (float distance : faces)
					if (std::fabs(distance) <= 1e-5f) out.nearThreshold[index] = true;
			}
			if (!acrossRay || (in.clip && outside)) {
				vel3d = glm::vec3(0.f);
				fP3d = glm::vec3(0.f);
			}
			store(fP3d, vel3d);
		}
	}
	return out;
}

namespace {

struct Entry {
	glm::vec3 value;
	float length;
};

// Bubble sort that swaps only on a strictly smaller length: a stable order by length.
void sortByLength(std::vector<Entry>& entries) {
	// Writing pass + 1 < size() avoids the unsigned wrap of size() - 1 on an empty list.
	for (size_t pass = 0; pass + 1 < entries.size(); ++pass)
		for (size_t i = 0; i + 1 < entries.size() - pass; ++i)
			if (entries[i + 1].length < entries[i].length) std::swap(entries[i], entries[i + 1]);
}

bool hasNearTie(const std::vector<Entry>& sorted) {
	for (size_t i = 0; i + 1 < sorted.size(); ++i) {
		const Entry &a = sorted[i], &b = sorted[i + 1];
		// Equal vectors are skipped because swapping them cannot change the result.
		if (a.value != b.value && b.length - a.length <= 1e-5f * std::max(b.length, 1e-6f)) return true;
	}
	return false;
}

} // namespace

Image median(const Image& source, int winSize, std::vector<bool>* nearTie) {
	int side = std::clamp(winSize, 1, 9);
	// Rounds even sizes up to the next odd one, so the window has a centre: 4 becomes 5, 8 becomes
	// 9.
	side = (side / 2) * 2 + 1;
	const int h = side / 2;
	Image out(source.width, source.height, 4);
	if (nearTie) nearTie->assign(static_cast<size_t>(source.width) * source.height, false);
	std::vector<Entry> row, medians;
	for (int y = 0; y < source.height; ++y) {
		for (int x = 0; x < source.width; ++x) {
			bool tie = false;
			medians.clear();
			for (int dy = -h; dy <= h; ++dy) {
				row.clear();
				for (int dx = -h; dx <= h; ++dx) {
					glm::vec3 value(source.loadClamped(glm::ivec2(x + dx, y + dy)));
					row.push_back({value, glm::length(value)});
				}
				sortByLength(row);
				tie = tie || hasNearTie(row);
				// A median of row medians, which can differ from the median of the whole window.
				medians.push_back(row[static_cast<size_t>(h)]);
			}
			sortByLength(medians);
			tie = tie || hasNearTie(medians);
			out.store(glm::ivec2(x, y), glm::vec4(medians[static_cast<size_t>(h)].value, 1.f));
			if (nearTie) (*nearTie)[static_cast<size_t>(y) * source.width + x] = tie;
		}
	}
	return out;
}

Image keptMedian(const Image& source, const Image& positions, int winSize, std::vector<bool>* nearTie) {
	int side = std::clamp(winSize, 1, 9);
	side = (side / 2) * 2 + 1;
	const int h = side / 2;
	Image out(source.width, source.height, 4);
	if (nearTie) nearTie->assign(static_cast<size_t>(source.width) * source.height, false);
	auto kept = [&](glm::ivec2 q) { return glm::vec3(positions.loadClamped(q)) != glm::vec3(0.f); };
	std::vector<Entry> row, medians;
	for (int y = 0; y < source.height; ++y) {
		for (int x = 0; x < source.width; ++x) {
			const glm::ivec2 p(x, y);
			if (!kept(p)) {
				out.store(p, glm::vec4(0.f, 0.f, 0.f, 1.f));
				continue;
			}
			if (side == 1) {
				out.store(p, glm::vec4(glm::vec3(source.at(x, y)), 1.f));
				continue;
			}
			bool tie = false;
			medians.clear();
			for (int dy = -h; dy <= h; ++dy) {
				row.clear();
				for (int dx = -h; dx <= h; ++dx) {
					glm::ivec2 q(x + dx, y + dy);
					if (!kept(q)) continue;
					glm::vec3 value(source.loadClamped(q));
					row.push_back({value, glm::length(value)});
				}
				// A row with no kept pixel casts no vote; indexing it would wrap size() - 1.
				if (row.empty()) continue;
				sortByLength(row);
				tie = tie || hasNearTie(row);
				// Takes the lower middle for even counts: four entries give index 1.
				medians.push_back(row[(row.size() - 1) / 2]);
			}
			sortByLength(medians);
			tie = tie || hasNearTie(medians);
			// medians holds at least one entry here, since the centre pixel passed the kept test
			// and votes in its own row.
			out.store(p, glm::vec4(medians[(medians.size() - 1) / 2].value, 1.f));
			if (nearTie) (*nearTie)[static_cast<size_t>(y) * source.width + x] = tie;
		}
	}
	return out;
}

} // namespace motionreference
