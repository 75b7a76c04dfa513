// twice begins
#pragma include "common/part.glsl"
#pragma include "common/part.glsl"
// twice ends
