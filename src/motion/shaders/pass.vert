 
#version 430 core
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texcoord;

uniform mat4 modelViewProjectionMatrix;

out vec2 tex_coord;

void main() {
	tex_coord = texcoord;
	gl_Position = modelViewProjectionMatrix * position;
}
