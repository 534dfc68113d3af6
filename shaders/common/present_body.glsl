// Display (TV) shaders: the fragment entry points of shaders/vulkan/present.glsl and
// shaders/opengl/present.glsl, which declare v_tex, o_col0, samp0 and the u_* constants used here.
const float PI = 3.14159265358979;

vec4 sample_c(vec2 uv)
{
	return texture(samp0, uv);
}

// Position of this fragment within the destination rectangle, in pixels.
vec2 target_pixel()
{
	return gl_FragCoord.xy - u_target_rect.xy;
}

// Source texels covered by one destination pixel (at least a tiny positive amount).
vec2 source_per_target()
{
	return max(u_source_size / max(u_target_size, vec2(1.0)), vec2(1.0 / 64.0));
}

// Brightness of a scanline at vertical position `y` in source lines: full at the centre of a
// line, dimmer between lines.
float scanline_weight(float y, float depth)
{
	const float s = sin(fract(y) * PI);
	return 1.0 - depth + depth * s * s;
}

// RGB mask of a shadow/aperture pattern: one of three channel phases bright, the rest dimmed.
vec3 phase_mask(int phase, float dim)
{
	vec3 m = vec3(dim);
	m[phase % 3] = 1.0;
	return m;
}

#ifdef ps_copy
void ps_copy()
{
	o_col0 = sample_c(v_tex);
}
#endif

#ifdef ps_filter_scanlines
// Dark gaps between the source lines.
void ps_filter_scanlines()
{
	const vec4 c = sample_c(v_tex);
	const float line = v_tex.y * u_source_resolution.y;
	o_col0 = vec4(c.rgb * scanline_weight(line, 0.4), c.a);
}
#endif

#ifdef ps_filter_diagonal
// A slot mask whose colour phases step along the diagonals.
void ps_filter_diagonal()
{
	const vec4 c = sample_c(v_tex);
	const ivec2 p = ivec2(target_pixel());
	const vec3 mask = phase_mask(p.x + p.y, 0.6);
	o_col0 = vec4(c.rgb * mask * 1.25, c.a);
}
#endif

#ifdef ps_filter_triangular
// A delta (triangle) mask: each pair of rows shifts the colour phases by half a triad.
void ps_filter_triangular()
{
	const vec4 c = sample_c(v_tex);
	const ivec2 p = ivec2(target_pixel());
	const int shift = ((p.y >> 1) & 1) * 2;
	const vec3 mask = phase_mask(p.x + shift, 0.55);
	const float row = ((p.y & 1) == 0) ? 1.0 : 0.85;
	o_col0 = vec4(c.rgb * mask * row * 1.3, c.a);
}
#endif

#ifdef ps_filter_complex
// Scanlines over a softly blurred picture with a light diagonal mask.
void ps_filter_complex()
{
	const vec2 texel = u_rcp_source_resolution;
	const vec3 blurred = 0.5 * sample_c(v_tex).rgb +
		0.25 * (sample_c(v_tex - vec2(texel.x, 0.0)).rgb + sample_c(v_tex + vec2(texel.x, 0.0)).rgb);
	const float line = v_tex.y * u_source_resolution.y;
	const ivec2 p = ivec2(target_pixel());
	const vec3 mask = phase_mask(p.x + p.y, 0.8);
	o_col0 = vec4(blurred * scanline_weight(line, 0.3) * mask * 1.15, sample_c(v_tex).a);
}
#endif

#ifdef ps_filter_lottes
// A CRT look: horizontal beam spread over the neighbouring source pixels, Gaussian scanlines and
// an aperture mask, computed in linear light.
vec3 to_linear(vec3 c)
{
	return c * c;
}

vec3 from_linear(vec3 c)
{
	return sqrt(max(c, vec3(0.0)));
}

vec3 beam_row(vec2 uv)
{
	const float texel = u_rcp_source_resolution.x;
	const float x = uv.x * u_source_resolution.x - 0.5;
	const float f = fract(x);
	vec3 sum = vec3(0.0);
	float weights = 0.0;
	for (int i = -1; i <= 2; i++)
	{
		const float d = float(i) - f;
		const float w = exp2(-2.5 * d * d);
		sum += to_linear(sample_c(vec2((floor(x) + float(i) + 0.5) * texel, uv.y)).rgb) * w;
		weights += w;
	}
	return sum / weights;
}

void ps_filter_lottes()
{
	const float y = v_tex.y * u_source_resolution.y - 0.5;
	const float f = fract(y);
	const float texel_y = u_rcp_source_resolution.y;
	const float row0 = (floor(y) + 0.5) * texel_y;
	const float row1 = row0 + texel_y;
	const float w0 = exp2(-6.0 * f * f);
	const float w1 = exp2(-6.0 * (1.0 - f) * (1.0 - f));
	vec3 c = beam_row(vec2(v_tex.x, row0)) * w0 + beam_row(vec2(v_tex.x, row1)) * w1;
	const ivec2 p = ivec2(target_pixel());
	c *= phase_mask(p.x, 0.7) * 1.4;
	o_col0 = vec4(from_linear(c), 1.0);
}
#endif

#ifdef ps_4x_rgss
// Four samples on a rotated grid inside the destination pixel's footprint on the source.
void ps_4x_rgss()
{
	const vec2 step = source_per_target() * u_rcp_source_resolution;
	const vec2 offsets[4] = vec2[4](vec2(-0.375, -0.125), vec2(0.125, -0.375), vec2(0.375, 0.125), vec2(-0.125, 0.375));
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 4; i++)
		sum += sample_c(v_tex + offsets[i] * step);
	o_col0 = sum * 0.25;
}
#endif

#ifdef ps_automagical_supersampling
// Area average of every source texel the destination pixel covers (up to 16 x 16 samples).
void ps_automagical_supersampling()
{
	const vec2 ratio = source_per_target();
	const ivec2 count = clamp(ivec2(ceil(ratio)), ivec2(1), ivec2(16));
	const vec2 footprint = ratio * u_rcp_source_resolution;
	const vec2 start = v_tex - 0.5 * footprint;
	vec4 sum = vec4(0.0);
	for (int y = 0; y < count.y; y++)
	{
		for (int x = 0; x < count.x; x++)
			sum += sample_c(start + (vec2(x, y) + 0.5) / vec2(count) * footprint);
	}
	o_col0 = sum / float(count.x * count.y);
}
#endif
