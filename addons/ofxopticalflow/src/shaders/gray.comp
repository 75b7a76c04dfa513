 
#version 430 core
// Gray conversion of one stored input frame: luma weights that sum to 1, so a value that
// stands in red, green and blue (a one-channel source) comes out unchanged.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rgba16f) uniform readonly image2D src_img;
layout(binding = 1, r16f) uniform writeonly image2D out_img;

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	vec4 c = imageLoad(src_img, position);
	float gray = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
	imageStore(out_img, position, vec4(gray, 0.0, 0.0, 1.0));
}
