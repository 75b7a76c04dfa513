#pragma once
// Dense optical flow between consecutive images of a stream, on the GPU: pyramidal
// Lucas-Kanade on a four-channel descriptor image, in five GLSL compute kernels
// (shaders/ beside this header, loaded through the shader library).
//
// Each update(src) keeps src beside the previous image (the two alternate between two frame
// buffers by swapping indices, never by copying), builds its gray and descriptor pyramids,
// takes the gradients of the previous frame's descriptors and estimates per pixel, from the
// coarsest level down to full size, the displacement that carries the previous image onto
// the current one. getFlowTexture() is that displacement: two half floats per pixel, in
// pixels, x along a row and y towards later rows.
//
// Calling order: constructor, loadShaders(), then any number of updates; loadShaders() again
// on every shader reload. All calls on the thread that owns the GL context. GPU resources are
// allocated only when the input size or "Max Level" changes, never per frame.

#include "console/repeatedlines.h"
#include "ofMain.h"

#include <functional>
#include <memory>
#include <vector>

class ofxOpticalFlow {
public:
	// One pyramid level; every texture has the level's size and GL_NEAREST filtering.
	class Slice {
	public:
		ofTexture gray[2];     // GL_R16F, gray image of each stored frame (by frame slot)
		ofTexture encoded[2];  // GL_RGBA16F, descriptor image of each stored frame
		ofTexture ix;          // GL_RGBA16F, x gradient of the previous frame's descriptor
		ofTexture iy;          // GL_RGBA16F, y gradient of the previous frame's descriptor
		ofTexture velocity;    // GL_RG16F, displacement of this level in this level's pixels
		ofTexture smoothed;    // GL_R16F, level 0 only: the other half of the input smoothing's ping-pong
	};

	ofxOpticalFlow();
	ofxOpticalFlow(const ofxOpticalFlow&) = delete;
	ofxOpticalFlow& operator=(const ofxOpticalFlow&) = delete;

	// Loads (again) the kernels from shaders/ beside this header; the next compute step then
	// derives both stored frames with them. False when a kernel did not compile or link (logged
	// by the shader library; a kernel that worked before keeps its program).
	bool loadShaders();
	// Takes src (a texture, or a frame buffer's texture; a one-channel texture arrives as its
	// value in red, green and blue) as the new current image and computes the flow. An image
	// without size, or a drawable without a texture, is refused with a log line: the stored
	// pair stays.
	void update(const ofBaseDraws& src);
	// Computes the flow again on the two stored images (used while the stream is held).
	void update();
	// (Both stop between levels once the application is leaving, ofExitRequested(): the flow
	// is then unfinished and not to be used.)
	// Level 0's displacement; before the first pyramid exists, this engine's own empty
	// texture (its isAllocated() is false). Read-only: the engine alone writes it.
	const ofTexture& getFlowTexture() const;
	// The image taken in last and the one before it (GL_RGBA16F, as stored in fbos); before
	// the first image, an empty texture (isAllocated() false). Read-only. GL thread; never fails.
	const ofTexture& getCurrentInput() const;
	const ofTexture& getPreviousInput() const;
	// Whether both stored images' frame buffers exist. GL thread; never fails.
	bool hasBothInputs() const { return fbos[0].isAllocated() && fbos[1].isAllocated(); }

	// Runs whenever "Max Level" is set: the next compute step rebuilds the pyramid and
	// derives both stored frames again.
	void onMaxLevelChanged(int& value);

	const std::vector<std::shared_ptr<Slice>>& getSlices() const { return slices; }

	// The passes of a step, for measurements: an observer set here is called before and
	// after each pass (level -1 for the copy of a new image into its frame buffer).
	enum class Pass { Copy, Gray, Smooth, Downsample, Encode, Gradients, Flow };
	using PassObserver = std::function<void(Pass pass, int level, bool finished)>;
	void setPassObserver(PassObserver observer) { passObserver = std::move(observer); }

	int workGroupSize = 32;  // work-group edge of the kernels (their WORK_GROUP_SIZE), sizes dispatches
	ofFbo fbos[2];           // the two stored input images (GL_RGBA16F, written by the copy pass), drawn by the owner
	int currentIndex = 0;    // slot (in fbos and in each level's pairs) of the image taken in last
	int previousIndex = 1;   // slot of the image taken in before it
	ofParameter<int> maxLevel;        // "Max Level": number of pyramid levels, 1 to 10
	ofParameter<int> iterations;      // "Iterations": Lucas-Kanade iterations per level, 1 to 20
	ofParameter<int> halfWindow;      // "Half Window": the window is 2 hw + 1 pixels square, hw 2 to 7
	ofParameter<int> smoothInput;     // "Smooth Input": 3 x 3 binomial passes over each gray image before its pyramid, 0 to 3 (1)
	ofParameterGroup parameterGroup;  // "ofxOpticalFlow", added to the owner's panel

private:
	class ObservedPass;
	void allocateFrameBuffers(const ofTexture& src);
	void copyIntoCurrentFrame(const ofTexture& src);
	void allocatePyramid();
	void buildFramePyramid(int frame);
	void computeGradients();
	void computeFlow();
	void dispatchFor(const ofShader& shader, const ofTexture& sizeOf) const;
	// The parameters as the passes use them: within their ranges even when a caller has
	// widened a parameter's bounds (a level count of 0 would leave no pyramid to index, and a
	// huge window would stall the GPU for seconds).
	int levelCount() const;
	int iterationCount() const;
	int windowHalfSize() const;
	int smoothingPasses() const;
	void smoothGray(int frame);

	bool refreshPrevious = false;                // re-derive the previous frame's pyramid on the next compute step
	std::vector<std::shared_ptr<Slice>> slices;  // the pyramid, level 0 (full size) first
	bool rebuildPyramid = false;                 // rebuild on the next compute step even if the size is unchanged
	ofShader flowShader, grayShader, downsampleShader, encodeShader, ixiyShader, smoothShader;
	ofShader inputCopyShader;  // the copy of a new image into fbos, clamped to the half-float range (a compute pass)
	ofTexture noFlow;          // what getFlowTexture() (and an input accessor) hands out before there is one
	ofEventListener maxLevelListener;
	PassObserver passObserver;
	console::RepeatedLines errorLines;  // an image refused every frame is logged now and then
};
