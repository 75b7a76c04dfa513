 
#version 430 core
// The 3-D position and velocity of every pixel in the world frame. The flow carries the pixel
// from the older frame into the newer one; both ends are turned into points of the sensor
// frame with the depth of their own frame, placed in the world by model_mat and subtracted.
// Samples without depth, with a depth jump, moving along their viewing ray or lying outside
// the box of interest are stored as (0, 0, 0, 1) in both images; with the still test on, a
// sample whose motion is within the sensor's noise keeps its position with a zero velocity.
#define WORK_GROUP_SIZE 32
layout(local_size_x = WORK_GROUP_SIZE, local_size_y = WORK_GROUP_SIZE, local_size_z = 1) in;

layout(binding = 0, rg16f) uniform readonly image2D vel2d_img;     // flow, texels per frame, older to newer frame
layout(binding = 1, rgba16f) uniform writeonly image2D vel3d_img;  // velocity, metres per frame (world)
layout(binding = 2, rgba16f) uniform writeonly image2D pos3d_img;  // position in the older frame, metres (world)

uniform sampler2D pre_depth_tex;  // older frame, millimetres, 0 = no reading
uniform sampler2D depth_tex;      // newer frame, millimetres, 0 = no reading

uniform float cam_dot_threshold = 0.1;     // largest |cos| between velocity and viewing ray that is kept
uniform float depth_diff_threshold = 0.9;  // largest depth change along the flow that is kept, metres
uniform mat4 model_mat;                    // sensor frame to world frame
uniform vec3 box_size;                     // box of interest on the floor, centred on x = z = 0, metres
uniform bool clip;                         // reject points outside the box
uniform float scale;                       // applied to the depth texels before the conversion to metres
// The still test: a displacement that the sensor's noise explains at the pixel's depth is no
// motion. Along the viewing ray the noise of two depth readings (each with a standard deviation
// of depth_noise millimetres at 1 m, growing with the square of the distance), across it the
// flow's noise (flow_noise pixels) at that depth. Within still_sigmas standard deviations the
// velocity is exactly zero and the pixel is kept; only larger displacements meet the direction
// test. still_sigmas 0 leaves the test out.
uniform float still_sigmas = 0.0;
uniform float depth_noise = 0.0;           // millimetres at 1 m
uniform float flow_noise = 0.0;            // pixels

const float fovy = 60.0;  // vertical field of view, degrees
const float pi = 3.1415926;

void store(ivec2 p, vec3 position, vec3 velocity) {
	imageStore(pos3d_img, p, vec4(position, 1.0));
	imageStore(vel3d_img, p, vec4(velocity, 1.0));
}

// Image space (texel centres at x + 0.5) to a ray of the sensor frame: x right, y up, and z -1,
// so that the depth is the distance along the viewing axis.
vec3 ray_through(vec2 q, vec2 size, float focal) {
	return vec3((q.x - size.x / 2.0) / focal, -(q.y - size.y / 2.0) / focal, -1.0);
}

void main() {
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 image_size = imageSize(vel2d_img);
	if (p.x >= image_size.x || p.y >= image_size.y) return;
	vec2 size = vec2(image_size);
	float focal = (size.y / 2.0) / tan(fovy / 2.0 * pi / 180.0);

	vec2 v = imageLoad(vel2d_img, p).xy;
	vec2 f = vec2(p) + 0.5;  // in the older frame
	vec2 t = f + v;          // where the flow says the surface point is in the newer frame
	// Linear filtering, clamped to the edge: t_depth is interpolated between the texels
	// nearest to t, and a t outside the image takes the nearest edge texels.
	float f_depth = texture(pre_depth_tex, f / size).x * scale / 1000.0;
	float t_depth = texture(depth_tex, t / size).x * scale / 1000.0;
	// Written so that a depth that is not a number is refused as well.
	if (!(f_depth > 0.0) || !(t_depth > 0.0) || !(abs(f_depth - t_depth) <= depth_diff_threshold)) {
		store(p, vec3(0.0), vec3(0.0));
		return;
	}

	vec3 f_ray = ray_through(f, size, focal);
	vec3 t_ray = ray_through(t, size, focal);
	vec3 f_p3d = (model_mat * vec4(f_ray * f_depth, 1.0)).xyz;
	vec3 t_p3d = (model_mat * vec4(t_ray * t_depth, 1.0)).xyz;
	vec3 vel3d = t_p3d - f_p3d;
	if (still_sigmas > 0.0) {
		// In the sensor frame, where the ray is: the displacement's parts along and across it,
		// each in standard deviations of its noise (kept above zero so that a zero noise
		// model judges only an exact zero still).
		vec3 displacement = t_ray * t_depth - f_ray * f_depth;
		vec3 along_ray = normalize(f_ray);
		float along = dot(displacement, along_ray);
		float across = length(displacement - along * along_ray);
		float along_sigma = max(sqrt(2.0) * depth_noise * f_depth * f_depth / 1000.0, 1e-7);
		float across_sigma = max(flow_noise * f_depth / focal, 1e-7);
		float a = along / along_sigma, c = across / across_sigma;
		if (a * a + c * c <= still_sigmas * still_sigmas) vel3d = vec3(0.0);
	}

	// The velocity is in the world frame, so the viewing ray it is compared with is turned
	// into the world as well (by the rotation part of model_mat). A pixel that stands still is
	// kept; one whose velocity is not a number is not.
	vec3 world_ray = mat3(model_mat) * f_ray;
	float speed = length(vel3d);
	bool across_ray = speed == 0.0 || abs(dot(vel3d / speed, normalize(world_ray))) <= cam_dot_threshold;
	// A point exactly on a face is inside.
	bool outside = f_p3d.x > box_size.x / 2.0 || f_p3d.x < -box_size.x / 2.0 || f_p3d.y > box_size.y ||
		f_p3d.y < 0.0 || f_p3d.z > box_size.z / 2.0 || f_p3d.z < -box_size.z / 2.0;
	if (!across_ray || (clip && outside)) {
		vel3d = vec3(0.0);
		f_p3d = vec3(0.0);
	}
	store(p, f_p3d, vel3d);
}
