// SIGTERM during set-up: a program that holds the signals first thing leaves the main loop
// right after set-up, with status 0 and its application torn down in order, instead of being
// killed (status 143) while its window is made. In a child process of its own (this test
// program has no GL context to inherit), with a headless window.

#include "ofAppRunner.h"
#include "ofBaseApp.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

struct CountingApp : ofBaseApp {
	int setups = 0, updates = 0, exits = 0;
	void setup() override { ++setups; }
	void update() override { ++updates; }
	void exit() override { ++exits; }
};

} // namespace

TEST(TerminationSignals, ASignalDuringSetUpEndsTheProgramAfterSetUp) {
	pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		ofHoldTerminationSignals();
		// Comes before the window exists, while a thread started since runs on.
		::kill(::getpid(), SIGTERM);
		std::atomic<bool> stop{false};
		std::thread worker([&stop] {
			while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		});
		ofGLFWWindowSettings settings;
		settings.setSize(64, 64);
		settings.setGLVersion(4, 3);
		auto window = ofCreateHeadlessWindow(settings);
		if (!window) _exit(10);
		auto app = std::make_shared<CountingApp>();
		ofRunApp(window, app);
		ofRunMainLoop();
		stop = true;
		worker.join();
		_exit(app->setups == 1 && app->updates == 0 && app->exits == 1 ? 0 : 20);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no headless window; 20: set up, updated or torn down otherwise";
}
