#include "framesource.h"

#include "recording/recordingreader.h"
#include "standinlog.h"
#include "virtualsensor/sensorconfiguration.h"

#include <algorithm>
#include <cstring>

namespace virtualsensor {

namespace {

class ReplaySource : public FrameSource {
public:
	explicit ReplaySource(const SensorSpec& spec) : spec(spec) {}

	bool open(std::string& why) override {
		// The whole recording is checked before the sensor is offered: a damaged file is
		// refused at once rather than part-way through a session.
		if (!reader.open(spec.path) || !reader.verify()) {
			why = reader.error();
			return false;
		}
		if (!reader.readTimestamps(timestamps)) {
			why = reader.error();
			return false;
		}
		// The header's image sizes are a Kinect v2's: the reader refuses any other at opening.
		return true;
	}

	bool next(FrameSet& set) override {
		uint32_t count = reader.frameCount();
		if (position == count) {
			if (!spec.loop) return false;
			// The next pass starts one mean frame interval after the last set of this one.
			double span = recorded(count - 1);
			loopOffset += span + (count > 1 ? span / (count - 1) : 1.0 / 30.0);
			position = 0;
		}
		if (!reader.readFrame(position, frame)) {
			libfreenect2::standin::log(libfreenect2::Logger::Error, spec.serial + ": " + reader.error() + "; replay stops");
			return false;
		}
		set.ir.swap(frame.ir);
		set.depth.swap(frame.depth);
		if (reader.header().hasColor) {
			set.color.swap(frame.color);
		} else {
			set.color.assign(size_t(1920) * 1080 * 4, 0);
		}
		set.due = loopOffset + recorded(position);
		set.index = delivered++;
		++position;
		return true;
	}

	libfreenect2::Freenect2Device::IrCameraParams irParams() const override {
		libfreenect2::Freenect2Device::IrCameraParams p{};
		std::memcpy(&p, reader.header().irParams.data(), sizeof(p));
		return p;
	}
	libfreenect2::Freenect2Device::ColorCameraParams colorParams() const override {
		libfreenect2::Freenect2Device::ColorCameraParams p{};
		std::memcpy(&p, reader.header().colorParams.data(), sizeof(p));
		return p;
	}
	std::string firmware() const override { return reader.header().firmware; }

private:
	// Seconds of frame set i after the recording's first one.
	double recorded(uint32_t i) const { return std::max(0.0, timestamps[i] - timestamps[0]); }

	SensorSpec spec;
	recording::RecordingReader reader;
	recording::RecordedFrame frame;
	std::vector<double> timestamps;
	uint32_t position = 0;
	uint64_t delivered = 0;
	double loopOffset = 0;
};

static_assert(sizeof(libfreenect2::Freenect2Device::IrCameraParams) == 9 * sizeof(float), "IR parameters are 9 floats");
static_assert(sizeof(libfreenect2::Freenect2Device::ColorCameraParams) == 26 * sizeof(float), "colour parameters are 26 floats");

} // namespace

std::unique_ptr<FrameSource> makeReplaySource(const SensorSpec& spec) {
	return std::make_unique<ReplaySource>(spec);
}

} // namespace virtualsensor
