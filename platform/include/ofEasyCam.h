#pragma once
// Cameras. ofCamera is a perspective camera placed by a position and an orientation;
// ofEasyCam orbits a target with the mouse: left drag rotates, right drag or the wheel
// zooms, middle drag pans, a double click resets to the set-up view.
//
// Main thread only (begin/end set GL state; the mouse events arrive there). Nothing fails; the
// mouse functions return false, so the event goes on to the listeners after the camera.

#include "ofBaseTypes.h"
#include "ofEvent.h"
#include "ofEvents.h"
#include "ofVectorMath.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

class ofCamera {
public:
	virtual ~ofCamera() = default;

	void setupPerspective(bool vFlip = true, float fov = 60, float nearDist = 0, float farDist = 0,
		const ofVec2f& lensOffset = ofVec2f(0, 0));
	void setFov(float f) { fov = f; }
	void setNearClip(float n) { nearClip = n; }
	void setFarClip(float f) { farClip = f; }
	void setLensOffset(const ofVec2f& offset) { lensOffset = offset; }
	float getFov() const { return fov; }
	float getNearClip() const { return nearClip; }
	float getFarClip() const { return farClip; }

	virtual void setPosition(float x, float y, float z);
	void setPosition(const ofVec3f& p) { setPosition(p.x, p.y, p.z); }
	ofVec3f getPosition() const { return position; }
	void lookAt(const ofVec3f& target, const ofVec3f& up = ofVec3f(0, 1, 0));
	const glm::quat& getOrientation() const { return orientation; }

	// Sets up projection and view for the viewport (the current one when empty) until end().
	virtual void begin(const ofRectangle& viewport = ofRectangle());
	virtual void end();

	glm::mat4 getProjectionMatrix(const ofRectangle& viewport) const;
	glm::mat4 getModelViewMatrix() const;

protected:
	float fov = 60;
	float nearClip = 0;
	float farClip = 0;
	bool vFlip = false;
	ofVec2f lensOffset{0, 0};
	glm::vec3 position{0, 0, 0};
	glm::quat orientation{1, 0, 0, 0};
	bool begun = false;
	bool viewportChanged = false;
	glm::mat4 savedProjection{1.f};
};

class ofEasyCam : public ofCamera {
public:
	ofEasyCam();
	~ofEasyCam() override = default;
	ofEasyCam(const ofEasyCam&) = delete;
	ofEasyCam& operator=(const ofEasyCam&) = delete;

	void setTarget(const ofVec3f& target);
	ofVec3f getTarget() const { return target; }
	void setDistance(float distance);
	float getDistance() const;
	void setPosition(float x, float y, float z) override;
	using ofCamera::setPosition;
	void reset();

	// The window area in which the mouse moves this camera; empty means the whole window.
	void setControlArea(const ofRectangle& area) { controlArea = area; }
	void enableMouseInput();
	void disableMouseInput();
	bool getMouseInputEnabled() const { return mouseInput; }

	// Mouse handling, also callable directly (tests, other input sources).
	bool mousePressed(const ofMouseEventArgs& args);
	bool mouseDragged(const ofMouseEventArgs& args);
	bool mouseReleased(const ofMouseEventArgs& args);
	bool mouseScrolled(const ofMouseEventArgs& args);

private:
	void orbit(float dx, float dy);
	void placeAtDistance(float distance);

	glm::vec3 target{0, 0, 0};
	glm::vec3 resetPosition{0, 0, 0};
	glm::quat resetOrientation{1, 0, 0, 0};
	ofRectangle controlArea;
	bool mouseInput = false;
	int dragButton = -1;
	glm::vec2 lastMouse{0, 0};
	float lastPressTime = -1;
	ofEventListeners listeners;
};
