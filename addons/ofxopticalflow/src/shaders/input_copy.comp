#version 430 core
// Copies a new input image texel for texel into the engine's half-float input image, clamped
// to the largest finite half float: infrared reaches 65535, which a GPU that rounds on
// conversion would store as infinity, and an infinity would make every later pass meaningless.
// A one-channel source arrives with its value in red, green and blue (the platform's swizzle),
// so the gray kernel returns the value itself.
//
// A compute pass rather than a draw into a frame buffer: the passes that read the copy are
// compute passes, and an image barrier orders them after it on any driver. (Mesa's llvmpipe,
// with its rasterizer threads, has let the next pass read a frame buffer before the draw into
// it had landed, so that the flow paired the newer image with one taken in two frames before.)
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

uniform sampler2D src_tex;                                   // the new image, read texel for texel
layout(binding = 1, rgba16f) uniform writeonly image2D dst_img;  // the engine's input image

const float maxHalf = 65504.0;

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(position, imageSize(dst_img)))) return;
	vec4 value = texelFetch(src_tex, position, 0);
	imageStore(dst_img, position, clamp(value, -maxHalf, maxHalf));
}
