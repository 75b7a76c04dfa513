// The motion views: the 3-D view in viewFbo, the column at x = 1024, the flow's colour map, the
// camera's mouse area, and the application's composite of every sensor's view.

#include "pipelinerun.h"

#include "ofApp.h"
#include "ofxGuiContext.h"
#include "shaderlibrary.h"

#include "virtualsensor/sensorconfiguration.h"

#include <filesystem>
#include <memory>

using pipelinerun::parameter;

namespace {

constexpr int windowWidth = 1792, windowHeight = 848;

struct Rgb {
	int r, g, b;
};

Rgb colourAt(const ofPixels& pixels, int x, int y) {
	size_t i = (static_cast<size_t>(y) * pixels.getWidth() + static_cast<size_t>(x)) * pixels.getNumChannels();
	return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// What kinds of pixels a rendered 3-D view holds.
struct ViewCensus {
	size_t grey = 0;       // all three channels lit: points of the cloud
	size_t redGreen = 0;   // red and green without blue: arrows
	size_t red = 0, green = 0, blue = 0;   // one channel alone: axes, box outline
};

ViewCensus census(const ofPixels& view) {
	ViewCensus c;
	const int lit = 8;
	for (int y = 0; y < static_cast<int>(view.getHeight()); ++y) {
		for (int x = 0; x < static_cast<int>(view.getWidth()); ++x) {
			Rgb p = colourAt(view, x, y);
			bool r = p.r > lit, g = p.g > lit, b = p.b > lit;
			if (r && g && b) ++c.grey;
			else if (r && g) ++c.redGreen;
			else if (r && !g && !b) ++c.red;
			else if (g && !r && !b) ++c.green;
			else if (b && !r && !g) ++c.blue;
		}
	}
	return c;
}

// A window-sized frame buffer to draw window coordinates into, cleared to a marker colour.
class WindowTarget {
public:
	WindowTarget() { fbo.allocate(windowWidth, windowHeight, GL_RGBA); }
	void begin() const {
		fbo.begin(true);
		ofClear(10, 20, 30, 255);
	}
	void end() const { fbo.end(); }
	ofPixels read() const { return pipelinerun::readColours(fbo); }
	static bool isMarker(Rgb p) { return p.r == 10 && p.g == 20 && p.b == 30; }

private:
	ofFbo fbo;
};

void closeGuiFrame() {
	if (ofxGuiContext::exists() && ofxGuiContext::get().isFrameOpen()) ofxGuiContext::get().render();
}

// One pipeline for the suite, placed as its sensor and holding a pair of consecutive frames.
class MotionViews : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		testsupport::beginFrame();
		sensors = std::make_unique<virtualsensor::ScopedSensorConfiguration>(
			"synthetic:VSV001,fps=0.5,stall_after=3,preset=translation,position=0:1.5:3.5,rotation=-15:0:0");
		pipeline = std::make_unique<KinectOpticalFlow>(0);
		pipeline->setup();
		parameter<bool>(*pipeline, "Update on New Frame").set(true);
		parameter<ofVec3f>(*pipeline, "Position").set(ofVec3f(0, 1.5f, 3.5f));
		parameter<ofVec3f>(*pipeline, "Rotation").set(ofVec3f(-15, 0, 0));
		ASSERT_TRUE(pipelinerun::updateUntilTaken(*pipeline, 2));
		// Seen from the camera's start, at the height of the floor, the floor's lines all fall on
		// one row: turn the view to the side and look from above, as an operator would.
		ofEvents().notifyMousePressed(500, 400, OF_MOUSE_BUTTON_LEFT);
		ofEvents().notifyMouseMoved(590, 470);
		ofEvents().notifyMouseReleased(590, 470, OF_MOUSE_BUTTON_LEFT);
	}
	static void TearDownTestSuite() {
		pipeline.reset();
		sensors.reset();
	}
	void SetUp() override {
		testsupport::beginFrame();
		ASSERT_TRUE(pipeline);
	}
	void TearDown() override { EXPECT_NO_GL_ERROR(); }

	// Renders the held pair again with the given view toggles.
	static ViewCensus viewWith(bool cloud, bool arrows) {
		parameter<bool>(*pipeline, "Point Cloud").set(cloud);
		parameter<bool>(*pipeline, "Velocity Arrow").set(arrows);
		pipeline->update(true);
		return census(pipelinerun::readColours(pipeline->getViewFbo()));
	}

	static std::unique_ptr<virtualsensor::ScopedSensorConfiguration> sensors;
	static std::unique_ptr<KinectOpticalFlow> pipeline;
};

std::unique_ptr<virtualsensor::ScopedSensorConfiguration> MotionViews::sensors;
std::unique_ptr<KinectOpticalFlow> MotionViews::pipeline;

} // namespace

TEST_F(MotionViews, WithEveryToggleOffOnlyTheAxesAndTheBoxRemain) {
	ViewCensus off = viewWith(false, false);
	EXPECT_GT(off.red, 100u) << "x axis";
	EXPECT_GT(off.green, 100u) << "y axis and box outline";
	EXPECT_GT(off.blue, 100u) << "z axis";
	// Where lines cross, a multisampled pixel may mix two or three of their colours.
	EXPECT_LT(off.grey, 10u);
	EXPECT_LT(off.redGreen, 10u);

	ViewCensus cloud = viewWith(true, false);
	EXPECT_GT(cloud.grey, 5000u) << "the point cloud, lit by the infrared image";
	ViewCensus arrows = viewWith(false, true);
	EXPECT_GT(arrows.redGreen, 500u) << "arrows run from red to green";
	EXPECT_LT(arrows.grey, cloud.grey / 50) << "no cloud: only where arrows cross the blue axis";

	// A box that takes nothing in: every pixel is rejected; rejected pixels draw no arrow, and
	// their points pile up in one dot at the world origin.
	parameter<ofVec3f>(*pipeline, "Box Size").set(ofVec3f(8, -1, 8));
	ViewCensus rejected = viewWith(true, true);
	EXPECT_LT(rejected.grey, 10u);
	EXPECT_LT(rejected.redGreen, 10u);
	parameter<ofVec3f>(*pipeline, "Box Size").set(ofVec3f(8, 5, 8));
	viewWith(true, false);
}

TEST_F(MotionViews, TheColumnShowsTheInputImagesAboveTheFlowMapAndIntensityScalesTheImages) {
	const ofxOpticalFlow& flow = pipeline->getOpticalFlow();
	ofFloatPixels newest, older;
	flow.fbos[flow.currentIndex].getTexture().readToPixels(newest);
	flow.fbos[flow.previousIndex].getTexture().readToPixels(older);
	const float intensity = 40;
	// What the column shows at (1024 + i, top + j): the mean of the 2 x 2 texels that it halves,
	// as amplitude * intensity / 65535.
	auto expected = [&](const ofFloatPixels& image, int i, int j) {
		float sum = 0;
		for (int dy = 0; dy < 2; ++dy)
			for (int dx = 0; dx < 2; ++dx) sum += image[4 * (static_cast<size_t>(2 * j + dy) * 512 + static_cast<size_t>(2 * i + dx))];
		return std::min(1.f, intensity * sum / 4 / 65535.f) * 255.f;
	};

	WindowTarget target;
	for (float value : {intensity, 0.f}) {
		parameter<float>(*pipeline, "Intensity").set(value);
		target.begin();
		pipeline->draw();
		target.end();
		ofPixels pixels = target.read();
		size_t lit = 0;
		for (int j = 0; j < 212; j += 7) {
			for (int i = 0; i < 256; i += 5) {
				Rgb top = colourAt(pixels, 1024 + i, j), below = colourAt(pixels, 1024 + i, 212 + j);
				if (value == 0) {
					ASSERT_EQ(top.r + top.g + top.b + below.r + below.g + below.b, 0) << "black at " << i << ", " << j;
					continue;
				}
				ASSERT_NEAR(top.r, expected(newest, i, j), 2.5f) << "newest image at " << i << ", " << j;
				ASSERT_NEAR(below.r, expected(older, i, j), 2.5f) << "older image at " << i << ", " << j;
				ASSERT_EQ(top.g, top.r);
				lit += top.r > 20;
			}
		}
		if (value != 0) {
			EXPECT_GT(lit, 500u);
		}
		// The flow map below them, mostly near white (small flows); nothing outside the column.
		Rgb map = colourAt(pixels, 1024 + 128, 424 + 106);
		EXPECT_GT(map.r + map.g + map.b, 600) << "the flow map is not affected by the intensity";
		for (Rgb outside : {colourAt(pixels, 1023, 100), colourAt(pixels, 1280, 100), colourAt(pixels, 1100, 636),
				 colourAt(pixels, 500, 400)})
			EXPECT_TRUE(WindowTarget::isMarker(outside));
	}
	parameter<float>(*pipeline, "Intensity").set(100);
	closeGuiFrame();
}

TEST(MotionViewsBeforeFrames, DrawDrawsNothingUntilTheFlowAndTheOlderDepthExist) {
	testsupport::beginFrame();
	// A sensor that never delivers: every update takes in the capture's (empty) images.
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSV002,streams=fail");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	WindowTarget target;
	auto drawn = [&]() {
		closeGuiFrame();
		target.begin();
		pipeline.draw();
		target.end();
		bool panel = ofxGuiContext::exists() && ofxGuiContext::get().isFrameOpen();
		closeGuiFrame();
		ofPixels pixels = target.read();
		bool column = !WindowTarget::isMarker(colourAt(pixels, 1100, 100));
		EXPECT_EQ(panel, column) << "the panel goes with the column";
		return column;
	};
	EXPECT_FALSE(drawn()) << "before any update";
	pipeline.update(false);
	EXPECT_TRUE(pipeline.getOpticalFlow().getFlowTexture().isAllocated());
	EXPECT_FALSE(drawn()) << "one depth frame only";
	pipeline.update(false);
	EXPECT_TRUE(drawn());
	EXPECT_NO_GL_ERROR();
}

TEST(MotionViewsCamera, TheMouseTurnsTheViewOnlyOverTheViewArea) {
	testsupport::beginFrame();
	virtualsensor::ScopedSensorConfiguration sensors("synthetic:VSV003,streams=fail");
	KinectOpticalFlow pipeline(0);
	pipeline.setup();
	const ofEasyCam& cam = pipeline.getCamera();
	EXPECT_EQ(cam.getPosition(), ofVec3f(0, 0, 6));
	auto drag = [](float x, float y) {
		ofEvents().notifyMouseMoved(x, y);
		ofEvents().notifyMousePressed(x, y, OF_MOUSE_BUTTON_LEFT);
		ofEvents().notifyMouseMoved(x + 60, y + 40);
		ofEvents().notifyMouseReleased(x + 60, y + 40, OF_MOUSE_BUTTON_LEFT);
	};
	drag(1100, 300);  // the column
	drag(1400, 100);  // the panels
	EXPECT_EQ(cam.getPosition(), ofVec3f(0, 0, 6));
	drag(500, 400);   // the view
	ofVec3f turned = cam.getPosition();
	EXPECT_NE(turned, ofVec3f(0, 0, 6));
	EXPECT_NEAR(turned.length(), 6.f, 1e-3f) << "it orbits the world origin";
	EXPECT_GT(turned.y, 0.5f) << "dragged down: seen from above";
}

TEST(MotionComposite, TheViewsOfAllSensorsAddUpTakingTheCurrentColour) {
	testsupport::beginFrame();
	std::string dir = testsupport::freshTestDirectory("composite");
	ofSetDataPathRoot(dir);
	{
		virtualsensor::ScopedSensorConfiguration sensors(
			"synthetic:VSC001,fps=2;synthetic:VSC002,fps=2,position=3:1.5:2.5,rotation=-15:40:0");
		ofApp app;
		app.setup();
		ASSERT_EQ(app.getDevices().size(), 2u);
		parameter<ofVec3f>(*app.getDevices()[1].pipeline, "Position").set(ofVec3f(3, 1.5f, 2.5f));
		parameter<ofVec3f>(*app.getDevices()[1].pipeline, "Rotation").set(ofVec3f(-15, 40, 0));
		WindowTarget target;
		// The composite of one frame against the sum of both views times the colour.
		auto checkComposite = [&](Rgb colour) {
			testsupport::beginFrame();
			app.update();
			target.begin();
			app.draw();
			target.end();
			closeGuiFrame();
			ofPixels composite = target.read();
			ofPixels a = pipelinerun::readColours(app.getDevices()[0].pipeline->getViewFbo());
			ofPixels b = pipelinerun::readColours(app.getDevices()[1].pipeline->getViewFbo());
			size_t wrong = 0, added = 0;
			for (int y = 0; y < KinectOpticalFlow::viewHeight; y += 3) {
				for (int x = 0; x < KinectOpticalFlow::viewWidth; x += 3) {
					Rgb p = colourAt(composite, x, y), pa = colourAt(a, x, y), pb = colourAt(b, x, y);
					Rgb sum{std::min(255, pa.r + pb.r) * colour.r / 255, std::min(255, pa.g + pb.g) * colour.g / 255,
						std::min(255, pa.b + pb.b) * colour.b / 255};
					wrong += std::abs(p.r - sum.r) > 1 || std::abs(p.g - sum.g) > 1 || std::abs(p.b - sum.b) > 1;
					added += pa.g > 20 && pb.g > 20 && p.g > std::max(pa.g, pb.g) + 10;
				}
			}
			EXPECT_EQ(wrong, 0u);
			return added;
		};
		// The first frame: no pipeline has both depth frames yet, so none draws its flow map, and
		// the colour is still the green that the pipelines' setup left.
		checkComposite({0, 255, 0});
		// From the first drawn flow map on, white; a switched-off sensor's view stays in.
		app.getPanel().getParameter().find("Devices")->castGroup().get(1).cast<bool>().set(false);
		EXPECT_GT(checkComposite({255, 255, 255}), 100u) << "where both views show something, they add up";
	}
	ofSetDataPathRoot("");
	std::filesystem::remove_all(dir);
	EXPECT_NO_GL_ERROR();
}

namespace {

// The colour map's formula: hue from the direction, saturation from the length (full at 50
// texels), value 1, as the frame buffer stores it (clamped to 0..1).
glm::vec3 flowColour(float hue, float saturation) {
	glm::vec3 colour;
	const float offsets[] = {1.f, 2.f / 3.f, 1.f / 3.f};
	for (int c = 0; c < 3; ++c) {
		float shifted = hue + offsets[c];
		float p = std::fabs((shifted - std::floor(shifted)) * 6.f - 3.f);
		float pure = std::clamp(p - 1.f, 0.f, 1.f);
		colour[c] = std::clamp(1.f + saturation * (pure - 1.f), 0.f, 1.f);
	}
	return colour;
}

} // namespace

TEST(FlowColourMap, DirectionGivesTheHueAndLengthTheSaturation) {
	testsupport::beginFrame();
	ofShader viewer;
	ASSERT_TRUE(loadShaderProgram(viewer, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/pass.vert", "shaders/optical_flow_viewer.frag"));
	struct Case {
		glm::vec2 flow;
		float hue, saturation;
		const char* what;
	};
	const Case cases[] = {{{20, 0}, 0.f, 0.4f, "+x: red"}, {{0, 20}, 0.75f, 0.4f, "+y (towards later rows): hue 0.75"},
		{{0, -20}, 0.25f, 0.4f, "-y: hue 0.25"}, {{-20, 0}, 0.f, 0.4f, "-x: red as well"},
		{{0, 0}, 0.f, 0.f, "still: white"}, {{60, 0}, 0.f, 1.2f, "50 texels and beyond: fully saturated"},
		{{0, 5}, 0.75f, 0.1f, "same direction, shorter: same hue"}};
	const int n = static_cast<int>(std::size(cases));
	std::vector<float> texels;
	for (const Case& c : cases) texels.insert(texels.end(), {c.flow.x, c.flow.y});
	ofTexture flow;
	flow.allocate(n, 1, GL_RG16F);
	flow.setTextureMinMagFilter(GL_NEAREST, GL_NEAREST);
	flow.loadData(texels.data(), n, 1, GL_RG, GL_FLOAT);
	ofFbo target;
	target.allocate(n, 1, GL_RGBA);
	target.begin(true);
	ofDisableBlendMode();
	viewer.begin();
	viewer.setUniformTexture("tex", flow, 0);
	flow.draw(0, 0, n, 1);
	viewer.end();
	target.end();
	ofPixels pixels = pipelinerun::readColours(target);
	for (int i = 0; i < n; ++i) {
		glm::vec3 expected = flowColour(cases[i].hue, cases[i].saturation) * 255.f;
		Rgb got = colourAt(pixels, i, 0);
		EXPECT_NEAR(got.r, expected.r, 1.5f) << cases[i].what;
		EXPECT_NEAR(got.g, expected.g, 1.5f) << cases[i].what;
		EXPECT_NEAR(got.b, expected.b, 1.5f) << cases[i].what;
	}
	EXPECT_NO_GL_ERROR();
}
