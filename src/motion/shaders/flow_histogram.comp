#version 430 core
// A histogram of the flow's lengths, for the colour wheel's automatic scale: bin i counts the
// pixels whose length is at least i * BIN_WIDTH (the last bin holds every longer flow). Each
// work group counts in shared memory and adds its counts to the buffer once.
#define WORK_GROUP_SIZE 32
#define BIN_COUNT 256
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

uniform sampler2D flow_tex;       // flow, pixels per frame
uniform float bin_width = 0.25;   // pixels per frame a bin

layout(std430, binding = 0) buffer Histogram {
	uint counts[BIN_COUNT];       // zeroed by the host before the dispatch
};

shared uint local_counts[BIN_COUNT];

void main() {
	uint index = gl_LocalInvocationIndex;
	for (uint i = index; i < BIN_COUNT; i += WORK_GROUP_SIZE * WORK_GROUP_SIZE) local_counts[i] = 0u;
	barrier();

	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = textureSize(flow_tex, 0);
	if (p.x < size.x && p.y < size.y) {
		float len = length(texelFetch(flow_tex, p, 0).xy);
		// NaN and infinity land in the last bin.
		int bin = len < float(BIN_COUNT) * bin_width ? int(len / bin_width) : BIN_COUNT - 1;
		atomicAdd(local_counts[clamp(bin, 0, BIN_COUNT - 1)], 1u);
	}
	barrier();

	for (uint i = index; i < BIN_COUNT; i += WORK_GROUP_SIZE * WORK_GROUP_SIZE)
		if (local_counts[i] != 0u) atomicAdd(counts[i], local_counts[i]);
}
