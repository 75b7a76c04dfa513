 
#version 430 core
// One arrow per pixel with a position: a quad 0.005 eye-space units wide from the point in
// the older frame to where it moves in the newer one, red at the tail and green at the head.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
uniform sampler2D pos3d_tex;  // positions, metres (world)
uniform sampler2D vel3d_tex;  // velocities, metres per frame (world)

out vec4 colour;

const float half_thickness = 0.0025;

// The vector across the arrow at an end (towards the eye, crossed with the arrow), in the
// image plane; zero when the arrow points at the eye there.
vec3 side_at(vec3 d, vec3 end) {
	vec3 side = cross(d, -end);
	side.z = 0.0;
	float len = length(side);
	return len > 0.0 ? side / len * half_thickness : vec3(0.0);
}

void main() {
	ivec2 texel = ivec2(floor(gl_in[0].gl_Position.xy));
	vec3 from = texelFetch(pos3d_tex, texel, 0).xyz;
	vec3 to = from + texelFetch(vel3d_tex, texel, 0).xyz;
	// A rejected pixel has no position.
	if (length(from) == 0.0) return;

	vec4 F = modelViewMatrix * vec4(from, 1.0);
	vec4 T = modelViewMatrix * vec4(to, 1.0);
	vec3 d = T.xyz - F.xyz;
	vec3 rF = side_at(d, F.xyz);
	vec3 rT = side_at(d, T.xyz);
	// No motion, or motion straight at the eye: nothing to see.
	if (rF == vec3(0.0) || rT == vec3(0.0)) return;

	colour = vec4(1.0, 0.0, 0.0, 1.0);
	gl_Position = projectionMatrix * (F + vec4(rF, 0.0));
	EmitVertex();
	colour = vec4(1.0, 0.0, 0.0, 1.0);
	gl_Position = projectionMatrix * (F - vec4(rF, 0.0));
	EmitVertex();
	colour = vec4(0.0, 1.0, 0.0, 1.0);
	gl_Position = projectionMatrix * (T + vec4(rT, 0.0));
	EmitVertex();
	colour = vec4(0.0, 1.0, 0.0, 1.0);
	gl_Position = projectionMatrix * (T - vec4(rT, 0.0));
	EmitVertex();
	EndPrimitive();
}
