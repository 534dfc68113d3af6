// Portable helpers for the compute post-processing shaders (inlined by the program at the line
// that includes this file). The includer defines FX_GPU and FX_GLSL before it; only the GLSL
// target is provided here.

#if !defined(FX_GPU) || !defined(FX_GLSL)
#error "ffx_a.h: define FX_GPU and FX_GLSL before including it"
#endif

#define FX_HEADER_INCLUDED 1

// Constant words that carry float bits.
float fx_as_float(uint bits)
{
	return uintBitsToFloat(bits);
}

vec2 fx_as_float2(uvec2 bits)
{
	return uintBitsToFloat(bits);
}

vec3 fx_min3(vec3 a, vec3 b, vec3 c)
{
	return min(a, min(b, c));
}

vec3 fx_max3(vec3 a, vec3 b, vec3 c)
{
	return max(a, max(b, c));
}

vec3 fx_saturate(vec3 v)
{
	return clamp(v, vec3(0.0), vec3(1.0));
}

// Reciprocal that stays finite for zero.
vec3 fx_safe_rcp(vec3 v)
{
	return 1.0 / max(v, vec3(1.0 / 65536.0));
}
