// Fast approximate anti-aliasing of the display image: a luma-edge filter that blurs along edges
// it finds in the 3 x 3 neighbourhood and leaves flat areas and fine texture alone.
//
// Shared by the back ends; each defines its target before this file. Vulkan: FXAA_GLSL_VK, with
// the fragment entry point ps_main (the program defines it as `main`) and the vertex stage of
// convert.glsl (texture coordinate at location 0). OpenGL: FXAA_GLSL_130, entry point `main`, the
// vertex stage of the convert program. The source is sampled with filtering.

#if defined(FXAA_GLSL_VK)

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(set = 0, binding = 0) uniform sampler2D samp0;

#define FXAA_SAMPLE(uv) texture(samp0, uv)
#define FXAA_TEXEL_SIZE() (1.0 / vec2(textureSize(samp0, 0)))

#elif defined(FXAA_GLSL_130)

// OpenGL: the fragment stage of a program whose vertex stage is the convert program's; the program
// compiles this file with the entry point `main`.
in vec2 v_tex;
layout(location = 0) out vec4 o_col0;

layout(binding = 0) uniform sampler2D samp0;

#define FXAA_SAMPLE(uv) texture(samp0, uv)
#define FXAA_TEXEL_SIZE() (1.0 / vec2(textureSize(samp0, 0)))
#define ps_main main

#else
#error "fxaa.fx: no target defined (FXAA_GLSL_VK or FXAA_GLSL_130)"
#endif

// Edges whose local contrast is below both thresholds are left alone: an absolute floor for dark
// areas and a fraction of the brightest neighbour elsewhere.
const float FXAA_EDGE_MIN = 1.0 / 24.0;
const float FXAA_EDGE_RELATIVE = 1.0 / 8.0;
// Keeps the blur direction finite on edges that run exactly along an axis.
const float FXAA_DIR_REDUCE_MIN = 1.0 / 128.0;
const float FXAA_DIR_REDUCE_MUL = 1.0 / 8.0;
// Longest blur along an edge, in pixels.
const float FXAA_SPAN_MAX = 8.0;

float fxaa_luma(vec3 c)
{
	return dot(c, vec3(0.299, 0.587, 0.114));
}

vec4 fxaa_filter(vec2 uv, vec2 texel)
{
	const vec4 centre = FXAA_SAMPLE(uv);
	const float lc = fxaa_luma(centre.rgb);
	const float ln = fxaa_luma(FXAA_SAMPLE(uv + vec2(0.0, -texel.y)).rgb);
	const float ls = fxaa_luma(FXAA_SAMPLE(uv + vec2(0.0, texel.y)).rgb);
	const float lw = fxaa_luma(FXAA_SAMPLE(uv + vec2(-texel.x, 0.0)).rgb);
	const float le = fxaa_luma(FXAA_SAMPLE(uv + vec2(texel.x, 0.0)).rgb);

	const float lo = min(lc, min(min(ln, ls), min(lw, le)));
	const float hi = max(lc, max(max(ln, ls), max(lw, le)));
	if (hi - lo < max(FXAA_EDGE_MIN, hi * FXAA_EDGE_RELATIVE))
		return centre;

	const float lnw = fxaa_luma(FXAA_SAMPLE(uv + vec2(-texel.x, -texel.y)).rgb);
	const float lne = fxaa_luma(FXAA_SAMPLE(uv + vec2(texel.x, -texel.y)).rgb);
	const float lsw = fxaa_luma(FXAA_SAMPLE(uv + vec2(-texel.x, texel.y)).rgb);
	const float lse = fxaa_luma(FXAA_SAMPLE(uv + vec2(texel.x, texel.y)).rgb);

	// Luma gradient (Sobel-like); the edge runs across it.
	const vec2 gradient = vec2((lne + 2.0 * le + lse) - (lnw + 2.0 * lw + lsw),
		(lsw + 2.0 * ls + lse) - (lnw + 2.0 * ln + lne));
	vec2 along = vec2(-gradient.y, gradient.x);

	// Scale so that the shorter component is about one pixel, then limit the span.
	const float total = lnw + lne + lsw + lse + ln + ls + lw + le;
	const float reduce = max(total * (FXAA_DIR_REDUCE_MUL / 8.0), FXAA_DIR_REDUCE_MIN);
	const float scale = 1.0 / (min(abs(along.x), abs(along.y)) + reduce);
	along = clamp(along * scale, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * texel;

	// Two taps close to the centre, and two further out; the wide result is used unless it
	// leaves the neighbourhood's luma range (it then crossed into another edge).
	const vec4 near = 0.5 * (FXAA_SAMPLE(uv - along * (1.0 / 6.0)) + FXAA_SAMPLE(uv + along * (1.0 / 6.0)));
	const vec4 far = 0.5 * near + 0.25 * (FXAA_SAMPLE(uv - along * 0.5) + FXAA_SAMPLE(uv + along * 0.5));
	const float lfar = fxaa_luma(far.rgb);
	const vec4 result = (lfar < lo || lfar > hi) ? near : far;
	return vec4(result.rgb, centre.a);
}

void ps_main()
{
	o_col0 = fxaa_filter(v_tex, FXAA_TEXEL_SIZE());
}
