// Panels on real GL: mouse clicks reach the widgets and do not reach the cameras behind.

#include "glcontext.h"

#include <filesystem>
#include "ofxGuiContext.h"
#include "ofxPanel.h"
#include "settingsfixture.h"

namespace {

void frame(ofxPanel& panel) {
	testsupport::beginFrame();
	panel.draw();
	ofxGuiContext::get().render();
}

void click(float x, float y) {
	ofEvents().notifyMouseMoved(x, y);
	ofEvents().notifyMousePressed(x, y, OF_MOUSE_BUTTON_LEFT);
	ofEvents().notifyMouseReleased(x, y, OF_MOUSE_BUTTON_LEFT);
}

} // namespace

TEST(Panel, AClickOnAToggleSetsItsParameterAndLeavesTheCameraAlone) {
	BaseGroupFixture base;
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml", 20, 30);
	ofEasyCam cam;  // listens to the same mouse events
	cam.setPosition(0, 0, 6);
	bool notified = false;
	auto listener = base.halfFps.newListener([&](bool& v) { notified = v; });

	// An auto-sized panel is measured in its first frame and shown from the second.
	frame(panel);
	frame(panel);
	EXPECT_EQ(panel.getWidth(), 200);
	// The rows are 18 pixels: header, "Half Fps", "Spout".
	EXPECT_NEAR(panel.getHeight(), 3 * 18 + 8 - 1, 2);
	click(20 + 10, 30 + 4 + 18 + 8);
	frame(panel);
	frame(panel);
	EXPECT_TRUE(base.halfFps.get());
	EXPECT_TRUE(notified);
	EXPECT_FALSE(base.spout.get());

	// A drag that starts on the panel never turns the camera.
	ofEvents().notifyMouseMoved(100, 40);
	ofEvents().notifyMousePressed(100, 40, OF_MOUSE_BUTTON_LEFT);
	ofEvents().notifyMouseMoved(180, 60);
	ofEvents().notifyMouseReleased(180, 60, OF_MOUSE_BUTTON_LEFT);
	frame(panel);
	EXPECT_NEAR(cam.getPosition().z, 6, 1e-5);
	EXPECT_NEAR(cam.getPosition().x, 0, 1e-5);

	// The same drag beside the panel does.
	ofEvents().notifyMouseMoved(400, 200);
	ofEvents().notifyMousePressed(400, 200, OF_MOUSE_BUTTON_LEFT);
	ofEvents().notifyMouseMoved(500, 200);
	ofEvents().notifyMouseReleased(500, 200, OF_MOUSE_BUTTON_LEFT);
	EXPECT_GT(std::fabs(cam.getPosition().x), 1);
	EXPECT_NO_GL_ERROR();
}

// The base panel's "Register Sensors": a click triggers it once; the settings file has no
// element for it.
TEST(Panel, AClickOnAButtonTriggersItOnceAndTheFileKeepsItsLayout) {
	BaseGroupFixture base;
	ofParameter<void> button{"Register Sensors"};
	base.group.add(button);
	ofxPanel panel;
	panel.setup(base.group, "base-settings.xml", 20, 30);
	int triggered = 0;
	ofEventListener listener = button.newListener([&] { ++triggered; });

	frame(panel);
	frame(panel);
	// Rows of 18 pixels: header, "Half Fps", "Spout", the button.
	click(20 + 60, 30 + 4 + 3 * 18 + 8);
	frame(panel);
	frame(panel);
	EXPECT_EQ(triggered, 1);
	EXPECT_FALSE(base.halfFps.get());
	EXPECT_FALSE(base.spout.get());

	std::string dir = testsupport::freshTestDirectory("button");
	ofSetDataPathRoot(dir);
	ASSERT_TRUE(panel.saveToFile("base-settings.xml"));
	EXPECT_EQ(ofBufferFromFile(dir + "base-settings.xml").getText(),
			  "<UnknownName>\r\n\t<Half_Fps>0</Half_Fps>\r\n\t<Spout>0</Spout>\r\n</UnknownName>\r\n");
	EXPECT_TRUE(panel.loadFromFile("base-settings.xml"));
	EXPECT_EQ(triggered, 1);
	ofSetDataPathRoot("");
	std::filesystem::remove_all(dir);
	EXPECT_NO_GL_ERROR();
}

TEST(Panel, DraggingASliderSetsAValueWithinItsRange) {
	SensorGroupFixture sensor;
	ofxPanel panel;
	panel.setup(sensor.group, "VS0001-settings.xml", 0, 0);
	frame(panel);
	frame(panel);
	// Below the header and "Compress", "Intensity" (0 to 256): drag its slider to the far right.
	float rowY = 4 + 2 * 18 + 8;
	ofEvents().notifyMouseMoved(100, rowY);
	ofEvents().notifyMousePressed(100, rowY, OF_MOUSE_BUTTON_LEFT);
	frame(panel);
	ofEvents().notifyMouseMoved(400, rowY);
	frame(panel);
	ofEvents().notifyMouseReleased(400, rowY, OF_MOUSE_BUTTON_LEFT);
	frame(panel);
	EXPECT_EQ(sensor.intensity.get(), 256);
	EXPECT_TRUE(sensor.compress.get() == false);
	EXPECT_NO_GL_ERROR();
}

TEST(Panel, TheHeaderShowsTheGroupNameAndRenamingRenamesTheGroup) {
	SensorGroupFixture sensor("1234");
	ofxPanel panel;
	panel.setup(sensor.group, "1234-settings.xml");
	panel.setName("K5678");
	EXPECT_EQ(sensor.group.getName(), "K5678");
	EXPECT_EQ(panel.getName(), "K5678");
	frame(panel);
	EXPECT_NO_GL_ERROR();
}
