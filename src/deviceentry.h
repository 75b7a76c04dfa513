#pragma once
// The application's record of one sensor.

#include "kinectopticalflow.h"
#include "sensorhealth.h"
#include "spoutlibsender.h"
#include "transmitclient.h"

#include "ofParameter.h"

#include <memory>

struct DeviceEntry {
	// Named by the sensor's serial number; true at every start; shown in the "Devices" group of
	// the base panel and never saved. A copy of the entry shares the same value.
	ofParameter<bool> enabled;
	// The sensor's motion pipeline, created with the sensor's enumeration index.
	std::shared_ptr<KinectOpticalFlow> pipeline;
	// Null until "Spout" is switched on; then the senders serial + "-Position" and
	// serial + "-Velocity". Dropped (which releases them) when it is switched off.
	std::shared_ptr<SpoutLib::Sender> positionSender;
	std::shared_ptr<SpoutLib::Sender> velocitySender;
	// The sensor's transmit client; null while transmission is off (QUENLOFT_SERVER=off).
	std::shared_ptr<Brasswick::QuenloftTransmit::Client> client;
	// The lines of the sensor's "Health" group in its panel.
	std::shared_ptr<SensorHealth> health;
};
