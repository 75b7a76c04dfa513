// Key codes, mouse dispatch, frame-rate measurement and the orbiting camera.

#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofEasyCam.h"
#include "ofEvents.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

// Checks the lookup from GLFW codes to the toolkit's own. Keys that produce a character must give
// -1, the space bar included, while keys such as Escape, Tab and Delete give their ASCII codes.
TEST(Keys, SpecialKeysMapToToolkitCodesAndPrintableKeysArriveAsCharacters) {
	struct Case {
		int glfw;
		int expected;
	};
	// Both Enter keys share code 13, so a handler cannot tell the keypad from the main block by
	// this value.
	for (auto c : {Case{GLFW_KEY_F5, 261}, Case{GLFW_KEY_F1, OF_KEY_F1}, Case{GLFW_KEY_F12, OF_KEY_F12},
			 Case{GLFW_KEY_ESCAPE, 27}, Case{GLFW_KEY_ENTER, 13}, Case{GLFW_KEY_KP_ENTER, 13},
			 Case{GLFW_KEY_BACKSPACE, 8}, Case{GLFW_KEY_DELETE, 127}, Case{GLFW_KEY_TAB, 9},
			 Case{GLFW_KEY_LEFT, OF_KEY_LEFT}, Case{GLFW_KEY_DOWN, OF_KEY_DOWN}, Case{GLFW_KEY_LEFT_SHIFT, OF_KEY_SHIFT},
			 Case{GLFW_KEY_L, -1}, Case{GLFW_KEY_SPACE, -1}, Case{GLFW_KEY_S, -1}}) {
		EXPECT_EQ(ofKeyFromGLFWKey(c.glfw), c.expected) << "GLFW key " << c.glfw;
	}
	EXPECT_EQ(OF_KEY_F5, 261);
	EXPECT_EQ(ofMouseButtonFromGLFW(GLFW_MOUSE_BUTTON_RIGHT), OF_MOUSE_BUTTON_RIGHT);
	EXPECT_EQ(ofMouseButtonFromGLFW(GLFW_MOUSE_BUTTON_MIDDLE), OF_MOUSE_BUTTON_MIDDLE);
}

// Traces one press and release: the moves to (1, 1) and (3, 3) happen with no button down and
// count as moves, the one to (2, 2) falls between press and release and counts as a drag.
TEST(MouseEvents, MovesWithAButtonHeldAreDrags) {
	ofCoreEvents events;
	int moves = 0, drags = 0, dragButton = -1;
	// The returned tokens have to stay alive as long as the listeners are wanted, so they are kept
	// in variables.
	auto m = events.mouseMoved.newListener([&](ofMouseEventArgs&) { ++moves; });
	auto d = events.mouseDragged.newListener([&](ofMouseEventArgs& a) { ++drags; dragButton = a.button; });
	events.notifyMouseMoved(1, 1);
	events.notifyMousePressed(1, 1, OF_MOUSE_BUTTON_RIGHT);
	events.notifyMouseMoved(2, 2);
	events.notifyMouseReleased(2, 2, OF_MOUSE_BUTTON_RIGHT);
	events.notifyMouseMoved(3, 3);
	EXPECT_EQ(moves, 2);
	EXPECT_EQ(drags, 1);
	EXPECT_EQ(dragButton, OF_MOUSE_BUTTON_RIGHT);
	EXPECT_EQ(events.getMouseX(), 3);
}

TEST(FpsCounter, MeasuresTheRateOverTheLastSecond) {
	ofFpsCounter counter;
	EXPECT_EQ(counter.getFps(), 0);
	double t = 10;
	// Ninety frames at 30 a second span about three seconds, so the one-second window is full and
	// holds only this rate.
	for (int i = 0; i < 90; ++i, t += 1.0 / 30) counter.newFrame(t);
	EXPECT_NEAR(counter.getFps(), 30.0, 1e-6);
	// Four seconds at the new rate push every 30-per-second frame out of the window; a mean over
	// the whole run would lie between 15 and 30.
	for (int i = 0; i < 60; ++i, t += 1.0 / 15) counter.newFrame(t);
	EXPECT_NEAR(counter.getFps(), 15.0, 1e-6);
	EXPECT_NEAR(counter.getLastFrameSecs(), 1.0 / 15, 1e-9);
	EXPECT_EQ(counter.getNumFrames(), 150u);
}

TEST(EasyCam, SetUpAtDistanceSixLooksAtTheOriginAndOrbitsAroundIt) {
	ofEasyCam cam;
	cam.disableMouseInput();
	cam.setupPerspective(false, 60, 0.1f, 1000, ofVec2f(0, 0));
	cam.setDistance(6);
	cam.setPosition(0, 0, 6);
	glm::mat4 expected = glm::translate(glm::mat4(1.f), glm::vec3(0, 0, -6));
	glm::mat4 view = cam.getModelViewMatrix();
	// glm matrices are indexed column first, so the -6 is expected at view[3][2].
	for (int c = 0; c < 4; ++c)
		for (int r = 0; r < 4; ++r) EXPECT_NEAR(view[c][r], expected[c][r], 1e-5);

	ofMouseEventArgs press;
	press.x = 100;
	press.y = 100;
	press.button = OF_MOUSE_BUTTON_LEFT;
	cam.mousePressed(press);
	ofMouseEventArgs drag = press;
	drag.x = 400;  // 300 pixels: 90 degrees of yaw
	cam.mouseDragged(drag);
	cam.mouseReleased(drag);
	EXPECT_NEAR(cam.getDistance(), 6, 1e-4);
	ofVec3f p = cam.getPosition();
	// A quarter turn carries the camera from the z axis to the x axis. Which side it lands on is
	// left open by taking the absolute value.
	EXPECT_NEAR(std::fabs(p.x), 6, 1e-3);
	EXPECT_NEAR(p.z, 0, 1e-3);
	// The origin stays in the middle of the view.
	glm::vec4 origin = cam.getModelViewMatrix() * glm::vec4(0, 0, 0, 1);
	EXPECT_NEAR(origin.x, 0, 1e-4);
	EXPECT_NEAR(origin.y, 0, 1e-4);
	EXPECT_NEAR(origin.z, -6, 1e-4);
}

TEST(EasyCam, ControlAreaLimitsWhereTheMouseActs) {
	ofEasyCam cam;
	cam.disableMouseInput();
	cam.setPosition(0, 0, 6);
	cam.setControlArea(ofRectangle(0, 0, 1024, 848));
	ofMouseEventArgs press;
	// Only x disqualifies the press: 1500 lies beyond the right edge at 1024, while y is within
	// the height of 848. The drag to 1700 stays outside too, so the camera must not move.
	press.x = 1500;
	press.y = 100;
	press.button = OF_MOUSE_BUTTON_LEFT;
	cam.mousePressed(press);
	ofMouseEventArgs drag = press;
	drag.x = 1700;
	cam.mouseDragged(drag);
	EXPECT_NEAR(cam.getPosition().z, 6, 1e-6);
}
