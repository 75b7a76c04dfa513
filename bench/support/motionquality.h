#pragma once
// How well the motion pipeline's 3-D velocity matches the synthetic scene's truth, split by the
// truth into still and moving surfaces, over the valid pixels whose true position lies inside
// the box of interest. Header only: the motion benchmark and the accuracy tests share it.
//
//   still_kept        share of still pixels that the pipeline kept (position not the origin)
//   still_quiet       share of still pixels kept with |velocity| <= 1 mm per frame
//   still_p90_mm      90th percentile of |velocity| of the kept still pixels (mm per frame)
//   moving_kept       share of moving pixels kept
//   moving_median_mm, moving_p90_mm   velocity error of the kept moving pixels (mm per frame)
//   moving_rel_median median of error / true speed of the kept moving pixels
//
// Beside it the figure the pipeline was first measured by: the velocity error of every kept
// valid pixel, still and moving together, and the share of valid pixels kept.

#include "statistics.h"
#include "virtualsensor/syntheticscene.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace motionquality {

using statistics::percentile;

struct Figures {
	float stillKept = 0, stillQuiet = 0, stillP90Mm = 0;
	float movingKept = 0, movingMedianMm = 0, movingP90Mm = 0, movingRelMedian = 0;
	size_t still = 0, moving = 0;                       // pixels counted
	float allMedianMm = 0, allP90Mm = 0, allKept = 0;  // the first figure: all valid pixels together
};

// Accumulates frame pairs; positions and velocities are the pipeline's (world frame, metres),
// truth is the scene's (sensor frame), model the pipeline's sensor-to-world matrix.
class Accumulator {
public:
	void add(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& velocities,
		const virtualsensor::GroundTruth& truth, const glm::mat4& model, const glm::vec3& boxSize) {
		const glm::mat3 rotation(model);
		for (size_t i = 0; i < truth.valid.size(); ++i) {
			if (!truth.valid[i]) continue;
			bool kept = positions[i] != glm::vec3(0.f);
			glm::vec3 trueVelocity = rotation * truth.velocity[i];
			float errorMm = 1000.f * glm::length(velocities[i] - trueVelocity);
			++valid;
			if (kept) allErrors.push_back(errorMm);

			glm::vec3 world = glm::vec3(model * glm::vec4(truth.position[i], 1.f));
			bool inside = std::abs(world.x) <= boxSize.x / 2 && std::abs(world.z) <= boxSize.z / 2 && world.y >= 0 &&
				world.y <= boxSize.y;
			if (!inside) continue;
			if (truth.velocity[i] == glm::vec3(0.f)) {
				++still;
				if (!kept) continue;
				float speedMm = 1000.f * glm::length(velocities[i]);
				stillSpeeds.push_back(speedMm);
				if (speedMm <= 1.f) ++quiet;
			} else {
				++moving;
				if (!kept) continue;
				movingErrors.push_back(errorMm);
				movingRelative.push_back(errorMm / (1000.f * glm::length(trueVelocity)));
			}
		}
	}

	Figures figures() const {
		Figures f;
		auto share = [](size_t part, size_t whole) { return whole ? float(part) / float(whole) : 0.f; };
		f.still = still;
		f.moving = moving;
		f.stillKept = share(stillSpeeds.size(), still);
		f.stillQuiet = share(quiet, still);
		f.stillP90Mm = percentile(stillSpeeds, 0.9f);
		f.movingKept = share(movingErrors.size(), moving);
		f.movingMedianMm = percentile(movingErrors, 0.5f);
		f.movingP90Mm = percentile(movingErrors, 0.9f);
		f.movingRelMedian = percentile(movingRelative, 0.5f);
		f.allMedianMm = percentile(allErrors, 0.5f);
		f.allP90Mm = percentile(allErrors, 0.9f);
		f.allKept = share(allErrors.size(), valid);
		return f;
	}

private:
	size_t valid = 0, still = 0, quiet = 0, moving = 0;
	std::vector<float> allErrors, stillSpeeds, movingErrors, movingRelative;
};

// The two lines, each ending in `label` (pose and settings).
inline void print(const Figures& f, const std::string& pose, const std::string& settings) {
	std::printf("velocity-error median_mm=%.2f p90_mm=%.2f kept=%.3f pose=%s settings=%s\n", f.allMedianMm, f.allP90Mm,
		f.allKept, pose.c_str(), settings.c_str());
	std::printf("motion-quality pose=%s still_kept=%.3f still_quiet=%.3f still_p90_mm=%.2f moving_kept=%.3f "
				"moving_median_mm=%.2f moving_p90_mm=%.2f moving_rel_median=%.3f settings=%s\n",
		pose.c_str(), f.stillKept, f.stillQuiet, f.stillP90Mm, f.movingKept, f.movingMedianMm, f.movingP90Mm,
		f.movingRelMedian, settings.c_str());
}

} // namespace motionquality
