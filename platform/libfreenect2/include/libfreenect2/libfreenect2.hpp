#pragma once
// Kinect v2 access: the library context, which enumerates and opens sensors, and the device.
//
// In this stand-in the sensors are virtual (synthetic scenes, recordings), configured by the
// environment variable QUENLOFT_SENSORS; see virtualsensor/sensorconfiguration.h.
//
// As in the library: a context and its devices are used by one thread at a time (the frames
// come on the device's own threads, to the listeners); failures are null or false, with the reason written
// to the library's logger (logger.h).

#include <libfreenect2/config.h>
#include <libfreenect2/frame_listener.hpp>
#include <libfreenect2/packet_pipeline.h>

#include <string>

namespace libfreenect2 {

class LIBFREENECT2_API Freenect2Device {
public:
	static const unsigned int VendorId = 0x045E;
	static const unsigned int ProductId = 0x02D8;
	static const unsigned int ProductIdPreview = 0x02C4;

	// The colour camera: pinhole intrinsics (pixels) and the factory's depth-to-colour mapping.
	struct ColorCameraParams {
		float fx, fy, cx, cy;
		float shift_d, shift_m;
		float mx_x3y0, mx_x0y3, mx_x2y1, mx_x1y2, mx_x2y0, mx_x0y2, mx_x1y1, mx_x1y0, mx_x0y1, mx_x0y0;
		float my_x3y0, my_x0y3, my_x2y1, my_x1y2, my_x2y0, my_x0y2, my_x1y1, my_x1y0, my_x0y1, my_x0y0;
	};

	// The depth (infrared) camera: intrinsics (pixels; pixel c has its centre at c + 0.5) and
	// radial (k1..k3) and tangential (p1, p2) distortion.
	struct IrCameraParams {
		float fx, fy, cx, cy;
		float k1, k2, k3, p1, p2;
	};

	struct Config {
		float MinDepth;               // metres; nearer readings are dropped (default 0.5)
		float MaxDepth;               // metres; farther readings are dropped (default 4.5)
		bool EnableBilateralFilter;
		bool EnableEdgeAwareFilter;
		Config();
	};

	virtual ~Freenect2Device();

	virtual std::string getSerialNumber() = 0;
	virtual std::string getFirmwareVersion() = 0;
	virtual ColorCameraParams getColorCameraParams() = 0;
	virtual IrCameraParams getIrCameraParams() = 0;
	virtual void setColorCameraParams(const ColorCameraParams& params) = 0;
	virtual void setIrCameraParams(const IrCameraParams& params) = 0;
	virtual void setConfiguration(const Config& config) = 0;

	// Listeners are called on the device's own thread; set them before start.
	virtual void setColorFrameListener(FrameListener* rgb_frame_listener) = 0;
	virtual void setIrAndDepthFrameListener(FrameListener* ir_frame_listener) = 0;

	virtual bool start() = 0;
	virtual bool startStreams(bool rgb, bool depth) = 0;
	virtual bool stop() = 0;
	virtual bool close() = 0;
};

class Freenect2Impl;

// A library context. Several may exist at once, each seeing the same sensors. Devices it
// opens belong to it and are closed and deleted with it.
class LIBFREENECT2_API Freenect2 {
public:
	Freenect2(void* usb_context = 0);
	virtual ~Freenect2();
	Freenect2(const Freenect2&) = delete;
	Freenect2& operator=(const Freenect2&) = delete;

	int enumerateDevices();
	// The serial number of sensor idx of the last enumeration; empty when there is none.
	std::string getDeviceSerialNumber(int idx);
	std::string getDefaultDeviceSerialNumber();

	// Null when the sensor is absent, busy (open in another context) or fails to open; a
	// sensor this context has open already is returned again, as it is. A given pipeline is
	// taken over in every case. Without one the library picks its default: the pipeline
	// LIBFREENECT2_PIPELINE names (gl, cl, cuda, cpu) when it is built in, else OpenGL, CUDA,
	// OpenCL, CPU, the first that is built in.
	Freenect2Device* openDevice(int idx);
	Freenect2Device* openDevice(int idx, const PacketPipeline* factory);
	Freenect2Device* openDevice(const std::string& serial);
	Freenect2Device* openDevice(const std::string& serial, const PacketPipeline* factory);
	Freenect2Device* openDefaultDevice();
	Freenect2Device* openDefaultDevice(const PacketPipeline* factory);

private:
	Freenect2Impl* impl_;
};

} // namespace libfreenect2
