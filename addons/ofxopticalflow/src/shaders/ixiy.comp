 
#version 430 core
// Central differences of all four descriptor channels along x and y. Coordinates are
// clamped, so the first and last column (row) get a one-sided difference, halved.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rgba16f) uniform readonly image2D src_img;
layout(binding = 1, rgba16f) uniform writeonly image2D Ix_img;
layout(binding = 2, rgba16f) uniform writeonly image2D Iy_img;

vec4 descriptor(ivec2 q) {
	return imageLoad(src_img, clamp(q, ivec2(0), imageSize(src_img) - 1));
}

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	vec4 ix = 0.5 * (descriptor(position + ivec2(1, 0)) - descriptor(position + ivec2(-1, 0)));
	vec4 iy = 0.5 * (descriptor(position + ivec2(0, 1)) - descriptor(position + ivec2(0, -1)));
	imageStore(Ix_img, position, ix);
	imageStore(Iy_img, position, iy);
}
