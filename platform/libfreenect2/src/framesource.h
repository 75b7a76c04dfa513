#pragma once
// Where a virtual device's frame sets come from: a synthetic scene or a recording.

#include <libfreenect2/libfreenect2.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace virtualsensor {

struct SensorSpec;

// One decoded frame set, in the sizes the device delivers.
struct FrameSet {
	std::vector<float> ir;          // 512 x 424
	std::vector<float> depth;       // 512 x 424, millimetres
	std::vector<uint8_t> color;     // 1920 x 1080 x 4, BGRX
	double due = 0;                 // seconds after the start of streaming at which it is delivered
	uint64_t index = 0;             // counts every set delivered since streaming started
};

class FrameSource {
public:
	virtual ~FrameSource() = default;
	// False (with why) when the source cannot be used; called once, on opening.
	virtual bool open(std::string& why) = 0;
	// The next set; false when there is none (the end of a recording played once, or a
	// damaged frame, reported through the library logger).
	virtual bool next(FrameSet& set) = 0;
	virtual libfreenect2::Freenect2Device::IrCameraParams irParams() const = 0;
	virtual libfreenect2::Freenect2Device::ColorCameraParams colorParams() const = 0;
	virtual std::string firmware() const = 0;
};

std::unique_ptr<FrameSource> makeSyntheticSource(const SensorSpec& spec);
std::unique_ptr<FrameSource> makeReplaySource(const SensorSpec& spec);

} // namespace virtualsensor
