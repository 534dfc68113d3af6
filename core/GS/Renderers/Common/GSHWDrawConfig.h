// GSHWDrawConfig: one hardware draw as the hardware renderer hands it to the GPU device: textures,
// geometry, rectangles, the selectors that choose shaders and fixed-function state, the blend
// state, the second-pass plans, the two uniform blocks the shaders read, and the colour-clip state
// that lives across draws. Plain data; every selector bit outside the named fields stays zero.
// The selectors have no constructors: value-initialise them ({}) to start from zero.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class GSTexture;

struct GSHWDrawConfig
{
	using Vec2 = std::array<float, 2>;
	using Vec4 = std::array<float, 4>;
	using IVec4 = std::array<int32_t, 4>;

	enum class Topology : uint8_t
	{
		Point = 0,
		Line = 1,
		Triangle = 2,
	};

	enum class VSExpand : uint8_t
	{
		None = 0,
		Point = 1,
		Line = 2,
		Sprite = 3,
		LineAA1 = 4,
		TriangleAA1 = 5,
	};

	enum class DestinationAlphaMode : uint8_t
	{
		Off = 0,
		Stencil = 1,
		StencilOne = 2,
		PrimIDTracking = 3,
		Full = 4,
	};

	enum class ColClipMode : uint8_t
	{
		None = 0,
		ConvertOnly = 1, // before the draw, the target is converted into a new pending colour-clip texture
		ResolveOnly = 2, // after the draw, the pending colour-clip texture is resolved into the target
		ConvertAndResolve = 3,
		EarlyResolve = 4, // before the draw, the pending texture is resolved; the draw goes to the target
	};

	enum class TexHazard : uint32_t
	{
		NONE = 0,
		RT = 1, // the sampled texture is the colour target
		DEPTH = 2, // the sampled texture is the depth target
	};

	enum class DATM : uint8_t
	{
		DATM0 = 0,
		DATM1 = 1,
		DATM0_RTA_CORRECTION = 2,
		DATM1_RTA_CORRECTION = 3,
	};

	// Values of the pixel-selector fields.
	enum : uint8_t
	{
		PS_DST_FMT_32 = 0,
		PS_DST_FMT_24 = 1,
		PS_DST_FMT_16 = 2,

		PS_DEPTH_FMT_NONE = 0,
		PS_DEPTH_FMT_32 = 1,
		PS_DEPTH_FMT_16 = 2,
		PS_DEPTH_FMT_RGBA = 3,

		PS_DATE_OFF = 0,
		PS_DATE_PRIMID_INIT_DATM0 = 1,
		PS_DATE_PRIMID_INIT_DATM1 = 2,
		PS_DATE_PRIMID_MAIN = 3,
		PS_DATE_BARRIER_DATM0 = 5,
		PS_DATE_BARRIER_DATM1 = 6,

		PS_ATST_NONE = 0,
		PS_ATST_LEQUAL = 1,
		PS_ATST_GEQUAL = 2,
		PS_ATST_EQUAL = 3,
		PS_ATST_NOTEQUAL = 4,

		PS_AFAIL_KEEP = 0,
		PS_AFAIL_FB_ONLY = 1,
		PS_AFAIL_ZB_ONLY = 2,
		PS_AFAIL_RGB_ONLY = 3,
		PS_AFAIL_RGB_ONLY_DSB = 4,
		PS_AFAIL_RGB_ONLY_SW_Z = 5,

		PS_ZTST_NEVER = 0,
		PS_ZTST_ALWAYS = 1,
		PS_ZTST_GEQUAL = 2,
		PS_ZTST_GREATER = 3,

		PS_TFX_NONE = 4, // untextured

		PS_BLEND_CS = 0, // A, B and D
		PS_BLEND_CD = 1,
		PS_BLEND_ZERO = 2,
		PS_BLEND_AS = 0, // C
		PS_BLEND_AD = 1,
		PS_BLEND_AF = 2,

		PS_BLEND_HW_OFF = 0,
		PS_BLEND_HW_SRC_ONE_DST_FACTOR = 1,
		PS_BLEND_HW_SRC_ALPHA_DST_FACTOR = 2,
		PS_BLEND_HW_SRC_DOUBLE = 3,
		PS_BLEND_HW_SRC_HALF_ONE_DST_FACTOR = 4,
		PS_BLEND_HW_SRC_INV_DST_BLEND_HALF = 5,
		PS_BLEND_HW_INV_SRC_DST_BLEND_HALF = 6,
		PS_BLEND_HW_BMIX1_ALPHA_HIGH_ONE = 1,
		PS_BLEND_HW_BMIX1_SRC_HALF = 2,
		PS_BLEND_HW_BMIX2_OVERFLOW = 3,

		PS_CHANNEL_NONE = 0,
		PS_CHANNEL_RED = 1,
		PS_CHANNEL_GREEN = 2,
		PS_CHANNEL_BLUE = 3,
		PS_CHANNEL_ALPHA = 4,
		PS_CHANNEL_RGB = 5,
		PS_CHANNEL_GXBY = 6,

		PS_DITHER_NONE = 0,
		PS_DITHER_STANDARD = 1,
		PS_DITHER_RECIPROCAL_SCALED = 2,

		PS_AA1_NONE = 0,
		PS_AA1_LINE = 1,
		PS_AA1_TRIANGLE = 2,
		PS_AA1_TRIANGLE_SW_Z = 3,

		PS_ROV_NONE = 0,
		PS_ROV_READ_WRITE = 1,
		PS_ROV_READ_ONLY = 2,
	};

	enum : uint8_t
	{
		TRILN_NEAREST = 0,
		TRILN_LINEAR = 1,
		TRILN_NEAREST_MIPMAP_NEAREST = 2,
		TRILN_NEAREST_MIPMAP_LINEAR = 3,
		TRILN_LINEAR_MIPMAP_NEAREST = 4,
		TRILN_LINEAR_MIPMAP_LINEAR = 5,
	};

	struct VSSelector
	{
		uint8_t fst : 1;
		uint8_t tme : 1;
		uint8_t iip : 1;
		uint8_t point_size : 1;
		uint8_t expand : 3; // VSExpand
		uint8_t _free : 1;

		constexpr uint8_t Key() const { return std::bit_cast<uint8_t>(*this); }
		constexpr bool operator==(const VSSelector& other) const { return Key() == other.Key(); }
	};

	struct PSSelector
	{
		// Word 0
		uint32_t aem_fmt : 2;
		uint32_t pal_fmt : 2;
		uint32_t dst_fmt : 2;
		uint32_t depth_fmt : 2;
		uint32_t aem : 1;
		uint32_t fba : 1;
		uint32_t fog : 1;
		uint32_t iip : 1;
		uint32_t date : 3;
		uint32_t atst : 3;
		uint32_t afail : 3;
		uint32_t ztst : 2;
		uint32_t fst : 1;
		uint32_t tfx : 3;
		uint32_t tcc : 1;
		uint32_t wms : 2;
		uint32_t wmt : 2;

		// Word 1
		uint32_t adjs : 1;
		uint32_t adjt : 1;
		uint32_t ltf : 1;
		uint32_t shuffle : 1;
		uint32_t shuffle_same : 1;
		uint32_t real16src : 1;
		uint32_t process_ba : 2;
		uint32_t process_rg : 2;
		uint32_t shuffle_across : 1;
		uint32_t write_rg : 1;
		uint32_t fbmask : 1;
		uint32_t blend_a : 2;
		uint32_t blend_b : 2;
		uint32_t blend_c : 2;
		uint32_t blend_d : 2;
		uint32_t fixed_one_a : 1;
		uint32_t blend_hw : 3;
		uint32_t a_masked : 1;
		uint32_t colclip_hw : 1;
		uint32_t rta_correction : 1;
		uint32_t rta_source_correction : 1;
		uint32_t colclip : 1;
		uint32_t blend_mix : 2;

		// Word 2
		uint32_t round_inv : 1;
		uint32_t pabe : 1;
		uint32_t no_color : 1;
		uint32_t no_color1 : 1;
		uint32_t channel : 3;
		uint32_t dither : 2;
		uint32_t dither_adjust : 1;
		uint32_t zclamp : 1;
		uint32_t zfloor : 1;
		uint32_t tcoffsethack : 1;
		uint32_t urban_chaos_hle : 1;
		uint32_t tales_of_abyss_hle : 1;
		uint32_t tex_is_fb : 1;
		uint32_t automatic_lod : 1;
		uint32_t manual_lod : 1;
		uint32_t point_sampler : 1;
		uint32_t region_rect : 1;
		uint32_t scanmsk : 2;
		uint32_t aa1 : 2;
		uint32_t abe : 1;
		uint32_t sw_aniso : 5;
		uint32_t rov_color : 1;
		uint32_t _free2 : 1;

		// Word 3
		uint32_t rov_depth : 2;
		uint32_t _free3 : 30;

		// The four 32-bit words, word 0 first.
		constexpr std::array<uint32_t, 4> Key() const { return std::bit_cast<std::array<uint32_t, 4>>(*this); }
		constexpr bool operator==(const PSSelector& other) const { return Key() == other.Key(); }

		// Whether the shader reads the bound colour or depth target.
		bool ReadsColorTarget() const;
		bool ReadsDepthTarget() const;
	};

	struct SamplerSelector
	{
		uint8_t tau : 1; // repeat horizontally, else clamp to the edge
		uint8_t tav : 1;
		uint8_t biln : 1; // linear magnification
		uint8_t triln : 3;
		uint8_t lodclamp : 1; // maximum level of detail 0.25
		uint8_t _free : 1;

		constexpr uint8_t Key() const { return std::bit_cast<uint8_t>(*this); }
		constexpr bool operator==(const SamplerSelector& other) const { return Key() == other.Key(); }
	};

	struct DepthStencilSelector
	{
		uint8_t ztst : 2; // GS encoding: NEVER, ALWAYS, GEQUAL, GREATER
		uint8_t zwe : 1;
		uint8_t date : 1; // a pixel passes where the stencil is 1
		uint8_t date_one : 1; // a passing pixel clears its stencil
		uint8_t _free : 3;

		constexpr uint8_t Key() const { return std::bit_cast<uint8_t>(*this); }
		constexpr bool operator==(const DepthStencilSelector& other) const { return Key() == other.Key(); }
	};

	struct ColorMaskSelector
	{
		uint8_t wrgba : 4; // red bit 0, green 1, blue 2, alpha 3
		uint8_t _free : 4;

		constexpr uint8_t Key() const { return std::bit_cast<uint8_t>(*this); }
		constexpr bool operator==(const ColorMaskSelector& other) const { return Key() == other.Key(); }
	};

	// Blend factors: Cs/As the shader's first output, Cs1/As1 its second, Cd/Ad the target, Cf the constant.
	enum BlendFactor : uint8_t
	{
		SRC_COLOR = 0,
		INV_SRC_COLOR = 1,
		DST_COLOR = 2,
		INV_DST_COLOR = 3,
		SRC1_COLOR = 4,
		INV_SRC1_COLOR = 5,
		SRC_ALPHA = 6,
		INV_SRC_ALPHA = 7,
		DST_ALPHA = 8,
		INV_DST_ALPHA = 9,
		SRC1_ALPHA = 10,
		INV_SRC1_ALPHA = 11,
		CONST_COLOR = 12,
		INV_CONST_COLOR = 13,
		CONST_ONE = 14,
		CONST_ZERO = 15,
	};

	enum BlendOp : uint8_t
	{
		OP_ADD = 0,
		OP_SUBTRACT = 1, // source term minus destination term
		OP_REV_SUBTRACT = 2, // destination term minus source term
	};

	// The colour equation uses `op`; the alpha equation always adds.
	struct BlendState
	{
		bool enable : 1;
		bool constant_enable : 1;
		uint32_t op : 6;
		uint32_t src_factor : 4;
		uint32_t dst_factor : 4;
		uint32_t src_factor_alpha : 4;
		uint32_t dst_factor_alpha : 4;
		uint32_t constant : 8;

		constexpr uint32_t Key() const { return std::bit_cast<uint32_t>(*this); }
		constexpr bool operator==(const BlendState& other) const { return Key() == other.Key(); }

		// True when blending can change what the colour mask lets through.
		bool IsEffective(ColorMaskSelector colormask) const;
	};

	// The second pass of an alpha-tested draw.
	struct AlphaPass
	{
		PSSelector ps = {};
		bool enable : 1 = false;
		bool require_one_barrier : 1 = false;
		bool require_full_barrier : 1 = false;
		uint8_t _free : 5 = 0;
		ColorMaskSelector colormask = {};
		DepthStencilSelector dss = {};
		float ps_aref = 0.0f;
	};

	// A second blend pass over the same geometry.
	struct BlendMultiPass
	{
		BlendState blend = {};
		bool enable : 1 = false;
		uint8_t no_color1 : 1 = 0;
		uint8_t blend_hw : 3 = 0;
		uint8_t dither : 2 = 0;
		uint8_t _free : 1 = 0;
	};

	// The vertex uniform block "cb_vs".
	struct alignas(16) VSConstantBuffer
	{
		Vec2 vertex_scale = {};
		Vec2 vertex_offset = {};
		Vec2 texture_scale = {};
		Vec2 texture_offset = {};
		Vec2 point_size = {};
		uint32_t max_depth = 0;
		float line_aa1_width = 0.0f;

		bool operator==(const VSConstantBuffer&) const = default;
	};

	// The pixel uniform block "cb_ps".
	struct alignas(16) PSConstantBuffer
	{
		Vec4 FogColor_AREF = {};
		Vec4 WH = {};
		Vec4 TA_MaxDepth_Af = {};
		IVec4 FbMask = {};
		Vec4 HalfTexel = {};
		Vec4 MinMax = {};
		Vec4 LODParams = {};
		Vec4 STRange = {};
		IVec4 ChannelShuffle = {};
		Vec2 ChannelShuffleOffset = {};
		Vec2 TCOffsetHack = {};
		Vec2 STScale = {};
		Vec2 _pad0 = {};
		Vec4 DitherMatrix_0 = {};
		Vec4 DitherMatrix_1 = {};
		Vec4 DitherMatrix_2 = {};
		Vec4 DitherMatrix_3 = {};
		Vec4 ScaleFactor = {};
		float LineCovScale = 0.0f;
		std::array<float, 3> _pad1 = {};

		bool operator==(const PSConstantBuffer&) const = default;
	};

	GSTexture* rt = nullptr; // colour target, not owned
	GSTexture* ds = nullptr; // depth-stencil target, not owned
	GSTexture* tex = nullptr; // sampled texture; null for an untextured draw (ps.tfx is then 4)
	GSTexture* pal = nullptr; // palette texture
	const GSVertex* vertices = nullptr;
	const uint16_t* indices = nullptr;
	uint32_t vertex_count = 0;
	uint32_t index_count = 0;
	uint32_t indices_per_prim = 0; // 1 points, 2 lines, 3 triangles, 6 sprites as two triangles
	// When set, the draw goes in batches of mutually non-overlapping primitives: the primitive count
	// and bounding rectangle of each batch (owned by the GS state).
	const std::vector<size_t>* batch_prim_counts = nullptr;
	const std::vector<GSRect>* batch_bboxes = nullptr;
	GSRect scissor; // target pixels
	GSRect drawarea;
	GSRect samplearea;
	Topology topology = Topology::Point;
	PSSelector ps = {};
	VSSelector vs = {};
	BlendState blend = {};
	SamplerSelector sampler = {};
	ColorMaskSelector colormask = {};
	DepthStencilSelector depth = {};
	bool require_one_barrier = false;
	bool require_full_barrier = false;
	TexHazard tex_hazard = TexHazard::NONE;
	uint32_t alpha_test_path = 0; // 3 to 6: a second pass is planned; 7: nothing is written at all
	DestinationAlphaMode destination_alpha = DestinationAlphaMode::Off;
	DATM datm = DATM::DATM0;
	bool line_expand = false;
	AlphaPass alpha_second_pass = {};
	BlendMultiPass blend_multi_pass = {};
	VSConstantBuffer cb_vs = {};
	PSConstantBuffer cb_ps = {};
	ColClipMode colclip_mode = ColClipMode::None;
	GIFRegFRAME colclip_frame;
	GSRect colclip_update_area;

	// Whether a pass with this pixel selector reads the colour or depth target.
	bool ReadsColorTarget(const PSSelector& pass_ps) const
	{
		return pass_ps.ReadsColorTarget() || tex_hazard == TexHazard::RT;
	}
	bool ReadsDepthTarget(const PSSelector& pass_ps) const
	{
		return pass_ps.ReadsDepthTarget() || tex_hazard == TexHazard::DEPTH;
	}
};

// --- Layout checks ----------------------------------------------------------------------------------

static_assert(sizeof(GSHWDrawConfig::VSSelector) == 1);
static_assert(sizeof(GSHWDrawConfig::PSSelector) == 16);
static_assert(sizeof(GSHWDrawConfig::SamplerSelector) == 1);
static_assert(sizeof(GSHWDrawConfig::DepthStencilSelector) == 1);
static_assert(sizeof(GSHWDrawConfig::ColorMaskSelector) == 1);
static_assert(sizeof(GSHWDrawConfig::BlendState) == 4);
static_assert(offsetof(GSHWDrawConfig::AlphaPass, colormask) == 17 && offsetof(GSHWDrawConfig::AlphaPass, dss) == 18 &&
			  offsetof(GSHWDrawConfig::AlphaPass, ps_aref) == 20 && sizeof(GSHWDrawConfig::AlphaPass) == 24);
static_assert(sizeof(GSHWDrawConfig::BlendMultiPass) == 8);

static_assert(sizeof(GSHWDrawConfig::VSConstantBuffer) == 48);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, vertex_scale) == 0);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, vertex_offset) == 8);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, texture_scale) == 16);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, texture_offset) == 24);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, point_size) == 32);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, max_depth) == 40);
static_assert(offsetof(GSHWDrawConfig::VSConstantBuffer, line_aa1_width) == 44);

static_assert(sizeof(GSHWDrawConfig::PSConstantBuffer) == 272);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, FogColor_AREF) == 0);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, WH) == 16);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, TA_MaxDepth_Af) == 32);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, FbMask) == 48);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, HalfTexel) == 64);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, MinMax) == 80);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, LODParams) == 96);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, STRange) == 112);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, ChannelShuffle) == 128);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, ChannelShuffleOffset) == 144);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, TCOffsetHack) == 152);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, STScale) == 160);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, DitherMatrix_0) == 176);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, DitherMatrix_1) == 192);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, DitherMatrix_2) == 208);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, DitherMatrix_3) == 224);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, ScaleFactor) == 240);
static_assert(offsetof(GSHWDrawConfig::PSConstantBuffer, LineCovScale) == 256);

namespace GSHWDrawConfigDetail
{
	// True when setting the field (through `set`) sets exactly bits lo .. lo + width - 1 of the
	// selector, counted from bit 0 of its first byte.
	template <typename S, typename Setter>
	constexpr bool FieldIsAt(Setter set, unsigned lo, unsigned width)
	{
		S s{};
		set(s);
		const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(S)>>(s);
		for (unsigned bit = 0; bit < sizeof(S) * 8; bit++)
		{
			const bool is_set = ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
			if (is_set != (bit >= lo && bit < lo + width))
				return false;
		}
		return true;
	}
} // namespace GSHWDrawConfigDetail

#define GSHW_CHECK_FIELD(sel, field, lo, width) \
	static_assert(GSHWDrawConfigDetail::FieldIsAt<GSHWDrawConfig::sel>( \
					  [](GSHWDrawConfig::sel& s) { s.field = ~s.field; }, lo, width), \
		#sel "." #field " is misplaced")
#define GSHW_CHECK_FLAG(sel, field, bit) \
	static_assert(GSHWDrawConfigDetail::FieldIsAt<GSHWDrawConfig::sel>( \
					  [](GSHWDrawConfig::sel& s) { s.field = true; }, bit, 1), \
		#sel "." #field " is misplaced")

GSHW_CHECK_FIELD(VSSelector, fst, 0, 1);
GSHW_CHECK_FIELD(VSSelector, tme, 1, 1);
GSHW_CHECK_FIELD(VSSelector, iip, 2, 1);
GSHW_CHECK_FIELD(VSSelector, point_size, 3, 1);
GSHW_CHECK_FIELD(VSSelector, expand, 4, 3);

GSHW_CHECK_FIELD(PSSelector, aem_fmt, 0, 2);
GSHW_CHECK_FIELD(PSSelector, pal_fmt, 2, 2);
GSHW_CHECK_FIELD(PSSelector, dst_fmt, 4, 2);
GSHW_CHECK_FIELD(PSSelector, depth_fmt, 6, 2);
GSHW_CHECK_FIELD(PSSelector, aem, 8, 1);
GSHW_CHECK_FIELD(PSSelector, fba, 9, 1);
GSHW_CHECK_FIELD(PSSelector, fog, 10, 1);
GSHW_CHECK_FIELD(PSSelector, iip, 11, 1);
GSHW_CHECK_FIELD(PSSelector, date, 12, 3);
GSHW_CHECK_FIELD(PSSelector, atst, 15, 3);
GSHW_CHECK_FIELD(PSSelector, afail, 18, 3);
GSHW_CHECK_FIELD(PSSelector, ztst, 21, 2);
GSHW_CHECK_FIELD(PSSelector, fst, 23, 1);
GSHW_CHECK_FIELD(PSSelector, tfx, 24, 3);
GSHW_CHECK_FIELD(PSSelector, tcc, 27, 1);
GSHW_CHECK_FIELD(PSSelector, wms, 28, 2);
GSHW_CHECK_FIELD(PSSelector, wmt, 30, 2);
GSHW_CHECK_FIELD(PSSelector, adjs, 32 + 0, 1);
GSHW_CHECK_FIELD(PSSelector, adjt, 32 + 1, 1);
GSHW_CHECK_FIELD(PSSelector, ltf, 32 + 2, 1);
GSHW_CHECK_FIELD(PSSelector, shuffle, 32 + 3, 1);
GSHW_CHECK_FIELD(PSSelector, shuffle_same, 32 + 4, 1);
GSHW_CHECK_FIELD(PSSelector, real16src, 32 + 5, 1);
GSHW_CHECK_FIELD(PSSelector, process_ba, 32 + 6, 2);
GSHW_CHECK_FIELD(PSSelector, process_rg, 32 + 8, 2);
GSHW_CHECK_FIELD(PSSelector, shuffle_across, 32 + 10, 1);
GSHW_CHECK_FIELD(PSSelector, write_rg, 32 + 11, 1);
GSHW_CHECK_FIELD(PSSelector, fbmask, 32 + 12, 1);
GSHW_CHECK_FIELD(PSSelector, blend_a, 32 + 13, 2);
GSHW_CHECK_FIELD(PSSelector, blend_b, 32 + 15, 2);
GSHW_CHECK_FIELD(PSSelector, blend_c, 32 + 17, 2);
GSHW_CHECK_FIELD(PSSelector, blend_d, 32 + 19, 2);
GSHW_CHECK_FIELD(PSSelector, fixed_one_a, 32 + 21, 1);
GSHW_CHECK_FIELD(PSSelector, blend_hw, 32 + 22, 3);
GSHW_CHECK_FIELD(PSSelector, a_masked, 32 + 25, 1);
GSHW_CHECK_FIELD(PSSelector, colclip_hw, 32 + 26, 1);
GSHW_CHECK_FIELD(PSSelector, rta_correction, 32 + 27, 1);
GSHW_CHECK_FIELD(PSSelector, rta_source_correction, 32 + 28, 1);
GSHW_CHECK_FIELD(PSSelector, colclip, 32 + 29, 1);
GSHW_CHECK_FIELD(PSSelector, blend_mix, 32 + 30, 2);
GSHW_CHECK_FIELD(PSSelector, round_inv, 64 + 0, 1);
GSHW_CHECK_FIELD(PSSelector, pabe, 64 + 1, 1);
GSHW_CHECK_FIELD(PSSelector, no_color, 64 + 2, 1);
GSHW_CHECK_FIELD(PSSelector, no_color1, 64 + 3, 1);
GSHW_CHECK_FIELD(PSSelector, channel, 64 + 4, 3);
GSHW_CHECK_FIELD(PSSelector, dither, 64 + 7, 2);
GSHW_CHECK_FIELD(PSSelector, dither_adjust, 64 + 9, 1);
GSHW_CHECK_FIELD(PSSelector, zclamp, 64 + 10, 1);
GSHW_CHECK_FIELD(PSSelector, zfloor, 64 + 11, 1);
GSHW_CHECK_FIELD(PSSelector, tcoffsethack, 64 + 12, 1);
GSHW_CHECK_FIELD(PSSelector, urban_chaos_hle, 64 + 13, 1);
GSHW_CHECK_FIELD(PSSelector, tales_of_abyss_hle, 64 + 14, 1);
GSHW_CHECK_FIELD(PSSelector, tex_is_fb, 64 + 15, 1);
GSHW_CHECK_FIELD(PSSelector, automatic_lod, 64 + 16, 1);
GSHW_CHECK_FIELD(PSSelector, manual_lod, 64 + 17, 1);
GSHW_CHECK_FIELD(PSSelector, point_sampler, 64 + 18, 1);
GSHW_CHECK_FIELD(PSSelector, region_rect, 64 + 19, 1);
GSHW_CHECK_FIELD(PSSelector, scanmsk, 64 + 20, 2);
GSHW_CHECK_FIELD(PSSelector, aa1, 64 + 22, 2);
GSHW_CHECK_FIELD(PSSelector, abe, 64 + 24, 1);
GSHW_CHECK_FIELD(PSSelector, sw_aniso, 64 + 25, 5);
GSHW_CHECK_FIELD(PSSelector, rov_color, 64 + 30, 1);
GSHW_CHECK_FIELD(PSSelector, rov_depth, 96 + 0, 2);

GSHW_CHECK_FIELD(SamplerSelector, tau, 0, 1);
GSHW_CHECK_FIELD(SamplerSelector, tav, 1, 1);
GSHW_CHECK_FIELD(SamplerSelector, biln, 2, 1);
GSHW_CHECK_FIELD(SamplerSelector, triln, 3, 3);
GSHW_CHECK_FIELD(SamplerSelector, lodclamp, 6, 1);

GSHW_CHECK_FIELD(DepthStencilSelector, ztst, 0, 2);
GSHW_CHECK_FIELD(DepthStencilSelector, zwe, 2, 1);
GSHW_CHECK_FIELD(DepthStencilSelector, date, 3, 1);
GSHW_CHECK_FIELD(DepthStencilSelector, date_one, 4, 1);

GSHW_CHECK_FIELD(ColorMaskSelector, wrgba, 0, 4);

GSHW_CHECK_FLAG(BlendState, enable, 0);
GSHW_CHECK_FLAG(BlendState, constant_enable, 1);
GSHW_CHECK_FIELD(BlendState, op, 2, 6);
GSHW_CHECK_FIELD(BlendState, src_factor, 8, 4);
GSHW_CHECK_FIELD(BlendState, dst_factor, 12, 4);
GSHW_CHECK_FIELD(BlendState, src_factor_alpha, 16, 4);
GSHW_CHECK_FIELD(BlendState, dst_factor_alpha, 20, 4);
GSHW_CHECK_FIELD(BlendState, constant, 24, 8);

#undef GSHW_CHECK_FIELD
#undef GSHW_CHECK_FLAG
