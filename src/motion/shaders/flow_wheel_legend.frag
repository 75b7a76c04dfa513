#version 430 core
// The colour wheel itself, as a legend: a disk whose every point shows the colour of a flow
// from the centre to it, the rim being a flow of the scale's length. Texture coordinates run 0
// to 1 across the square drawn (y down, as the flow map's rows); outside the disk is left as it was.
#pragma include "flow_wheel.glsl"

in vec2 tex_coord;
out vec4 fragColor;

void main() {
	vec2 p = tex_coord * 2.0 - 1.0;
	if (length(p) > 1.0) discard;
	fragColor = vec4(flow_wheel_colour(p, 1.0), 1.0);
}
