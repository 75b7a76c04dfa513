#version 430 core
// The 2-D flow on the colour wheel: the direction gives the hue, the length over the scale the
// saturation (see flow_wheel.glsl).
#pragma include "flow_wheel.glsl"

uniform sampler2D tex;      // flow, pixels per frame
uniform float scale = 8.0;  // the length drawn at full colour, pixels per frame

in vec2 tex_coord;
out vec4 fragColor;

void main() {
	fragColor = vec4(flow_wheel_colour(texture(tex, tex_coord).xy, scale), 1.0);
}
