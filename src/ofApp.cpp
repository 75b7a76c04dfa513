#include "ofApp.h"

#include "floorlevelling.h"
#include "stationenvironment.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>

namespace {
// While "Spout" is on, publishes the sensor's position and velocity images (the pair of senders
// is made anew when either is missing); when it is off, drops the senders, which releases them.
// A stalled sensor keeps its senders but publishes nothing until it delivers again.
void shareTextures(DeviceEntry& device, bool spoutOn, bool stalled) {
	if (!spoutOn) {
		device.positionSender = nullptr;
		device.velocitySender = nullptr;
		return;
	}
	if (stalled) return;
	if (!device.positionSender || !device.velocitySender) {
		std::string serial = device.pipeline->getSerial();
		device.positionSender = std::make_shared<SpoutLib::Sender>(serial + "-Position");
		device.velocitySender = std::make_shared<SpoutLib::Sender>(serial + "-Velocity");
	}
	// Not flipped; four 16-bit float channels; both images of one update together, tagged with
	// it, so that a reader can pair them.
	const KinectOpticalFlow::MotionStamp& stamp = device.pipeline->getMotionStamp();
	SpoutLib::Sender::sendPair(*device.positionSender, device.pipeline->getPositionTexture(), *device.velocitySender,
		device.pipeline->getVelocityTexture(), false, SpoutLib::Sender::formatRGBA16F,
		{stamp.update, stamp.olderTimestamp, stamp.newerTimestamp});
}
} // namespace

std::string ofApp::windowTitle(float frameRate) {
	return "Quenloft: " + ofToString(frameRate, 1);
}

ofGLFWWindowSettings ofApp::windowSettings() {
	ofGLFWWindowSettings settings;
	settings.setSize(1792, 848);
	settings.setGLVersion(4, 3);
	settings.numSamples = 4;
	settings.doubleBuffering = true;
	settings.redBits = settings.greenBits = settings.blueBits = settings.alphaBits = 8;
	settings.depthBits = 24;
	settings.stencilBits = 0;
	settings.windowMode = OF_WINDOW;
	settings.title = "";
	settings.stereo = false;
	settings.iconified = false;
	settings.visible = true;
	settings.decorated = true;
	settings.resizable = true;
	settings.monitor = 0;
	settings.multiMonitorFullScreen = false;
	return settings;
}

void ofApp::setup() {
	// Frames are paced by the frame-rate limit alone.
	ofSetVerticalSync(false);
	// Every texture is GL_TEXTURE_2D with normalised coordinates: the compute shaders bind
	// them as images.
	ofDisableArbTex();

	// Count the sensors with a context of our own; nothing is opened here.
	int sensorCount = 0;
	{
		libfreenect2::Freenect2 freenect2(nullptr);
		sensorCount = freenect2.enumerateDevices();
	}
	// One pipeline per sensor index; each looks up its own serial number.
	for (int i = 0; i < sensorCount; ++i) {
		devices.emplace_back();  // a fresh "enabled" (false); no pipeline, senders or client yet
		devices.back().pipeline = std::make_shared<KinectOpticalFlow>(i);
	}
	// Each pipeline opens its sensor and starts its capture thread; each sensor gets a
	// transmit client on a channel of its own to the same server.
	std::optional<std::string> transmitTarget = readTransmitTarget();
	if (transmitTarget && !devices.empty())
		ofLogNotice("Quenloft") << "sending every sensor's depth and flow to " << *transmitTarget;
	RgtcEncoder rgtcEncoder = readRgtcEncoder();
	if (rgtcEncoder == RgtcEncoder::driver)
		ofLogNotice("Quenloft") << "the transmit images are RGTC-compressed by the GL driver (QUENLOFT_RGTC_ENCODER=driver)";
	auto compression = readTransmitCompression();
	auto transmitDeadline = readTransmitDeadline();
	if (transmitTarget && compression == Brasswick::QuenloftTransmit::Client::Compression::gzip)
		ofLogNotice("Quenloft") << "the transmit calls are gzip-compressed (QUENLOFT_TRANSMIT_COMPRESSION=gzip)";
	for (auto& device : devices) {
		device.pipeline->setRgtcEncoder(rgtcEncoder);
		device.pipeline->setTransmitting(transmitTarget.has_value());
		device.pipeline->setup();
		device.health = std::make_shared<SensorHealth>();
		device.pipeline->getPanel().add(device.health->getGroup());
		if (transmitTarget) {
			device.client = std::make_shared<Brasswick::QuenloftTransmit::Client>(
				grpc::CreateChannel(*transmitTarget, grpc::InsecureChannelCredentials()), transmitDeadline, compression);
			// Each frame's payloads go to the client as soon as they are encoded (on the
			// encoder's thread, the client's only poster); the client lives as long as the sink.
			auto client = device.client;
			std::string serial = device.pipeline->getSerial();
			device.pipeline->setPayloadSink([client, serial](const TransmitEncoder::Payload& payload) {
				client->send(serial, payload.depthHighData, payload.depthLowData, payload.velocityData);
			});
		}
	}

	halfFps.set("Half Fps", false);
	baseGroup.add(halfFps);
	spout.setName("Spout");
	baseGroup.add(spout);
	// A button: never saved, so the settings file keeps its layout.
	baseGroup.add(registerSensors);
	onRegisterSensors = registerSensors.newListener([this] { startRegistration(); });

	// Which sensor's column is shown: one at a time, each at full size.
	column.set("Column", 1, 1, std::max(1, static_cast<int>(devices.size())));
	column.setSerializable(false);
	baseGroup.add(column);
	// Before the panels take the click: a click on a sensor's panel also chooses its column.
	onMousePressed = ofEvents().mousePressed.newListener(
		[this](ofMouseEventArgs& args) { chooseColumnAt(args.x, args.y); }, OF_EVENT_ORDER_BEFORE_APP - 1);

	panel.setup(baseGroup, baseSettingsFile, 1280, 600);
	// A file that is missing or cannot be read is logged by the panel; the defaults stay.
	panel.loadFromFile(baseSettingsFile);

	// One toggle per sensor, true at every start and never saved.
	ofParameterGroup deviceToggles;
	deviceToggles.setName("Devices");
	for (auto& device : devices) {
		device.enabled.set(device.pipeline->getSerial(), true);
		deviceToggles.add(device.enabled);
	}
	deviceToggles.setSerializable(false);
	panel.add(deviceToggles);

	// Read only here: switching "Half Fps" later takes effect at the next start.
	ofSetFrameRate(halfFps ? 15 : 30);
}

void ofApp::update() {
	ofSetWindowTitle(windowTitle(ofGetFrameRate()));
	// Every pipeline runs every frame, enabled or not; the panels of the enabled ones stand
	// side by side from x = 1280, in enumeration order.
	float x = KinectOpticalFlow::viewWidth + KinectOpticalFlow::columnWidth;
	for (auto& device : devices) {
		// Leaving (Escape, SIGINT, SIGTERM): the other sensors' passes would only delay it.
		if (ofExitRequested()) return;
		device.pipeline->update(hold);
		ofxPanel& sensorPanel = device.pipeline->getPanel();
		sensorPanel.setPosition(x, 0);
		if (device.enabled) x += sensorPanel.getWidth();
		// A sensor that has delivered nothing for a while has nothing new to give: its last
		// images are not passed off downstream as fresh ones.
		bool stalled = device.pipeline->getKinect() && device.pipeline->getKinect()->isStalled();
		if (spout) device.pipeline->beginStage(KinectOpticalFlow::Stage::SharingReadback);
		shareTextures(device, spout, stalled);
		if (spout) device.pipeline->endStage(KinectOpticalFlow::Stage::SharingReadback);
		// Hands the newest payloads over and returns at once; the client decides what is sent.
		// (Payloads encoded on a worker thread are handed over there, as soon as they are made.)
		if (device.client && !stalled && !device.pipeline->sendsPayloadsItself()) {
			device.client->send(device.pipeline->getSerial(), device.pipeline->getDepthHighData(),
				device.pipeline->getDepthLowData(), device.pipeline->getVelocityData());
		}
		updateHealth(device);
	}
	// The base panel stands below the sensor panel in its column, at y = 600 or, when that panel
	// is taller, just under it (its health lines and the flow map's choices stay in view).
	float basePanelY = 600;
	for (auto& device : devices) {
		const ofxPanel& sensorPanel = device.pipeline->getPanel();
		if (device.enabled && sensorPanel.getX() == panel.getX())
			// The estimate too: a panel's drawn height lags a frame behind whenever its window
			// appears anew, and the base panel should not jump.
			basePanelY = std::max(basePanelY,
				sensorPanel.getY() + std::max(sensorPanel.getHeight(), sensorPanel.getEstimatedHeight()) + 4);
	}
	panel.setPosition(panel.getX(), basePanelY);
	// Gathers the frames of a registration under way, or sets the poses it found.
	registration.update();
}

void ofApp::startRegistration() {
	std::vector<std::shared_ptr<KinectOpticalFlow>> enabled;
	for (auto& device : devices)
		if (device.enabled) enabled.push_back(device.pipeline);
	registration.start(enabled);
}

void ofApp::updateHealth(DeviceEntry& device) {
	if (!device.health) return;
	SensorHealth::Readings readings;
	if (const auto& kinect = device.pipeline->getKinect()) {
		readings.captureFps = kinect->getFps();
		readings.setsDropped = kinect->getStatistics().dropped;
	}
	if (device.client) {
		auto statistics = device.client->getStatistics();
		readings.transmitting = true;
		readings.callsSent = statistics.sentCalls;
		readings.callsFailed = statistics.failedCalls;
		readings.lastError = statistics.lastError;
	}
	readings.sharing = device.positionSender && device.velocitySender;
	if (readings.sharing)
		readings.framesPublished = device.positionSender->getFramesPublished() + device.velocitySender->getFramesPublished();
	device.health->update(ofGetElapsedTimef(), readings);
}

int ofApp::shownColumn() const {
	int chosen = column.get() - 1;
	if (chosen >= 0 && chosen < static_cast<int>(devices.size()) && devices[static_cast<size_t>(chosen)].enabled) return chosen;
	for (size_t i = 0; i < devices.size(); ++i)
		if (devices[i].enabled) return static_cast<int>(i);
	return -1;
}

void ofApp::chooseColumnAt(float x, float y) {
	for (size_t i = 0; i < devices.size(); ++i) {
		if (devices[i].enabled && devices[i].pipeline->getPanel().contains(x, y)) {
			column.set(static_cast<int>(i) + 1);
			return;
		}
	}
}

void ofApp::draw() {
	ofClear(0, 0);

	// Every enabled sensor's panel; the column of one of them, its panel framed when there is a choice.
	int shown = shownColumn();
	int enabledCount = 0;
	for (auto& device : devices) enabledCount += device.enabled ? 1 : 0;
	for (size_t i = 0; i < devices.size(); ++i) {
		if (!devices[i].enabled) continue;
		bool showColumn = static_cast<int>(i) == shown;
		devices[i].pipeline->getPanel().setHighlighted(showColumn && enabledCount > 1);
		devices[i].pipeline->draw(showColumn);
	}

	// The views of all sensors, enabled or not, add up in the same area. The composite is
	// multiplied by the current colour: green (set by the pipelines' setup) until a pipeline
	// has drawn its flow map, white from then on.
	glEnable(GL_BLEND);
	glBlendEquation(GL_FUNC_ADD);
	glBlendFunc(GL_ONE, GL_ONE);
	for (auto& device : devices) device.pipeline->getViewFbo().draw(0, 0);
	ofDisableBlendMode();

	panel.draw();
}

void ofApp::keyPressed(int key) {
	switch (key) {
	case ' ':
		hold = !hold;
		break;
	case 'l':
	case 'L':
		// The frame rate stays: "Half Fps" is read only at start-up. A file that is missing or
		// cannot be read is logged by the panel and changes nothing.
		panel.loadFromFile(baseSettingsFile);
		for (auto& device : devices) {
			const std::string& file = device.pipeline->settingsFileName;
			if (!file.empty()) device.pipeline->getPanel().loadFromFile(file);
		}
		break;
	case 's':
	case 'S':
		// A file that cannot be written is logged by the panel; the others are still saved.
		panel.saveToFile(baseSettingsFile);
		for (auto& device : devices) {
			const std::string& file = device.pipeline->settingsFileName;
			if (!file.empty()) device.pipeline->getPanel().saveToFile(file);
		}
		break;
	case 'f':
	case 'F':
		// Each enabled sensor's height, pitch and roll from the floor in its newest depth frame.
		for (auto& device : devices)
			if (device.enabled) levelOnFloor(*device.pipeline);
		break;
	case 'r':
	case 'R':
		// Every enabled sensor's pose from the depth frames, relative to the first enabled one.
		startRegistration();
		break;
	case OF_KEY_F5:
		// The shader library reads each shader from disk first: edited shaders take effect.
		for (auto& device : devices)
			if (!device.pipeline->loadShaders())
				ofLogWarning("Quenloft") << "F5: " << device.pipeline->getSerial()
									  << " keeps the last good program of each shader that did not load";
		break;
	default:
		break;
	}
}
