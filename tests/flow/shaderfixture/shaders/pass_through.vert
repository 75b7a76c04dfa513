#version 430 core
// A vertex stage for tests that load a program of two stages.
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
