 
#version 430 core
// Smooths the 3-D velocity image: the median by length within each row of a square window, and
// then the median by length of those row medians. The result is always one of the window's
// vectors. A pixel that the 3-D pass rejected stays rejected: its velocity stays zero, whatever
// its neighbours do, so that a reader tells it by either image.
#define WORK_GROUP_SIZE 32
// The longest window side the lists below hold.
#define MAX_WIN_SIZE 9
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rgba16f) uniform readonly image2D src_img;   // velocity in
layout(binding = 1, rgba16f) uniform writeonly image2D dst_img;  // filtered velocity out
layout(binding = 2, rgba16f) uniform readonly image2D pos_img;   // position: (0, 0, 0) where the 3-D pass rejected the pixel

uniform int win_size = 3;  // window side, odd; other values are taken as the next odd side within 1 to MAX_WIN_SIZE
// Only kept pixels vote: a rejected neighbour is no motion of zero, and a rejected pixel stays
// rejected. Off, every texel of the window votes.
uniform bool kept_only = false;

// Orders the first n vectors by length, ascending; equal lengths keep their order (a bubble
// sort that swaps only on a strictly smaller length).
void sort_by_length(inout vec3 values[MAX_WIN_SIZE], inout float lengths[MAX_WIN_SIZE], int n) {
	for (int pass = 0; pass < n - 1; ++pass) {
		for (int i = 0; i < n - 1 - pass; ++i) {
			if (lengths[i + 1] < lengths[i]) {
				vec3 value = values[i];
				values[i] = values[i + 1];
				values[i + 1] = value;
				float len = lengths[i];
				lengths[i] = lengths[i + 1];
				lengths[i + 1] = len;
			}
		}
	}
}

// The filtered vector at p for an odd window side.
vec3 median_filter(ivec2 p, ivec2 size, int side) {
	int h = side / 2;
	vec3 row_medians[MAX_WIN_SIZE];
	float row_lengths[MAX_WIN_SIZE];
	for (int dy = -h; dy <= h; ++dy) {
		vec3 row[MAX_WIN_SIZE];
		float lengths[MAX_WIN_SIZE];
		for (int dx = -h; dx <= h; ++dx) {
			ivec2 q = clamp(p + ivec2(dx, dy), ivec2(0), size - 1);
			row[dx + h] = imageLoad(src_img, q).xyz;
			lengths[dx + h] = length(row[dx + h]);
		}
		sort_by_length(row, lengths, side);
		row_medians[dy + h] = row[h];
		row_lengths[dy + h] = lengths[h];
	}
	sort_by_length(row_medians, row_lengths, side);
	return row_medians[h];
}

bool is_kept(ivec2 q) {
	return imageLoad(pos_img, q).xyz != vec3(0.0);
}

// The same median over the kept texels of the window only: each row's median of its kept
// texels (the lower middle for an even count), rows without any give none, then the median of
// the row medians. Rejected texels sort last (a length no half float reaches), so the kept
// ones keep their order and the loops keep constant bounds; the middle is picked among them.
// Called for a kept pixel, so its own row has one at least.
const float no_vote = 1e30;

vec3 pick(vec3 values[MAX_WIN_SIZE], float lengths[MAX_WIN_SIZE], int side, int at, out float picked_length) {
	vec3 picked = values[0];
	picked_length = lengths[0];
	for (int i = 1; i < side; ++i) {
		if (i == at) {
			picked = values[i];
			picked_length = lengths[i];
		}
	}
	return picked;
}

vec3 kept_median_filter(ivec2 p, ivec2 size, int side) {
	int h = side / 2;
	vec3 row_medians[MAX_WIN_SIZE];
	float row_lengths[MAX_WIN_SIZE];
	int rows = 0;
	for (int dy = -h; dy <= h; ++dy) {
		vec3 row[MAX_WIN_SIZE];
		float lengths[MAX_WIN_SIZE];
		int n = 0;
		for (int dx = -h; dx <= h; ++dx) {
			ivec2 q = clamp(p + ivec2(dx, dy), ivec2(0), size - 1);
			bool kept = is_kept(q);
			row[dx + h] = imageLoad(src_img, q).xyz;
			lengths[dx + h] = kept ? length(row[dx + h]) : no_vote;
			n += kept ? 1 : 0;
		}
		sort_by_length(row, lengths, side);
		float median_length;
		vec3 median = pick(row, lengths, side, (n - 1) / 2, median_length);
		row_medians[dy + h] = median;
		row_lengths[dy + h] = n > 0 ? median_length : no_vote;
		rows += n > 0 ? 1 : 0;
	}
	sort_by_length(row_medians, row_lengths, side);
	float unused;
	return pick(row_medians, row_lengths, side, (rows - 1) / 2, unused);
}

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(src_img);
	if (p.x >= size.x || p.y >= size.y) return;
	int side = clamp(win_size, 1, MAX_WIN_SIZE);
	side = (side / 2) * 2 + 1;
	// Each side with a constant argument: the compiler unrolls the loops and keeps the lists in
	// registers, where indexing lists by a variable would go through memory.
	vec3 result;
	if (!is_kept(p)) {
		result = vec3(0.0);
	} else if (kept_only && side > 1) {
		// Each side with a constant argument, as below.
		if (side == 3) {
			result = kept_median_filter(p, size, 3);
		} else if (side == 5) {
			result = kept_median_filter(p, size, 5);
		} else if (side == 7) {
			result = kept_median_filter(p, size, 7);
		} else {
			result = kept_median_filter(p, size, 9);
		}
	} else if (side == 1) {
		result = imageLoad(src_img, p).xyz;
	} else if (side == 3) {
		result = median_filter(p, size, 3);
	} else if (side == 5) {
		result = median_filter(p, size, 5);
	} else if (side == 7) {
		result = median_filter(p, size, 7);
	} else {
		result = median_filter(p, size, 9);
	}
	imageStore(dst_img, p, vec4(result, 1.0));
}
