/*
 * Supplies a virtual sensor with frames rendered from a synthetic scene, together with pinhole
 * camera parameters that match the scene's size and focal lengths. open() builds the scene and
 * must come before next(), which renders one set per call and never runs out.
 */
#include "framesource.h"

#include "virtualsensor/sensorconfiguration.h"
#include "virtualsensor/syntheticscene.h"

#include <cstring>

namespace virtualsensor {

libfreenect2::Freenect2Device::IrCameraParams syntheticIrParams(float focalLength) {
	libfreenect2::Freenect2Device::IrCameraParams p{};
	p.fx = p.fy = focalLength;
	p.cx = SyntheticScene::width / 2.0f;
	p.cy = SyntheticScene::height / 2.0f;
	return p;   // no distortion
}

libfreenect2::Freenect2Device::ColorCameraParams syntheticColorParams() {
	libfreenect2::Freenect2Device::ColorCameraParams p{};
	p.fx = p.fy = SyntheticScene::colourFocalLength;
	p.cx = SyntheticScene::colourPrincipalX;
	p.cy = SyntheticScene::colourPrincipalY;
	return p;
}

namespace {

class SyntheticSource : public FrameSource {
public:
	explicit SyntheticSource(const SensorSpec& spec) : spec(spec) {}

	bool open(std::string&) override {
		scene = std::make_unique<SyntheticScene>(spec.scene);
		return true;
	}

	bool next(FrameSet& set) override {
		scene->renderImages(frameIndex, frame);
		// Swapping hands the images over without a copy; the buffers that set held come back in
		// frame for the next render.
		set.ir.swap(frame.ir);
		set.depth.swap(frame.depth);
		set.color.swap(frame.color);
		// Set 0 is due at once; at 30 frames a second set 45 is due at 1.5 s.
		set.due = double(frameIndex) / spec.framesPerSecond;
		set.index = frameIndex++;
		return true;
	}

	libfreenect2::Freenect2Device::IrCameraParams irParams() const override {
		// Before open() a temporary scene supplies the focal length.
		return syntheticIrParams(scene ? scene->focalLength() : SyntheticScene(spec.scene).focalLength());
	}
	libfreenect2::Freenect2Device::ColorCameraParams colorParams() const override { return syntheticColorParams(); }
	std::string firmware() const override { return "virtual synthetic 1.0 (" + spec.scene.preset + ")"; }

private:
	SensorSpec spec;
	std::unique_ptr<SyntheticScene> scene;
	SyntheticFrame frame;
	uint64_t frameIndex = 0;
};

} // namespace

std::unique_ptr<FrameSource> makeSyntheticSource(const SensorSpec& spec) {
	return std::make_unique<SyntheticSource>(spec);
}

} // namespace virtualsensor
