#version 460 core
// Motion estimation for the temporal upscaler, one compute pass per PASS (the program defines PASS
// 0 to 5 on the line after the version line). A simple block matcher on brightness pyramids:
//   PASS 0  brightness of the source rectangle at half size (2 x 2 averages from the offset)
//   PASS 1  half size to quarter size (2 x 2 averages)
//   PASS 2  full search at quarter size: for each texel the offset within +-4 texels whose 3 x 3
//           block of the previous frame matches best (sum of absolute differences)
//   PASS 3  refinement at half size: the quarter-size offset doubled, then searched +-1 texel
//   PASS 4  the half-size motion spread to the full size as the upscaler's motion vectors (in
//           pixels, from the current frame to the previous one, times the scale constant)
//   PASS 5  a mask of where the motion or the match error is large (the upscaler's bias input)
// Ties keep the smaller offset, so a still image gives no motion.
//
// Bindings: 0, 1, 2 the inputs (combined image samplers), 3 the output (storage image).
// Constants: source x and y offset, pass width and height (signed), two floats (PASS 4: the
// scale; PASS 5: the weights of motion length and match error), padding.

#ifndef PASS
#define PASS 0
#endif

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D in0;
layout(set = 0, binding = 1) uniform sampler2D in1;
layout(set = 0, binding = 2) uniform sampler2D in2;
#if PASS == 0 || PASS == 1 || PASS == 5
layout(set = 0, binding = 3, r32f) uniform writeonly image2D out_img;
#else
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D out_img;
#endif

layout(push_constant) uniform cb_motion
{
	ivec2 src_offset;
	ivec2 pass_size;
	vec2 params;
};

vec4 fetch_clamped(sampler2D s, ivec2 p)
{
	return texelFetch(s, clamp(p, ivec2(0), textureSize(s, 0) - ivec2(1)), 0);
}

float luma(vec3 c)
{
	return dot(c, vec3(0.25, 0.5, 0.25));
}

// Sum of absolute differences of the 3 x 3 blocks at p in `cur` and at p + d in `prev`.
float block_sad(sampler2D cur, sampler2D prev, ivec2 p, ivec2 d)
{
	float sad = 0.0;
	for (int y = -1; y <= 1; y++)
	{
		for (int x = -1; x <= 1; x++)
		{
			const ivec2 o = ivec2(x, y);
			sad += abs(fetch_clamped(cur, p + o).r - fetch_clamped(prev, p + o + d).r);
		}
	}
	return sad;
}

// The offset around `centre` (within +-radius) with the smallest block difference; ties keep the
// candidate met first, which is the centre.
vec3 search(sampler2D cur, sampler2D prev, ivec2 p, ivec2 centre, int radius)
{
	ivec2 best = centre;
	float best_sad = block_sad(cur, prev, p, centre);
	for (int y = -radius; y <= radius; y++)
	{
		for (int x = -radius; x <= radius; x++)
		{
			const ivec2 d = centre + ivec2(x, y);
			const float sad = block_sad(cur, prev, p, d);
			// A tiny preference for short offsets keeps flat areas still.
			const float cost = sad + 1e-4 * float(abs(d.x) + abs(d.y));
			const float best_cost = best_sad + 1e-4 * float(abs(best.x) + abs(best.y));
			if (cost < best_cost)
			{
				best = d;
				best_sad = sad;
			}
		}
	}
	return vec3(vec2(best), best_sad);
}

void main()
{
	const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, pass_size)))
		return;

#if PASS == 0
	const ivec2 s = src_offset + p * 2;
	const float l = luma(fetch_clamped(in0, s).rgb) + luma(fetch_clamped(in0, s + ivec2(1, 0)).rgb) +
					luma(fetch_clamped(in0, s + ivec2(0, 1)).rgb) + luma(fetch_clamped(in0, s + ivec2(1, 1)).rgb);
	imageStore(out_img, p, vec4(l * 0.25, 0.0, 0.0, 1.0));
#elif PASS == 1
	const ivec2 s = p * 2;
	const float l = fetch_clamped(in0, s).r + fetch_clamped(in0, s + ivec2(1, 0)).r +
					fetch_clamped(in0, s + ivec2(0, 1)).r + fetch_clamped(in0, s + ivec2(1, 1)).r;
	imageStore(out_img, p, vec4(l * 0.25, 0.0, 0.0, 1.0));
#elif PASS == 2
	// in0 current quarter, in1 previous quarter.
	const vec3 m = search(in0, in1, p, ivec2(0), 4);
	imageStore(out_img, p, vec4(m, 1.0));
#elif PASS == 3
	// in0 current half, in1 previous half, in2 quarter motion.
	const vec2 coarse = fetch_clamped(in2, p / 2).xy * 2.0;
	const vec3 m = search(in0, in1, p, ivec2(coarse), 1);
	imageStore(out_img, p, vec4(m, 1.0));
#elif PASS == 4
	// Half-size motion, filtered, in full-size pixels.
	const vec2 uv = (vec2(p) + 0.5) / vec2(pass_size);
	const vec2 mv = texture(in0, uv).xy * 2.0 * params.x;
	imageStore(out_img, p, vec4(mv, 0.0, 0.0));
#elif PASS == 5
	const vec3 m = fetch_clamped(in0, p / 2).xyz;
	const float mask = clamp(length(m.xy * 2.0) * params.x + m.z * params.y, 0.0, 1.0);
	imageStore(out_img, p, vec4(mask, 0.0, 0.0, 1.0));
#endif
}
