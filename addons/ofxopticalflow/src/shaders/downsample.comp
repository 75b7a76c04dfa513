 
#version 430 core
// One pyramid level from the one above it, at half size: a separable 1/8, 3/8, 3/8, 1/8
// filter over source texels 2 position - 1 to 2 position + 2 along each axis, built as a
// 3 x 3 binomial filter of 2 x 2 box means. Every source coordinate is clamped to the image.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, r16f) uniform readonly image2D src_img;
layout(binding = 1, r16f) uniform writeonly image2D out_img;

float source(ivec2 q) {
	return imageLoad(src_img, clamp(q, ivec2(0), imageSize(src_img) - 1)).r;
}

// Mean of the 2 x 2 source block whose first texel is 2 position + offset.
float boxMean(ivec2 position, ivec2 offset) {
	ivec2 q = 2 * position + offset;
	return (source(q) + source(q + ivec2(1, 0)) + source(q + ivec2(0, 1)) + source(q + ivec2(1, 1))) / 4.0;
}

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	float centre = boxMean(position, ivec2(0, 0));
	float axes = boxMean(position, ivec2(-1, 0)) + boxMean(position, ivec2(1, 0))
		+ boxMean(position, ivec2(0, -1)) + boxMean(position, ivec2(0, 1));
	float diagonals = boxMean(position, ivec2(-1, -1)) + boxMean(position, ivec2(1, -1))
		+ boxMean(position, ivec2(-1, 1)) + boxMean(position, ivec2(1, 1));
	float gray = 0.25 * centre + 0.125 * axes + 0.0625 * diagonals;
	imageStore(out_img, position, vec4(gray, 0.0, 0.0, 1.0));
}
