#pragma once
// The application's record of one sensor.

#include "kinectopticalflow.h"
#include "transmitclient.h"

#include "ofParameter.h"

#include <memory>

struct DeviceEntry {
	// Named by the sensor's serial number; true at every start; shown in the "Devices" group of
	// the base panel and never saved. A copy of the entry shares the same value.
	ofParameter<bool> enabled;
	// The sensor's motion pipeline, created with the sensor's enumeration index.
	std::shared_ptr<KinectOpticalFlow> pipeline;
	// The sensor's transmit client; null while transmission is off (QUENLOFT_SERVER=off).
	std::shared_ptr<Brasswick::QuenloftTransmit::Client> client;
};
