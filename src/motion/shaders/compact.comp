 
#version 430 core
// Packs the flow and the older frame's depth into one 16-bit image: the flow, floored to whole
// texels, as flow / 1024 + 0.5 per component (-512 to 511 texels), and the depth in
// millimetres as depth / 65535.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rg16f) uniform readonly image2D vel2d_img;
layout(binding = 1, rgba16) uniform writeonly image2D compact_img;

uniform sampler2D pre_depth_tex;  // older frame, millimetres
uniform sampler2D depth_tex;      // newer frame; not packed

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(vel2d_img);
	if (p.x >= size.x || p.y >= size.y) return;
	vec2 flow = imageLoad(vel2d_img, p).xy;
	vec2 packed_flow = floor(flow) / 1024.0 + 0.5;
	float f_depth = texture(pre_depth_tex, (vec2(p) + 0.5) / vec2(size)).x / 65535.0;
	imageStore(compact_img, p, vec4(packed_flow, f_depth, 1.0));
}
