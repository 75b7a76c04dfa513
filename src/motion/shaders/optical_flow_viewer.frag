 
#version 430 core
// The 2-D flow as colour: the direction gives the hue (a flow along +x is red, along +y
// hue 0.75, along -y hue 0.25), the length the saturation (full at 50 texels per frame and
// beyond), a still pixel is white.
uniform sampler2D tex;  // flow, texels per frame

in vec2 tex_coord;
out vec4 fragColor;

const float pi = 3.141592265;
const float TWO_PI = 2.0 * pi;

vec3 hsv_to_rgb(float hue, float saturation, float value) {
	vec3 p = abs(fract(hue + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
	return value * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), saturation);
}

void main() {
	vec2 v = texture(tex, tex_coord).xy;
	float n = length(v);
	// A still pixel has no direction: white, as a saturation of 0 gives for any hue.
	vec2 dir = n > 0.0 ? v / n : vec2(1.0, 0.0);
	// The z component of cross((dir, 0), (1, 0, 0)) times the angle between dir and the x axis.
	float th = (-dir.y) * acos(clamp(dir.x, -1.0, 1.0));
	fragColor = vec4(hsv_to_rgb(th / TWO_PI, n / 50.0, 1.0), 1.0);
}
