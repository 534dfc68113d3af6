// Scanline data of the software renderer: the 64-bit scanline selector that picks the set-up and
// scanline functions of a draw, the per-draw global data they read, the per-thread local data the
// set-up function fills and the scanline function updates, the two function types and the constant
// table shared with generated code. Generated code addresses every field by its offset, so the
// layouts below are fixed (see the static_asserts).
#pragma once

#include "core/GS/GSOffset.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <cstdint>

// Primitive classes as the selector and the rasterizer number them.
enum GSScanlinePrimClass : uint32_t
{
	GSScanlinePrimPoint = 0,
	GSScanlinePrimLine = 1,
	GSScanlinePrimTriangle = 2,
	GSScanlinePrimSprite = 3,
};

// Texture function value meaning "no texture".
constexpr uint32_t GS_SCANLINE_TFX_NONE = 4;

union GSScanlineSelector
{
	struct
	{
		// low half
		uint32_t fpsm : 2; // 0 32-bit, 1 24-bit, 2 16-bit, 3 no frame
		uint32_t zpsm : 2; // 0 32-bit, 1 24-bit, 2 16-bit, 3 no depth
		uint32_t ztst : 2; // 0, 1 none; 2 >=; 3 >
		uint32_t atst : 3;
		uint32_t afail : 2;
		uint32_t iip : 1;
		uint32_t tfx : 3;
		uint32_t tcc : 1;
		uint32_t fst : 1;
		uint32_t ltf : 1;
		uint32_t tlu : 1;
		uint32_t fge : 1;
		uint32_t date : 1;
		uint32_t abe : 1;
		uint32_t aba : 2;
		uint32_t abb : 2;
		uint32_t abc : 2;
		uint32_t abd : 2;
		uint32_t pabe : 1;
		uint32_t aa1 : 1;

		// high half
		uint32_t fwrite : 1;
		uint32_t ftest : 1;
		uint32_t rfb : 1;
		uint32_t zwrite : 1;
		uint32_t ztest : 1;
		uint32_t zoverflow : 1;
		uint32_t zclamp : 1;
		uint32_t wms : 2;
		uint32_t wmt : 2;
		uint32_t datm : 1;
		uint32_t colclamp : 1;
		uint32_t fba : 1;
		uint32_t dthe : 1;
		uint32_t prim : 2;
		uint32_t edge : 1;
		uint32_t tw : 3;
		uint32_t lcm : 1;
		uint32_t mmin : 2;
		uint32_t notest : 1;
		uint32_t zequal : 1;
		uint32_t debugTrap : 1;
		uint32_t _pad : 5;
	};

	struct
	{
		uint32_t _pad1 : 22;
		uint32_t ababcd : 8;
		uint32_t _pad2 : 2;
		uint32_t fb : 2;
		uint32_t _pad3 : 1;
		uint32_t zb : 2;
		uint32_t _pad4 : 27;
	};

	struct
	{
		uint32_t lo;
		uint32_t hi;
	};

	uint64_t key;

	// Low half of the key of a draw before the renderer fills it: fpsm 3, zpsm 3, atst 1, tfx 4,
	// A, B, C, D 3.
	static constexpr uint32_t INITIAL_LOW = 0x3FC0404Fu;

	constexpr GSScanlineSelector() : key(0) {}
	constexpr explicit GSScanlineSelector(uint64_t k) : key(k) {}

	// The fields that change the set-up function.
	constexpr uint64_t SetupKey() const
	{
		return (static_cast<uint64_t>(hi & 0x0301803Bu) << 32) | (lo & 0x0009F800u);
	}

	// The key of the edge function of an anti-aliased draw: depth is not written, edge is set.
	uint64_t EdgeKey() const
	{
		GSScanlineSelector s(key);
		s.zwrite = 0;
		s.edge = 1;
		return s.key;
	}

	// A sprite that writes one colour and one depth everywhere (filled without the scanline
	// function): no texture, no Gouraud colour, no blending, fog or destination alpha test, depth
	// and alpha tests at most "always".
	constexpr bool IsSolidRect() const { return (hi & 0x18000u) == 0x18000u && (lo & 0x003879A0u) == 0x4000u; }
};
static_assert(sizeof(GSScanlineSelector) == 8);

// Per-draw data of the scanline functions; one per queued draw, read-only while it is in flight.
struct alignas(32) GSScanlineGlobalData
{
	// One entry of the frame/depth row and column tables, offsets in 16-bit units.
	struct OffsetPair
	{
		int32_t frame;
		int32_t depth;
	};

	GSScanlineSelector sel;
	void* vm; // GS local memory; frame and depth are addressed in 16-bit units from here
	const void* tex[7]; // texel base of mip levels 0 to 6
	const uint32_t* clut; // 256 32-bit colours, indexed by 8-bit texels when tlu
	const int16_t* dimx; // per row y & 3: eight i16 (R/B pairs), then eight i16 (G/A pairs)
	GSOffset fbo;
	GSOffset zbo;
	const OffsetPair* fzbr; // per y, 2048 rows
	const OffsetPair* fzbc; // per group of four x
	alignas(16) int32_t aref[4];
	int16_t afix[8]; // FIX x 128
	struct
	{
		uint16_t min[8]; // u in lanes 0-3, v in lanes 4-7: lower clamp or repeat AND mask
		uint16_t max[8]; // upper clamp or repeat OR value
		uint16_t minmax[8]; // min u, min v, max u, max v at level 0
		uint16_t mask[8]; // all ones: repeat rule; 0: clamp rule
		uint16_t invmask[8];
	} t;
	uint32_t fm[4]; // frame write mask: 1 bits keep the stored value
	uint32_t zm[4]; // depth write mask
	int16_t frb[8]; // fog colour R, B
	int16_t fga[8]; // fog colour G
	float mxl[4]; // upper bound of the level, 16.16
	float k[4]; // level bias, 16.16
	float l[4]; // multiplier of log2(q)
	struct
	{
		uint32_t i[4]; // constant mip level (lcm)
		uint16_t f[8]; // constant blend fraction (lcm)
	} lod;
};

static_assert(offsetof(GSScanlineGlobalData, sel) == 0);
static_assert(offsetof(GSScanlineGlobalData, vm) == 8);
static_assert(offsetof(GSScanlineGlobalData, tex) == 16);
static_assert(offsetof(GSScanlineGlobalData, clut) == 72);
static_assert(offsetof(GSScanlineGlobalData, dimx) == 80);
static_assert(offsetof(GSScanlineGlobalData, fbo) == 88);
static_assert(offsetof(GSScanlineGlobalData, zbo) == 160);
static_assert(offsetof(GSScanlineGlobalData, fzbr) == 232);
static_assert(offsetof(GSScanlineGlobalData, fzbc) == 240);
static_assert(offsetof(GSScanlineGlobalData, aref) == 256);
static_assert(offsetof(GSScanlineGlobalData, afix) == 272);
static_assert(offsetof(GSScanlineGlobalData, t.min) == 288);
static_assert(offsetof(GSScanlineGlobalData, t.max) == 304);
static_assert(offsetof(GSScanlineGlobalData, t.minmax) == 320);
static_assert(offsetof(GSScanlineGlobalData, t.mask) == 336);
static_assert(offsetof(GSScanlineGlobalData, t.invmask) == 352);
static_assert(offsetof(GSScanlineGlobalData, fm) == 368);
static_assert(offsetof(GSScanlineGlobalData, zm) == 384);
static_assert(offsetof(GSScanlineGlobalData, frb) == 400);
static_assert(offsetof(GSScanlineGlobalData, fga) == 416);
static_assert(offsetof(GSScanlineGlobalData, mxl) == 432);
static_assert(offsetof(GSScanlineGlobalData, k) == 448);
static_assert(offsetof(GSScanlineGlobalData, l) == 464);
static_assert(offsetof(GSScanlineGlobalData, lod.i) == 480);
static_assert(offsetof(GSScanlineGlobalData, lod.f) == 496);
static_assert(sizeof(GSScanlineGlobalData) == 512);

// Per-thread working data of the set-up and scanline functions.
struct alignas(32) GSScanlineLocalData
{
	union alignas(16) Vec
	{
		float f[4];
		int32_t i[4];
		uint32_t u[4];
		int16_t i16[8];
		uint16_t u16[8];
		double d[2];
	};

	// Per-pixel offsets from the first pixel of a run, by its position in its group of four.
	struct alignas(16) SkipOffsets
	{
		Vec z; // f32
		Vec s; // f32, or i32 with fst
		Vec t;
		Vec q;
		Vec rb; // 8 x i16
		Vec ga;
		Vec f; // 8 x i16
		Vec unused;
	};

	SkipOffsets d[4];

	// Steps from one group of four pixels to the next.
	struct alignas(16)
	{
		Vec z; // 2 x f64, equal
		Vec stq; // f32, or i32 with fst
		Vec c; // lane 0: R,B step as two i16; lane 1: G,A step
		Vec f; // 8 x i16
	} d4;

	// Flat colour.
	struct alignas(16)
	{
		Vec rb;
		Vec ga;
	} c;

	// Sprite constants.
	struct alignas(16)
	{
		Vec z; // 4 x u32
		Vec f; // 8 x i16
	} p;

	// Working slots of the generated scanline code.
	struct alignas(16)
	{
		Vec depth01;
		Vec unusedSlots[7];
		Vec newDepth;
		Vec oldDepth;
		Vec unusedSlot;
		Vec spriteVWeight;
		Vec coverage;
		Vec levelInt;
		Vec levelFrac;
		Vec levelU;
		Vec levelV;
		Vec uv_minmax[2];
		Vec firstLevelRB;
		Vec firstLevelGA;
		Vec spare[1];
	} temp;

	const struct GSScanlineGlobalData* gd;
};

static_assert(sizeof(GSScanlineLocalData::SkipOffsets) == 128);
static_assert(offsetof(GSScanlineLocalData::SkipOffsets, z) == 0 && offsetof(GSScanlineLocalData::SkipOffsets, s) == 16 &&
			  offsetof(GSScanlineLocalData::SkipOffsets, t) == 32 && offsetof(GSScanlineLocalData::SkipOffsets, q) == 48 &&
			  offsetof(GSScanlineLocalData::SkipOffsets, rb) == 64 && offsetof(GSScanlineLocalData::SkipOffsets, ga) == 80 &&
			  offsetof(GSScanlineLocalData::SkipOffsets, f) == 96);
static_assert(offsetof(GSScanlineLocalData, d) == 0);
static_assert(offsetof(GSScanlineLocalData, d4.z) == 512);
static_assert(offsetof(GSScanlineLocalData, d4.stq) == 528);
static_assert(offsetof(GSScanlineLocalData, d4.c) == 544);
static_assert(offsetof(GSScanlineLocalData, d4.f) == 560);
static_assert(offsetof(GSScanlineLocalData, c.rb) == 576);
static_assert(offsetof(GSScanlineLocalData, c.ga) == 592);
static_assert(offsetof(GSScanlineLocalData, p.z) == 608);
static_assert(offsetof(GSScanlineLocalData, p.f) == 624);
static_assert(offsetof(GSScanlineLocalData, temp.depth01) == 640);
static_assert(offsetof(GSScanlineLocalData, temp.newDepth) == 768);
static_assert(offsetof(GSScanlineLocalData, temp.oldDepth) == 784);
static_assert(offsetof(GSScanlineLocalData, temp.spriteVWeight) == 816);
static_assert(offsetof(GSScanlineLocalData, temp.coverage) == 832);
static_assert(offsetof(GSScanlineLocalData, temp.levelInt) == 848);
static_assert(offsetof(GSScanlineLocalData, temp.levelFrac) == 864);
static_assert(offsetof(GSScanlineLocalData, temp.levelU) == 880);
static_assert(offsetof(GSScanlineLocalData, temp.levelV) == 896);
static_assert(offsetof(GSScanlineLocalData, temp.uv_minmax) == 912);
static_assert(offsetof(GSScanlineLocalData, temp.firstLevelRB) == 944);
static_assert(offsetof(GSScanlineLocalData, temp.firstLevelGA) == 960);
static_assert(offsetof(GSScanlineLocalData, gd) == 992);

// Function types. Generated code keeps the Windows x64 calling convention, and so do the plain
// functions that stand in for it.
using GSSetupPrimFunction = void(__attribute__((ms_abi)) *)(
	const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, GSScanlineLocalData& local);
using GSDrawScanlineFunction = void(__attribute__((ms_abi)) *)(
	int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

// Every call of a set-up or scanline function from C++ goes through these two, which are never
// inlined: GCC 12 can reload spilled values from a wrong stack offset after calling an ms_abi
// function from a frame that it realigns for over-aligned locals (as frames holding a GSVertexSW
// are), and these frames hold nothing of the kind.
void GSCallSetupPrim(GSSetupPrimFunction f, const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan,
	GSScanlineLocalData& local);
void GSCallDrawScanline(
	GSDrawScanlineFunction f, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

// Constant table of the scanline code, 32-byte aligned.
struct alignas(32) GSScanlineConstants
{
	// Row k rejects: 0 none; 1-3 lanes 0 .. k-1; 4-6 lanes k-3 .. 3; 7 none.
	uint32_t test_masks[8][4];
	// Row 0: 4.0 (the four-pixel step); row 1 + i: lane j holds j - i.
	float lane_shift[5][4];
	// The base-2 logarithm coefficients, then 1.0.
	float log2_coef[4][4];
	// Half a texel in 16.16, taken from coordinates before bilinear filtering.
	int32_t half_texel[4];
	// 0x00FF and 1 in every 16-bit lane.
	uint16_t word_ff[8];
	uint16_t word_one[8];
	// The sign bit of every 32-bit lane.
	uint32_t sign_bit[4];
	// Rows of the 256-bit bilinear filter: half a texel in every 32-bit lane; 255 and 16 in every
	// 16-bit lane (a weight w becomes the byte pair 16 - w, w as w x 255 + 16); per 128-bit half,
	// the byte order that pairs each channel of a texel with the same channel of the texel to its
	// right, and the one that spreads the weights of two pixels over those pairs; 0x00FF in every
	// 16-bit lane.
	alignas(32) int32_t half_texel_wide[8];
	uint16_t word_255[16];
	uint16_t word_16[16];
	uint8_t texel_pair_order[32];
	uint8_t weight_spread[32];
	uint16_t word_ff_wide[16];
};
static_assert(offsetof(GSScanlineConstants, lane_shift) == 128);
static_assert(offsetof(GSScanlineConstants, log2_coef) == 208);
static_assert(offsetof(GSScanlineConstants, half_texel) == 272);
static_assert(offsetof(GSScanlineConstants, word_ff) == 288);
static_assert(offsetof(GSScanlineConstants, half_texel_wide) == 352);
static_assert(sizeof(GSScanlineConstants) == 544);

extern const GSScanlineConstants g_scanline_constants;

// The f64 added to depths of 2^31 and more before a rounding conversion (-2147483648.4999995).
constexpr uint64_t GS_SCANLINE_DEPTH_BIAS_BITS = 0xC1E00000000FFFFFull;
