 
#version 430 core
uniform float intensity;  // brightness factor

in vec3 colour;
out vec4 fragColor;

// Infrared amplitudes run from 0 to 65535: "Intensity" 1 shows the full range, 100 (the
// default) shows amplitude 655 and above as white.
const float amplitude_range = 65535.0;

void main() {
	fragColor = vec4(intensity * colour / amplitude_range, 1.0);
}
