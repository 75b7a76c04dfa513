 
#version 430 core
// One point per pixel of the position image, coloured by the newest infrared image. The vertex
// position is the pixel's centre in texels. A rejected pixel (position (0, 0, 0)) has no
// position: it is put outside the clip volume and draws nothing.
layout(location = 0) in vec4 position;

uniform mat4 modelViewProjectionMatrix;
uniform sampler2D tex;        // newest infrared image (amplitude in red, green and blue)
uniform sampler2D pos3d_tex;  // positions, metres (world)

out vec3 colour;

void main() {
	ivec2 texel = ivec2(floor(position.xy));
	colour = texelFetch(tex, texel, 0).rgb;
	vec3 p = texelFetch(pos3d_tex, texel, 0).xyz;
	gl_Position = p == vec3(0.0) ? vec4(2.0, 2.0, 2.0, 1.0) : modelViewProjectionMatrix * vec4(p, 1.0);
}
