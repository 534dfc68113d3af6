// Utility conversions: the entry points of shaders/vulkan/convert.glsl and shaders/opengl/convert.glsl,
// which declare the inputs, outputs, sampler and constants used here (see their notes) and include
// this file inside their fragment stage.

// 2^32 and its inverse: the scale between depth values and Z.
const float Z_SCALE = 4294967296.0;
const float Z_SCALE_RCP = 1.0 / 4294967296.0;

// Stored target alpha is the GS alpha times 255/128.25 when the target's alpha is corrected
// (GS 0x80 becomes 255). The odd divisor keeps every product of 0..128 off the rounding tie,
// so alpha -> corrected -> alpha is exact for all GS values 0..128.
const float RTA_CORRECT_SCALE = 255.0 / 128.25;
const float RTA_DECORRECT_SCALE = 128.25 / 255.0;

vec4 sample_c()
{
	return texture(samp0, v_tex);
}

// The bytes of a normalised 8-bit colour (exact for values read from RGBA8 textures).
uvec4 colour_to_bytes(vec4 c)
{
	return uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
}

vec4 bytes_to_colour(uvec4 b)
{
	return vec4(b & 0xFFu) / 255.0;
}

// Z of a depth value; 1.0 (a full depth clear) and above give the largest Z.
uint depth_to_z(float depth)
{
	if (depth >= 1.0)
		return 0xFFFFFFFFu;
	return uint(max(depth, 0.0) * Z_SCALE);
}

float z_to_depth(uint z)
{
	return float(z) * Z_SCALE_RCP;
}

// A 16-bit GS colour (RGB5A1) kept in an RGBA8 texel: five bits in the top of each of red,
// green and blue, the alpha bit as 0x80.
uint colour_to_rgb5a1(vec4 c)
{
	const uvec4 b = colour_to_bytes(c);
	return (b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10) | ((b.a >> 7) << 15);
}

vec4 rgb5a1_to_colour(uint v)
{
	return bytes_to_colour(uvec4((v & 0x1Fu) << 3, ((v >> 5) & 0x1Fu) << 3, ((v >> 10) & 0x1Fu) << 3,
		((v >> 15) & 1u) << 7));
}

#if HAS_DEPTH_OUTPUT || (HAS_FLOAT32_OUTPUT && HAS_COLOUR_OUTPUT)
void output_depth(float depth)
{
#if HAS_DEPTH_OUTPUT
	gl_FragDepth = depth;
#else
	o_col0 = depth;
#endif
}
#endif

// ---------------------------------------------------------------------------------------------
// Copies

#ifdef ps_copy
void ps_copy()
{
	o_col0 = sample_c();
}
#endif

#ifdef ps_depth_copy
void ps_depth_copy()
{
	output_depth(sample_c().r);
}
#endif

#ifdef ps_filter_transparency
// Saved images are opaque: the target's alpha is not a transparency.
void ps_filter_transparency()
{
	o_col0 = vec4(sample_c().rgb, 1.0);
}
#endif

#ifdef ps_rta_correction
void ps_rta_correction()
{
	const vec4 c = sample_c();
	o_col0 = vec4(c.rgb, c.a * RTA_CORRECT_SCALE);
}
#endif

#ifdef ps_rta_decorrection
void ps_rta_decorrection()
{
	const vec4 c = sample_c();
	o_col0 = vec4(c.rgb, c.a * RTA_DECORRECT_SCALE);
}
#endif

// ---------------------------------------------------------------------------------------------
// Colour clip: the high-range target keeps each 8-bit channel value v as v / 65535 in a 16-bit
// unsigned normalised channel, so that draws can go past 255 and the resolve wraps to 8 bits.

#ifdef ps_colclip_init
void ps_colclip_init()
{
	const vec4 c = sample_c();
	o_col0 = vec4(round(c.rgb * 255.0) / 65535.0, c.a);
}
#endif

#ifdef ps_colclip_resolve
void ps_colclip_resolve()
{
	const vec4 c = sample_c();
	const uvec3 v = uvec3(round(clamp(c.rgb, 0.0, 1.0) * 65535.0)) & 0xFFu;
	o_col0 = vec4(vec3(v) / 255.0, c.a);
}
#endif

// ---------------------------------------------------------------------------------------------
// Destination-alpha set-up: fragments that pass the test survive and get stencil 1.

#ifdef ps_datm1
// Passes where the alpha bit (0x80) is set.
void ps_datm1()
{
	if (colour_to_bytes(sample_c()).a < 0x80u)
		discard;
}
#endif

#ifdef ps_datm0
// Passes where the alpha bit is clear.
void ps_datm0()
{
	if (colour_to_bytes(sample_c()).a >= 0x80u)
		discard;
}
#endif

// With corrected alpha GS 0x80 is stored as 255 and 0x7F as 253.
#ifdef ps_datm1_rta_correction
void ps_datm1_rta_correction()
{
	if (colour_to_bytes(sample_c()).a < 254u)
		discard;
}
#endif

#ifdef ps_datm0_rta_correction
void ps_datm0_rta_correction()
{
	if (colour_to_bytes(sample_c()).a >= 254u)
		discard;
}
#endif

// ---------------------------------------------------------------------------------------------
// Depth to colour, Z in little-endian byte order. The 24-bit conversion shares the 32-bit entry
// point: its pipeline writes red, green and blue only, so the target keeps its alpha.

#ifdef ps_convert_depth32_rgba8
void ps_convert_depth32_rgba8()
{
	const uint z = depth_to_z(sample_c().r);
	o_col0 = bytes_to_colour(uvec4(z, z >> 8, z >> 16, z >> 24));
}
#endif

#ifdef ps_convert_depth16_rgb5a1
void ps_convert_depth16_rgb5a1()
{
	o_col0 = rgb5a1_to_colour(depth_to_z(sample_c().r) & 0xFFFFu);
}
#endif

#ifdef ps_convert_depth32_32bits
// Z as an unsigned integer. The 16-bit target of this entry is only fed 16-bit Z values.
void ps_convert_depth32_32bits()
{
	o_col0 = depth_to_z(sample_c().r);
}
#endif

#ifdef ps_convert_rgb5a1_16bits
void ps_convert_rgb5a1_16bits()
{
	o_col0 = colour_to_rgb5a1(sample_c());
}
#endif

// ---------------------------------------------------------------------------------------------
// Colour to depth. With HAS_BILN the four neighbouring texels are converted first and their depth
// values filtered, since filtering the colour bytes would mix unrelated bits.

float rgba8_to_depth32(vec4 c)
{
	const uvec4 b = colour_to_bytes(c);
	return z_to_depth(b.r | (b.g << 8) | (b.b << 16) | (b.a << 24));
}

float rgba8_to_depth24(vec4 c)
{
	const uvec4 b = colour_to_bytes(c);
	return z_to_depth(b.r | (b.g << 8) | (b.b << 16));
}

float rgba8_to_depth16(vec4 c)
{
	const uvec4 b = colour_to_bytes(c);
	return z_to_depth(b.r | (b.g << 8));
}

float rgb5a1_to_depth16(vec4 c)
{
	return z_to_depth(colour_to_rgb5a1(c));
}

#if HAS_BILN
// Bilinear weights and the four texels around v_tex, clamped to the texture. The position is
// snapped to 1/256 of a texel, as filtering hardware does, so that a texel centre reads exactly
// that texel's depth rather than a blend off by rounding noise.
#define FILTERED_DEPTH(convert) \
	const ivec2 size = textureSize(samp0, 0); \
	const vec2 pos = round((v_tex * vec2(size) - 0.5) * 256.0) / 256.0; \
	const vec2 f = pos - floor(pos); \
	const ivec2 p0 = clamp(ivec2(floor(pos)), ivec2(0), size - 1); \
	const ivec2 p1 = clamp(ivec2(floor(pos)) + 1, ivec2(0), size - 1); \
	const float d00 = convert(texelFetch(samp0, p0, 0)); \
	const float d10 = convert(texelFetch(samp0, ivec2(p1.x, p0.y), 0)); \
	const float d01 = convert(texelFetch(samp0, ivec2(p0.x, p1.y), 0)); \
	const float d11 = convert(texelFetch(samp0, p1, 0)); \
	output_depth(mix(mix(d00, d10, f.x), mix(d01, d11, f.x), f.y))
#else
#define FILTERED_DEPTH(convert) output_depth(convert(sample_c()))
#endif

#ifdef ps_convert_rgba8_depth32
void ps_convert_rgba8_depth32()
{
	FILTERED_DEPTH(rgba8_to_depth32);
}
#endif

#ifdef ps_convert_rgba8_depth24
void ps_convert_rgba8_depth24()
{
	FILTERED_DEPTH(rgba8_to_depth24);
}
#endif

#ifdef ps_convert_rgba8_depth16
void ps_convert_rgba8_depth16()
{
	FILTERED_DEPTH(rgba8_to_depth16);
}
#endif

#ifdef ps_convert_rgb5a1_depth16
void ps_convert_rgb5a1_depth16()
{
	FILTERED_DEPTH(rgb5a1_to_depth16);
}
#endif

#ifdef ps_convert_depth32_depth24
void ps_convert_depth32_depth24()
{
	output_depth(z_to_depth(depth_to_z(sample_c().r) & 0xFFFFFFu));
}
#endif

// ---------------------------------------------------------------------------------------------
// Filtered downsample: each target pixel is the average of factor x factor source texels,
// starting at the pixel's position times the factor (but not before the minimum clamp), spaced
// by the step multiplier.

#ifdef ps_downsample_copy
void ps_downsample_copy()
{
	const ivec2 size = textureSize(samp0, 0);
	const ivec2 base = max(ivec2(gl_FragCoord.xy) * downsample_factor, clamp_min);
	vec4 sum = vec4(0.0);
	for (int y = 0; y < downsample_factor; y++)
	{
		for (int x = 0; x < downsample_factor; x++)
		{
			const ivec2 pos = base + ivec2(vec2(x, y) * step_multiplier);
			sum += texelFetch(samp0, clamp(pos, ivec2(0), size - 1), 0);
		}
	}
	o_col0 = sum / weight;
}
#endif

// ---------------------------------------------------------------------------------------------
// Indexed conversion: the target is read as an 8-bit indexed (PSMT8) texture of buffer width DBW
// that lies at the same place in GS memory as the source render target (32-bit or 16-bit
// colour, buffer width SBW). Every destination texel finds its byte in GS memory and the source
// pixel and channel that hold it. The index is written to all four channels.
//
// Geometry (GS memory, every page 8 KB, every block 256 bytes, every column 64 bytes):
//   PSMT8   page 128 x 64, block 16 x 16, column 16 x 4
//   PSMCT32 page  64 x 32, block  8 x  8, column  8 x 2
//   PSMCT16 page  64 x 64, block 16 x  8, column 16 x 2 (PSMCT16S: another block order)

#if defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i)
// Block number within a page of the 8-bit and 32-bit layouts.
uint block_number_32(uvec2 b)
{
	return (b.x & 1u) | ((b.y & 1u) << 1) | ((b.x & 2u) << 1) | ((b.y & 2u) << 2) | ((b.x & 4u) << 2);
}

// Byte of an 8-bit texel within its block (x 0-15, y 0-15).
uint byte_in_block_8(uvec2 p)
{
	const uint column = p.y >> 2;
	const uint swap = (((p.y >> 1) ^ (p.y >> 2)) & 1u) * 4u;
	const uint xs = (p.x & 7u) ^ swap;
	const uint word = (xs & 1u) + 4u * (xs >> 1) + 2u * (p.y & 1u);
	return 64u * column + 4u * word + 2u * (p.x >> 3) + ((p.y >> 1) & 1u);
}

// Page, block and byte (within the block) of destination texel `pos`.
void locate_8bit_texel(uvec2 pos, out uint page, out uint block, out uint byte_in_block)
{
	const uint pages_per_row = max(DBW >> 1, 1u);
	page = (pos.y >> 6) * pages_per_row + (pos.x >> 7);
	block = block_number_32(uvec2((pos.x & 127u) >> 4, (pos.y & 63u) >> 4));
	byte_in_block = byte_in_block_8(pos & 15u);
}

vec4 fetch_source(uvec2 pixel)
{
	const ivec2 size = textureSize(samp0, 0);
	const ivec2 pos = ivec2(floor(vec2(pixel) * scale));
	return texelFetch(samp0, clamp(pos, ivec2(0), size - 1), 0);
}
#endif

#ifdef ps_convert_rgba_8i
void ps_convert_rgba_8i()
{
	uint page, block, byte_in_block;
	locate_8bit_texel(uvec2(gl_FragCoord.xy), page, block, byte_in_block);

	// The same block of the 32-bit layout, its pixel (x 0-7, y 0-7) and channel.
	const uvec2 block_pos = uvec2(((block >> 0) & 1u) | ((block >> 1) & 2u) | ((block >> 2) & 4u),
		((block >> 1) & 1u) | ((block >> 2) & 2u));
	const uint word = byte_in_block >> 2;
	const uint column = word >> 4;
	const uint w = word & 15u;
	const uvec2 in_block = uvec2((w & 1u) + 2u * (w >> 2), 2u * column + ((w >> 1) & 1u));

	const uint sbw = max(SBW, 1u);
	const uvec2 page_pos = uvec2(page % sbw, page / sbw) * uvec2(64u, 32u);
	const uvec2 pixel = page_pos + block_pos * 8u + in_block;

	const uvec4 bytes = colour_to_bytes(fetch_source(pixel));
	o_col0 = vec4(float(bytes[byte_in_block & 3u]) / 255.0);
}
#endif

#ifdef ps_convert_rgb5a1_8i
void ps_convert_rgb5a1_8i()
{
	uint page, block, byte_in_block;
	locate_8bit_texel(uvec2(gl_FragCoord.xy), page, block, byte_in_block);

	// The block of that number in the 16-bit layout (PSM bit 3: the PSMCT16S block order).
	uvec2 block_pos;
	if ((PSM & 8u) != 0u)
	{
		block_pos = uvec2(((block >> 1) & 1u) | ((block >> 3) & 2u),
			(block & 1u) | ((block >> 2) & 2u) | (block & 4u));
	}
	else
	{
		block_pos = uvec2(((block >> 1) & 1u) | ((block >> 2) & 2u),
			(block & 1u) | ((block >> 1) & 2u) | ((block >> 2) & 4u));
	}

	// The 16-bit pixel holding the byte (x 0-15, y 0-7) and which half of it.
	const uint half_index = byte_in_block >> 1;
	const uint column = half_index >> 5;
	const uint r = half_index & 31u;
	const uvec2 in_block = uvec2(((r >> 3) << 1) | ((r >> 1) & 1u) | ((r & 1u) << 3), 2u * column + ((r >> 2) & 1u));

	const uint sbw = max(SBW, 1u);
	const uvec2 page_pos = uvec2(page % sbw, page / sbw) * uvec2(64u, 64u);
	const uvec2 pixel = page_pos + block_pos * uvec2(16u, 8u) + in_block;

	const uint value = colour_to_rgb5a1(fetch_source(pixel));
	const uint index = ((byte_in_block & 1u) != 0u) ? (value >> 8) : (value & 0xFFu);
	o_col0 = vec4(float(index) / 255.0);
}
#endif

// ---------------------------------------------------------------------------------------------
// Palette (CLUT) read from a render target: entry i of the destination comes from the target's
// palette layout at the source offset, scaled to the target's resolution.

#if defined(ps_convert_clut_4) || defined(ps_convert_clut_8)
vec4 fetch_clut_entry(uvec2 pos)
{
	const ivec2 size = textureSize(samp0, 0);
	const ivec2 p = ivec2(floor(vec2(src_offset + pos) * scale));
	return texelFetch(samp0, clamp(p, ivec2(0), size - 1), 0);
}
#endif

#ifdef ps_convert_clut_4
// 16 entries as two rows of eight.
void ps_convert_clut_4()
{
	const uint index = min(uint(gl_FragCoord.x) + dst_offset, 15u);
	o_col0 = fetch_clut_entry(uvec2(index & 7u, index >> 3));
}
#endif

#ifdef ps_convert_clut_8
// 256 entries in a 16 x 16 block, in groups of 32 entries over two rows; within a group the
// entries 8-15 sit below 0-7 and the entries 16-23 to their right.
void ps_convert_clut_8()
{
	const uint index = min(uint(gl_FragCoord.x) + dst_offset, 255u);
	const uint x = (index & 7u) | ((index & 0x10u) >> 1);
	const uint y = ((index >> 5) << 1) | ((index >> 3) & 1u);
	o_col0 = fetch_clut_entry(uvec2(x, y));
}
#endif

// ---------------------------------------------------------------------------------------------
// Feedback write of the merge circuit: colour and alpha as EXTBUF's EMODC and EMODA choose.
//   EMODA: 0 alpha, 1 Y, 2 Y / 2, 3 zero
//   EMODC: 0 RGB, 1 Y in all three channels, 2 YCbCr (Cr in red, Y in green, Cb in blue),
//          3 alpha in all three channels
// Y, Cb and Cr are video-range values: Y = 16 + 219 * luma, Cb/Cr = 128 + 224 * chroma.

#ifdef ps_yuv
void ps_yuv()
{
	const vec4 c = sample_c();
	const float luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));
	const float cb = dot(c.rgb, vec3(-0.169, -0.331, 0.500));
	const float cr = dot(c.rgb, vec3(0.500, -0.419, -0.081));
	const float Y = (16.0 + 219.0 * luma) / 255.0;
	const float Cb = (128.0 + 224.0 * cb) / 255.0;
	const float Cr = (128.0 + 224.0 * cr) / 255.0;

	vec4 o;
	switch (EMODA)
	{
		case 0: o.a = c.a; break;
		case 1: o.a = Y; break;
		case 2: o.a = Y * 0.5; break;
		default: o.a = 0.0; break;
	}
	switch (EMODC)
	{
		case 0: o.rgb = c.rgb; break;
		case 1: o.rgb = vec3(Y); break;
		case 2: o.rgb = vec3(Cr, Y, Cb); break;
		default: o.rgb = vec3(c.a); break;
	}
	o_col0 = o;
}
#endif

// ---------------------------------------------------------------------------------------------
// Primitive-ID image initialisation (R32 float, red written). A pixel whose destination alpha
// already fails the test gets -1, so no primitive may write it; the others start at the largest
// primitive number and the draw that follows keeps the lowest primitive that makes it fail.
// Variant = DATM, plus 2 when the target's alpha is stored corrected.

#if defined(ps_primid_image_init_0) || defined(ps_primid_image_init_1) || \
	defined(ps_primid_image_init_2) || defined(ps_primid_image_init_3)
const float PRIMID_UNSET = 2147483647.0;

void write_primid_init(bool fails)
{
	o_col0 = vec4(fails ? -1.0 : PRIMID_UNSET);
}
#endif

#ifdef ps_primid_image_init_0
void ps_primid_image_init_0()
{
	write_primid_init(colour_to_bytes(sample_c()).a >= 0x80u);
}
#endif

#ifdef ps_primid_image_init_1
void ps_primid_image_init_1()
{
	write_primid_init(colour_to_bytes(sample_c()).a < 0x80u);
}
#endif

#ifdef ps_primid_image_init_2
void ps_primid_image_init_2()
{
	write_primid_init(colour_to_bytes(sample_c()).a >= 254u);
}
#endif

#ifdef ps_primid_image_init_3
void ps_primid_image_init_3()
{
	write_primid_init(colour_to_bytes(sample_c()).a < 254u);
}
#endif
