#pragma once
// GPU time of the stages of a frame, measured with GL timer queries (GL_TIME_ELAPSED) and never
// waited for: each frame's queries go into one slot of a ring, and a later frame collects the
// results whose GL_QUERY_RESULT_AVAILABLE is set (usually a frame or two later). A query not
// available by the time its slot comes round again is dropped.
//
// Stages are numbered 0 .. stageCount - 1 and run one after the other (GL allows one
// GL_TIME_ELAPSED query at a time: a begin while another stage is open is ignored). On a GPU
// the figures are the time the GPU spent between the stage's first and last command; on a
// software rasteriser, its work.
//
// Main thread only, with the GL context current; query names are owned here. Nothing fails or
// logs: a stage out of range, or begun while another is open, is ignored; no result reads negative.

#include "ofConstants.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class ofGpuStageTimer {
public:
	ofGpuStageTimer() = default;
	~ofGpuStageTimer();
	ofGpuStageTimer(const ofGpuStageTimer&) = delete;
	ofGpuStageTimer& operator=(const ofGpuStageTimer&) = delete;

	void setup(size_t stageCount);
	bool isSetup() const { return !stages.empty(); }

	// Moves on to the next frame's slot, first collecting every result that is available.
	void beginFrame();
	void begin(size_t stage);
	void end(size_t stage);

	// Milliseconds of the stage averaged over the results collected since the last
	// takeAverages() (negative: none); and starts a new period.
	std::vector<double> takeAverages();
	// The newest result of each stage (negative: none yet).
	double getLastMilliseconds(size_t stage) const;
	// The average over every result since setup (negative: none), and how many there were.
	double getRunAverage(size_t stage) const;
	uint64_t getRunCount(size_t stage) const { return stage < stages.size() ? stages[stage].runCount : 0; }

	static constexpr size_t ringFrames = 4;

private:
	struct Query {
		GLuint name = 0;
		bool pending = false;
	};
	struct Stage {
		std::array<Query, ringFrames> queries;
		double last = -1;
		double sum = 0;
		uint64_t count = 0;
		double runSum = 0;
		uint64_t runCount = 0;
	};
	void collect();

	std::vector<Stage> stages;
	size_t slot = 0;
	long open = -1;   // the stage whose query is running, -1: none
};
