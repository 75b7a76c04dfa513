 
#version 430 core
// Passes the pixel centre (x + 0.5, y + 0.5) on unchanged; the geometry stage makes the arrow.
layout(location = 0) in vec4 position;

void main() {
	gl_Position = position;
}
