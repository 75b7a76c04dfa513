 
#version 430 core
// The four-channel descriptor: the differences between the four diagonal neighbours and the
// pixel itself, so that the flow does not depend on a constant offset of the gray level.
// Neighbours are clamped to the image; at a border the neighbour may be the pixel itself.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, r16f) uniform readonly image2D src_img;
layout(binding = 1, rgba16f) uniform writeonly image2D out_img;

float neighbour(ivec2 q) {
	return imageLoad(src_img, clamp(q, ivec2(0), imageSize(src_img) - 1)).r;
}

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	float v = imageLoad(src_img, position).r;
	vec4 descriptor = vec4(
		neighbour(position + ivec2(-1, -1)) - v,
		neighbour(position + ivec2(1, -1)) - v,
		neighbour(position + ivec2(-1, 1)) - v,
		neighbour(position + ivec2(1, 1)) - v);
	imageStore(out_img, position, descriptor);
}
