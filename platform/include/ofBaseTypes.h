#pragma once

class ofTexture;

// Interfaces and a value type: drawing belongs to the main thread (GL); nothing fails.

// Anything that can be drawn at a position and has a size.
class ofBaseDraws {
public:
	virtual ~ofBaseDraws() = default;
	virtual void draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }
	virtual void draw(float x, float y, float w, float h) const = 0;
	virtual float getWidth() const = 0;
	virtual float getHeight() const = 0;
};

class ofBaseHasTexture {
public:
	virtual ~ofBaseHasTexture() = default;
	virtual ofTexture& getTexture() = 0;
	virtual const ofTexture& getTexture() const = 0;
};

struct ofRectangle {
	float x = 0, y = 0, width = 0, height = 0;
	ofRectangle() = default;
	ofRectangle(float x, float y, float w, float h) : x(x), y(y), width(w), height(h) {}
	bool isEmpty() const { return width == 0 && height == 0; }
	bool inside(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};
