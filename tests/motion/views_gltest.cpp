// The motion views: the 3-D view in viewFbo, the column at x = 1024, the flow's colour map, the
// camera's mouse area, and the application's composite of every sensor's view.

#include "pipelinerun.h"

#include "flowscalemeter.h"
#include "ofApp.h"
#include "ofxGuiContext.h"
#include "shaderlibrary.h"

#include "virtualsensor/sensorconfiguration.h"

#include <cmath>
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
	Rgb mapAtFirst{};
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
		// The flow map below them is not affected by the intensity; nothing outside the column.
		Rgb map = colourAt(pixels, 1024 + 128, 424 + 106);
		if (value == intensity) mapAtFirst = map;
		EXPECT_EQ(map.r, mapAtFirst.r) << "the flow map is not affected by the intensity";
		EXPECT_EQ(map.g, mapAtFirst.g);
		EXPECT_EQ(map.b, mapAtFirst.b);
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

namespace {

// The colour wheel of optical flow as the field defines it (Middlebury), written out plainly:
// 55 colours in six runs, interpolated by angle; white to the full colour up to the scale,
// three quarters of it beyond.
glm::vec3 wheelColour(glm::vec2 flow, float scale) {
	static const std::vector<glm::vec3> wheel = [] {
		std::vector<glm::vec3> w;
		auto run = [&](int n, auto colour) {
			for (int i = 0; i < n; ++i) w.push_back(colour(std::floor(255.f * i / n)) / 255.f);
		};
		run(15, [](float t) { return glm::vec3(255, t, 0); });
		run(6, [](float t) { return glm::vec3(255 - t, 255, 0); });
		run(4, [](float t) { return glm::vec3(0, 255, t); });
		run(11, [](float t) { return glm::vec3(0, 255 - t, 255); });
		run(13, [](float t) { return glm::vec3(t, 0, 255); });
		run(6, [](float t) { return glm::vec3(255, 0, 255 - t); });
		return w;
	}();
	double u = flow.x / scale, v = flow.y / scale;
	double rad = std::hypot(u, v);
	if (rad == 0) return glm::vec3(1);
	double fk = (std::atan2(-v, -u) / M_PI + 1) / 2 * (wheel.size() - 1);
	size_t k0 = static_cast<size_t>(fk), k1 = (k0 + 1) % wheel.size();
	float f = static_cast<float>(fk - k0);
	glm::vec3 colour = (1 - f) * wheel[k0] + f * wheel[k1];
	return rad <= 1 ? glm::vec3(1) - static_cast<float>(rad) * (glm::vec3(1) - colour) : colour * 0.75f;
}

// Draws a 1-pixel-high row of flows through a program taking (tex, scale) and reads it back.
ofPixels drawFlows(const ofShader& program, const std::vector<glm::vec2>& flows, float scale) {
	const int n = static_cast<int>(flows.size());
	ofTexture flow;
	flow.allocate(n, 1, GL_RG32F);
	flow.setTextureMinMagFilter(GL_NEAREST, GL_NEAREST);
	flow.loadData(&flows[0].x, n, 1, GL_RG, GL_FLOAT);
	ofFbo target;
	target.allocate(n, 1, GL_RGBA);
	target.begin(true);
	ofDisableBlendMode();
	program.begin();
	program.setUniformTexture("tex", flow, 0);
	program.setUniform1f("scale", scale);
	flow.draw(0, 0, n, 1);
	program.end();
	target.end();
	return pipelinerun::readColours(target);
}

void expectColour(Rgb got, glm::vec3 expected, const std::string& what) {
	expected *= 255.f;
	EXPECT_NEAR(got.r, expected.r, 1.5f) << what;
	EXPECT_NEAR(got.g, expected.g, 1.5f) << what;
	EXPECT_NEAR(got.b, expected.b, 1.5f) << what;
}

} // namespace

TEST(FlowColourWheel, EveryDirectionHasItsOwnHueAndTheScaleSetsTheSaturation) {
	testsupport::beginFrame();
	ofShader wheel;
	ASSERT_TRUE(loadShaderProgram(wheel, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/pass.vert", "shaders/flow_wheel.frag"));
	const float scale = 8;
	std::vector<glm::vec2> flows;
	std::vector<std::string> names;
	// The eight directions just within the scale's length (full colour: at the scale itself the
	// wheel steps down to three quarters), at half of it, and at twice it.
	const char* directions[] = {"+x", "+x+y", "+y", "-x+y", "-x", "-x-y", "-y", "+x-y"};
	for (float factor : {0.99f, 0.5f, 2.f}) {
		for (int d = 0; d < 8; ++d) {
			float angle = d * static_cast<float>(M_PI) / 4;
			flows.push_back(factor * scale * glm::vec2(std::cos(angle), std::sin(angle)));
			names.push_back(std::string(directions[d]) + " at " + std::to_string(factor) + " x the scale");
		}
	}
	flows.push_back({0, 0});
	names.push_back("still: white");
	ofPixels pixels = drawFlows(wheel, flows, scale);
	for (size_t i = 0; i < flows.size(); ++i)
		expectColour(colourAt(pixels, static_cast<int>(i), 0), wheelColour(flows[i], scale), names[i]);

	// Full colours: no two directions alike (a flow to the left is not one to the right).
	for (int a = 0; a < 8; ++a) {
		for (int b = a + 1; b < 8; ++b) {
			Rgb p = colourAt(pixels, a, 0), q = colourAt(pixels, b, 0);
			int difference = std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
			EXPECT_GT(difference, 60) << directions[a] << " and " << directions[b];
		}
	}
	// Half the scale is half way to white; the length over the scale is what counts.
	ofPixels doubled = drawFlows(wheel, {glm::vec2(4, 0), glm::vec2(8, 0)}, 16);
	Rgb half = colourAt(pixels, 8, 0), sameRatio = colourAt(doubled, 1, 0);
	EXPECT_NEAR(sameRatio.r, half.r, 1);
	EXPECT_NEAR(sameRatio.g, half.g, 1);
	EXPECT_NEAR(sameRatio.b, half.b, 1);
	EXPECT_NO_GL_ERROR();
}

TEST(FlowColourWheel, TheLegendIsTheWheelItselfInADisk) {
	testsupport::beginFrame();
	ofShader legend;
	ASSERT_TRUE(loadShaderProgram(legend, KINECTOPTICALFLOW_SOURCE_PATH, "shaders/pass.vert", "shaders/flow_wheel_legend.frag"));
	const int size = KinectOpticalFlow::legendSize;
	ofTexture any;
	any.allocate(1, 1, GL_RGBA8);
	ofFbo target;
	target.allocate(size, size, GL_RGBA);
	target.begin(true);
	ofClear(10, 20, 30, 255);
	ofDisableBlendMode();
	legend.begin();
	any.draw(0, 0, size, size);
	legend.end();
	target.end();
	ofPixels pixels = pipelinerun::readColours(target);
	// Each pixel centre shows the flow from the disk's centre to it, the rim being the scale.
	size_t inside = 0;
	for (int y = 0; y < size; y += 5) {
		for (int x = 0; x < size; x += 5) {
			glm::vec2 p = (glm::vec2(x + 0.5f, y + 0.5f) / float(size)) * 2.f - 1.f;
			Rgb got = colourAt(pixels, x, y);
			if (glm::length(p) > 1.02f) {
				EXPECT_TRUE(WindowTarget::isMarker(got)) << x << ", " << y << " is outside the disk";
			} else if (glm::length(p) < 0.98f) {
				expectColour(got, wheelColour(p, 1), "legend at " + std::to_string(x) + ", " + std::to_string(y));
				++inside;
			}
		}
	}
	EXPECT_GT(inside, 250u);
	EXPECT_NO_GL_ERROR();
}

TEST(FlowScaleMeter, TheHistogramCountsTheLengthsAndTheScaleFollowsTheirHighPercentile) {
	testsupport::beginFrame();
	FlowScaleMeter meter;
	meter.setup(KINECTOPTICALFLOW_SOURCE_PATH);
	// 512 x 424: most pixels still, every fifth one moving with a length between 0.1 and 20
	// pixels, in every direction; one not-a-number.
	const int w = 512, h = 424;
	std::vector<glm::vec2> flows(static_cast<size_t>(w) * h, glm::vec2(0));
	for (size_t i = 0; i < flows.size(); i += 5) {
		float length = 0.1f + 19.9f * static_cast<float>((i * 7919) % 1000) / 1000.f;
		float angle = static_cast<float>(i % 360) * static_cast<float>(M_PI) / 180;
		flows[i] = length * glm::vec2(std::cos(angle), std::sin(angle));
	}
	flows[3] = glm::vec2(std::nanf(""), 0);
	ofTexture flow;
	flow.allocate(w, h, GL_RG32F);
	flow.loadData(&flows[0].x, w, h, GL_RG, GL_FLOAT);

	// The same counts in plain C++.
	std::vector<uint32_t> expected(FlowScaleMeter::binCount, 0);
	for (glm::vec2 f : flows) {
		float length = std::sqrt(f.x * f.x + f.y * f.y);
		int bin = length < FlowScaleMeter::binCount * FlowScaleMeter::binWidth ? static_cast<int>(length / FlowScaleMeter::binWidth)
																				: FlowScaleMeter::binCount - 1;
		++expected[static_cast<size_t>(bin)];
	}
	float target = FlowScaleMeter::percentileLength(expected, FlowScaleMeter::percentile);
	EXPECT_NEAR(target, 0.1f + 19.9f * 0.95f, 0.3f);

	// The read-back never waits: a histogram arrives at a later measure, once its fence is done.
	meter.measure(flow);
	EXPECT_EQ(meter.getHistogramsTaken(), 0u);
	for (int i = 0; i < 200 && meter.getHistogramsTaken() < 30; ++i) {
		glFinish();
		meter.measure(flow);
	}
	ASSERT_GE(meter.getHistogramsTaken(), 30u);
	const std::vector<uint32_t>& got = meter.getLastHistogram();
	ASSERT_EQ(got.size(), expected.size());
	// Lengths at a bin's edge may fall either side by a rounding: the counts agree within that.
	size_t moved = 0;
	for (size_t i = 0; i < got.size(); ++i) moved += static_cast<size_t>(std::abs(int64_t(got[i]) - int64_t(expected[i])));
	EXPECT_LE(moved, 20u);
	EXPECT_EQ(got[0], expected[0]);
	// Smoothed over 30 histograms from 8: within a few hundredths of the target.
	EXPECT_NEAR(meter.getScale(), target, 0.05f);

	// Nothing moving: the scale stays where it is (once the histograms still in flight, of the
	// moving flow, are in).
	ofTexture still;
	std::vector<glm::vec2> zeros(flows.size(), glm::vec2(0));
	still.allocate(w, h, GL_RG32F);
	still.loadData(&zeros[0].x, w, h, GL_RG, GL_FLOAT);
	auto measureStill = [&](uint64_t histograms) {
		uint64_t taken = meter.getHistogramsTaken();
		for (int i = 0; i < 100 && meter.getHistogramsTaken() < taken + histograms; ++i) {
			glFinish();
			meter.measure(still);
		}
	};
	measureStill(ofBufferReadback::ringSize);
	float before = meter.getScale();
	measureStill(5);
	EXPECT_EQ(meter.getScale(), before);
	EXPECT_EQ(meter.getLastHistogram()[0], static_cast<uint32_t>(w * h));
	EXPECT_NO_GL_ERROR();
}

TEST(FlowScaleMeter, ThePercentileIsTakenAmongTheMovingPixelsWithinItsBin) {
	struct Case {
		std::vector<std::pair<size_t, uint32_t>> bins;   // bin, count
		float fraction, length;
		const char* what;
	};
	const Case cases[] = {
		{{{0, 100000}, {8, 1000}}, 0.5f, 8.5f * 0.25f, "the still pixels do not count; half way through bin 8"},
		{{{4, 500}, {40, 500}}, 0.95f, (40 + 0.9f) * 0.25f, "95 % falls in the upper bin"},
		{{{0, 5000}, {4, 199}}, 0.95f, 0.f, "fewer than 200 moving pixels: nothing to measure"},
		{{{255, 1000}}, 1.f, 64.f, "beyond the last bin: its end"},
	};
	for (const Case& c : cases) {
		std::vector<uint32_t> histogram(FlowScaleMeter::binCount, 0);
		for (auto [bin, count] : c.bins) histogram[bin] = count;
		EXPECT_NEAR(FlowScaleMeter::percentileLength(histogram, c.fraction), c.length, 1e-4f) << c.what;
	}
}

TEST_F(MotionViews, TheFlowMapIsTheWheelAtTheScaleInUseAndTheFormerMapIsOneToggleAway) {
	ofFloatPixels flow;
	size_t channels = 2;
	struct Case {
		bool wheel, automatic;
		float scale;
		const char* what;
	};
	const Case cases[] = {{true, false, 2, "the wheel at 2 px a frame"}, {true, false, 16, "the wheel at 16 px a frame"},
		{true, true, 0, "the wheel at the measured scale"}, {false, true, 0, "the former map"}};
	WindowTarget target;
	for (const Case& c : cases) {
		parameter<bool>(*pipeline, "Colour Wheel").set(c.wheel);
		parameter<bool>(*pipeline, "Auto Scale").set(c.automatic);
		if (!c.automatic) parameter<float>(*pipeline, "Wheel Scale").set(c.scale);
		// Held: the same pair again, so the measured scale has histograms to follow.
		for (int i = 0; i < 3; ++i) {
			pipeline->update(true);
			glFinish();
		}
		// The flow drawn: each held update computes it again.
		pipeline->getOpticalFlow().getFlowTexture().readToPixels(flow);
		channels = flow.getNumChannels();
		float scale = pipeline->getWheelScale();
		if (!c.automatic) {
			EXPECT_EQ(scale, c.scale);
		}
		target.begin();
		pipeline->draw();
		target.end();
		ofPixels pixels = target.read();
		size_t checked = 0, coloured = 0;
		for (int j = 3; j < 210; j += 7) {
			for (int i = 3; i < 254; i += 7) {
				// The map samples the flow between texels: its colour lies within the colours of
				// the texels around the spot (the four it halves and their neighbours).
				glm::vec3 low(255), high(0);
				for (int y = 2 * j - 1; y <= 2 * j + 2; ++y) {
					for (int x = 2 * i - 1; x <= 2 * i + 2; ++x) {
						size_t t = (static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * channels;
						glm::vec2 f(flow[t], flow[t + 1]);
						float n = std::max(glm::length(f), 1e-20f);
						glm::vec3 colour = 255.f * (c.wheel ? wheelColour(f, scale)
															: flowColour(static_cast<float>(-f.y / n * std::acos(std::clamp(f.x / n, -1.f, 1.f)) / (2 * M_PI)),
																  glm::length(f) / 50.f));
						low = glm::min(low, colour);
						high = glm::max(high, colour);
					}
				}
				Rgb got = colourAt(pixels, 1024 + i, 424 + j);
				const float slack = 3;
				ASSERT_TRUE(got.r >= low.r - slack && got.r <= high.r + slack) << c.what << " at " << i << ", " << j << ": red " << got.r;
				ASSERT_TRUE(got.g >= low.g - slack && got.g <= high.g + slack) << c.what << " at " << i << ", " << j << ": green " << got.g;
				ASSERT_TRUE(got.b >= low.b - slack && got.b <= high.b + slack) << c.what << " at " << i << ", " << j << ": blue " << got.b;
				++checked;
				coloured += got.r + got.g + got.b < 700;
			}
		}
		EXPECT_GT(checked, 100u) << c.what;
		// The legend is drawn with the wheel only.
		Rgb legendCentre = colourAt(pixels, 1024 + 128, KinectOpticalFlow::legendTop + KinectOpticalFlow::legendSize / 2);
		if (c.wheel) {
			EXPECT_GT(legendCentre.r + legendCentre.g + legendCentre.b, 700) << "the legend's centre is white";
			EXPECT_FALSE(WindowTarget::isMarker(colourAt(pixels, 1024 + 128 + 40, KinectOpticalFlow::legendTop + KinectOpticalFlow::legendSize / 2)));
		} else {
			EXPECT_TRUE(WindowTarget::isMarker(legendCentre)) << "no legend for the former map";
		}
		if (c.wheel && c.scale == 2) {
			EXPECT_GT(coloured, 10u) << "a small scale shows the motion in colour";
		}
		std::cout << c.what << ": scale " << scale << ", " << checked << " pixels checked, " << coloured << " coloured\n";
	}
	parameter<bool>(*pipeline, "Colour Wheel").set(true);
	parameter<bool>(*pipeline, "Auto Scale").set(true);
	closeGuiFrame();
}
