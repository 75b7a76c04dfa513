#pragma once
// Running the motion pipeline on virtual sensors in tests: parameters by label, updates until
// frame sets have been taken in, and the images read back.

#include "kinectopticalflow.h"

#include "glcontext.h"
#include "texturevectors.h"

#include <string>
#include <vector>

namespace pipelinerun {

// The parameter of the pipeline's panel with that label.
template <typename T>
ofParameter<T>& parameter(KinectOpticalFlow& pipeline, const std::string& label) {
	ofAbstractParameter* found = pipeline.getPanel().getParameter().find(label);
	EXPECT_TRUE(found) << label;
	return found->cast<T>();
}

// Updates until the capture has handed `count` frame sets to the pipeline in all (with
// "Update on New Frame" on, each of them taken in); none when it has already. False after a
// minute without.
bool updateUntilTaken(KinectOpticalFlow& pipeline, uint64_t count, bool hold = false);

// An RGBA16F texture as 512 x 424 vectors (x, y, z).
using texturevectors::readVectors;
// The resolved colours of a frame buffer, RGBA bytes, row 0 first.
ofPixels readColours(const ofFbo& fbo);

} // namespace pipelinerun
