/*
 * Provides a perspective camera and a mouse-driven version that circles a target. The state is a
 * position and an orientation; begin() turns them into matrices on the current renderer, and end()
 * puts the earlier ones back. The mouse handlers change orientation, distance or target and move
 * the position to match. setDistance() and setPosition() also store the pose to which a double
 * press returns.
 */
#include "ofEasyCam.h"

#include "ofAppRunner.h"
#include "ofRenderer.h"
#include "ofUtils.h"

#include <glm/gtc/matrix_transform.hpp>

void ofCamera::setupPerspective(bool flip, float fieldOfView, float nearDist, float farDist, const ofVec2f& offset) {
	vFlip = flip;
	fov = fieldOfView;
	nearClip = nearDist;
	farClip = farDist;
	lensOffset = offset;
}

void ofCamera::setPosition(float x, float y, float z) {
	position = glm::vec3(x, y, z);
}

void ofCamera::lookAt(const ofVec3f& target, const ofVec3f& up) {
	glm::vec3 t(target);
	// With target and position equal there is no direction to look in, so the orientation stays as
	// it is.
	if (glm::length(t - position) <= 0) return;
	glm::mat4 view = glm::lookAt(position, t, glm::vec3(up));
	// The view matrix turns world into camera space; its inverse rotation is the camera's own
	// orientation in the world.
	orientation = glm::quat_cast(glm::inverse(glm::mat3(view)));
}

glm::mat4 ofCamera::getProjectionMatrix(const ofRectangle& viewport) const {
	float aspect = viewport.height > 0 ? viewport.width / viewport.height : 1.f;
	// A near plane of 0 (unset) would make depth useless; keep the toolkit's sensible defaults.
	float n = nearClip > 0 ? nearClip : 0.1f;
	// A far plane not beyond the near one counts as unset. ofEasyCam passes 0 for both and so gets
	// 0.1 and 10000.
	float f = farClip > n ? farClip : 10000.f;
	glm::mat4 projection = glm::perspective(glm::radians(fov), aspect, n, f);
	// Applied after the projection, the shift is multiplied by w and so is the same at every
	// depth: an offset of 0.5 moves the picture by a quarter of the viewport width, as normalized
	// coordinates span 2.
	if (lensOffset.x != 0 || lensOffset.y != 0)
		projection = glm::translate(glm::mat4(1.f), glm::vec3(-lensOffset.x, -lensOffset.y, 0)) * projection;
	if (vFlip) projection = glm::scale(glm::mat4(1.f), glm::vec3(1, -1, 1)) * projection;
	return projection;
}

glm::mat4 ofCamera::getModelViewMatrix() const {
	glm::mat4 world = glm::translate(glm::mat4(1.f), position) * glm::mat4_cast(orientation);
	return glm::inverse(world);
}

void ofCamera::begin(const ofRectangle& requested) {
	auto renderer = ofGetGLRenderer();
	if (!renderer) return;
	ofRectangle viewport = requested;
	if (viewport.isEmpty()) {
		viewport = ofRectangle(0, 0, static_cast<float>(renderer->getViewportWidth()),
			static_cast<float>(renderer->getViewportHeight()));
	} else {
		// The rectangle is in top-left coordinates; GL counts rows from the bottom of the window.
		int targetHeight = renderer->getViewportHeight();
		// On a target 600 high, y 100 and height 200 give 600 - 300 = 300 from the bottom; in a
		// frame buffer object y is passed on unchanged.
		int glY = renderer->isRenderingToFbo() ? static_cast<int>(viewport.y)
											   : targetHeight - static_cast<int>(viewport.y + viewport.height);
		glViewport(static_cast<int>(viewport.x), glY, static_cast<int>(viewport.width), static_cast<int>(viewport.height));
	}
	renderer->pushMatrix();
	// There is one saved projection, so a camera's begin() needs its end() before the next
	// begin().
	savedProjection = renderer->getProjectionMatrix();
	renderer->setProjectionMatrix(renderer->orientCameraProjection(getProjectionMatrix(viewport)));
	renderer->setModelViewMatrix(getModelViewMatrix());
	viewportChanged = !requested.isEmpty();
	begun = true;
}

void ofCamera::end() {
	if (!begun) return;
	begun = false;
	auto renderer = ofGetGLRenderer();
	if (!renderer) return;
	renderer->setProjectionMatrix(savedProjection);
	renderer->popMatrix();
	if (viewportChanged) glViewport(0, 0, renderer->getViewportWidth(), renderer->getViewportHeight());
}

ofEasyCam::ofEasyCam() {
	setupPerspective(false, 60, 0, 0);
	enableMouseInput();
}

void ofEasyCam::enableMouseInput() {
	// A second set of listeners would apply each drag twice.
	if (mouseInput) return;
	mouseInput = true;
	auto& events = ofEvents();
	listeners.push(events.mousePressed.newListener([this](ofMouseEventArgs& a) { return mousePressed(a); }, OF_EVENT_ORDER_AFTER_APP));
	listeners.push(events.mouseDragged.newListener([this](ofMouseEventArgs& a) { return mouseDragged(a); }, OF_EVENT_ORDER_AFTER_APP));
	listeners.push(events.mouseReleased.newListener([this](ofMouseEventArgs& a) { return mouseReleased(a); }, OF_EVENT_ORDER_AFTER_APP));
	listeners.push(events.mouseScrolled.newListener([this](ofMouseEventArgs& a) { return mouseScrolled(a); }, OF_EVENT_ORDER_AFTER_APP));
}

void ofEasyCam::disableMouseInput() {
	mouseInput = false;
	listeners.unsubscribeAll();
	dragButton = -1;
}

void ofEasyCam::setTarget(const ofVec3f& t) {
	target = glm::vec3(t);
	lookAt(t);
}

float ofEasyCam::getDistance() const {
	return glm::length(position - target);
}

void ofEasyCam::placeAtDistance(float distance) {
	// The camera looks along its negative z axis, so positive z points away from the target:
	// unrotated, with the target at the origin and distance 10, it lands at (0, 0, 10).
	glm::vec3 back = orientation * glm::vec3(0, 0, 1);
	position = target + back * distance;
}

void ofEasyCam::setDistance(float distance) {
	if (distance <= 0) return;
	placeAtDistance(distance);
	resetPosition = position;
	resetOrientation = orientation;
}

void ofEasyCam::setPosition(float x, float y, float z) {
	ofCamera::setPosition(x, y, z);
	lookAt(ofVec3f(target.x, target.y, target.z));
	resetPosition = position;
	resetOrientation = orientation;
}

void ofEasyCam::reset() {
	position = resetPosition;
	orientation = resetOrientation;
}

// Turns by 0.3 degrees per pixel, so 100 pixels to the right yaw by -30 degrees. The distance is
// read first, because the position is then rebuilt from the new orientation at that distance.
void ofEasyCam::orbit(float dx, float dy) {
	const float degreesPerPixel = 0.3f;
	float distance = getDistance();
	// Yaw about the world's up axis, pitch about the camera's own x axis.
	glm::quat yaw = glm::angleAxis(glm::radians(-dx * degreesPerPixel), glm::vec3(0, 1, 0));
	glm::vec3 right = orientation * glm::vec3(1, 0, 0);
	glm::quat pitch = glm::angleAxis(glm::radians(-dy * degreesPerPixel), right);
	orientation = glm::normalize(yaw * pitch * orientation);
	placeAtDistance(distance);
}

bool ofEasyCam::mousePressed(const ofMouseEventArgs& a) {
	if (!controlArea.isEmpty() && !controlArea.inside(a.x, a.y)) return false;
	float now = ofGetElapsedTimef();
	// A second left press within 0.3 s restores the stored pose. Setting lastPressTime to -1 keeps
	// a third quick press from counting as another double, and returning early means this press
	// starts no drag.
	if (a.button == OF_MOUSE_BUTTON_LEFT && lastPressTime >= 0 && now - lastPressTime < 0.3f) {
		reset();
		lastPressTime = -1;
		return false;
	}
	if (a.button == OF_MOUSE_BUTTON_LEFT) lastPressTime = now;
	dragButton = a.button;
	lastMouse = glm::vec2(a.x, a.y);
	return false;
}

bool ofEasyCam::mouseDragged(const ofMouseEventArgs& a) {
	if (dragButton < 0) return false;
	glm::vec2 mouse(a.x, a.y);
	glm::vec2 delta = mouse - lastMouse;
	lastMouse = mouse;
	if (dragButton == OF_MOUSE_BUTTON_LEFT) {
		orbit(delta.x, delta.y);
	} else if (dragButton == OF_MOUSE_BUTTON_RIGHT) {
		// The exponential makes the zoom proportional and reversible: 100 pixels down multiply the
		// distance by e, about 2.72, and 100 up undo it. The floor of 0.01 keeps the camera off
		// the target.
		float distance = getDistance() * std::exp(delta.y * 0.01f);
		placeAtDistance(std::max(distance, 0.01f));
	} else if (dragButton == OF_MOUSE_BUTTON_MIDDLE) {
		// At distance 500 one pixel moves 1 unit. Target and position shift together, so the
		// distance holds.
		float scale = getDistance() * 0.002f;
		glm::vec3 shift = orientation * glm::vec3(-delta.x * scale, delta.y * scale, 0);
		target += shift;
		position += shift;
	}
	return false;
}

bool ofEasyCam::mouseReleased(const ofMouseEventArgs&) {
	dragButton = -1;
	return false;
}

bool ofEasyCam::mouseScrolled(const ofMouseEventArgs& a) {
	if (!controlArea.isEmpty() && !controlArea.inside(a.x, a.y)) return false;
	// A scroll of 1 scales the distance by e^-0.1, about 0.905.
	float distance = getDistance() * std::exp(-a.scrollY * 0.1f);
	placeAtDistance(std::max(distance, 0.01f));
	return false;
}
