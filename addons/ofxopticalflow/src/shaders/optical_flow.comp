 
#version 430 core
// One level of pyramidal Lucas-Kanade on the four-channel descriptor images.
//
// Starting from twice the coarser level's displacement (the guess g), each iteration
// accumulates over a (2 hw + 1)^2 window the per-channel 2 x 2 systems built from the
// previous frame's gradients and the difference between the previous frame and the current
// frame sampled at coord + g + d, and solves the four channel systems together in the
// least-squares sense (their normal equation). The correction d found at this level is
// limited to hw pixels. Window reads are not clamped: texels outside the image read zero.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rg16f) uniform readonly image2D vel_img;    // coarser level's displacement
layout(binding = 1, rgba16f) uniform readonly image2D I1_img;   // previous frame's descriptor
layout(binding = 2, rgba16f) uniform readonly image2D I2_img;   // current frame's descriptor
layout(binding = 3, rgba16f) uniform readonly image2D Ix1_img;  // x gradient of I1
layout(binding = 4, rgba16f) uniform readonly image2D Iy1_img;  // y gradient of I1
layout(binding = 5, rg16f) uniform writeonly image2D out_img;   // this level's displacement

uniform int has_vel = 1;
uniform float accuracy_threshold = 0.0;
uniform int nIterations = 5;
uniform int hw = 4;

// I2 at a texel coordinate (no half-texel offset). The integer part is truncated towards
// zero, so between -1 and 0 the value is extrapolated from texels 0 and 1.
vec4 bilinear(vec2 q) {
	ivec2 m = ivec2(q);
	float a = q.x - float(m.x);
	float b = q.y - float(m.y);
	return (1.0 - a) * (1.0 - b) * imageLoad(I2_img, m)
		+ a * (1.0 - b) * imageLoad(I2_img, m + ivec2(1, 0))
		+ (1.0 - a) * b * imageLoad(I2_img, m + ivec2(0, 1))
		+ a * b * imageLoad(I2_img, m + ivec2(1, 1));
}

// One window sample: the previous frame's gradients at coord, and the difference between the
// previous frame there and the current frame at coord + g + d.
void windowSample(ivec2 coord, vec2 g, vec2 d, out vec4 A1, out vec4 A2, out vec4 dI) {
	A1 = imageLoad(Ix1_img, coord);
	A2 = imageLoad(Iy1_img, coord);
	dI = imageLoad(I1_img, coord) - bilinear(vec2(coord) + g + d);
}

bool isFinite(float v) {
	return !isnan(v) && !isinf(v);
}

void main() {
	ivec2 position = ivec2(gl_GlobalInvocationID.xy);

	vec2 g = vec2(0.0);
	if (has_vel == 1) {
		ivec2 p = position / 2;
		vec2 sum = imageLoad(vel_img, p).xy + imageLoad(vel_img, p + ivec2(1, 0)).xy
			+ imageLoad(vel_img, p + ivec2(0, 1)).xy + imageLoad(vel_img, p + ivec2(1, 1)).xy;
		g = 2.0 * (sum / 4.0);
	}

	vec2 d = vec2(0.0);
	vec4 G0v = vec4(0.0);
	vec4 G1v = vec4(0.0);
	vec4 G2v = vec4(0.0);
	for (int j = 0; j < nIterations; ++j) {
		vec4 b0v = vec4(0.0);
		vec4 b1v = vec4(0.0);
		vec4 A1, A2, dI;
		// Window offsets c along x (outer) and r along y (inner). The structure sums do not
		// depend on d: they are taken in the first iteration only, which has a loop of its
		// own so that the later ones carry no test per sample (a tenth of the time on Mesa).
		if (j == 0) {
			for (int c = -hw; c <= hw; ++c) {
				for (int r = -hw; r <= hw; ++r) {
					windowSample(position + ivec2(c, r), g, d, A1, A2, dI);
					G0v += A1 * A1;
					G1v += A1 * A2;
					G2v += A2 * A2;
					b0v += A1 * dI;
					b1v += A2 * dI;
				}
			}
		} else {
			for (int c = -hw; c <= hw; ++c) {
				for (int r = -hw; r <= hw; ++r) {
					windowSample(position + ivec2(c, r), g, d, A1, A2, dI);
					b0v += A1 * dI;
					b1v += A2 * dI;
				}
			}
		}
		float G0 = dot(G0v, G0v) + dot(G1v, G1v);
		float G1 = dot(G0v, G1v) + dot(G1v, G2v);
		float G2 = dot(G1v, G1v) + dot(G2v, G2v);
		float b0 = dot(G0v, b0v) + dot(G1v, b1v);
		float b1 = dot(G1v, b0v) + dot(G2v, b1v);
		float det = G0 * G2 - G1 * G1;
		// The squared sums overflow float on strong edges of bright or saturated images; a
		// determinant or correction that is not finite then counts as no solution (like
		// det = 0), or NaN would spread through the window and, by the guess, to every finer
		// level.
		if (det != 0.0 && isFinite(det)) {
			float r0 = G2 / det;
			float r1 = -G1 / det;
			float r2 = G0 / det;
			vec2 delta = vec2(r0 * b0 + r1 * b1, r1 * b0 + r2 * b1);
			if (isFinite(delta.x) && isFinite(delta.y)) {
				d += delta;
				if (length(delta) < accuracy_threshold) break;
			}
		}
	}
	if (length(d) > float(hw)) d = normalize(d) * float(hw);
	d = g + d;
	imageStore(out_img, position, vec4(d, 0.0, 0.0));
}
