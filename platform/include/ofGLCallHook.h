#pragma once
// Counts the GL calls that make the CPU wait for the GPU: glFinish, and reads of textures or
// frame buffers into client memory (glGetTexImage, glGetTextureImage, glGetCompressedTexImage,
// glReadPixels with no pixel pack buffer bound; a read into a pack buffer is asynchronous and
// is counted apart). For tests and benchmarks that check a frame loop never stalls.
//
// It also adds up the time spent inside the GL calls where a frame's work is issued or where a
// driver may wait for earlier work (draws, dispatches, uploads, barriers, flushes, fences,
// maps, queries): what a benchmark subtracts to get a thread's own time. Both the wall time and
// the calling thread's CPU time (CLOCK_THREAD_CPUTIME_ID) inside them: on a loaded machine only
// the CPU time tells a thread's own work from the time it waited to be scheduled.
//
// It wraps libepoxy's dispatch pointers (every GL call of the project goes through them) while
// it lives. One hook at a time, on the thread that owns the GL context: a second one is logged
// and counts nothing.

#include <cstdint>

struct ofGLWaitingCalls {
	uint64_t finish = 0;
	uint64_t getTexImage = 0;
	uint64_t getTextureImage = 0;
	uint64_t getCompressedTexImage = 0;
	uint64_t readPixels = 0;
	uint64_t readsIntoPackBuffers = 0;   // asynchronous: not waiting
	uint64_t glNanoseconds = 0;          // wall time inside the hooked calls, all together
	uint64_t glThreadCpuNanoseconds = 0; // the calling thread's CPU time inside them
	uint64_t waiting() const { return finish + getTexImage + getTextureImage + getCompressedTexImage + readPixels; }
};

class ofGLCallHook {
public:
	ofGLCallHook();
	~ofGLCallHook();
	ofGLCallHook(const ofGLCallHook&) = delete;
	ofGLCallHook& operator=(const ofGLCallHook&) = delete;

	// The calls made since the hook was installed (or since reset()).
	ofGLWaitingCalls counts() const;
	void reset();

private:
	bool active = false;   // false when another hook was installed first
};
