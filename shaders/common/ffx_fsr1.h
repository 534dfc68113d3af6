// The two passes of the upscaler (inlined by the program at the line that includes this file; the
// helpers of ffx_a_fsr.h come first).
//
// Edge-adaptive upscale: the output pixel's position in the source is found from con0 (scale and
// bias, the source rectangle's offset folded in). Twelve source texels around it (the 4 x 4 block
// without its corners) are weighted by a windowed kernel whose footprint is turned along the local
// edge (taken from the brightness gradient of the four nearest texels) and stretched along it, so
// edges stay crisp and smooth areas stay smooth. The result is kept within the range of the four
// nearest texels, which leaves no halos: an area of one colour keeps exactly that colour.
//
// Sharpening: a five-texel cross. The negative weight of the four neighbours follows the
// sharpening constant and shrinks where the neighbourhood is near black or white, and the result
// is kept within the range of the cross.

// Kernel weight for a squared distance `d2` (in source texels): a window reaching 2 texels with a
// negative lobe whose depth `lobe` grows with the edge strength.
float fsr_easu_weight(float d2, float lobe)
{
	const float window = max(1.0 - 0.25 * d2, 0.0);
	return window * window * (1.0 - lobe * d2);
}

// Brightness gradient at texel p of the neighbourhood (central differences), from its four
// neighbours' brightness.
vec2 fsr_easu_gradient(float l, float r, float t, float b)
{
	return vec2(r - l, b - t) * 0.5;
}

vec3 fsr_easu(ivec2 out_pos, uvec4 c0)
{
	const vec2 scale = fsr_f2(c0.xy);
	const vec2 bias = fsr_f2(c0.zw);
	// Position in texel units where integer values are texel centres.
	const vec2 pp = vec2(out_pos) * scale + bias;
	const vec2 fp = floor(pp);
	const vec2 f = pp - fp;
	const ivec2 ip = ivec2(fp);

	// The 4 x 4 block without corners, row by row:
	//       b c
	//     e f g h
	//     i j k l
	//       n o
	const vec3 b = fsr_texel(ip + ivec2(0, -1));
	const vec3 c = fsr_texel(ip + ivec2(1, -1));
	const vec3 e = fsr_texel(ip + ivec2(-1, 0));
	const vec3 fc = fsr_texel(ip + ivec2(0, 0));
	const vec3 g = fsr_texel(ip + ivec2(1, 0));
	const vec3 h = fsr_texel(ip + ivec2(2, 0));
	const vec3 i = fsr_texel(ip + ivec2(-1, 1));
	const vec3 j = fsr_texel(ip + ivec2(0, 1));
	const vec3 k = fsr_texel(ip + ivec2(1, 1));
	const vec3 l = fsr_texel(ip + ivec2(2, 1));
	const vec3 n = fsr_texel(ip + ivec2(0, 2));
	const vec3 o = fsr_texel(ip + ivec2(1, 2));

	const float lb = fsr_luma(b), lc = fsr_luma(c), le = fsr_luma(e), lf = fsr_luma(fc);
	const float lg = fsr_luma(g), lh = fsr_luma(h), li = fsr_luma(i), lj = fsr_luma(j);
	const float lk = fsr_luma(k), ll = fsr_luma(l), ln = fsr_luma(n), lo = fsr_luma(o);

	// Gradient at the four nearest texels, blended by the position between them.
	const vec2 gf = fsr_easu_gradient(le, lg, lb, lj);
	const vec2 gg = fsr_easu_gradient(lf, lh, lc, lk);
	const vec2 gj = fsr_easu_gradient(li, lk, lf, ln);
	const vec2 gk = fsr_easu_gradient(lj, ll, lg, lo);
	const vec2 grad = mix(mix(gf, gg, f.x), mix(gj, gk, f.x), f.y);

	const float len = length(grad);
	// Across the edge (along the gradient) and along it; no direction in flat areas.
	const vec2 across = (len > 1.0 / 1024.0) ? grad / len : vec2(1.0, 0.0);
	const vec2 along = vec2(-across.y, across.x);
	const float strength = clamp(len * 4.0, 0.0, 1.0);
	// Along an edge the kernel reaches twice as far; the lobe deepens on edges.
	const float along_scale = mix(1.0, 0.5, strength);
	const float lobe = mix(0.25, 0.5, strength);

	vec3 sum = vec3(0.0);
	float wsum = 0.0;
#define FSR_EASU_TAP(colour, ox, oy)                                               \
	{                                                                             \
		const vec2 d = vec2(float(ox), float(oy)) - f;                            \
		const vec2 r = vec2(dot(d, across), dot(d, along) * along_scale);         \
		const float w = fsr_easu_weight(dot(r, r), lobe);                         \
		sum += (colour) * w;                                                      \
		wsum += w;                                                                \
	}
	FSR_EASU_TAP(b, 0, -1)
	FSR_EASU_TAP(c, 1, -1)
	FSR_EASU_TAP(e, -1, 0)
	FSR_EASU_TAP(fc, 0, 0)
	FSR_EASU_TAP(g, 1, 0)
	FSR_EASU_TAP(h, 2, 0)
	FSR_EASU_TAP(i, -1, 1)
	FSR_EASU_TAP(j, 0, 1)
	FSR_EASU_TAP(k, 1, 1)
	FSR_EASU_TAP(l, 2, 1)
	FSR_EASU_TAP(n, 0, 2)
	FSR_EASU_TAP(o, 1, 2)
#undef FSR_EASU_TAP

	// The nearest texel's weight is always positive, so wsum is too; guard anyway.
	const vec3 result = sum / max(wsum, 1.0 / 65536.0);
	return clamp(result, fsr_min4(fc, g, j, k), fsr_max4(fc, g, j, k));
}

vec3 fsr_rcas(ivec2 pos, float sharpness)
{
	const vec3 n = fsr_texel(pos + ivec2(0, -1));
	const vec3 w = fsr_texel(pos + ivec2(-1, 0));
	const vec3 c = fsr_texel(pos);
	const vec3 e = fsr_texel(pos + ivec2(1, 0));
	const vec3 s = fsr_texel(pos + ivec2(0, 1));

	const vec3 mn = min(fsr_min4(n, w, e, s), c);
	const vec3 mx = max(fsr_max4(n, w, e, s), c);
	// Room to sharpen: small near black or white, per channel; the weakest channel decides.
	const vec3 room = clamp(min(mn, vec3(1.0) - mx) / max(mx, vec3(1.0 / 256.0)), vec3(0.0), vec3(1.0));
	const float amount = sqrt(min(room.r, min(room.g, room.b)));
	// Negative neighbour weight, at most 3/16 so that the centre keeps a positive share.
	const float lobe = -min(0.25 * sharpness * amount, 0.1875);
	const vec3 result = (c + lobe * (n + w + e + s)) / (1.0 + 4.0 * lobe);
	return clamp(result, mn, mx);
}
