/*
 * Runs a registration as a small state machine, with one worker thread for the long calculation.
 * start() fixes the reference pose and takes a first frame from each sensor that has one. Repeated
 * calls of update() then gather further frames, launch solve() on the worker and, once solved is
 * raised, join it and let apply() write the poses. From launch to join the main thread leaves the
 * sensors list alone, which is why its entries carry no lock.
 */
#include "sensorregistration.h"

#include "floorlevelling.h"
#include "kinectopticalflow.h"

#include <cmath>
#include <sstream>

namespace {
const char* logModule = "Registration";

// The first component of a vector beyond its slider's range, as "Position x 12.30 m (allowed
// -10.00 to 10.00)"; empty when all are within.
std::string beyondRange(const std::string& label, const ofVec3f& value, const ofParameter<ofVec3f>& parameter,
						const char* unit) {
	const char* axes[] = {"x", "y", "z"};
	for (int i = 0; i < 3; ++i) {
		// The limits themselves are allowed. A NaN fails both comparisons, so it is reported as
		// out of range too.
		if (value[i] >= parameter.getMin()[i] && value[i] <= parameter.getMax()[i]) continue;
		std::ostringstream text;
		text.setf(std::ios::fixed);
		text.precision(2);
		text << label << " " << axes[i] << " " << value[i] << unit << " (allowed " << parameter.getMin()[i] << " to "
			 << parameter.getMax()[i] << ")";
		return text.str();
	}
	return {};
}
} // namespace

SensorRegistration::~SensorRegistration() {
	// Destroying a std::thread that is still joinable ends the program. The join runs before the
	// members are destroyed, so solve() can go on using them until it returns.
	if (worker.joinable()) worker.join();
}

void SensorRegistration::start(const std::vector<std::shared_ptr<KinectOpticalFlow>>& pipelines) {
	if (isBusy()) {
		ofLogNotice(logModule) << "a registration is under way; wait for its lines";
		return;
	}
	if (pipelines.size() < 2) {
		ofLogWarning(logModule) << "nothing to register: it takes two enabled sensors";
		return;
	}
	// The reference lies on the floor first: the world's floor is y = 0 for everyone after it.
	KinectOpticalFlow& reference = *pipelines.front();
	FloorLevelling levelled = levelOnFloor(reference);
	if (!levelled.result.found()) {
		ofLogWarning(logModule) << reference.getSerial() << ": nothing registered: no floor under the first sensor ("
								<< levelled.result.reason << ")";
		return;
	}
	// Read after the levelling, and kept as a copy: the worker takes the reference from
	// referencePose, so a slider moved during the run does not change it.
	const ofVec3f p = reference.getPositionParameter().get(), r = reference.getRotationParameter().get();
	referencePose = SensorPose::fromSliders({p.x, p.y, p.z}, {r.x, r.y, r.z});

	sensors.clear();
	for (const auto& pipeline : pipelines) {
		Sensor sensor;
		sensor.pipeline = pipeline;
		sensor.serial = pipeline->getSerial();
		takeFrame(sensor);   // the newest one now; more as they come
		sensors.push_back(std::move(sensor));
	}
	gatheringSince = std::chrono::steady_clock::now();
	state = State::Gathering;
	ofLogNotice(logModule) << "registering " << sensors.size() - 1 << " sensor(s) to " << sensors.front().serial;
}

// Appends a copy of the current depth image. Without a device, or with an image that is empty or
// not one channel, the sensor stays as it was.
void SensorRegistration::takeFrame(Sensor& sensor) {
	const auto& kinect = sensor.pipeline->getKinect();
	if (!kinect) return;
	const ofFloatPixels& depth = kinect->getDepthPixels();
	const int width = int(depth.getWidth()), height = int(depth.getHeight());
	if (width <= 0 || height <= 0 || depth.getNumChannels() != 1) return;
	// All frames of a sensor share one width and height when the cloud is built, so a change of
	// size drops the earlier frames and the count begins again at one.
	if (!sensor.frames.empty() && (width != sensor.width || height != sensor.height)) sensor.frames.clear();
	sensor.width = width;
	sensor.height = height;
	sensor.frames.emplace_back(depth.getData(), depth.getData() + size_t(width) * size_t(height));
}

void SensorRegistration::update() {
	if (state == State::Gathering) {
		bool complete = true;
		for (Sensor& sensor : sensors) {
			const auto& kinect = sensor.pipeline->getKinect();
			// The test for a new frame keeps one image from being counted twice. A sensor with
			// enough frames takes no more while the others catch up.
			if (int(sensor.frames.size()) < framesToAverage && kinect && kinect->isFrameNew()) takeFrame(sensor);
			complete &= int(sensor.frames.size()) >= framesToAverage;
		}
		double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - gatheringSince).count();
		// When the time is up, whatever has arrived must do: sensors holding 3, 3 and 1 frames
		// after 2.1 s are solved as they are.
		if (!complete && waited < gatheringSeconds) return;
		// Cleared before the thread exists: the flag is still true from an earlier run, and
		// clearing it later could wipe out the worker's own signal and leave the state at Solving.
		solved = false;
		state = State::Solving;
		worker = std::thread(&SensorRegistration::solve, this);
	} else if (state == State::Solving && solved) {
		// Raising solved is the worker's last step, so this join hardly waits.
		worker.join();
		apply();
		sensors.clear();
		state = State::Idle;
	}
}

void SensorRegistration::solve() {
	auto cloudOf = [](const Sensor& sensor) {
		std::vector<const float*> frames;
		for (const auto& frame : sensor.frames) frames.push_back(frame.data());
		return DepthCloud::fromFrames(frames, sensor.width, sensor.height);
	};
	const DepthCloud reference = cloudOf(sensors.front());
	const RigRegistration registration;
	for (size_t k = 1; k < sensors.size(); ++k) {
		// Leaves the result at its default; apply() makes the same test first and does not read
		// it.
		if (sensors[k].frames.empty()) continue;
		sensors[k].result = registration.solve(reference, referencePose, cloudOf(sensors[k]));
	}
	// Must stay last: once this is seen, the main thread goes on to read the results.
	solved = true;
}

// Treats each sensor on its own, so one that is refused does not hold back the rest.
void SensorRegistration::apply() {
	const std::string& referenceSerial = sensors.front().serial;
	for (size_t k = 1; k < sensors.size(); ++k) {
		Sensor& sensor = sensors[k];
		if (sensor.frames.empty()) {
			ofLogWarning(logModule) << sensor.serial << ": nothing set: no depth frame";
			continue;
		}
		const RigRegistration::Result& result = sensor.result;
		if (!result.accepted()) {
			ofLogWarning(logModule) << sensor.serial << ": " << result.reason(referenceSerial);
			continue;
		}
		const Eigen::Vector3d angles = result.pose.rotationDegrees();
		const ofVec3f position(float(result.pose.position.x()), float(result.pose.position.y()),
							   float(result.pose.position.z()));
		const ofVec3f rotation(float(angles.x()), float(angles.y()), float(angles.z()));
		ofParameter<ofVec3f>& positionParameter = sensor.pipeline->getPositionParameter();
		ofParameter<ofVec3f>& rotationParameter = sensor.pipeline->getRotationParameter();
		// Both vectors are checked before either is set, so a pose is written whole or not at all.
		std::string beyond = beyondRange("Position", position, positionParameter, " m");
		if (beyond.empty()) beyond = beyondRange("Rotation", rotation, rotationParameter, "");
		if (!beyond.empty()) {
			ofLogWarning(logModule) << sensor.serial << ": nothing set: the pose would need " << beyond;
			continue;
		}
		positionParameter.set(position);
		rotationParameter.set(rotation);

		std::ostringstream line;
		line.setf(std::ios::fixed);
		line.precision(3);
		line << sensor.serial << ": Position " << position.x << ", " << position.y << ", " << position.z << " m";
		line.precision(2);
		// The overlap is a fraction and the residual is in metres: 0.873 prints as 87 % and 0.0042
		// as 4.2 mm.
		line << ", Rotation " << rotation.x << ", " << rotation.y << ", " << rotation.z << "; overlap "
			 << std::lround(result.overlap * 100) << " % with " << referenceSerial;
		line.precision(1);
		line << ", residual " << result.residual * 1000 << " mm (" << result.seconds << " s)";
		ofLogNotice(logModule) << line.str();
	}
}
