// Small helpers shared by the upscaler's two passes (inlined by the program at the line that
// includes this file). The includer declares, before the include:
//   fsr_src  the source image (sampler2D), read with texelFetch
// Only the GLSL target is provided.

#define FSR_HELPERS_INCLUDED 1

// Words of the constant block that carry float bits.
vec2 fsr_f2(uvec2 bits)
{
	return uintBitsToFloat(bits);
}

// Perceived brightness, cheap: green counts twice.
float fsr_luma(vec3 c)
{
	return dot(c, vec3(0.25, 0.5, 0.25));
}

// A source texel, the coordinate clamped to the image.
vec3 fsr_texel(ivec2 p)
{
	const ivec2 last = textureSize(fsr_src, 0) - ivec2(1);
	return texelFetch(fsr_src, clamp(p, ivec2(0), last), 0).rgb;
}

vec3 fsr_min4(vec3 a, vec3 b, vec3 c, vec3 d)
{
	return min(min(a, b), min(c, d));
}

vec3 fsr_max4(vec3 a, vec3 b, vec3 c, vec3 d)
{
	return max(max(a, b), max(c, d));
}
