// The variant switches of the hardware-draw (TFX) shaders and what both stages share: the value 0
// for every VS_* and PS_* macro the device did not write, the constant blocks (the including file
// gives their layout as TFX_CB_VS_LAYOUT and TFX_CB_PS_LAYOUT), the GS vertex and, for the fragment
// stage, what a variant reads and writes.

#ifndef VS_TME
#define VS_TME 0
#endif
#ifndef VS_FST
#define VS_FST 0
#endif
#ifndef VS_IIP
#define VS_IIP 0
#endif
#ifndef VS_POINT_SIZE
#define VS_POINT_SIZE 0
#endif
#ifndef VS_EXPAND
#define VS_EXPAND 0
#endif
#ifndef VS_PROVOKING_VERTEX_LAST
#define VS_PROVOKING_VERTEX_LAST 0
#endif

#ifndef PS_FST
#define PS_FST 0
#define PS_WMS 0
#define PS_WMT 0
#define PS_ADJS 0
#define PS_ADJT 0
#define PS_AEM_FMT 0
#define PS_PAL_FMT 0
#define PS_DST_FMT 0
#define PS_DEPTH_FMT 0
#define PS_CHANNEL_FETCH 0
#define PS_URBAN_CHAOS_HLE 0
#define PS_TALES_OF_ABYSS_HLE 0
#define PS_AEM 0
#define PS_TFX 4
#define PS_TCC 1
#define PS_ATST 0
#define PS_AFAIL 0
#define PS_FOG 0
#define PS_BLEND_HW 0
#define PS_A_MASKED 0
#define PS_FBA 0
#define PS_LTF 0
#define PS_AUTOMATIC_LOD 0
#define PS_MANUAL_LOD 0
#define PS_COLCLIP 0
#define PS_DATE 0
#define PS_TCOFFSETHACK 0
#define PS_REGION_RECT 0
#define PS_BLEND_A 0
#define PS_BLEND_B 0
#define PS_BLEND_C 0
#define PS_BLEND_D 0
#define PS_BLEND_MIX 0
#define PS_ROUND_INV 0
#define PS_FIXED_ONE_A 0
#define PS_IIP 0
#define PS_SHUFFLE 0
#define PS_SHUFFLE_SAME 0
#define PS_PROCESS_BA 0
#define PS_PROCESS_RG 0
#define PS_SHUFFLE_ACROSS 0
#define PS_READ16_SRC 0
#define PS_WRITE_RG 0
#define PS_FBMASK 0
#define PS_COLCLIP_HW 0
#define PS_RTA_CORRECTION 0
#define PS_RTA_SRC_CORRECTION 0
#define PS_DITHER 0
#define PS_DITHER_ADJUST 0
#define PS_ZCLAMP 0
#define PS_ZFLOOR 0
#define PS_PABE 0
#define PS_SCANMSK 0
#define PS_TEX_IS_FB 0
#define PS_NO_COLOR 0
#define PS_NO_COLOR1 0
#define PS_ZTST 1
#define PS_AA1 0
#define PS_ABE 0
#define PS_ANISOTROPIC_FILTERING 0
#define PS_ROV_COLOR 0
#define PS_ROV_DEPTH 0
#endif

// 2^32 and its inverse: the scale between depth values and Z.
#define Z_SCALE 4294967296.0
#define Z_SCALE_RCP (1.0 / 4294967296.0)
#define RTA_STORE_SCALE (1.0 / 128.25)
#define RTA_LOAD_SCALE 128.25

TFX_CB_VS_LAYOUT uniform cb_vs
{
	vec2 vertex_scale;
	vec2 vertex_offset;
	vec2 texture_scale;
	vec2 texture_offset;
	vec2 point_size;
	uint max_depth;
	float line_aa1_width;
} VS;

TFX_CB_PS_LAYOUT uniform cb_ps
{
	vec4 FogColor_AREF;
	vec4 WH;
	vec4 TA_MaxDepth_Af;
	ivec4 FbMask;
	vec4 HalfTexel;
	vec4 MinMax;
	vec4 LODParams;
	vec4 STRange;
	ivec4 ChannelShuffle;
	vec2 ChannelShuffleOffset;
	vec2 TCOffsetHack;
	vec2 STScale;
	vec2 _pad0;
	vec4 DitherMatrix[4];
	vec4 ScaleFactor;
	float LineCovScale;
} PS;

#ifdef VERTEX_SHADER

struct GSVertexData
{
	vec2 st;
	uvec4 c;
	float q;
	uvec2 p;
	uint z;
	uvec2 uv;
	float fog;
};

#endif // VERTEX_SHADER

#ifdef FRAGMENT_SHADER

// --- What the variant reads and writes ------------------------------------------------------------

#define SW_BLEND (PS_BLEND_A != 0 || PS_BLEND_B != 0 || PS_BLEND_D != 0)
#define SW_BLEND_READS_CD (SW_BLEND && PS_BLEND_MIX == 0 && (PS_BLEND_A == 1 || PS_BLEND_B == 1 || PS_BLEND_D == 1))
#define SW_BLEND_READS_AD ((SW_BLEND || PS_A_MASKED != 0) && PS_BLEND_C == 1)
#define AFAIL_READS_RT (PS_AFAIL == 2 || PS_AFAIL == 3 || PS_AFAIL == 5)
#define NEEDS_RT (SW_BLEND_READS_CD || SW_BLEND_READS_AD || PS_FBMASK != 0 || PS_TEX_IS_FB != 0 || \
	PS_DATE >= 5 || AFAIL_READS_RT)
#define NEEDS_DEPTH (PS_ZTST == 2 || PS_ZTST == 3 || PS_AFAIL == 1 || PS_AFAIL == 5 || PS_AA1 == 3)

// The colour target comes from the attachment (or its sampled view) unless it is a ROV image.
#define READ_RT_ATTACHMENT (NEEDS_RT && PS_ROV_COLOR == 0)
#define READ_DEPTH_ATTACHMENT (NEEDS_DEPTH && PS_ROV_DEPTH == 0)
#define WRITE_DEPTH (PS_ROV_DEPTH == 0 && (PS_ZCLAMP != 0 || PS_ZFLOOR != 0 || PS_AFAIL == 1 || PS_AFAIL == 5 || \
	PS_AA1 == 3))
#define PRIMID_INIT (PS_DATE == 1 || PS_DATE == 2)
#define WRITE_COLOR (PS_NO_COLOR == 0 && PS_ROV_COLOR == 0)
#define WRITE_COLOR1 (WRITE_COLOR && PS_NO_COLOR1 == 0 && !PRIMID_INIT)

ivec2 pixel_pos()
{
	return ivec2(gl_FragCoord.xy);
}

#endif // FRAGMENT_SHADER
