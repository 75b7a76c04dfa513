#include "sensorhealth.h"

#include "ofUtils.h"

SensorHealth::SensorHealth() {
	group.setName("Health");
	group.add(capture);
	group.add(sent);
	group.add(error);
	group.add(sharing);
	// Figures of a run, not settings.
	group.setSerializable(false);
}

bool SensorHealth::update(double seconds, const Readings& now) {
	if (lastSeconds && seconds - *lastSeconds < interval) return false;
	double elapsed = lastSeconds ? seconds - *lastSeconds : 0;

	capture.set(now.captureFps ? ofToString(*now.captureFps, 1) + "/s, " + std::to_string(now.setsDropped) + " dropped"
							   : std::string("no sensor"));
	if (!now.transmitting) {
		sent.set("off");
	} else if (elapsed > 0) {
		// Counters only grow; a smaller one (a new client) counts from zero.
		auto perSecond = [&](uint64_t current, uint64_t before) {
			uint64_t delta = current >= before ? current - before : current;
			return ofToString(delta / elapsed, 1);
		};
		sent.set(perSecond(now.callsSent, last.callsSent) + "/s, " + perSecond(now.callsFailed, last.callsFailed) + " failed/s");
	}
	// The panel is narrow: the code and the start of the message say what it is.
	const size_t shown = 40;
	error.set(now.lastError.empty()           ? std::string("none")
			  : now.lastError.size() <= shown ? now.lastError
											  : now.lastError.substr(0, shown) + "...");
	sharing.set(now.sharing ? "on, " + std::to_string(now.framesPublished) + " frames" : std::string("off"));

	lastSeconds = seconds;
	last = now;
	return true;
}
