#include "ofxopticalflow.h"

#include "opticalflowshaders.h"
#include "shaderlibrary.h"

#include <algorithm>

namespace {

// Path of this engine's header when it was built: its shaders lie in shaders/ beside it.
const char* engineSourcePath = OFXOPTICALFLOW_SOURCE_PATH;

// Between dependent passes: the next pass reads the images just written through image loads.
void imageBarrier() {
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// At the end of a compute step. The step's images are read next in every other way too: the
// flow by texture fetches (views, samplers), by read-backs (glGetTexImage) and by draws into
// frame buffers, and any image by the next step's passes. An image-access barrier alone does
// not order those on a GPU that runs passes concurrently.
void resultBarrier() {
	glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
		GL_FRAMEBUFFER_BARRIER_BIT);
}

constexpr int minLevels = 1, maxLevels = 10;
constexpr int minIterations = 1, maxIterations = 20;
constexpr int minHalfWindow = 2, maxHalfWindow = 7;
constexpr int maxSmoothingPasses = 3;

void allocateLevelTexture(ofTexture& texture, int w, int h, GLint internalFormat) {
	texture.allocate(w, h, internalFormat);
	texture.setTextureMinMagFilter(GL_NEAREST, GL_NEAREST);
}

} // namespace

ofxOpticalFlow::ofxOpticalFlow() {
	parameterGroup.setName("ofxOpticalFlow");
	maxLevel.set("Max Level", 5, minLevels, maxLevels);
	iterations.set("Iterations", 5, minIterations, maxIterations);
	halfWindow.set("Half Window", 4, minHalfWindow, maxHalfWindow);
	parameterGroup.add(maxLevel);
	parameterGroup.add(iterations);
	// One pass: the flow's error on the synthetic sensor's moving surfaces drops by a fifth
	// (quenloft-bench-flow, quenloft-bench-motion) for a few per cent more time.
	smoothInput.set("Smooth Input", 1, 0, maxSmoothingPasses);
	parameterGroup.add(halfWindow);
	parameterGroup.add(smoothInput);
	// After the application's own listeners.
	maxLevelListener = maxLevel.newListener([this](int& value) { onMaxLevelChanged(value); }, OF_EVENT_ORDER_AFTER_APP);
}

bool ofxOpticalFlow::loadShaders() {
	registerOpticalFlowShaders();
	// Every kernel is tried, whichever failed before it.
	bool loaded = loadComputeShader(flowShader, engineSourcePath, "shaders/optical_flow.comp");
	loaded &= loadComputeShader(grayShader, engineSourcePath, "shaders/gray.comp");
	loaded &= loadComputeShader(downsampleShader, engineSourcePath, "shaders/downsample.comp");
	loaded &= loadComputeShader(encodeShader, engineSourcePath, "shaders/encode.comp");
	loaded &= loadComputeShader(ixiyShader, engineSourcePath, "shaders/IxIy.comp");
	loaded &= loadComputeShader(smoothShader, engineSourcePath, "shaders/smooth.comp");
	loaded &= loadComputeShader(inputCopyShader, engineSourcePath, "shaders/input_copy.comp");
	refreshPrevious = true;
	return loaded;
}

void ofxOpticalFlow::onMaxLevelChanged(int&) {
	rebuildPyramid = true;
	refreshPrevious = true;
}

const ofTexture& ofxOpticalFlow::getFlowTexture() const {
	if (slices.empty()) return noFlow;
	return slices.front()->velocity;
}

const ofTexture& ofxOpticalFlow::getCurrentInput() const {
	return fbos[currentIndex].isAllocated() ? fbos[currentIndex].getTexture() : noFlow;
}

const ofTexture& ofxOpticalFlow::getPreviousInput() const {
	return fbos[previousIndex].isAllocated() ? fbos[previousIndex].getTexture() : noFlow;
}

int ofxOpticalFlow::levelCount() const {
	return std::clamp(maxLevel.get(), minLevels, maxLevels);
}

int ofxOpticalFlow::iterationCount() const {
	return std::clamp(iterations.get(), minIterations, maxIterations);
}

int ofxOpticalFlow::windowHalfSize() const {
	return std::clamp(halfWindow.get(), minHalfWindow, maxHalfWindow);
}

int ofxOpticalFlow::smoothingPasses() const {
	return std::clamp(smoothInput.get(), 0, maxSmoothingPasses);
}

void ofxOpticalFlow::update(const ofBaseDraws& src) {
	// The copy reads a texture: a texture, or a frame buffer's.
	const ofTexture* texture = dynamic_cast<const ofTexture*>(&src);
	if (!texture) {
		if (auto* owner = dynamic_cast<const ofBaseHasTexture*>(&src)) texture = &owner->getTexture();
	}
	std::string refusal;
	if (!texture) {
		refusal = "update(): the image is not a texture or a frame buffer, not taken in";
	} else if (!texture->isAllocated() || texture->getWidth() < 1 || texture->getHeight() < 1) {
		// Taking it in would drop the stored pair for nothing.
		refusal = "update(): the image has no size (" + ofToString(src.getWidth()) + " x " + ofToString(src.getHeight()) +
			"), not taken in";
	} else if (texture->getTextureData().textureTarget != GL_TEXTURE_2D) {
		refusal = "update(): the image is not a GL_TEXTURE_2D texture, not taken in";
	}
	if (!refusal.empty()) {
		if (auto text = errorLines.filter("update", refusal)) ofLogError("ofxOpticalFlow") << *text;
		return;
	}
	std::swap(currentIndex, previousIndex);
	allocateFrameBuffers(*texture);
	copyIntoCurrentFrame(*texture);
	update();
}

void ofxOpticalFlow::allocateFrameBuffers(const ofTexture& src) {
	ofFbo& current = fbos[currentIndex];
	if (current.isAllocated() && current.getWidth() == src.getWidth() && current.getHeight() == src.getHeight()) return;
	ofFbo::Settings settings;
	settings.width = static_cast<int>(src.getWidth());
	settings.height = static_cast<int>(src.getHeight());
	settings.internalformat = GL_R16F;
	settings.colorFormats = {GL_RGBA16F};
	settings.textureTarget = GL_TEXTURE_2D;
	settings.minFilter = GL_LINEAR;
	settings.maxFilter = GL_LINEAR;
	settings.wrapModeHorizontal = GL_CLAMP_TO_EDGE;
	settings.wrapModeVertical = GL_CLAMP_TO_EDGE;
	settings.numSamples = 0;
	settings.useDepth = false;
	settings.useStencil = false;
	fbos[previousIndex].allocate(settings);
	fbos[currentIndex].allocate(settings);
}

// Reports a pass to the observer, if any, for as long as it lives.
class ofxOpticalFlow::ObservedPass {
public:
	ObservedPass(const ofxOpticalFlow& engine, Pass pass, int level) : engine(engine), pass(pass), level(level) {
		if (engine.passObserver) engine.passObserver(pass, level, false);
	}
	~ObservedPass() {
		if (engine.passObserver) engine.passObserver(pass, level, true);
	}
	ObservedPass(const ObservedPass&) = delete;
	ObservedPass& operator=(const ObservedPass&) = delete;

private:
	const ofxOpticalFlow& engine;
	Pass pass;
	int level;
};

void ofxOpticalFlow::copyIntoCurrentFrame(const ofTexture& src) {
	ObservedPass observed(*this, Pass::Copy, -1);
	const ofTexture& target = fbos[currentIndex].getTexture();
	inputCopyShader.begin();
	inputCopyShader.setUniformTexture("src_tex", src, 0);
	target.bindAsImage(1, GL_WRITE_ONLY);
	dispatchFor(inputCopyShader, target);
	inputCopyShader.end();
	// The gray pass reads the copy as an image.
	imageBarrier();
}

void ofxOpticalFlow::update() {
	if (!fbos[currentIndex].isAllocated()) return;
	allocatePyramid();
	if (refreshPrevious) {
		refreshPrevious = false;
		buildFramePyramid(previousIndex);
	}
	buildFramePyramid(currentIndex);
	computeGradients();
	imageBarrier();
	computeFlow();
	resultBarrier();
}

void ofxOpticalFlow::allocatePyramid() {
	const ofTexture& input = fbos[currentIndex].getTexture();
	if (!slices.empty() && !rebuildPyramid) {
		const ofTexture& velocity = slices.front()->velocity;
		if (velocity.getWidth() == input.getWidth() && velocity.getHeight() == input.getHeight()) return;
	}
	rebuildPyramid = false;
	slices.clear();
	int w = static_cast<int>(input.getWidth());
	int h = static_cast<int>(input.getHeight());
	for (int level = 0, levels = levelCount(); level < levels; ++level) {
		auto slice = std::make_shared<Slice>();
		allocateLevelTexture(slice->velocity, w, h, GL_RG16F);
		for (int frame = 0; frame < 2; ++frame) {
			allocateLevelTexture(slice->gray[frame], w, h, GL_R16F);
			allocateLevelTexture(slice->encoded[frame], w, h, GL_RGBA16F);
		}
		allocateLevelTexture(slice->ix, w, h, GL_RGBA16F);
		allocateLevelTexture(slice->iy, w, h, GL_RGBA16F);
		if (level == 0) allocateLevelTexture(slice->smoothed, w, h, GL_R16F);
		slices.push_back(slice);
		w = (w + 1) / 2;
		h = (h + 1) / 2;
	}
}

void ofxOpticalFlow::dispatchFor(const ofShader& shader, const ofTexture& sizeOf) const {
	auto groups = [this](float size) {
		return static_cast<GLuint>((static_cast<int>(size) + workGroupSize - 1) / workGroupSize);
	};
	shader.dispatchCompute(groups(sizeOf.getWidth()), groups(sizeOf.getHeight()), 1);
}

void ofxOpticalFlow::buildFramePyramid(int frame) {
	{
		const ofTexture& input = fbos[frame].getTexture();
		ObservedPass observed(*this, Pass::Gray, 0);
		grayShader.begin();
		input.bindAsImage(0, GL_READ_ONLY);
		slices[0]->gray[frame].bindAsImage(1, GL_WRITE_ONLY);
		dispatchFor(grayShader, input);
		grayShader.end();
		imageBarrier();
	}
	smoothGray(frame);

	// Each level is made from the one above it.
	for (size_t level = 1; level < slices.size(); ++level) {
		const ofTexture& target = slices[level]->gray[frame];
		ObservedPass observed(*this, Pass::Downsample, static_cast<int>(level));
		downsampleShader.begin();
		slices[level - 1]->gray[frame].bindAsImage(0, GL_READ_ONLY);
		target.bindAsImage(1, GL_WRITE_ONLY);
		dispatchFor(downsampleShader, target);
		downsampleShader.end();
		imageBarrier();
	}

	// Independent of each other: no barrier between the levels.
	for (size_t level = 0; level < slices.size(); ++level) {
		const ofTexture& target = slices[level]->encoded[frame];
		ObservedPass observed(*this, Pass::Encode, static_cast<int>(level));
		encodeShader.begin();
		slices[level]->gray[frame].bindAsImage(0, GL_READ_ONLY);
		target.bindAsImage(1, GL_WRITE_ONLY);
		dispatchFor(encodeShader, target);
		encodeShader.end();
	}
}

// Sensor noise smoothed out of the full-size gray image before the pyramid and the descriptor
// are made of it: each pass writes the other texture of the pair, and the two swap places.
void ofxOpticalFlow::smoothGray(int frame) {
	Slice& slice = *slices[0];
	for (int pass = 0, passes = smoothingPasses(); pass < passes; ++pass) {
		ObservedPass observed(*this, Pass::Smooth, 0);
		smoothShader.begin();
		slice.gray[frame].bindAsImage(0, GL_READ_ONLY);
		slice.smoothed.bindAsImage(1, GL_WRITE_ONLY);
		dispatchFor(smoothShader, slice.smoothed);
		smoothShader.end();
		imageBarrier();
		std::swap(slice.gray[frame], slice.smoothed);
	}
}

void ofxOpticalFlow::computeGradients() {
	// Only the previous frame's: the flow kernel never needs those of the current frame.
	for (size_t level = 0; level < slices.size(); ++level) {
		const Slice& slice = *slices[level];
		const ofTexture& source = slice.encoded[previousIndex];
		ObservedPass observed(*this, Pass::Gradients, static_cast<int>(level));
		ixiyShader.begin();
		source.bindAsImage(0, GL_READ_ONLY);
		slice.ix.bindAsImage(1, GL_WRITE_ONLY);
		slice.iy.bindAsImage(2, GL_WRITE_ONLY);
		dispatchFor(ixiyShader, source);
		ixiyShader.end();
	}
}

void ofxOpticalFlow::computeFlow() {
	for (size_t level = slices.size(); level-- > 0;) {
		// Leaving the application: the finer levels, the costliest, would only delay it.
		if (ofExitRequested()) return;
		Slice& slice = *slices[level];
		ObservedPass observed(*this, Pass::Flow, static_cast<int>(level));
		flowShader.begin();
		if (level + 1 == slices.size()) {
			flowShader.setUniform1i("has_vel", 0);
		} else {
			// The kernel starts from twice the coarser level's displacement.
			slices[level + 1]->velocity.bindAsImage(0, GL_READ_ONLY);
			flowShader.setUniform1i("has_vel", 1);
		}
		slice.encoded[previousIndex].bindAsImage(1, GL_READ_ONLY);
		slice.encoded[currentIndex].bindAsImage(2, GL_READ_ONLY);
		slice.ix.bindAsImage(3, GL_READ_ONLY);
		slice.iy.bindAsImage(4, GL_READ_ONLY);
		slice.velocity.bindAsImage(5, GL_WRITE_ONLY);
		flowShader.setUniform1i("nIterations", iterationCount());
		flowShader.setUniform1i("hw", windowHalfSize());
		dispatchFor(flowShader, slice.encoded[previousIndex]);
		flowShader.end();
		// The next finer level reads a finished coarser result.
		imageBarrier();
	}
}
