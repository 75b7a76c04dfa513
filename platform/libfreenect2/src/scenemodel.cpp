/*
 * Ray casts a synthetic scene: a textured room holding boxes, spheres and cylinders that move and
 * spin, seen by a camera with a fixed pose. The constructor builds the preset's objects and stores
 * the room's hit, amplitude and colour for each pixel, as neither room nor camera moves. For a
 * frame, posesAt() must come first; cast() or castPixel() then start from the room hit and let
 * castObjects() replace it with anything nearer. The resulting Hit feeds amplitude(), tint(),
 * albedo() and onMarker(). Poses follow from the frame index alone, so frames can be computed in
 * any order.
 */
#include "scenemodel.h"

#include "scenenoise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace virtualsensor {

namespace {

constexpr float nearestHit = 0.01f;   // metres: hits closer than this are ignored
constexpr double degrees = M_PI / 180.0;
// Active illumination: amplitude = irGain * albedo * cos(incidence) / distance^2 (metres).
constexpr float irGain = 6000.0f;

// Right-handed rotation of `radians` about a unit axis (column-vector convention).
glm::mat3 axisAngle(glm::dvec3 axis, double radians) {
	// The axis must not be zero, as normalising it would give NaN.
	axis = glm::normalize(axis);
	double c = std::cos(radians), s = std::sin(radians), t = 1.0 - c;
	double x = axis.x, y = axis.y, z = axis.z;
	glm::dmat3 m;
	// m[i] is a column, the image of axis i: 90 degrees about +y (c = 0, s = 1, t = 1) takes +x to
	// -z.
	m[0] = {t * x * x + c, t * x * y + s * z, t * x * z - s * y};
	m[1] = {t * x * y - s * z, t * y * y + c, t * y * z + s * x};
	m[2] = {t * x * z + s * y, t * y * z - s * x, t * z * z + c};
	return glm::mat3(m);
}

// Position along the travel: out for travelFrames, back for travelFrames, and so on.
double travelled(double frame, double travelFrames) {
	// Without a positive travel the object never turns back, and fmod is spared a zero divisor.
	if (travelFrames <= 0) return frame;
	// With travelFrames = 100, frame 250 gives 250 - 200 = 50 on the way out, and frame 150 gives
	// 200 - 150 = 50 on the way back.
	double s = std::fmod(frame, 2.0 * travelFrames);
	return s <= travelFrames ? s : 2.0 * travelFrames - s;
}

// Radius of a sphere around the centre that holds the object however it is turned. posesAt()
// derives the pixel rectangle from it, so too small a value would cut pieces off the object. A box
// of half extents 0.3 gives about 0.52.
float boundingRadius(const SceneObject& o) {
	switch (o.shape) {
	case ShapeKind::Box: return glm::length(o.size);
	case ShapeKind::Sphere: return o.size.x;
	case ShapeKind::Cylinder: return std::sqrt(o.size.x * o.size.x + o.size.y * o.size.y);
	}
	return glm::length(o.size);
}

// Nearest entry of the ray o + t d (object frame) into the shape; the normal is outward.
bool intersect(const SceneObject& object, const glm::vec3& o, const glm::vec3& d, float& tHit, glm::vec3& normal) {
	// size holds half extents for a box, the radius in x for a sphere, and radius and half height
	// in x and y for a cylinder. d need not have unit length; tHit counts in multiples of it.
	const glm::vec3& s = object.size;
	switch (object.shape) {
	case ShapeKind::Box: {
		// The ray is inside the box between its latest entry and earliest exit over the three
		// pairs of faces. From (0, 0, 2) along -z with half extents 0.3, z gives 1.7 and 2.3, so
		// tmin = 1.7 and the normal is +z. axis remembers which pair gave the entry.
		float tmin = -std::numeric_limits<float>::infinity(), tmax = std::numeric_limits<float>::infinity();
		int axis = -1;
		for (int i = 0; i < 3; ++i) {
			if (std::fabs(d[i]) < 1e-12f) {
				// Parallel to this pair of faces, the ray either misses the box or is not limited
				// by them; dividing by d[i] would be meaningless.
				if (std::fabs(o[i]) > s[i]) return false;
				continue;
			}
			float t1 = (-s[i] - o[i]) / d[i], t2 = (s[i] - o[i]) / d[i];
			if (t1 > t2) std::swap(t1, t2);
			if (t1 > tmin) {
				tmin = t1;
				axis = i;
			}
			tmax = std::min(tmax, t2);
		}
		// An entry at or behind the start is no hit, so a box that surrounds the ray's origin is
		// not seen.
		if (axis < 0 || tmin > tmax || tmin <= 0) return false;
		normal = glm::vec3(0.0f);
		normal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
		tHit = tmin;
		return true;
	}
	case ShapeKind::Sphere: {
		// With b as half the usual linear coefficient, the roots are (-b ± sqrt(b * b - a * c)) /
		// a. Only the smaller is tried, so a ray starting inside the sphere reports no hit.
		float a = glm::dot(d, d), b = glm::dot(o, d), c = glm::dot(o, o) - s.x * s.x;
		float disc = b * b - a * c;
		if (disc < 0) return false;
		float t = (-b - std::sqrt(disc)) / a;
		if (t <= 0) return false;
		tHit = t;
		normal = (o + t * d) / s.x;
		return true;
	}
	case ShapeKind::Cylinder: {
		float r = s.x, h = s.y;
		float best = std::numeric_limits<float>::infinity();
		float a = d.x * d.x + d.z * d.z;
		// A ray along the cylinder's y axis cannot enter through the side, and a would be a zero
		// divisor.
		if (a > 1e-12f) {
			float b = o.x * d.x + o.z * d.z, c = o.x * o.x + o.z * o.z - r * r;
			float disc = b * b - a * c;
			if (disc >= 0) {
				// The nearer root is enough: if that point lies beyond the half height, a ray from
				// outside can only enter through a cap.
				float t = (-b - std::sqrt(disc)) / a;
				float y = o.y + t * d.y;
				if (t > 0 && std::fabs(y) <= h) {
					best = t;
					glm::vec3 p = o + t * d;
					normal = glm::vec3(p.x / r, 0, p.z / r);
				}
			}
		}
		if (std::fabs(d.y) > 1e-12f) {
			for (float cap : {-h, h}) {
				float t = (cap - o.y) / d.y;
				// best may already hold the side or the other cap, so a cap replaces it only when
				// nearer.
				if (t <= 0 || t >= best) continue;
				glm::vec3 p = o + t * d;
				if (p.x * p.x + p.z * p.z > r * r) continue;
				best = t;
				normal = glm::vec3(0, cap > 0 ? 1.0f : -1.0f, 0);
			}
		}
		if (!std::isfinite(best)) return false;
		tHit = best;
		return true;
	}
	}
	return false;
}

SceneObject box(glm::vec3 half, glm::vec3 start, glm::vec3 tint) {
	SceneObject o;
	o.shape = ShapeKind::Box;
	o.size = half;
	o.start = start;
	o.tint = tint;
	return o;
}
SceneObject sphere(float radius, glm::vec3 start, glm::vec3 tint) {
	SceneObject o;
	o.shape = ShapeKind::Sphere;
	o.size = glm::vec3(radius);
	o.start = start;
	o.tint = tint;
	return o;
}
SceneObject cylinder(float radius, float halfHeight, glm::vec3 start, glm::vec3 tint) {
	SceneObject o;
	o.shape = ShapeKind::Cylinder;
	o.size = glm::vec3(radius, halfHeight, radius);
	o.start = start;
	o.tint = tint;
	return o;
}
SceneObject& moving(SceneObject& o, glm::vec3 velocity, double travelFrames) {
	o.velocity = velocity;
	o.travelFrames = travelFrames;
	return o;
}
SceneObject& spinning(SceneObject& o, glm::vec3 axis, float degreesPerFrame) {
	o.spinAxis = glm::normalize(axis);
	o.spinDegreesPerFrame = degreesPerFrame;
	return o;
}

// Decides which names the constructor accepts. A name added here also needs a branch in
// buildPreset(), or its scene would be a room without objects.
const char* const presets[] = {"default", "translation", "rotation", "crossing", "static"};

} // namespace

bool SyntheticScene::isKnownPreset(const std::string& preset) {
	return std::find(std::begin(presets), std::end(presets), preset) != std::end(presets);
}

std::vector<std::string> SyntheticScene::presetNames() {
	return {std::begin(presets), std::end(presets)};
}

SceneModel::SceneModel(const SceneConfig& config)
	: sceneConfig(config), textureSalt(uint32_t(mix64(config.seed))) {
	// Refused before anything is built, since buildPreset() passes over an unknown name silently.
	if (!SyntheticScene::isKnownPreset(config.preset))
		throw std::invalid_argument("unknown synthetic scene preset \"" + config.preset + "\"");
	glm::vec3 r = config.cameraRotationDegrees;
	// The matrices multiply column vectors, so the z rotation acts first, then y, then x. Another
	// order would give another view for the same three angles.
	cameraRotation = axisAngle({1, 0, 0}, r.x * degrees) * axisAngle({0, 1, 0}, r.y * degrees) *
		axisAngle({0, 0, 1}, r.z * degrees);
	// The transpose of a rotation is its inverse. Both matrices must be set before the loop below,
	// because castRoom() uses them.
	cameraRotationInverse = glm::transpose(cameraRotation);
	buildPreset(config.preset);

	room.resize(size_t(SyntheticScene::width) * SyntheticScene::height);
	for (int y = 0; y < SyntheticScene::height; ++y) {
		for (int x = 0; x < SyntheticScene::width; ++x) {
			RoomPixel& p = room[size_t(y) * SyntheticScene::width + x];
			// Rays go through pixel centres, exactly as in castPixel(), which relies on these
			// stored hits.
			glm::vec3 direction = rayDirection(x + 0.5f, y + 0.5f);
			Hit hit = castRoom(direction);
			p.t = hit.t;
			p.surface = hit.surface;
			// No room surface on this ray: there is nothing to shade, and amplitude and colour
			// keep their defaults.
			if (hit.surface < 0) continue;
			p.amplitude = amplitude(hit, direction, p.cosine);
			p.colour = packColour(tint(hit) * albedo(hit));
		}
	}
}

// The objects of each preset, placed where the default pose sees them (1 to 5 m ahead).
void SceneModel::buildPreset(const std::string& preset) {
	const glm::vec3 red{0.9f, 0.35f, 0.3f}, green{0.35f, 0.85f, 0.4f}, blue{0.35f, 0.5f, 0.95f};
	const glm::vec3 yellow{0.95f, 0.85f, 0.3f}, white{0.9f, 0.9f, 0.9f}, purple{0.7f, 0.4f, 0.85f};
	auto& objs = sceneObjects;
	if (preset == "default" || preset == "static") {
		SceneObject cube = box({0.3f, 0.3f, 0.3f}, {-1.4f, 0.6f, 0.2f}, red);
		// Velocity is per frame: 0.02 * 140 = 2.8, so the cube's centre goes from x = -1.4 to 1.4
		// and back.
		moving(cube, {0.02f, 0, 0}, 140);
		spinning(cube, {0, 1, 0}, 1.0f);
		// Markers are given in the object's own frame, on its surface: the first lies on the face
		// z = 0.3. They therefore turn with the object.
		cube.markers = {{0.15f, 0.1f, 0.3f}, {-0.3f, -0.12f, 0.05f}};
		objs.push_back(cube);

		SceneObject ball = sphere(0.35f, {0.9f, 0.9f, -1.2f}, green);
		moving(ball, {0, 0, 0.012f}, 120);
		spinning(ball, {1, 1, 0}, 1.5f);
		objs.push_back(ball);

		SceneObject drum = cylinder(0.25f, 0.6f, {-1.6f, 0.6f, -1.4f}, blue);
		spinning(drum, {0, 1, 0}, 2.0f);
		drum.markers = {{0.0f, 0.45f, 0.25f}, {0.25f, -0.2f, 0.0f}};
		objs.push_back(drum);

		// Two panels that pass each other, the first in front of the second.
		SceneObject front = box({0.45f, 0.3f, 0.02f}, {-1.2f, 1.7f, -0.2f}, yellow);
		moving(front, {0.025f, 0, 0}, 100);
		objs.push_back(front);
		SceneObject back = box({0.4f, 0.35f, 0.02f}, {1.2f, 1.5f, -1.0f}, purple);
		moving(back, {-0.02f, 0, 0}, 120);
		objs.push_back(back);

		SceneObject tumbler = box({0.15f, 0.1f, 0.2f}, {1.6f, 0.8f, 0.0f}, white);
		moving(tumbler, {0, 0.01f, 0}, 80);
		spinning(tumbler, {1, 0, 1}, 3.0f);
		tumbler.markers = {{0.0f, 0.1f, 0.0f}};
		objs.push_back(tumbler);

		if (preset == "static") {
			// The same objects as "default", held at their start: with velocity and spin zero,
			// worldPose() gives one pose for every frame.
			for (auto& o : objs) {
				o.velocity = glm::vec3(0.0f);
				o.spinDegreesPerFrame = 0;
			}
		}
	} else if (preset == "translation") {
		SceneObject cube = box({0.35f, 0.35f, 0.35f}, {-1.5f, 0.8f, -0.5f}, red);
		moving(cube, {0.015f, 0, 0}, 200);
		objs.push_back(cube);
		SceneObject ball = sphere(0.4f, {1.5f, 1.3f, -1.4f}, green);
		moving(ball, {-0.012f, 0, 0}, 250);
		objs.push_back(ball);
		SceneObject panel = box({0.5f, 0.35f, 0.03f}, {-0.5f, 1.9f, 0.3f}, yellow);
		moving(panel, {0.01f, 0, 0}, 200);
		objs.push_back(panel);
	} else if (preset == "rotation") {
		SceneObject cube = box({0.35f, 0.35f, 0.35f}, {-1.0f, 0.8f, -0.5f}, red);
		spinning(cube, {0, 1, 0}, 2.0f);
		objs.push_back(cube);
		SceneObject ball = sphere(0.4f, {0.9f, 0.9f, -0.8f}, green);
		// Spinning leaves a sphere's outline unchanged; the turn shows only in the texture, which
		// is fixed to the object.
		spinning(ball, {1, 0, 0}, 3.0f);
		objs.push_back(ball);
		SceneObject drum = cylinder(0.3f, 0.5f, {0.0f, 0.6f, -1.8f}, blue);
		spinning(drum, {0, 1, 0}, 2.5f);
		objs.push_back(drum);
	} else if (preset == "crossing") {
		// The objects move at z = 0.4, -0.6 and -1.6, the ball against the other two, so their
		// paths cross at different depths.
		SceneObject front = box({0.4f, 0.4f, 0.03f}, {-1.3f, 1.1f, 0.4f}, yellow);
		moving(front, {0.03f, 0, 0}, 90);
		objs.push_back(front);
		SceneObject ball = sphere(0.4f, {1.3f, 1.0f, -0.6f}, green);
		moving(ball, {-0.025f, 0, 0}, 100);
		objs.push_back(ball);
		SceneObject cube = box({0.35f, 0.35f, 0.35f}, {-1.2f, 0.9f, -1.6f}, red);
		moving(cube, {0.02f, 0, 0}, 120);
		objs.push_back(cube);
	}
}

void SceneModel::worldPose(const SceneObject& object, uint64_t frameIndex, glm::vec3& centre, glm::mat3& rotation) const {
	double t = double(frameIndex);
	// Computed from the frame index instead of added up frame by frame, so rounding errors do not
	// accumulate.
	centre = glm::vec3(glm::dvec3(object.start) + glm::dvec3(object.velocity) * travelled(t, object.travelFrames));
	// Wrapped before the conversion to radians: 3 degrees per frame at frame 250 is 750, which
	// becomes 30.
	double spin = std::fmod(double(object.spinDegreesPerFrame) * t, 360.0);
	rotation = axisAngle(object.spinAxis, spin * degrees);
}

FramePoses SceneModel::posesAt(uint64_t frameIndex) const {
	FramePoses poses;
	poses.objects.reserve(sceneObjects.size());
	for (const auto& object : sceneObjects) {
		glm::vec3 centre;
		glm::mat3 rotation;
		worldPose(object, frameIndex, centre, rotation);
		ObjectPose pose;
		// From here on the pose is in the camera's frame, where the camera is the origin and looks
		// along -z.
		pose.centre = cameraRotationInverse * (centre - sceneConfig.cameraPosition);
		pose.rotation = cameraRotationInverse * rotation;
		pose.inverseRotation = glm::transpose(pose.rotation);
		// The common start of all rays in the object's frame; the same for every pixel, so
		// castObjects() need not work it out per ray.
		pose.cameraInObject = pose.inverseRotation * (-pose.centre);

		// Pixel rectangle of the bounding sphere, with a margin; the whole image when the
		// sphere reaches the sensor's plane.
		float r = boundingRadius(object);
		float dc = -pose.centre.z;
		if (dc - r < 0.05f) {
			pose.x0 = 0;
			pose.x1 = SyntheticScene::width - 1;
			pose.y0 = 0;
			pose.y1 = SyntheticScene::height - 1;
		} else {
			auto extreme = [&](float v, bool upper) {
				// Over the sphere's depth range, v divided by distance is largest at the near end
				// when v is positive and at the far end when negative; the minimum is the reverse.
				// For v = 0.5, dc = 2 and r = 0.5 the maximum is 0.5 / 1.5 = 0.33, not 0.5 / 2.5 =
				// 0.2.
				bool useNear = upper ? v >= 0 : v <= 0;
				return v / (useNear ? dc - r : dc + r);
			};
			float xMin = extreme(pose.centre.x - r, false), xMax = extreme(pose.centre.x + r, true);
			float yMin = extreme(pose.centre.y - r, false), yMax = extreme(pose.centre.y + r, true);
			const float cx = pinhole.centreX, cy = pinhole.centreY, focal = pinhole.focal;
			// Clamping leaves an object wholly outside the view with x0 > x1 or y0 > y1, a
			// rectangle that no pixel passes.
			pose.x0 = std::max(0, int(std::floor(cx + focal * xMin)) - 2);
			pose.x1 = std::min(SyntheticScene::width - 1, int(std::ceil(cx + focal * xMax)) + 2);
			// Rows count downwards while y points up, so yMax gives the first row and yMin the
			// last.
			pose.y0 = std::max(0, int(std::floor(cy - focal * yMax)) - 2);
			pose.y1 = std::min(SyntheticScene::height - 1, int(std::ceil(cy - focal * yMin)) + 2);
		}
		poses.objects.push_back(pose);
	}
	return poses;
}

glm::vec3 SceneModel::rayDirection(float px, float py) const {
	std::array<float, 3> ray = pinhole.ray(px, py);
	return {ray[0], ray[1], ray[2]};
}

glm::vec2 SceneModel::project(const glm::vec3& p) const {
	std::array<float, 2> seen = pinhole.project(p.x, p.y, p.z);
	return {seen[0], seen[1]};
}

// The room is an axis-aligned box around the sensor: the ray leaves it through the nearest
// of the three faces it heads for.
Hit SceneModel::castRoom(const glm::vec3& direction) const {
	glm::vec3 o = sceneConfig.cameraPosition;
	// The cast is done in world axes, where the room's faces are aligned; direction comes in the
	// camera's frame.
	glm::vec3 d = cameraRotation * direction;
	Hit hit;
	// The faces are opaque: a sensor outside the room, or on a face and looking out through it,
	// sees nothing of the room (never the wall beyond the face it stands on).
	for (int i = 0; i < 3; ++i)
		if (o[i] < roomMin[i] || o[i] > roomMax[i]) return hit;
	float best = std::numeric_limits<float>::infinity();
	for (int i = 0; i < 3; ++i) {
		if (std::fabs(d[i]) < 1e-12f) continue;
		bool towardsMax = d[i] > 0;
		float t = ((towardsMax ? roomMax[i] : roomMin[i]) - o[i]) / d[i];
		if (t <= nearestHit) return hit;   // the ray leaves the room where it starts
		if (t < best) {
			best = t;
			// floor 0, ceiling 1, walls -x 2, +x 3, -z 4, +z 5
			hit.surface = i == 1 ? (towardsMax ? 1 : 0) : (i == 0 ? (towardsMax ? 3 : 2) : (towardsMax ? 5 : 4));
			glm::vec3 n(0.0f);
			n[i] = towardsMax ? -1.0f : 1.0f;
			// The normal points into the room and is turned back to the camera's frame, because
			// amplitude() multiplies it with a camera-frame direction.
			hit.normal = cameraRotationInverse * n;
		}
	}
	if (hit.surface >= 0) {
		hit.t = best;
		// For the room, local is a world position, so the wall texture stays put whatever the
		// camera's pose.
		hit.local = o + best * d;
	}
	return hit;
}

Hit SceneModel::cast(const FramePoses& poses, const glm::vec3& direction, float px, float py) const {
	return castObjects(poses, direction, int(std::floor(px)), int(std::floor(py)), castRoom(direction));
}

Hit SceneModel::castPixel(const FramePoses& poses, int x, int y) const {
	// Only t and surface come from the stored room hit. If no object is nearer, normal and local
	// carry nothing, and the pixel's amplitude, cosine and colour are to be taken from its
	// RoomPixel.
	const RoomPixel& p = room[size_t(y) * SyntheticScene::width + x];
	Hit roomHit;
	roomHit.t = p.t;
	roomHit.surface = p.surface;
	return castObjects(poses, rayDirection(x + 0.5f, y + 0.5f), x, y, roomHit);
}

float SceneModel::amplitude(const Hit& hit, const glm::vec3& direction, float& cosine) const {
	// direction need not be a unit vector, so the distance is t times its length: t = 2 with a
	// squared length of 1.25 gives 4 * 1.25 = 5.
	float lengthSquared = glm::dot(direction, direction);
	float distanceSquared = hit.t * hit.t * lengthSquared;
	// The normal faces against the ray, hence the minus sign. The caller gets the cosine
	// unclamped; only the amplitude is held at zero or above.
	cosine = -glm::dot(hit.normal, direction) / std::sqrt(lengthSquared);
	return irGain * albedo(hit) * std::max(cosine, 0.0f) / distanceSquared;
}

uint32_t SceneModel::packColour(const glm::vec3& rgb) {
	// Clamping keeps each channel within its byte, and adding 0.5 rounds: 0.5 becomes 127.5 and
	// then 128. Blue takes the lowest byte, red the third, and the top one is 255.
	glm::vec3 c = glm::clamp(rgb, 0.0f, 1.0f) * 255.0f;
	return uint32_t(c.b + 0.5f) | uint32_t(c.g + 0.5f) << 8 | uint32_t(c.r + 0.5f) << 16 | 0xff000000u;
}

Hit SceneModel::castObjects(const FramePoses& poses, const glm::vec3& direction, int ix, int iy, Hit best) const {
	for (size_t k = 0; k < poses.objects.size(); ++k) {
		const ObjectPose& pose = poses.objects[k];
		// A cheap rejection before the exact test, using the rectangle from posesAt().
		if (ix < pose.x0 || ix > pose.x1 || iy < pose.y0 || iy > pose.y1) continue;
		glm::vec3 o = pose.cameraInObject;
		// A rotation keeps lengths, so t found in the object's frame can be compared directly with
		// best.t from the room or another object.
		glm::vec3 d = pose.inverseRotation * direction;
		float t;
		glm::vec3 normal;
		if (!intersect(sceneObjects[k], o, d, t, normal)) continue;
		if (t < nearestHit || (best.surface >= 0 && t >= best.t)) continue;
		best.t = t;
		// Objects are numbered after the room's surfaces; tint() and onMarker() subtract the same
		// offset to find the object. poses must therefore list the objects in sceneObjects order.
		best.surface = roomSurfaceCount + int(k);
		best.local = o + t * d;
		best.normal = glm::normalize(pose.rotation * normal);
	}
	return best;
}

float SceneModel::albedo(const Hit& hit) const {
	// Gives each surface a noise pattern of its own from one seed; the unsigned arithmetic may
	// wrap.
	uint32_t salt = textureSalt + uint32_t(hit.surface) * 0x9e3779b9u;
	const glm::vec3& p = hit.local;
	if (hit.surface < roomSurfaceCount) {
		// Planar texture in the two coordinates that run along the surface.
		float u, v;
		if (hit.surface <= 1) u = p.x, v = p.z;
		else if (hit.surface <= 3) u = p.z, v = p.y;
		else u = p.x, v = p.y;
		return 0.2f + 0.5f * valueNoise2(u * 5.0f, v * 5.0f, salt) + 0.3f * valueNoise2(u * 17.0f, v * 17.0f, salt ^ 0x55u);
	}
	// Solid texture fixed to the object: it moves and turns with it.
	return 0.15f + 0.55f * valueNoise3(p.x * 12.0f, p.y * 12.0f, p.z * 12.0f, salt) +
		0.3f * valueNoise3(p.x * 35.0f, p.y * 35.0f, p.z * 35.0f, salt ^ 0xaau);
}

glm::vec3 SceneModel::tint(const Hit& hit) const {
	// Indexed by the surface numbers castRoom() assigns: floor, ceiling, then the walls in x and
	// in z.
	static const glm::vec3 room[roomSurfaceCount] = {
		{0.75f, 0.7f, 0.6f}, {0.9f, 0.9f, 0.9f}, {0.8f, 0.75f, 0.7f}, {0.8f, 0.75f, 0.7f}, {0.7f, 0.75f, 0.8f}, {0.7f, 0.75f, 0.8f}};
	// A ray that hit nothing is black; tested first because a negative number must not index the
	// table.
	if (hit.surface < 0) return glm::vec3(0.0f);
	if (hit.surface < roomSurfaceCount) return room[hit.surface];
	return sceneObjects[size_t(hit.surface - roomSurfaceCount)].tint;
}

bool SceneModel::onMarker(const Hit& hit) const {
	// Also turns away a miss, whose surface is negative.
	if (hit.surface < roomSurfaceCount) return false;
	const SceneObject& object = sceneObjects[size_t(hit.surface - roomSurfaceCount)];
	for (const auto& m : object.markers) {
		// Both points are in the object's frame, so the object's pose plays no part; comparing
		// squares avoids a square root.
		glm::vec3 d = hit.local - m;
		if (glm::dot(d, d) <= object.markerRadius * object.markerRadius) return true;
	}
	return false;
}

} // namespace virtualsensor
