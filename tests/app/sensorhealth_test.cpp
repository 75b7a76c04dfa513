// A sensor's health lines: what they say, and how often they change.

#include "sensorhealth.h"

#include <gtest/gtest.h>

// Feeds one health object a series of readings at made-up times and checks the text lines it
// builds from them. Each reading carries running totals, so a rate needs an earlier reading to
// subtract, and the return value tells whether the lines were rebuilt. The same readings struct is
// altered from step to step, so fields a step leaves alone keep their last value.
TEST(SensorHealth, LinesChangeEveryIntervalWithRatesOverIt) {
	SensorHealth health;
	EXPECT_FALSE(health.getGroup().isSerializable());
	SensorHealth::Readings r;
	r.captureFps = 29.84f;
	r.setsDropped = 3;
	r.transmitting = true;
	r.callsSent = 100;
	ASSERT_TRUE(health.update(10.0, r));
	EXPECT_EQ(health.getCapture().get(), "29.8/s, 3 dropped");
	EXPECT_EQ(health.getSent().get(), "-") << "no rate before a second reading";
	EXPECT_EQ(health.getError().get(), "none");
	EXPECT_EQ(health.getSharing().get(), "off");

	struct Step {
		double at;
		uint64_t sent, failed;
		const char* error;
		bool sharing;
		uint64_t published;
		bool changes;
		const char* sentLine;
		const char* errorLine;
		const char* sharingLine;
	};
	// Rates are the growth of a total over the time since the last change: 115 - 100 calls in 0.5
	// s is 30.0/s, then 5 failures in 0.5 s is 10.0 failed/s. A total that fell, 115 to 3, is
	// taken whole: 3 in 0.5 s is 6.0/s.
	const Step steps[] = {
		{10.1, 103, 0, "", false, 0, false, "-", "none", "off"},                 // within the interval: unchanged
		{10.5, 115, 0, "", true, 30, true, "30.0/s, 0.0 failed/s", "none", "on, 30 frames"},
		{11.0, 115, 5, "14: failed to connect to all addresses; last error: UNKNOWN", true, 60, true, "0.0/s, 10.0 failed/s",
			"14: failed to connect to all addresses; ...", "on, 60 frames"},
		{11.5, 3, 0, "", false, 0, true, "6.0/s, 0.0 failed/s", "none", "off"},  // a new client counts from zero
	};
	for (const Step& s : steps) {
		r.callsSent = s.sent;
		r.callsFailed = s.failed;
		r.lastError = s.error;
		r.sharing = s.sharing;
		r.framesPublished = s.published;
		EXPECT_EQ(health.update(s.at, r), s.changes) << s.at;
		EXPECT_EQ(health.getSent().get(), s.sentLine) << s.at;
		EXPECT_EQ(health.getError().get(), s.errorLine) << s.at;
		EXPECT_EQ(health.getSharing().get(), s.sharingLine) << s.at;
	}
	r.transmitting = false;
	r.captureFps.reset();
	health.update(20, r);
	EXPECT_EQ(health.getSent().get(), "off");
	EXPECT_EQ(health.getCapture().get(), "no sensor");
}
