 
#version 430 core
// 3 x 3 binomial smoothing of a one-channel image (1/4 centre, 1/8 axis neighbours, 1/16
// diagonal neighbours). Reads are clamped to the image: a border texel counts itself for the
// neighbours beyond it, so that the border does not darken (zero reads would make an edge).
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, r16f) uniform readonly image2D src_img;
layout(binding = 1, r16f) uniform writeonly image2D out_img;

float source(ivec2 position, int x, int y) {
	return imageLoad(src_img, clamp(position + ivec2(x, y), ivec2(0), imageSize(src_img) - 1)).r;
}

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(position, imageSize(src_img)))) return;
	float centre = source(position, 0, 0);
	float axes = source(position, -1, 0) + source(position, 1, 0) + source(position, 0, -1) + source(position, 0, 1);
	float diagonals = source(position, -1, -1) + source(position, 1, -1) + source(position, -1, 1) + source(position, 1, 1);
	float value = 0.25 * centre + 0.125 * axes + 0.0625 * diagonals;
	imageStore(out_img, position, vec4(value, 0.0, 0.0, 1.0));
}
