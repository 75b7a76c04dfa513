 
#version 430 core
// One point per pixel of the position image, coloured by the newest infrared image. The vertex
// position is the pixel's centre in texels. Rejected pixels (position (0, 0, 0)) all land on
// the world origin, where they show as one dot.
layout(location = 0) in vec4 position;

uniform mat4 modelViewProjectionMatrix;
uniform sampler2D tex;        // newest infrared image (amplitude in red, green and blue)
uniform sampler2D pos3d_tex;  // positions, metres (world)

out vec3 colour;

void main() {
	ivec2 texel = ivec2(floor(position.xy));
	colour = texelFetch(tex, texel, 0).rgb;
	vec3 p = texelFetch(pos3d_tex, texel, 0).xyz;
	gl_Position = modelViewProjectionMatrix * vec4(p, 1.0);
}
