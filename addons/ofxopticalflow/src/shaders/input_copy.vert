 
#version 430 core
// Copy of an input image into the engine's frame buffer (with input_copy.frag).
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texcoord;
uniform mat4 modelViewProjectionMatrix;
out vec2 texCoordVarying;

void main() {
	texCoordVarying = texcoord;
	gl_Position = modelViewProjectionMatrix * position;
}
