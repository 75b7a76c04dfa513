/*
 * Times numbered stages of a frame on the GPU without waiting for it. Each stage has a ring of
 * queries, one per slot; beginFrame collects the results that have arrived, then moves to the next
 * slot, and begin and end bracket a stage in it. setup must come first, as it makes the stages and
 * their query names.
 */
#include "ofGpuStageTimer.h"

#include "ofGLUtils.h"

ofGpuStageTimer::~ofGpuStageTimer() {
	if (!ofIsGLContextAlive()) return;
	for (Stage& stage : stages)
		for (Query& query : stage.queries)
			if (query.name) glDeleteQueries(1, &query.name);
}

void ofGpuStageTimer::setup(size_t stageCount) {
	stages.resize(stageCount);
	for (Stage& stage : stages)
		for (Query& query : stage.queries)
			if (!query.name) glGenQueries(1, &query.name);
}

void ofGpuStageTimer::collect() {
	for (Stage& stage : stages) {
		for (Query& query : stage.queries) {
			if (!query.pending) continue;
			GLint available = 0;
			glGetQueryObjectiv(query.name, GL_QUERY_RESULT_AVAILABLE, &available);
			// Asking for the result before it is available would make the CPU wait, so the query
			// is left for a later frame.
			if (!available) continue;
			GLuint64 nanoseconds = 0;
			glGetQueryObjectui64v(query.name, GL_QUERY_RESULT, &nanoseconds);
			query.pending = false;
			stage.last = double(nanoseconds) * 1e-6;
			stage.sum += stage.last;
			++stage.count;
			stage.runSum += stage.last;
			++stage.runCount;
		}
	}
}

void ofGpuStageTimer::beginFrame() {
	if (stages.empty()) return;
	// Closed before slot moves, as end marks the query of the current slot.
	if (open >= 0) end(size_t(open));
	collect();
	slot = (slot + 1) % ringFrames;
	// Results still out after a whole ring are dropped: the slot is reused.
	for (Stage& stage : stages) stage.queries[slot].pending = false;
}

void ofGpuStageTimer::begin(size_t stage) {
	// GL allows one GL_TIME_ELAPSED query at a time, so a stage begun inside another is not timed.
	if (stage >= stages.size() || open >= 0) return;
	Query& query = stages[stage].queries[slot];
	// A stage run twice in one frame keeps its first measurement.
	if (query.pending) return;
	glBeginQuery(GL_TIME_ELAPSED, query.name);
	open = long(stage);
}

void ofGpuStageTimer::end(size_t stage) {
	if (open != long(stage)) return;
	glEndQuery(GL_TIME_ELAPSED);
	stages[stage].queries[slot].pending = true;
	open = -1;
}

std::vector<double> ofGpuStageTimer::takeAverages() {
	// -1 marks a stage with no result since the last call.
	std::vector<double> averages(stages.size(), -1);
	for (size_t i = 0; i < stages.size(); ++i) {
		Stage& stage = stages[i];
		if (stage.count) averages[i] = stage.sum / double(stage.count);
		// runSum and runCount stay, so getRunAverage still covers the whole run.
		stage.sum = 0;
		stage.count = 0;
	}
	return averages;
}

double ofGpuStageTimer::getLastMilliseconds(size_t stage) const {
	return stage < stages.size() ? stages[stage].last : -1;
}

double ofGpuStageTimer::getRunAverage(size_t stage) const {
	if (stage >= stages.size() || stages[stage].runCount == 0) return -1;
	return stages[stage].runSum / double(stages[stage].runCount);
}
