#pragma once
// A virtual Kinect v2: streams the frame sets of its source on its own thread, paced by
// their due times (30 a second for a synthetic scene, the recorded timing for a replay).

#include "framesource.h"
#include "virtualsensor/sensorconfiguration.h"

#include <libfreenect2/libfreenect2.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace virtualsensor {

class VirtualDevice : public libfreenect2::Freenect2Device {
public:
	// Takes over the pipeline (may be null: the library's default). onDestroyed tells the
	// owning context that the device is gone.
	VirtualDevice(const SensorSpec& spec, std::unique_ptr<FrameSource> source,
		std::unique_ptr<const libfreenect2::PacketPipeline> pipeline, std::function<void(VirtualDevice*)> onDestroyed);
	~VirtualDevice() override;

	std::string getSerialNumber() override { return spec.serial; }
	std::string getFirmwareVersion() override { return source->firmware(); }
	ColorCameraParams getColorCameraParams() override;
	IrCameraParams getIrCameraParams() override;
	void setColorCameraParams(const ColorCameraParams& params) override;
	void setIrCameraParams(const IrCameraParams& params) override;
	void setConfiguration(const Config& config) override;
	void setColorFrameListener(libfreenect2::FrameListener* listener) override;
	void setIrAndDepthFrameListener(libfreenect2::FrameListener* listener) override;
	bool start() override { return startStreams(true, true); }
	bool startStreams(bool rgb, bool depth) override;
	bool stop() override;
	bool close() override;

	// False once closed.
	bool isOpen();

	// A serial is claimed by the device that has it open, in the whole process.
	static bool claim(const std::string& serial);

private:
	void stream(bool rgb, bool depth);
	void deliver(const FrameSet& set, bool rgb, bool depth);

	const SensorSpec spec;
	std::unique_ptr<FrameSource> source;
	std::unique_ptr<const libfreenect2::PacketPipeline> pipeline;
	std::function<void(VirtualDevice*)> onDestroyed;

	std::mutex mutex;                    // guards everything below
	std::condition_variable wake;
	Config config;
	IrCameraParams irParams;
	ColorCameraParams colorParams;
	libfreenect2::FrameListener* colorListener = nullptr;
	libfreenect2::FrameListener* irDepthListener = nullptr;
	bool stopping = false;
	bool closed = false;
	std::thread streamThread;
};

} // namespace virtualsensor
