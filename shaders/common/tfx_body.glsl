// The hardware-draw (TFX) shader code of both stages, the same for every GPU interface. The
// including file first includes tfx_variant.h and then declares the interface this code reads:
// - TFX_LOCATION(n): the qualifier of stage input/output n (empty where they match by name);
// - TFX_VERTEX_ID: the index of the vertex being shaded;
// - with VS_EXPAND: `vertex_words[]` (the vertex stream, two uvec4 per vertex), `PC.base_vertex`
//   and `PC.base_index` (the draw's offsets) and, with VS_EXPAND 5, `expand_index_words[]`;
//   without it load_input(), the vertex from the vertex attributes;
// - the fragment stage's textures `Texture`, `Palette` and (with PS_DATE 3) `PrimMinTexture`, the
//   outputs o_col0 and o_col1, and load_rt_raw() and load_depth(), the targets at this pixel.

// =================================================================================================
// Vertex stage
// =================================================================================================

#ifdef VERTEX_SHADER

#if VS_EXPAND != 0
GSVertexData load_vertex(uint index)
{
	const uint i = (PC.base_vertex + index) * 2u;
	const uvec4 a = vertex_words[i];
	const uvec4 b = vertex_words[i + 1u];
	GSVertexData v;
	v.st = uintBitsToFloat(a.xy);
	v.c = uvec4(a.z & 0xFFu, (a.z >> 8) & 0xFFu, (a.z >> 16) & 0xFFu, a.z >> 24);
	v.q = uintBitsToFloat(a.w);
	v.p = uvec2(b.x & 0xFFFFu, b.x >> 16);
	v.z = b.y;
	v.uv = uvec2(b.z & 0xFFFFu, b.z >> 16);
	v.fog = float(b.w & 0xFFu) / 255.0;
	return v;
}

#if VS_EXPAND == 5
uint load_index(uint i)
{
	const uint pos = PC.base_index + i;
	const uint w = expand_index_words[pos >> 1];
	return ((pos & 1u) != 0u) ? (w >> 16) : (w & 0xFFFFu);
}
#endif
#endif // VS_EXPAND

TFX_LOCATION(0) out vec4 vTEX;
#if VS_IIP != 0
TFX_LOCATION(1) out vec4 vC;
#else
TFX_LOCATION(1) flat out vec4 vC;
#endif
TFX_LOCATION(2) out float vFOG;
TFX_LOCATION(3) noperspective out vec2 vAA;

// Clip-space position of a GS position (1/16 pixel units).
vec2 clip_xy(uvec2 p)
{
	return vec2(p) * VS.vertex_scale - VS.vertex_offset;
}

float clip_z(uint z)
{
	return float(min(z, VS.max_depth)) * Z_SCALE_RCP;
}

vec4 tex_coord(vec2 st, float q, uvec2 uv)
{
#if VS_TME != 0
#if VS_FST != 0
	return vec4(vec2(uv) * VS.texture_scale + VS.texture_offset, 1.0, 0.0);
#else
	return vec4(st + VS.texture_offset, q, 0.0);
#endif
#else
	return vec4(0.0, 0.0, 1.0, 0.0);
#endif
}

void emit(GSVertexData v, vec2 xy_offset_px, vec2 aa)
{
	gl_Position = vec4(clip_xy(v.p) + xy_offset_px * VS.point_size, clip_z(v.z), 1.0);
	vTEX = tex_coord(v.st, v.q, v.uv);
	vC = vec4(v.c);
	vFOG = v.fog * 255.0;
	vAA = aa;
}

// Half the width of an expanded line, in GS pixels, and its unit normal in pixel space.
vec2 line_normal(GSVertexData a, GSVertexData b)
{
	vec2 d = (vec2(b.p) - vec2(a.p)) * (1.0 / 16.0);
	const float len = length(d);
	d = (len > 0.0) ? d / len : vec2(1.0, 0.0);
	return vec2(-d.y, d.x);
}

void main()
{
#if VS_EXPAND == 0

	GSVertexData v = load_input();
	emit(v, vec2(0.0), vec2(0.0, 1.0));
#if VS_POINT_SIZE != 0
	gl_PointSize = VS.point_size.x;
#endif

#elif VS_EXPAND == 1 // points: a one-pixel quad at each point

	const uint vid = uint(TFX_VERTEX_ID);
	GSVertexData v = load_vertex(vid >> 2);
	const vec2 corner = vec2(float(vid & 1u), float((vid >> 1) & 1u));
	emit(v, corner, vec2(0.0, 1.0));

#elif VS_EXPAND == 2 || VS_EXPAND == 4 // lines, plain or AA1

	const uint vid = uint(TFX_VERTEX_ID);
	const uint corner = vid & 3u;
	const uint self = vid >> 2;
	const bool at_end = (corner & 2u) != 0u;
	GSVertexData v = load_vertex(self);
	GSVertexData other = load_vertex(at_end ? self - 1u : self + 1u);
	const vec2 n = at_end ? line_normal(other, v) : line_normal(v, other);
	const float side = ((corner & 1u) != 0u) ? 1.0 : -1.0;
#if VS_EXPAND == 4
	const float half_width = VS.line_aa1_width;
#else
	const float half_width = 0.5;
#endif
#if VS_IIP == 0
	// Flat lines take the colour of their last vertex.
	if (!at_end)
		v.c = other.c;
#endif
	emit(v, n * side * half_width, vec2(side, half_width));

#elif VS_EXPAND == 3 // sprites: vertices 2k and 2k + 1 are opposite corners

	const uint vid = uint(TFX_VERTEX_ID);
	const uint sprite = vid >> 2;
	const bool right = (vid & 1u) != 0u;
	const bool bottom = (vid & 2u) != 0u;
	GSVertexData v0 = load_vertex(sprite * 2u);
	GSVertexData v1 = load_vertex(sprite * 2u + 1u);
	GSVertexData v = v1;
	v.p = uvec2(right ? v1.p.x : v0.p.x, bottom ? v1.p.y : v0.p.y);
	v.uv = uvec2(right ? v1.uv.x : v0.uv.x, bottom ? v1.uv.y : v0.uv.y);
	v.st = vec2(right ? v1.st.x : v0.st.x, bottom ? v1.st.y : v0.st.y);
	emit(v, vec2(0.0), vec2(0.0, 1.0));

#elif VS_EXPAND == 5 // triangles with a coverage fringe

	const uint vid = uint(TFX_VERTEX_ID);
	const uint tri = vid / 39u;
	const uint local = vid - tri * 39u;
	const uint sub = local / 3u;
	const uint k = local - sub * 3u;

	GSVertexData t[3];
	vec2 px[3];
	for (uint i = 0u; i < 3u; i++)
	{
		t[i] = load_vertex(load_index(tri * 3u + i));
		px[i] = vec2(t[i].p) * (1.0 / 16.0);
	}

	// Outward unit normal of each edge i (from vertex i to vertex i + 1).
	vec2 n[3];
	for (uint i = 0u; i < 3u; i++)
	{
		const vec2 a = px[i];
		const vec2 b = px[(i + 1u) % 3u];
		const vec2 c = px[(i + 2u) % 3u];
		vec2 d = b - a;
		const float len = length(d);
		d = (len > 0.0) ? d / len : vec2(1.0, 0.0);
		vec2 nn = vec2(-d.y, d.x);
		if (dot(nn, c - a) > 0.0)
			nn = -nn;
		n[i] = nn;
	}

	uint src;
	vec2 offset = vec2(0.0);
	float outside = 0.0;
#if VS_IIP == 0
	const uvec4 flat_colour = t[2].c;
#endif
	if (sub == 0u)
	{
		src = k;
	}
	else if (sub < 7u)
	{
		// Edge fringe: (a, b, a') and (b, b', a').
		const uint e = (sub - 1u) >> 1;
		const bool second = ((sub - 1u) & 1u) != 0u;
		const uint a = e;
		const uint b = (e + 1u) % 3u;
		const uint pick_first[3] = uint[3](a, b, a);
		const uint pick_second[3] = uint[3](b, b, a);
		const bool outer_first[3] = bool[3](false, false, true);
		const bool outer_second[3] = bool[3](false, true, true);
		src = second ? pick_second[k] : pick_first[k];
		const bool outer = second ? outer_second[k] : outer_first[k];
		if (outer)
		{
			offset = n[e];
			outside = 1.0;
		}
	}
	else
	{
		// Corner fill between the fringes of the edges before and after vertex c.
		const uint c = (sub - 7u) >> 1;
		const bool second = ((sub - 7u) & 1u) != 0u;
		const vec2 n_before = n[(c + 2u) % 3u];
		const vec2 n_after = n[c];
		vec2 mid = n_before + n_after;
		mid = (dot(mid, mid) > 1e-6) ? normalize(mid) : n_after;
		src = c;
		if (k == 1u)
		{
			offset = second ? mid : n_before;
			outside = 1.0;
		}
		else if (k == 2u)
		{
			offset = second ? n_after : mid;
			outside = 1.0;
		}
	}

	GSVertexData v = t[src];
#if VS_IIP == 0
	v.c = flat_colour;
#endif
	emit(v, offset, vec2(outside, 1.0));

#endif
}

#endif // VERTEX_SHADER

// =================================================================================================
// Fragment stage
// =================================================================================================

#ifdef FRAGMENT_SHADER

#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
layout(pixel_interlock_ordered) in;
#endif

TFX_LOCATION(0) in vec4 vTEX;
#if PS_IIP != 0
TFX_LOCATION(1) in vec4 vC;
#else
TFX_LOCATION(1) flat in vec4 vC;
#endif
TFX_LOCATION(2) in float vFOG;
TFX_LOCATION(3) noperspective in vec2 vAA;

// --- Target reads --------------------------------------------------------------------------------

// The colour target in GS units (alpha decorrected, colour-clip values wrapped).
vec4 load_rt()
{
	const vec4 raw = load_rt_raw();
	vec4 c;
#if PS_COLCLIP_HW != 0
	c.rgb = vec3(uvec3(round(clamp(raw.rgb, 0.0, 1.0) * 65535.0)) & 0xFFu);
#else
	c.rgb = round(raw.rgb * 255.0);
#endif
#if PS_RTA_CORRECTION != 0
	c.a = round(raw.a * RTA_LOAD_SCALE);
#else
	c.a = round(raw.a * 255.0);
#endif
	return c;
}

// --- Texture sampling ----------------------------------------------------------------------------

// Unscaled GS pixel of this fragment.
vec2 gs_pixel()
{
	return floor(gl_FragCoord.xy * PS.ScaleFactor.y);
}

float texture_lod()
{
#if PS_MANUAL_LOD != 0
	// GS: LOD = log2(1 / Q) * 2^L + K; K alone for fixed-point coordinates and for a constant level
	// of detail (LODParams.y = 0 then).
	float lod = PS.LODParams.x;
#if PS_FST == 0
	if (PS.LODParams.y != 0.0)
		lod += log2(1.0 / abs(vTEX.z)) * PS.LODParams.y;
#endif
	// The texture's level 0 holds the first level the draw samples (LODParams.z), so the level of
	// detail is taken relative to it.
	return clamp(lod, PS.LODParams.z, PS.LODParams.w) - PS.LODParams.z;
#else
	return 0.0;
#endif
}

// Moves a normalised coordinate on the texel grid of `size` so that a linear filter's weights are the
// GS's: whole sixteenths of a texel, the fraction truncated. The texel a nearest filter picks does
// not change. The small bias keeps a filter that rounds its weights from landing a step low.
vec2 snap_to_sixteenths(vec2 n, vec2 size)
{
	const vec2 p = n * size - 0.5;
	const vec2 i = floor(p);
	const vec2 f = floor((p - i) * 16.0) * (1.0 / 16.0);
	return (i + f + (0.5 + 1.0 / 1024.0)) / size;
}

vec4 sample_hw(vec2 n)
{
#if PS_AUTOMATIC_LOD != 0 && PS_ANISOTROPIC_FILTERING > 1
	// Several samples along the longer footprint axis, each with the shorter axis' footprint.
	const vec2 dx = dFdx(n);
	const vec2 dy = dFdy(n);
	const vec2 size = vec2(textureSize(Texture, 0));
	const float lx = length(dx * size);
	const float ly = length(dy * size);
	const vec2 major = (lx >= ly) ? dx : dy;
	const vec2 minor = (lx >= ly) ? dy : dx;
	const float ratio = max(lx, ly) / max(min(lx, ly), 1e-6);
	const int count = int(clamp(ceil(ratio), 1.0, float(PS_ANISOTROPIC_FILTERING)));
	vec4 sum = vec4(0.0);
	for (int i = 0; i < count; i++)
	{
		const float t = (float(i) + 0.5) / float(count) - 0.5;
		sum += textureGrad(Texture, n + major * t, minor, minor);
	}
	return sum / float(count);
#elif PS_AUTOMATIC_LOD != 0
#if __VERSION__ >= 430
	// One level: the filter works on level 0's grid whatever the footprint.
	if (textureQueryLevels(Texture) == 1)
		return textureGrad(Texture, snap_to_sixteenths(n, vec2(textureSize(Texture, 0))), dFdx(n), dFdy(n));
#endif
	return texture(Texture, n);
#else
	// The level a nearest level choice takes (the level of detail stays within the texture's levels);
	// a blend of two levels gets the nearer one's grid.
	const float lod = texture_lod();
	const int level = max(int(ceil(lod + 0.5)) - 1, 0);
	return textureLod(Texture, snap_to_sixteenths(n, vec2(textureSize(Texture, level))), lod);
#endif
}

// One texel (point sampler: the texture is emulated whenever this path decodes it) in GS units.
vec4 fetch_raw(vec2 n)
{
	const vec4 t = sample_hw(n);
#if PS_DEPTH_FMT == 1
	const uint z = uint(clamp(t.r, 0.0, 1.0) * Z_SCALE);
	return vec4(float(z & 0xFFu), float((z >> 8) & 0xFFu), float((z >> 16) & 0xFFu), float(z >> 24));
#elif PS_DEPTH_FMT == 2
	const uint z = uint(clamp(t.r, 0.0, 1.0) * Z_SCALE) & 0xFFFFu;
	return vec4(float((z & 0x1Fu) << 3), float(((z >> 5) & 0x1Fu) << 3), float(((z >> 10) & 0x1Fu) << 3),
		((z & 0x8000u) != 0u) ? 128.0 : 0.0);
#else
	vec4 c = round(t * 255.0);
#if PS_RTA_SRC_CORRECTION != 0
	c.a = round(t.a * RTA_LOAD_SCALE);
#endif
	return c;
#endif
}

vec4 palette_lookup(float index)
{
	return round(texelFetch(Palette, ivec2(int(index), 0), 0) * 255.0);
}

// Palette lookup and alpha expansion of one decoded texel.
vec4 decode_texel(vec4 c)
{
#if PS_PAL_FMT != 0
	const uint a = uint(c.a);
#if PS_PAL_FMT == 1
	c = palette_lookup(float(a & 0xFu));
#elif PS_PAL_FMT == 2
	c = palette_lookup(float(a >> 4));
#else
	c = palette_lookup(float(a));
#endif
#endif

#if PS_AEM_FMT == 1 // 24-bit: TA0 unless AEM and black
	c.a = (PS_AEM != 0 && all(equal(c.rgb, vec3(0.0)))) ? 0.0 : round(PS.TA_MaxDepth_Af.x * 255.0);
#elif PS_AEM_FMT == 2 // 16-bit: bit 15 chooses TA1, else TA0 unless AEM and black
	const bool black = all(equal(uvec3(c.rgb) & 0xF8u, uvec3(0u)));
	if (c.a >= 128.0)
		c.a = round(PS.TA_MaxDepth_Af.y * 255.0);
	else
		c.a = (PS_AEM != 0 && black) ? 0.0 : round(PS.TA_MaxDepth_Af.x * 255.0);
#endif
	return c;
}

// Region clamp and repeat on one axis, in normalised GS texture coordinates.
float wrap_axis(float st, float size, float lo, float hi, const int mode)
{
	if (mode == 2)
	{
#if PS_DEPTH_FMT == 0
		return clamp(st, lo, hi);
#else
		const float t = clamp(st * size, lo, hi + 0.999);
		return t / size;
#endif
	}
	if (mode == 3)
	{
		const float t = st * size;
		const float ti = floor(t);
		const int wrapped = (int(ti) & int(lo)) | int(hi);
		return (float(wrapped) + (t - ti)) / size;
	}
	return st;
}

vec2 clamp_wrap(vec2 st)
{
	return vec2(wrap_axis(st.x, PS.WH.x, PS.MinMax.x, PS.MinMax.z, PS_WMS),
		wrap_axis(st.y, PS.WH.y, PS.MinMax.y, PS.MinMax.w, PS_WMT));
}

// From normalised GS texture coordinates to the bound texture's normalised coordinates.
vec2 to_texture(vec2 st)
{
#if PS_REGION_RECT != 0
	const vec2 size = vec2(textureSize(Texture, 0));
	const vec2 texel = clamp(PS.STRange.xy + st * PS.WH.zw, PS.STRange.xy, PS.STRange.zw + vec2(0.999));
	return texel / size;
#else
	vec2 n = st;
#if PS_ADJS != 0
	n.x = (n.x - PS.STRange.x) * PS.STRange.z;
#endif
#if PS_ADJT != 0
	n.y = (n.y - PS.STRange.y) * PS.STRange.w;
#endif
	return n * PS.STScale;
#endif
}

vec2 texture_st()
{
#if PS_FST != 0
	vec2 st = vTEX.xy;
#else
	vec2 st = vTEX.xy / vTEX.z;
#endif
#if PS_TCOFFSETHACK != 0
	st += PS.TCOffsetHack;
#endif
	return st;
}

#define DECODED_TEXTURE (PS_PAL_FMT != 0 || PS_AEM_FMT != 0 || PS_DEPTH_FMT != 0 || PS_RTA_SRC_CORRECTION != 0)

vec4 sample_texture_at(vec2 st)
{
	return decode_texel(fetch_raw(to_texture(clamp_wrap(st))));
}

// The texture colour for this fragment, GS units.
vec4 sample_color()
{
#if PS_TEX_IS_FB != 0
	return decode_texel(load_rt());
#else
	const vec2 st = texture_st();
#if PS_LTF != 0
	// Bilinear filtering on decoded texels, at the texel size of the bound texture.
	const vec2 tsize = PS.WH.zw;
	const vec2 pos = st * tsize - 0.5;
	// The GS weighs the four texels in sixteenths, the fraction truncated.
	const vec2 f = floor(fract(pos) * 16.0) * (1.0 / 16.0);
	const vec4 uv = st.xyxy + PS.HalfTexel;
	const vec4 c00 = sample_texture_at(uv.xy);
	const vec4 c10 = sample_texture_at(uv.zy);
	const vec4 c01 = sample_texture_at(uv.xw);
	const vec4 c11 = sample_texture_at(uv.zw);
	return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
#else
	return sample_texture_at(st);
#endif
#endif
}

// --- Texture shuffles and channel fetches ----------------------------------------------------------

#if PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE != 0 || PS_TALES_OF_ABYSS_HLE != 0
vec4 channel_texel()
{
	const ivec2 p = pixel_pos() + ivec2(PS.ChannelShuffleOffset);
#if PS_TEX_IS_FB != 0
	const vec4 t = load_rt_raw();
#else
	const vec4 t = texelFetch(Texture, p, 0);
#endif
	return t;
}

vec4 channel_lookup(uint v)
{
#if PS_PAL_FMT != 0
	return palette_lookup(float(v & 0xFFu));
#else
	return vec4(float(v & 0xFFu));
#endif
}

vec4 fetch_channel()
{
	const vec4 t = channel_texel();
#if PS_URBAN_CHAOS_HLE != 0 || PS_TALES_OF_ABYSS_HLE != 0
	const uint z = uint(clamp(t.r, 0.0, 1.0) * Z_SCALE);
#if PS_URBAN_CHAOS_HLE != 0
	return channel_lookup(z >> 8);
#else
	return channel_lookup(z);
#endif
#else
	const uvec4 c = uvec4(round(t * 255.0));
#if PS_CHANNEL_FETCH == 1
	return channel_lookup(c.r);
#elif PS_CHANNEL_FETCH == 2
	return channel_lookup(c.g);
#elif PS_CHANNEL_FETCH == 3
	return channel_lookup(c.b);
#elif PS_CHANNEL_FETCH == 4
	return channel_lookup(c.a);
#elif PS_CHANNEL_FETCH == 5
	return vec4(channel_lookup(c.r).r, channel_lookup(c.g).g, channel_lookup(c.b).b, 128.0);
#else // GXBY
	const uint g = (c.g >> uint(PS.ChannelShuffle.y)) & uint(PS.ChannelShuffle.x);
	const uint b = (c.b << uint(PS.ChannelShuffle.w)) & uint(PS.ChannelShuffle.z);
	return channel_lookup(g | b);
#endif
#endif
}
#endif

#if PS_SHUFFLE != 0
// Moves the 16-bit halves of the sampled 32-bit pixel into the halves of the target pixel.
vec4 shuffle_color(vec4 c)
{
	uvec4 s = uvec4(c) & 0xFFu;
#if PS_READ16_SRC != 0
	// The source holds 16-bit colours expanded to 8 bits a channel: rebuild the 16-bit value.
	const uint v16 = (s.r >> 3) | ((s.g >> 3) << 5) | ((s.b >> 3) << 10) | (((s.a & 0x80u) != 0u) ? 0x8000u : 0u);
	s = uvec4(v16 & 0xFFu, v16 >> 8, v16 & 0xFFu, v16 >> 8);
#endif
#if PS_SHUFFLE_SAME != 0
	return vec4(s);
#else
	const uvec2 own_rg = s.rg;
	const uvec2 own_ba = s.ba;
	uvec4 o = s;
#if PS_SHUFFLE_ACROSS != 0
	o.rg = own_ba;
	o.ba = own_rg;
#endif
#if (PS_PROCESS_RG & 2) != 0
	o.rg = own_ba;
#elif (PS_PROCESS_RG & 1) != 0
	o.rg = own_rg;
#endif
#if (PS_PROCESS_BA & 2) != 0
	o.ba = own_rg;
#elif (PS_PROCESS_BA & 1) != 0
	o.ba = own_ba;
#endif
#if PS_WRITE_RG != 0
	o.a = (o.g & 0x80u) != 0u ? (o.a | 0x80u) : (o.a & 0x7Fu);
#endif
	return vec4(o);
#endif
}
#endif

// --- Pixel colour ------------------------------------------------------------------------------------

vec4 texture_function(vec4 t, vec4 c)
{
#if PS_TFX == 0 // MODULATE
	vec4 r;
	r.rgb = floor(t.rgb * c.rgb / 128.0);
	r.a = (PS_TCC != 0) ? floor(t.a * c.a / 128.0) : c.a;
	return min(r, vec4(255.0));
#elif PS_TFX == 1 // DECAL
	return vec4(t.rgb, (PS_TCC != 0) ? t.a : c.a);
#elif PS_TFX == 2 // HIGHLIGHT
	vec4 r;
	r.rgb = floor(t.rgb * c.rgb / 128.0) + c.a;
	r.a = (PS_TCC != 0) ? t.a + c.a : c.a;
	return min(r, vec4(255.0));
#elif PS_TFX == 3 // HIGHLIGHT2
	vec4 r;
	r.rgb = floor(t.rgb * c.rgb / 128.0) + c.a;
	r.a = (PS_TCC != 0) ? t.a : c.a;
	return min(r, vec4(255.0));
#else
	return c;
#endif
}

vec4 pixel_color()
{
	const vec4 vc = trunc(vC);
#if PS_TFX == 4
	vec4 c = vc;
#else
#if PS_CHANNEL_FETCH != 0 || PS_URBAN_CHAOS_HLE != 0 || PS_TALES_OF_ABYSS_HLE != 0
	vec4 t = fetch_channel();
#else
	vec4 t = sample_color();
#endif
#if PS_SHUFFLE != 0
	t = shuffle_color(t);
#endif
	vec4 c = texture_function(t, vc);
#endif

#if PS_FOG != 0
	// GS: ((f * (C - F)) >> 8) + F
	c.rgb = floor(trunc(vFOG) * (c.rgb - PS.FogColor_AREF.rgb) / 256.0) + PS.FogColor_AREF.rgb;
#endif
	return c;
}

bool alpha_test(float a)
{
	const float aref = PS.FogColor_AREF.a;
#if PS_ATST == 1
	return a <= aref;
#elif PS_ATST == 2
	return a >= aref;
#elif PS_ATST == 3
	return abs(a - aref) < 0.5;
#elif PS_ATST == 4
	return abs(a - aref) >= 0.5;
#else
	return true;
#endif
}

// --- Blending ------------------------------------------------------------------------------------------

// The factor C of the GS blend as value / 128.
float blend_factor(float as, vec4 rt)
{
#if PS_BLEND_C == 0
	return as / 128.0;
#elif PS_BLEND_C == 1
	return rt.a / 128.0;
#else
	return PS.TA_MaxDepth_Af.w;
#endif
}

vec3 blend_term(const int sel, vec3 cs, vec3 cd)
{
	return (sel == 0) ? cs : (sel == 1) ? cd : vec3(0.0);
}

// The shader part of the blend: the whole GS equation, or (with the hardware mixing the
// destination in) the equation with Cd taken as zero.
vec3 shader_blend(vec3 cs, float as, vec4 rt, out float c_factor)
{
	c_factor = blend_factor(as, rt);
#if PS_BLEND_MIX != 0
	const vec3 cd = vec3(0.0);
#if PS_BLEND_HW != 1
	c_factor = min(c_factor, 1.0);
#endif
#else
	const vec3 cd = rt.rgb;
#endif
	const vec3 a = blend_term(PS_BLEND_A, cs, cd);
	const vec3 b = blend_term(PS_BLEND_B, cs, cd);
	const vec3 d = blend_term(PS_BLEND_D, cs, cd);
	// (A - B) * C >> 7 + D, with C as the integer it stands for.
	const vec3 prod = (a - b) * (c_factor * 128.0) / 128.0;
#if PS_ROUND_INV != 0
	vec3 r = ceil(prod) + d;
#else
	vec3 r = floor(prod) + d;
#endif
#if PS_BLEND_MIX == 2
	// The hardware subtracts this term from the destination term: it is the magnitude of the
	// source part, whichever of A and B the equation names Cs.
	r = abs(r);
#endif
	return r;
}

// --- Main ----------------------------------------------------------------------------------------------

struct PixelOut
{
	vec4 c0; // GS units; alpha as written
	vec4 c1; // second (dual-source) output, normalised
	float depth;
	bool depth_keep; // the depth target keeps its value
};

bool ps_pixel(out PixelOut o)
{
	o.c0 = vec4(0.0);
	o.c1 = vec4(0.0);
	o.depth = gl_FragCoord.z;
	o.depth_keep = false;

#if PS_SCANMSK == 2 || PS_SCANMSK == 3
	{
		const int y = int(gs_pixel().y);
		if ((y & 1) == ((PS_SCANMSK == 2) ? 0 : 1))
			return false;
	}
#endif

#if NEEDS_RT || PS_ROV_COLOR != 0
	const vec4 rt = load_rt();
#else
	const vec4 rt = vec4(0.0);
#endif

	vec4 c = pixel_color();

	// Coverage of the AA1 fringe replaces the alpha.
#if PS_AA1 == 1
	const float cov = clamp((1.0 - abs(vAA.x)) * vAA.y * PS.LineCovScale, 0.0, 1.0);
#elif PS_AA1 == 2 || PS_AA1 == 3
	const float cov = clamp(1.0 - vAA.x, 0.0, 1.0);
#else
	const float cov = 1.0;
#endif
	// Without ABE the coverage is the alpha everywhere, 128 inside the primitive; with ABE it
	// replaces an alpha of exactly 128 on the fringe, other alphas stay.
#if PS_AA1 != 0
#if PS_ABE == 0
	if (cov < 0.5)
		return false;
	c.a = floor(cov * 128.0);
#else
	if (cov < 1.0 && c.a == 128.0)
		c.a = floor(cov * 128.0);
#endif
#endif

	const bool atst_pass = alpha_test(c.a);
#if PS_AFAIL == 0
	if (!atst_pass)
		return false;
#endif

	// Depth: clamp, floor and the tests the fixed function cannot do.
	float z = gl_FragCoord.z;
#if PS_ZCLAMP != 0
	z = min(z, PS.TA_MaxDepth_Af.z);
#endif
#if PS_ZFLOOR != 0
	z = floor(z * Z_SCALE) * Z_SCALE_RCP;
#endif
#if NEEDS_DEPTH || PS_ROV_DEPTH != 0
	const float zd = load_depth();
#else
	const float zd = 0.0;
#endif
#if PS_ZTST == 2
	if (z < zd)
		return false;
#elif PS_ZTST == 3
	if (z <= zd)
		return false;
#endif
	o.depth = z;
#if PS_AFAIL == 1 || PS_AFAIL == 5
	if (!atst_pass)
		o.depth_keep = true;
#endif
#if PS_AA1 == 3
	if (cov < 1.0)
		o.depth_keep = true;
#endif
	if (o.depth_keep)
		o.depth = zd;

	// Destination alpha.
#if PS_DATE == 5 || PS_DATE == 6
	{
		const bool bit = rt.a >= 128.0;
		if (bit != (PS_DATE == 6))
			return false;
	}
#elif PS_DATE == 3
	if (float(gl_PrimitiveID) > texelFetch(PrimMinTexture, pixel_pos(), 0).r)
		return false;
#endif

	// The written alpha before FBA; the alpha the blend sees.
	const float as = c.a;
#if PS_FIXED_ONE_A != 0
	c.a = 128.0;
#endif

#if PRIMID_INIT
	// First pass of the primitive-ID destination-alpha test: the primitives whose written alpha
	// makes later ones fail record their ID (the pass keeps the minimum).
	{
		const float written = (PS_FBA != 0) ? max(c.a, 128.0) : c.a;
		const bool sets_bit = written >= 128.0;
		if (sets_bit != (PS_DATE == 1))
			return false;
		o.c0 = vec4(float(gl_PrimitiveID));
		return true;
	}
#endif

	// Blend.
	float c_factor = blend_factor(as, rt);
#if SW_BLEND
#if PS_PABE != 0
	if (as >= 128.0)
#endif
		c.rgb = shader_blend(c.rgb, as, rt, c_factor);
#endif

	// Output shaping for the hardware blend.
	vec3 factor = vec3(min(c_factor, 1.0));
#if PS_BLEND_MIX != 0
#if PS_BLEND_HW == 1 // BMIX1_ALPHA_HIGH_ONE: the hardware takes Cd * (C - 1)
	factor = vec3(max(c_factor - 1.0, 0.0));
#elif PS_BLEND_HW == 2 // BMIX1_SRC_HALF: the source term halves C above one
	factor = vec3(min(c_factor, 1.0));
#endif
#else
#if PS_BLEND_HW == 1 // SRC_ONE_DST_FACTOR: Cd * 1 + Cd * C
	c.rgb = vec3(255.0);
#elif PS_BLEND_HW == 2 // SRC_ALPHA_DST_FACTOR: Cd * (C - 1) + Cd * min(C, 1)
	c.rgb = vec3(clamp(c_factor - 1.0, 0.0, 1.0) * 255.0);
#elif PS_BLEND_HW == 3 // SRC_DOUBLE: the target's Ad counts half
	c.rgb = c.rgb * 2.0;
#elif PS_BLEND_HW == 4 // SRC_HALF_ONE_DST_FACTOR: half of Cd * (1 + C), doubled by a second pass
	c.rgb = vec3(127.5);
	factor = vec3(c_factor * 0.5);
#elif PS_BLEND_HW == 5 // SRC_INV_DST_BLEND_HALF: half of Cs * C - Cd * (C - 1)
	c.rgb = c.rgb * c_factor * 0.5;
	factor = vec3(max(c_factor - 1.0, 0.0) * 0.5);
#elif PS_BLEND_HW == 6 // INV_SRC_DST_BLEND_HALF: half of Cd * C - Cs * (C - 1)
	c.rgb = c.rgb * max(c_factor - 1.0, 0.0) * 0.5;
	factor = vec3(c_factor * 0.5);
#endif
#endif
#if PS_PABE != 0
	// The blend unit takes Cd times this output (the shader's term already holds C): all of Cd where
	// the pixel blends, none where it keeps its source colour.
	factor = vec3((as >= 128.0) ? 1.0 : 0.0);
#endif

	// Dither, colour clip, frame formats.
#if PS_DITHER != 0
	{
		const ivec2 p = ivec2((PS_DITHER == 1) ? floor(gl_FragCoord.xy) : gs_pixel()) & 3;
		float d = PS.DitherMatrix[p.y][p.x];
#if PS_DITHER_ADJUST != 0
		d *= min(c_factor, 1.0);
#endif
		c.rgb += vec3(d);
	}
#endif

#if PS_COLCLIP != 0
	c.rgb = vec3(ivec3(floor(c.rgb)) & 0xFF);
#elif PS_COLCLIP_HW == 0 && PS_BLEND_MIX == 0
	c.rgb = clamp(c.rgb, 0.0, 255.0);
#endif

#if PS_DST_FMT == 2 && PS_BLEND_HW == 0 && PS_BLEND_MIX == 0 && PS_COLCLIP_HW == 0
	c.rgb = vec3(uvec3(c.rgb) & 0xF8u);
	c.a = (c.a >= 128.0) ? 128.0 : 0.0;
#endif

#if PS_FBA != 0
	if (c.a < 128.0)
		c.a += 128.0;
#endif

	// Alpha-test failure that still writes part of the pixel.
#if PS_AFAIL == 2 // ZB_ONLY: the frame keeps its colour
	if (!atst_pass)
		c = rt;
#elif PS_AFAIL == 3 || PS_AFAIL == 5 // RGB_ONLY: the frame keeps its alpha
	if (!atst_pass)
		c.a = rt.a;
#endif

	// Partially masked channels keep the target's bits.
#if PS_FBMASK != 0
	{
		const uvec4 mask = uvec4(PS.FbMask) & 0xFFu;
		const uvec4 src = uvec4(clamp(c, 0.0, 255.0));
		c = vec4((src & ~mask) | (uvec4(rt) & mask));
	}
#endif

	o.c0 = c;
	o.c1 = vec4(factor, min(c_factor, 1.0));
#if PS_AFAIL == 4 // RGB_ONLY_DSB: the alpha write is gated by the second output
	o.c1.a = atst_pass ? 1.0 : 0.0;
#endif
	return true;
}

vec4 to_stored(vec4 c)
{
	vec4 r;
#if PS_COLCLIP_HW != 0
	r.rgb = c.rgb / 65535.0;
#else
	r.rgb = c.rgb / 255.0;
#endif
#if PS_RTA_CORRECTION != 0
	r.a = c.a * RTA_STORE_SCALE;
#else
	r.a = c.a / 255.0;
#endif
	return r;
}

void main()
{
#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
	beginInvocationInterlockARB();
#endif

	PixelOut o;
	const bool keep = ps_pixel(o);

#if PS_ROV_DEPTH == 1
	if (keep && !o.depth_keep)
		imageStore(RovDepth, pixel_pos(), vec4(o.depth));
#endif
#if PS_ROV_COLOR != 0 && PS_NO_COLOR == 0
	if (keep)
	{
		// The hardware blend and write mask are not used in this mode: the pass writes its result.
		vec4 stored = clamp(to_stored(o.c0), 0.0, 1.0);
#if PS_AFAIL == 4
		if (o.c1.a == 0.0)
			stored.a = imageLoad(RovColor, pixel_pos()).a;
#endif
		imageStore(RovColor, pixel_pos(), stored);
	}
#endif

#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
	endInvocationInterlockARB();
#endif

	if (!keep)
		discard;

#if PRIMID_INIT
	o_col0 = o.c0;
#elif WRITE_COLOR
	o_col0 = to_stored(o.c0);
#endif
#if WRITE_COLOR1
	o_col1 = o.c1;
#endif
#if WRITE_DEPTH
	gl_FragDepth = o.depth;
#endif
}

#endif // FRAGMENT_SHADER

