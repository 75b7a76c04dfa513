#pragma once
// Vectors and the 4 x 4 matrix of the toolkit.
//
// ofMatrix4x4 follows the toolkit's row-vector convention: a point is transformed as
// p' = p * M, and rotate()/translate() post-multiply, so M.rotate(a, z); M.rotate(b, y);
// M.translate(t) applies the z rotation first, then y, then the translation. Its memory
// (getPtr) holds the 16 floats that a GLSL mat4 expects for the same transformation, so a
// matrix can be uploaded as a uniform unchanged. Internally it keeps the column-vector form.
//
// Value types and pure functions: any thread; nothing fails.

#include <glm/glm.hpp>

#include <cmath>
#include <istream>
#include <ostream>

class ofVec2f {
public:
	float x = 0, y = 0;
	ofVec2f() = default;
	ofVec2f(float x, float y) : x(x), y(y) {}
	ofVec2f operator+(const ofVec2f& v) const { return {x + v.x, y + v.y}; }
	ofVec2f operator-(const ofVec2f& v) const { return {x - v.x, y - v.y}; }
	ofVec2f operator*(float s) const { return {x * s, y * s}; }
	bool operator==(const ofVec2f& v) const { return x == v.x && y == v.y; }
	float length() const { return std::sqrt(x * x + y * y); }
	operator glm::vec2() const { return {x, y}; }
};

class ofVec3f {
public:
	float x = 0, y = 0, z = 0;
	ofVec3f() = default;
	ofVec3f(float x, float y, float z = 0) : x(x), y(y), z(z) {}
	ofVec3f(const glm::vec3& v) : x(v.x), y(v.y), z(v.z) {}
	operator glm::vec3() const { return {x, y, z}; }

	float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
	float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
	ofVec3f operator+(const ofVec3f& v) const { return {x + v.x, y + v.y, z + v.z}; }
	ofVec3f operator-(const ofVec3f& v) const { return {x - v.x, y - v.y, z - v.z}; }
	ofVec3f operator-() const { return {-x, -y, -z}; }
	ofVec3f operator*(float s) const { return {x * s, y * s, z * s}; }
	ofVec3f operator/(float s) const { return {x / s, y / s, z / s}; }
	ofVec3f& operator+=(const ofVec3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
	ofVec3f& operator-=(const ofVec3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
	ofVec3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
	bool operator==(const ofVec3f& v) const { return x == v.x && y == v.y && z == v.z; }
	bool operator!=(const ofVec3f& v) const { return !(*this == v); }
	float length() const { return std::sqrt(x * x + y * y + z * z); }
	float dot(const ofVec3f& v) const { return x * v.x + y * v.y + z * v.z; }
	ofVec3f getCrossed(const ofVec3f& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
	ofVec3f getNormalized() const {
		float l = length();
		return l > 0 ? *this / l : *this;
	}
};

// Written as "x, y, z" with the stream's float formatting (six significant digits).
std::ostream& operator<<(std::ostream& out, const ofVec3f& v);
// Reads three floats and skips exactly two characters after the first and the second;
// a component that cannot be read becomes 0 and the ones after it stay unchanged.
std::istream& operator>>(std::istream& in, ofVec3f& v);

class ofVec4f {
public:
	float x = 0, y = 0, z = 0, w = 0;
	ofVec4f() = default;
	ofVec4f(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
	ofVec4f(const glm::vec4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
	operator glm::vec4() const { return {x, y, z, w}; }
	bool operator==(const ofVec4f& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
};

class ofMatrix4x4 {
public:
	ofMatrix4x4() = default;
	static ofMatrix4x4 fromColumnMajor(const glm::mat4& m) {
		ofMatrix4x4 r;
		r.columnForm = m;
		return r;
	}

	void makeIdentityMatrix() { columnForm = glm::mat4(1.0f); }
	bool isIdentity() const { return columnForm == glm::mat4(1.0f); }

	// Post-multiplies a right-handed rotation of angle degrees about (x, y, z).
	void rotate(float angleDegrees, float x, float y, float z);
	// Post-multiplies a translation.
	void translate(float x, float y, float z);
	void translate(const ofVec3f& v) { translate(v.x, v.y, v.z); }
	void scale(float x, float y, float z);

	// this = this * other (row-vector convention: this is applied first).
	void postMult(const ofMatrix4x4& other) { columnForm = other.columnForm * columnForm; }
	// this = other * this (other is applied first).
	void preMult(const ofMatrix4x4& other) { columnForm = columnForm * other.columnForm; }
	ofMatrix4x4 operator*(const ofMatrix4x4& other) const {
		ofMatrix4x4 r = *this;
		r.postMult(other);
		return r;
	}

	static ofMatrix4x4 newRotationMatrix(float angleDegrees, float x, float y, float z);
	static ofMatrix4x4 newTranslationMatrix(float x, float y, float z);

	// p * M: the point transformed by this matrix (row-vector convention).
	ofVec3f preMult(const ofVec3f& p) const;
	ofVec4f preMult(const ofVec4f& p) const;

	// Element at row r and column c of the row-vector form (translation in row 3).
	float operator()(int r, int c) const { return columnForm[r][c]; }
	const float* getPtr() const { return &columnForm[0][0]; }
	// The same transformation as a column-vector (glm) matrix.
	const glm::mat4& asColumnVectorMatrix() const { return columnForm; }
	bool operator==(const ofMatrix4x4& o) const { return columnForm == o.columnForm; }

private:
	glm::mat4 columnForm{1.0f};
};

inline ofVec3f operator*(const ofVec3f& p, const ofMatrix4x4& m) {
	return m.preMult(p);
}
