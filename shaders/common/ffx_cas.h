// Contrast-adaptive sharpening (inlined by the program at the line that includes this file; needs
// ffx_a.h first).
//
// Each source texel is sharpened with its four direct neighbours by a negative-lobe kernel whose
// strength follows the local contrast: where the neighbourhood already spans the whole range the
// kernel backs off, so edges do not ring or clip, and flat or soft areas get the full amount.
//
// The includer defines, before including this file:
//   vec3 cas_load(ivec2 p)  the source colour at texel p (any clamping is the includer's)
// Constants (as the device computes them, words of float bits):
//   const0 = (in/out x, in/out y, 0.5 * in/out x - 0.5, 0.5 * in/out y - 0.5): output pixel p
//            maps to source position p * const0.xy + const0.zw
//   const1.x = the peak weight, -1 / lerp(8, 5, sharpness): -0.125 (least) to -0.2 (most)

#if !defined(FX_HEADER_INCLUDED)
#error "ffx_cas.h: include ffx_a.h first"
#endif

// The sharpened colour of source texel p.
vec3 cas_sharpen_texel(ivec2 p, float peak)
{
	const vec3 n = cas_load(p + ivec2(0, -1));
	const vec3 w = cas_load(p + ivec2(-1, 0));
	const vec3 c = cas_load(p);
	const vec3 e = cas_load(p + ivec2(1, 0));
	const vec3 s = cas_load(p + ivec2(0, 1));

	const vec3 lo = fx_min3(fx_min3(n, w, c), e, s);
	const vec3 hi = fx_max3(fx_max3(n, w, c), e, s);

	// Headroom left below 0 and above 1, relative to the brightest value, per channel.
	const vec3 amount = sqrt(fx_saturate(min(lo, vec3(1.0) - hi) * fx_safe_rcp(hi)));
	const vec3 weight = amount * peak;

	return fx_saturate((c + weight * (n + w + e + s)) / (vec3(1.0) + 4.0 * weight));
}

// The output colour of pixel `pixel`. Without scaling the source texel at the same place is
// sharpened; with scaling the four source texels around the mapped position are sharpened and
// interpolated bilinearly.
vec3 cas_filter(ivec2 pixel, uvec4 const0, uvec4 const1, bool sharpen_only)
{
	const float peak = fx_as_float(const1.x);
	if (sharpen_only)
		return cas_sharpen_texel(pixel, peak);

	const vec2 pos = vec2(pixel) * fx_as_float2(const0.xy) + fx_as_float2(const0.zw);
	const vec2 base = floor(pos);
	const vec2 f = pos - base;
	const ivec2 q = ivec2(base);
	const vec3 c00 = cas_sharpen_texel(q, peak);
	const vec3 c10 = cas_sharpen_texel(q + ivec2(1, 0), peak);
	const vec3 c01 = cas_sharpen_texel(q + ivec2(0, 1), peak);
	const vec3 c11 = cas_sharpen_texel(q + ivec2(1, 1), peak);
	return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}
