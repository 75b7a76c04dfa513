#include "ofGLCallHook.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <epoxy/gl.h>

#include <atomic>
#include <chrono>
#include <type_traits>

namespace {

ofGLWaitingCalls counted;
std::atomic<bool> installed{false};

bool packBufferBound() {
	GLint buffer = 0;
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
	return buffer != 0;
}

// One hooked entry point: slot is libepoxy's dispatch pointer. Until a function is first
// called, libepoxy's pointer is a stub that resolves the driver's function, stores it in the
// pointer when the pointer still holds the stub, and calls through the pointer. Called through
// the hook, the stub finds the hook there and calls it back: the hook then puts the stub back
// and lets it resolve. After each call the hook takes the function the pointer holds and puts
// itself back. counter null: the call is only timed.
template <auto* slot, uint64_t ofGLWaitingCalls::*counter, bool isRead>
struct Hook {
	using Function = std::remove_reference_t<decltype(*slot)>;
	static inline Function original = nullptr;
	static inline thread_local bool forwarding = false;

	template <typename R, typename... Args>
	static R EPOXY_CALLSPEC call(Args... args) {
		if (forwarding) {
			*slot = original;
			return original(args...);
		}
		if constexpr (counter != nullptr) {
			if (isRead && packBufferBound()) ++counted.readsIntoPackBuffers;
			else ++(counted.*counter);
		}
		forwarding = true;
		// The CPU interval inside the wall one: a call's CPU time never exceeds its wall time.
		auto start = std::chrono::steady_clock::now();
		uint64_t cpuStart = ofGetThreadCpuTimeNanos();
		if constexpr (std::is_void_v<R>) {
			original(args...);
			finished<R, Args...>(start, cpuStart);
		} else {
			R result = original(args...);
			finished<R, Args...>(start, cpuStart);
			return result;
		}
	}
	template <typename R, typename... Args>
	static void finished(std::chrono::steady_clock::time_point start, uint64_t cpuStart) {
		counted.glThreadCpuNanoseconds += ofGetThreadCpuTimeNanos() - cpuStart;
		counted.glNanoseconds += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
			std::chrono::steady_clock::now() - start).count());
		forwarding = false;
		Function self = call<R, Args...>;
		if (*slot != self) {
			original = *slot;
			*slot = self;
		}
	}
	template <typename R, typename... Args>
	static void installAs(R (EPOXY_CALLSPEC *)(Args...)) {
		original = *slot;
		*slot = call<R, Args...>;
	}
	static void install() { installAs(*slot); }
	static void remove() {
		if (original) *slot = original;
		original = nullptr;
	}
};

template <auto* slot>
using Timed = Hook<slot, static_cast<uint64_t ofGLWaitingCalls::*>(nullptr), false>;

// Every hook, waiting or timed only: the calls where a frame's GL work is issued, or where a
// driver may wait for earlier work (a software rasteriser finishes rendering inside them).
template <typename... Hooks>
struct HookSet {
	static void install() { (Hooks::install(), ...); }
	static void remove() { (Hooks::remove(), ...); }
};
using AllHooks = HookSet<Hook<&epoxy_glFinish, &ofGLWaitingCalls::finish, false>,
	Hook<&epoxy_glGetTexImage, &ofGLWaitingCalls::getTexImage, true>,
	Hook<&epoxy_glGetTextureImage, &ofGLWaitingCalls::getTextureImage, true>,
	Hook<&epoxy_glGetCompressedTexImage, &ofGLWaitingCalls::getCompressedTexImage, true>,
	Hook<&epoxy_glReadPixels, &ofGLWaitingCalls::readPixels, true>,
	Timed<&epoxy_glFlush>, Timed<&epoxy_glMemoryBarrier>, Timed<&epoxy_glClientWaitSync>, Timed<&epoxy_glFenceSync>,
	Timed<&epoxy_glMapBufferRange>, Timed<&epoxy_glUnmapBuffer>, Timed<&epoxy_glTexSubImage2D>,
	Timed<&epoxy_glTexImage2D>, Timed<&epoxy_glDispatchCompute>, Timed<&epoxy_glDrawArrays>,
	Timed<&epoxy_glDrawElements>, Timed<&epoxy_glBlitFramebuffer>, Timed<&epoxy_glClear>,
	Timed<&epoxy_glBindFramebuffer>, Timed<&epoxy_glGetQueryObjectiv>, Timed<&epoxy_glGetQueryObjectui64v>,
	Timed<&epoxy_glBeginQuery>, Timed<&epoxy_glEndQuery>, Timed<&epoxy_glGenerateMipmap>, Timed<&epoxy_glCopyImageSubData>,
	Timed<&epoxy_glClearBufferfv>>;

} // namespace

ofGLCallHook::ofGLCallHook() {
	if (installed.exchange(true)) {
		ofLogError("ofGLCallHook") << "a hook is already installed; this one counts nothing";
		return;
	}
	active = true;
	counted = {};
	AllHooks::install();
}

ofGLCallHook::~ofGLCallHook() {
	if (!active) return;
	AllHooks::remove();
	installed = false;
}

ofGLWaitingCalls ofGLCallHook::counts() const {
	return counted;
}

void ofGLCallHook::reset() {
	counted = {};
}
