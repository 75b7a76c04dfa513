 
#version 430 core
// Copies the input texel for texel into the half-float frame buffer, clamped to the largest
// finite half float: infrared reaches 65535, which a GPU that rounds on conversion would
// store as infinity, and an infinity would make every later pass meaningless.
uniform sampler2D src_tex_unit0;
uniform vec4 globalColor;
in vec2 texCoordVarying;
out vec4 fragColor;

const float maxHalf = 65504.0;

void main() {
	ivec2 texel = ivec2(floor(texCoordVarying * vec2(textureSize(src_tex_unit0, 0))));
	vec4 value = texelFetch(src_tex_unit0, texel, 0) * globalColor;
	fragColor = clamp(value, -maxHalf, maxHalf);
}
