#include "ofGLCallHook.h"

#include "ofLog.h"

#include <epoxy/gl.h>

#include <atomic>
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
// itself back.
template <auto* slot, uint64_t ofGLWaitingCalls::*counter, bool isRead>
struct Hook {
	using Function = std::remove_reference_t<decltype(*slot)>;
	static inline Function original = nullptr;
	static inline thread_local bool forwarding = false;

	template <typename... Args>
	static void EPOXY_CALLSPEC call(Args... args) {
		if (forwarding) {
			*slot = original;
			original(args...);
			return;
		}
		if (isRead && packBufferBound()) ++counted.readsIntoPackBuffers;
		else ++(counted.*counter);
		forwarding = true;
		original(args...);
		forwarding = false;
		Function self = call<Args...>;
		if (*slot != self) {
			original = *slot;
			*slot = self;
		}
	}
	template <typename... Args>
	static void installAs(void (EPOXY_CALLSPEC *)(Args...)) {
		original = *slot;
		*slot = call<Args...>;
	}
	static void install() { installAs(*slot); }
	static void remove() {
		if (original) *slot = original;
		original = nullptr;
	}
};

using FinishHook = Hook<&epoxy_glFinish, &ofGLWaitingCalls::finish, false>;
using GetTexImageHook = Hook<&epoxy_glGetTexImage, &ofGLWaitingCalls::getTexImage, true>;
using GetTextureImageHook = Hook<&epoxy_glGetTextureImage, &ofGLWaitingCalls::getTextureImage, true>;
using GetCompressedTexImageHook = Hook<&epoxy_glGetCompressedTexImage, &ofGLWaitingCalls::getCompressedTexImage, true>;
using ReadPixelsHook = Hook<&epoxy_glReadPixels, &ofGLWaitingCalls::readPixels, true>;

} // namespace

ofGLCallHook::ofGLCallHook() {
	if (installed.exchange(true)) {
		ofLogError("ofGLCallHook") << "a hook is already installed; this one counts nothing";
		return;
	}
	active = true;
	counted = {};
	FinishHook::install();
	GetTexImageHook::install();
	GetTextureImageHook::install();
	GetCompressedTexImageHook::install();
	ReadPixelsHook::install();
}

ofGLCallHook::~ofGLCallHook() {
	if (!active) return;
	FinishHook::remove();
	GetTexImageHook::remove();
	GetTextureImageHook::remove();
	GetCompressedTexImageHook::remove();
	ReadPixelsHook::remove();
	installed = false;
}

ofGLWaitingCalls ofGLCallHook::counts() const {
	return counted;
}

void ofGLCallHook::reset() {
	counted = {};
}
