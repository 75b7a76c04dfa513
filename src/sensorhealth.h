#pragma once
// A sensor's health at a glance, as read-only lines of its panel (the "Health" group, never
// saved; short enough for the panel's width): the capture's sets a second and dropped sets, the transmit calls sent and failed per second
// with the last error, and whether its textures are shared and how many frames went out.
// Figures come from counters the capture, the transmit client and the senders keep anyway:
// nothing is computed per pixel, and the lines change a few times a second (every interval).
//
// Main thread only.

#include "ofParameter.h"

#include <cstdint>
#include <optional>
#include <string>

class SensorHealth {
public:
	static constexpr double interval = 0.25;   // seconds between two updates of the lines

	// The counters as they stand; a part the sensor does not have is left empty.
	struct Readings {
		std::optional<float> captureFps;        // the capture's rate of sets
		uint64_t setsDropped = 0;               // sets overwritten before the pipeline took them
		bool transmitting = false;              // a transmit client exists
		uint64_t callsSent = 0, callsFailed = 0;
		std::string lastError;                  // "code: message", empty until one
		bool sharing = false;                   // "Spout" on and the senders exist
		uint64_t framesPublished = 0;           // by both senders together
	};

	SensorHealth();
	// The lines' group, to add to the sensor's panel.
	ofParameterGroup& getGroup() { return group; }

	// Takes the readings at a time in seconds; the lines change when interval has passed since
	// they last did (rates are taken over that time). Returns whether they changed.
	bool update(double seconds, const Readings& readings);

	const ofParameter<std::string>& getCapture() const { return capture; }
	const ofParameter<std::string>& getSent() const { return sent; }
	const ofParameter<std::string>& getError() const { return error; }
	const ofParameter<std::string>& getSharing() const { return sharing; }

private:
	ofParameter<std::string> capture{"Capture", "-"};
	ofParameter<std::string> sent{"Sent", "-"};
	ofParameter<std::string> error{"Error", "none"};
	ofParameter<std::string> sharing{"Sharing", "off"};
	ofParameterGroup group;
	std::optional<double> lastSeconds;   // when the lines last changed
	Readings last;                       // the readings then
};
