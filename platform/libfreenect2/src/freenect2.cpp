/*
 * Opens virtual sensors by index or serial and owns the devices opened through a context. An index
 * in range is turned into a serial through the sensor list, which the constructor and
 * enumerateDevices() fill; Freenect2Impl::open() then picks a synthetic or replay source, opens
 * it, claims the serial and builds the device. Its outcomes go to both the device journal and the
 * log. The mutex guards the list of devices, which a device can leave through the forget()
 * callback it is given.
 */
#include "standinlog.h"
#include "virtualdevice.h"
#include "virtualsensor/devicejournal.h"
#include "virtualsensor/sensorconfiguration.h"

#include <libfreenect2/libfreenect2.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace libfreenect2 {

namespace {

// The class name of a pipeline, for the journal and the log ("default" for none). The real
// PacketPipeline has no name of its own to ask for.
std::string pipelineName(const PacketPipeline* pipeline) {
	if (!pipeline) return "default";
#ifdef LIBFREENECT2_WITH_CUDA_SUPPORT
	if (dynamic_cast<const CudaPacketPipeline*>(pipeline)) return "CudaPacketPipeline";
#endif
#ifdef LIBFREENECT2_WITH_OPENCL_SUPPORT
	if (dynamic_cast<const OpenCLPacketPipeline*>(pipeline)) return "OpenCLPacketPipeline";
#endif
#ifdef LIBFREENECT2_WITH_OPENGL_SUPPORT
	if (dynamic_cast<const OpenGLPacketPipeline*>(pipeline)) return "OpenGLPacketPipeline";
#endif
	if (dynamic_cast<const CpuPacketPipeline*>(pipeline)) return "CpuPacketPipeline";
	return "PacketPipeline";
}

} // namespace

Freenect2Device::Config::Config()
	: MinDepth(0.5f), MaxDepth(4.5f), EnableBilateralFilter(true), EnableEdgeAwareFilter(true) {}

Freenect2Device::~Freenect2Device() = default;

class Freenect2Impl {
public:
	~Freenect2Impl() {
		std::vector<virtualsensor::VirtualDevice*> remaining;
		{
			// The list is emptied under the lock but the devices are deleted after it is released:
			// forget() takes this same non-recursive mutex, so a device calling back while it
			// closes would deadlock.
			std::lock_guard<std::mutex> lock(mutex);
			remaining.swap(devices);
		}
		for (auto* device : remaining) delete device;   // each closes itself
	}

	// Removes the pointer without deleting it. One that is no longer listed, as after the
	// destructor's swap, is simply not found.
	void forget(virtualsensor::VirtualDevice* device) {
		std::lock_guard<std::mutex> lock(mutex);
		devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
	}

	Freenect2Device* open(const std::string& serial, const PacketPipeline* factory) {
		std::unique_ptr<const PacketPipeline> pipeline(factory);   // ours whatever happens
		// Shared exit for failures: it journals, logs and yields null, while the unique_ptrs free
		// the pipeline and any source made so far.
		auto refuse = [&](const std::string& why) -> Freenect2Device* {
			virtualsensor::recordDeviceEvent("open-failed " + serial);
			standin::log(Logger::Error, why);
			return nullptr;
		};
		// A sensor this context has open already is handed out again, as the real library does
		// (the pipeline offered this time goes unused).
		if (Freenect2Device* open = openedHere(serial)) {
			virtualsensor::recordDeviceEvent("reopen " + serial);
			standin::log(Logger::Warning, "device " + serial + " is already open in this context");
			return open;
		}
		auto it = std::find_if(sensors.begin(), sensors.end(), [&](const auto& s) { return s.serial == serial; });
		if (it == sensors.end()) return refuse("no device connected with serial " + serial);
		if (it->openFails) return refuse("failure opening device " + serial + " (configured to fail)");
		std::unique_ptr<virtualsensor::FrameSource> source = it->kind == virtualsensor::SensorKind::Synthetic
			? virtualsensor::makeSyntheticSource(*it)
			: virtualsensor::makeReplaySource(*it);
		std::string why;
		if (!source->open(why)) return refuse("failure opening device " + serial + ": " + why);
		// Claimed after every other check, so none of the refusals above has a claim to give back.
		if (!virtualsensor::VirtualDevice::claim(serial)) return refuse("device " + serial + " is already open");

		// Read before the move below, which leaves pipeline null and would turn the name into
		// "default".
		const std::string pipelineUsed = pipelineName(pipeline.get());
		// The callback captures this, so a listed device must not outlive this object; the
		// destructor deletes those that remain.
		auto* device = new virtualsensor::VirtualDevice(*it, std::move(source), std::move(pipeline),
			[this](virtualsensor::VirtualDevice* d) { forget(d); });
		{
			std::lock_guard<std::mutex> lock(mutex);
			devices.push_back(device);
		}
		virtualsensor::recordDeviceEvent("open " + serial + " " + pipelineUsed);
		standin::log(Logger::Info, "opened virtual device " + serial + " (" + pipelineUsed + ")");
		return device;
	}

	// The device of this context that has the serial open, or null.
	Freenect2Device* openedHere(const std::string& serial) {
		std::lock_guard<std::mutex> lock(mutex);
		// A listed device that is no longer open is passed over, so open() goes on to try a new
		// one.
		for (auto* device : devices)
			if (device->getSerialNumber() == serial && device->isOpen()) return device;
		return nullptr;
	}

	std::vector<virtualsensor::SensorSpec> sensors;   // as of the last enumeration
	std::mutex mutex;
	std::vector<virtualsensor::VirtualDevice*> devices;   // opened through this context, owned
};

Freenect2::Freenect2(void*) : impl_(new Freenect2Impl) {
	// Filled at once, so that indices and serials work before the first enumerateDevices().
	impl_->sensors = virtualsensor::configuredSensors();
}

Freenect2::~Freenect2() {
	delete impl_;
}

// Replaces the sensor list, so an index obtained earlier may name another sensor afterwards.
// Devices already open are not touched.
int Freenect2::enumerateDevices() {
	impl_->sensors = virtualsensor::configuredSensors();
	return int(impl_->sensors.size());
}

std::string Freenect2::getDeviceSerialNumber(int idx) {
	// With two sensors, 0 and 1 are valid; anything else yields an empty string rather than an
	// exception.
	if (idx < 0 || size_t(idx) >= impl_->sensors.size()) {
		standin::log(Logger::Error, "requested device " + std::to_string(idx) + " is not connected");
		return "";
	}
	return impl_->sensors[size_t(idx)].serial;
}

std::string Freenect2::getDefaultDeviceSerialNumber() {
	return getDeviceSerialNumber(0);
}

Freenect2Device* Freenect2::openDevice(int idx) {
	return openDevice(idx, nullptr);
}

Freenect2Device* Freenect2::openDevice(int idx, const PacketPipeline* factory) {
	if (idx < 0 || size_t(idx) >= impl_->sensors.size()) {
		// This call owns the pipeline even when it fails, and open(), which would free it, is not
		// reached. Deleting null is harmless.
		delete factory;
		standin::log(Logger::Error, "requested device " + std::to_string(idx) + " is not connected");
		return nullptr;
	}
	return impl_->open(impl_->sensors[size_t(idx)].serial, factory);
}

Freenect2Device* Freenect2::openDevice(const std::string& serial) {
	return impl_->open(serial, nullptr);
}

Freenect2Device* Freenect2::openDevice(const std::string& serial, const PacketPipeline* factory) {
	return impl_->open(serial, factory);
}

Freenect2Device* Freenect2::openDefaultDevice() {
	return openDevice(0, nullptr);
}

Freenect2Device* Freenect2::openDefaultDevice(const PacketPipeline* factory) {
	return openDevice(0, factory);
}

} // namespace libfreenect2
