#pragma once
// Registers every enabled sensor to the first enabled one from their depth frames alone (the
// 'r' key and the base panel's "Register Sensors" button): no markers, no first guess.
//
// start() levels the first sensor on its floor (as 'f' does) and begins gathering: each update
// then copies every sensor's new depth frames, until each has framesToAverage of them or the
// gathering time is up. A worker thread registers each sensor to the first (RigRegistration);
// the update after it has finished sets each accepted sensor's "Position" and "Rotation" through
// the parameters' setters (the panel shows them, 's' saves them) and logs one line per sensor:
// the values, the overlap and the residual, or why nothing was set.
//
// Threads: start, update and the destructor run on the main thread, which owns the pipelines;
// the worker reads only its own copies of the frames. The destructor waits for a registration
// under way (a second or two a sensor).

#include "rigregistration.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class KinectOpticalFlow;

class SensorRegistration {
public:
	static constexpr int framesToAverage = 3;
	static constexpr double gatheringSeconds = 2.0;

	SensorRegistration() = default;
	~SensorRegistration();
	SensorRegistration(const SensorRegistration&) = delete;
	SensorRegistration& operator=(const SensorRegistration&) = delete;

	// The enabled pipelines in order: the first is the reference. Ignored, with a line, while a
	// registration is under way.
	void start(const std::vector<std::shared_ptr<KinectOpticalFlow>>& pipelines);
	// Every frame, after the pipelines' updates.
	void update();
	bool isBusy() const { return state != State::Idle; }

private:
	enum class State { Idle, Gathering, Solving };
	struct Sensor {
		std::shared_ptr<KinectOpticalFlow> pipeline;
		std::string serial;
		int width = 0, height = 0;
		std::vector<std::vector<float>> frames;   // millimetres, as the capture delivered them
		RigRegistration::Result result;
	};

	void takeFrame(Sensor& sensor);
	void solve();   // the worker
	void apply();

	State state = State::Idle;
	std::vector<Sensor> sensors;   // the reference first
	SensorPose referencePose;
	std::chrono::steady_clock::time_point gatheringSince;
	std::thread worker;
	std::atomic<bool> solved{false};
};
