#version 430 core
// A fragment stage for tests that load a program of two stages.
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
