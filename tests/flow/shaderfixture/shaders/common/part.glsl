#pragma include "../leaf.glsl"
// part without a line break at the end