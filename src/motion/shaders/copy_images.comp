#version 430 core
// Copies the position image and the velocity in use, texel for texel, into the images that the
// station shares and shows. A compute pass like the passes that wrote them: image barriers order
// it after them and before the read-backs on any driver, and nothing of the shared data goes
// through a rasterizer that might still be working on an earlier draw.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rgba16f) uniform readonly image2D position_img;
layout(binding = 1, rgba16f) uniform readonly image2D velocity_img;
layout(binding = 2, rgba16f) uniform writeonly image2D position_copy_img;
layout(binding = 3, rgba16f) uniform writeonly image2D velocity_copy_img;

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(position_img)))) return;
	imageStore(position_copy_img, p, imageLoad(position_img, p));
	imageStore(velocity_copy_img, p, imageLoad(velocity_img, p));
}
