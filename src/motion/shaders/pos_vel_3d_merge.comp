 
#version 430 core
// Puts the position and velocity images into one image: the position of texel p at p, its
// velocity at p + (W, W), W being the width of the position image (added to both
// coordinates, so the image must be at least 2 W x (H + W)).
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rgba16f) uniform readonly image2D pos3d_img;
layout(binding = 1, rgba16f) uniform readonly image2D vel3d_img;
layout(binding = 2, rgba16f) uniform writeonly image2D pos3d_vel3d_img;  // at least 2 W x (H + W)

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(pos3d_img);
	if (p.x >= size.x || p.y >= size.y) return;
	imageStore(pos3d_vel3d_img, p, imageLoad(pos3d_img, p));
	imageStore(pos3d_vel3d_img, p + ivec2(size.x), imageLoad(vel3d_img, p));
}
