// self line 1
#pragma include "self.glsl"
// self line 2
