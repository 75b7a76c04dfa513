// before
#pragma include "nothere.glsl"
// after
