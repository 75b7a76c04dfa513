 
#version 430 core
// Joins a depth split into high and low bytes (two 8-bit images) into one 16-bit image:
// (high << 8) | low in red, (0, 0, 1) in the other channels.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

uniform sampler2D low_tex;
uniform sampler2D high_tex;
layout(binding = 2, r16) uniform writeonly image2D result_img;

// The byte of an 8-bit normalised texel, rounded: k / 255 * 255 is not always k in floats.
int byte_at(sampler2D tex, ivec2 p) {
	vec2 size = vec2(textureSize(tex, 0));
	return int(texture(tex, (vec2(p) + 0.5) / size).r * 255.0 + 0.5);
}

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(result_img);
	if (p.x >= size.x || p.y >= size.y) return;
	int low = byte_at(low_tex, p);
	int high = byte_at(high_tex, p);
	imageStore(result_img, p, vec4(float((high << 8) | low) / 65535.0, 0.0, 0.0, 1.0));
}
