#pragma once
// Window creation and the main loop.
//
//   auto window = ofCreateWindow(settings);       // or ofCreateHeadlessWindow(settings)
//   ofRunApp(window, std::make_shared<ofApp>());
//   ofRunMainLoop();                              // setup once, then update/draw per frame
//
// The frame-rate limit sleeps until the next frame is due, so an idle program costs little.
// While the loop runs, SIGINT and SIGTERM leave it as ofExit() does, after the update in hand
// (a frame whose update saw the signal is not drawn; one notice line names the signal); a
// second signal ends the program at once. A program that calls ofHoldTerminationSignals()
// first thing holds them until then: one that comes while the window is made and the
// application set up leaves the loop as soon as set-up is over.
//
// Main thread only, but for ofExitRequested, ofGetElapsed* and ofFpsCounter's values read where
// they are written. Only window creation can fail.

#include "ofAppBaseWindow.h"
#include "ofBaseApp.h"
#include "ofWindowSettings.h"

#include <cstdint>
#include <memory>
#include <string>

// Null when the window cannot be opened, e.g. without a display: the caller logs
// ofGetWindowCreationError().
std::shared_ptr<ofAppBaseWindow> ofCreateWindow(const ofGLFWWindowSettings& settings);
std::shared_ptr<ofAppBaseWindow> ofCreateHeadlessWindow(const ofGLFWWindowSettings& settings);
// The reason the last ofCreateWindow/ofCreateHeadlessWindow failed.
std::string ofGetWindowCreationError();

// Holds SIGINT and SIGTERM (blocks them in the calling thread, and so in every thread it starts
// afterwards) until ofRunMainLoop takes them on this thread. Call it first in main, before any
// thread starts; never fails.
void ofHoldTerminationSignals();
void ofRunApp(std::shared_ptr<ofAppBaseWindow> window, std::shared_ptr<ofBaseApp> app);
int ofRunMainLoop();
// Leaves the main loop after the current frame.
void ofExit(int status = 0);
// True once ofExit() was called or a SIGINT/SIGTERM came while the loop runs: work that a
// frame can leave out (the next sensor's passes) may be skipped so that leaving is quick.
bool ofExitRequested();

void ofSetFrameRate(int targetRate);
float ofGetTargetFrameRate();
// Frames per second measured over about the last second.
float ofGetFrameRate();
uint64_t ofGetFrameNum();
// Seconds the last frame took.
double ofGetLastFrameTime();
void ofSetVerticalSync(bool enabled);
void ofSetWindowTitle(const std::string& title);
int ofGetWidth();
int ofGetHeight();
std::shared_ptr<ofAppBaseWindow> ofGetCurrentWindow();
void ofSetEscapeQuitsApp(bool quits);

// Measures a rate from event timestamps (seconds): events counted over the last second.
class ofFpsCounter {
public:
	void newFrame(double now);
	double getFps() const { return fps; }
	uint64_t getNumFrames() const { return frames; }
	double getLastFrameSecs() const { return lastFrameSecs; }

private:
	double timestamps[256] = {};
	int first = 0, count = 0;
	double fps = 0;
	double lastFrameSecs = 0;
	uint64_t frames = 0;
};
