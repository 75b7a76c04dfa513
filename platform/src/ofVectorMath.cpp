/*
 * Reads and writes vectors as text and builds 4x4 transforms with glm. rotate(), translate() and
 * scale() each make a matrix and hand it to postMult(); preMult() applies the finished matrix to a
 * vector.
 */
#include "ofVectorMath.h"

#include <glm/gtc/matrix_transform.hpp>

std::ostream& operator<<(std::ostream& out, const ofVec3f& v) {
	out << v.x << ", " << v.y << ", " << v.z;
	return out;
}

std::istream& operator>>(std::istream& in, ofVec3f& v) {
	in >> v.x;
	// Skips the two characters ", " that operator<< writes. After a bare comma, the next digit
	// would be lost.
	in.ignore(2);
	in >> v.y;
	in.ignore(2);
	in >> v.z;
	return in;
}

ofMatrix4x4 ofMatrix4x4::newRotationMatrix(float angleDegrees, float x, float y, float z) {
	ofMatrix4x4 m;
	glm::vec3 axis(x, y, z);
	// An axis of length zero cannot be normalised and would fill the matrix with NaN.
	if (glm::length(axis) > 0.f) m.columnForm = glm::rotate(glm::mat4(1.f), glm::radians(angleDegrees), axis);
	return m;
}

ofMatrix4x4 ofMatrix4x4::newTranslationMatrix(float x, float y, float z) {
	ofMatrix4x4 m;
	m.columnForm = glm::translate(glm::mat4(1.f), glm::vec3(x, y, z));
	return m;
}

void ofMatrix4x4::rotate(float angleDegrees, float x, float y, float z) {
	postMult(newRotationMatrix(angleDegrees, x, y, z));
}

void ofMatrix4x4::translate(float x, float y, float z) {
	postMult(newTranslationMatrix(x, y, z));
}

void ofMatrix4x4::scale(float x, float y, float z) {
	ofMatrix4x4 s;
	s.columnForm = glm::scale(glm::mat4(1.f), glm::vec3(x, y, z));
	postMult(s);
}

ofVec3f ofMatrix4x4::preMult(const ofVec3f& p) const {
	glm::vec4 r = columnForm * glm::vec4(p.x, p.y, p.z, 1.f);
	// Dividing by w brings a projected point back to 3D; the ofVec4f overload keeps w instead.
	return {r.x / r.w, r.y / r.w, r.z / r.w};
}

ofVec4f ofMatrix4x4::preMult(const ofVec4f& p) const {
	return ofVec4f(columnForm * glm::vec4(p));
}
