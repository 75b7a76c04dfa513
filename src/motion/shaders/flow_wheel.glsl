// The colour wheel of optical flow as the field draws it (after the Middlebury benchmark's):
// every direction its own hue, 55 colours round the wheel in six runs (red to yellow 15,
// yellow to green 6, green to cyan 4, cyan to blue 11, blue to magenta 13, magenta to red 6)
// interpolated between; the length over the scale blends from white (still) to the full
// colour (length = scale); a longer flow is its full colour dimmed to three quarters.
// Directions in image coordinates: +y is towards later rows (down on screen).

const float WHEEL_PI = 3.14159265358979;
const int WHEEL_COLOURS = 55;

// Colour k of the wheel, 0 to 54, each channel floor(255 * i / run) / 255 along its run.
vec3 wheel_entry(int k) {
	if (k < 15) return vec3(255, (255 * k) / 15, 0) / 255.0;
	k -= 15;
	if (k < 6) return vec3(255 - (255 * k) / 6, 255, 0) / 255.0;
	k -= 6;
	if (k < 4) return vec3(0, 255, (255 * k) / 4) / 255.0;
	k -= 4;
	if (k < 11) return vec3(0, 255 - (255 * k) / 11, 255) / 255.0;
	k -= 11;
	if (k < 13) return vec3((255 * k) / 13, 0, 255) / 255.0;
	k -= 13;
	return vec3(255, 0, 255 - (255 * k) / 6) / 255.0;
}

// The wheel's colour of a flow (pixels per frame) for a scale (pixels per frame, > 0).
vec3 flow_wheel_colour(vec2 flow, float scale) {
	vec2 f = flow / scale;
	float rad = length(f);
	if (rad == 0.0) return vec3(1.0);  // still: no direction
	float a = atan(-f.y, -f.x) / WHEEL_PI;               // -1 to 1
	float fk = (a + 1.0) * 0.5 * float(WHEEL_COLOURS - 1);
	int k0 = min(int(floor(fk)), WHEEL_COLOURS - 1);
	int k1 = k0 + 1 == WHEEL_COLOURS ? 0 : k0 + 1;
	vec3 colour = mix(wheel_entry(k0), wheel_entry(k1), fk - float(k0));
	return rad <= 1.0 ? 1.0 - rad * (1.0 - colour) : colour * 0.75;
}
