 
#version 430 core
#pragma include "common/value_of.glsl"
layout(local_size_x = 1, local_size_y = 1) in;
layout(binding = 0, r32f) uniform writeonly image2D out_img;
void main() { imageStore(out_img, ivec2(0), vec4(valueOf())); }
