// GSVertexTrace: the summary of one draw's vertices that the renderers read before drawing: bounds
// of position, colour and texture coordinates, which lanes are constant, the primitive class, the
// texture filter and level-of-detail range, and the alpha range (filled on demand by the state).
#pragma once

#include "core/GS/GSRegs.h"

#include <cstdint>

class GSDrawingContext;

// Class of a primitive type.
enum GSPrimClass : uint32_t
{
	GS_POINT_CLASS = 0,
	GS_LINE_CLASS = 1,
	GS_TRIANGLE_CLASS = 2,
	GS_SPRITE_CLASS = 3,
	GS_INVALID_CLASS = 7,
};

// Class of PRIM.PRIM (only its low three bits count).
constexpr GSPrimClass GSGetPrimClass(uint32_t prim)
{
	constexpr GSPrimClass classes[8] = {GS_POINT_CLASS, GS_LINE_CLASS, GS_LINE_CLASS, GS_TRIANGLE_CLASS,
		GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_SPRITE_CLASS, GS_INVALID_CLASS};
	return classes[prim & 7];
}

// What the trace reads of its owner (the GS state) at every Update.
class GSVertexTraceOwner
{
public:
	// PRIM of the draw environment.
	virtual const GIFRegPRIM& GetTracePRIM() const = 0;
	// The draw's drawing context (TEX0, TEX1, TEST, XYOFFSET are read).
	virtual const GSDrawingContext& GetTraceContext() const = 0;
	// The "filter" option: 0 nearest, 1 bilinear forced, 2 as the GS asks, 3 forced except sprites.
	virtual uint32_t GetTraceFilterOption() const = 0;

protected:
	~GSVertexTraceOwner() = default;
};

class GSVertexTrace
{
public:
	struct Bound
	{
		alignas(16) int32_t c[4]; // r, g, b, a (0-255)
		alignas(16) float p[4]; // x, y in pixels after XYOFFSET; z; fog word
		alignas(16) float t[4]; // ST/Q: s, t in texels, q, q; UV: u, v in texels, U, V; untextured: 0
	};

	struct AlphaRange
	{
		int32_t min;
		int32_t max;
		int32_t interior_min;
		int32_t interior_max;
		bool valid;
	};

	union Filter
	{
		struct
		{
			uint32_t mmag : 1;
			uint32_t mmin : 1;
			uint32_t linear : 1;
			uint32_t opt_linear : 1;
		};
		uint32_t U32;
	};

	// m_eq bits.
	static constexpr uint32_t EQ_RGBA = 0xFFFF;
	static constexpr uint32_t EQ_R = 0x000F;
	static constexpr uint32_t EQ_G = 0x00F0;
	static constexpr uint32_t EQ_B = 0x0F00;
	static constexpr uint32_t EQ_A = 0xF000;
	static constexpr uint32_t EQ_X = 1u << 16;
	static constexpr uint32_t EQ_Y = 1u << 17;
	static constexpr uint32_t EQ_Z = 1u << 18;
	static constexpr uint32_t EQ_F = 1u << 19;
	static constexpr uint32_t EQ_S = 1u << 20;
	static constexpr uint32_t EQ_T = 1u << 21;
	static constexpr uint32_t EQ_Q = 1u << 22;

	// One scan routine: writes m_min, m_max and m_nan from the indexed vertices.
	using ScanFn = void (*)(GSVertexTrace& vt, const GSVertex* vertices, const uint16_t* indices, uint32_t count);

	explicit GSVertexTrace(const GSVertexTraceOwner* owner);

	// Traces one draw. `vertex_count` is the number of vertices in the array, `prim_class` the class
	// of the draw's PRIM.PRIM. An empty index list changes nothing.
	void Update(const GSVertex* vertices, const uint16_t* indices, uint32_t vertex_count, uint32_t index_count,
		GSPrimClass prim_class);

	// Fast log2 of a positive float, as the level-of-detail computation uses it.
	static float FastLog2(float x);

	bool m_overflow_reported = false;
	const GSVertexTraceOwner* m_state;
	ScanFn m_scan[64];
	GSPrimClass m_prim_class = GS_INVALID_CLASS;
	Bound m_min = {};
	Bound m_max = {};
	AlphaRange m_alpha = {};
	uint32_t m_eq = 0;
	uint32_t m_nan = 0;
	Filter m_filter = {};
	float m_lod[2] = {}; // smallest, largest

	// Inputs of the scan routines, set by Update from the draw's context before the scan: the texel
	// scale (2^TW, 2^TH) and XYOFFSET (OFX, OFY in 1/16 pixel).
	float m_tex_scale[2] = {1.0f, 1.0f};
	int32_t m_xy_offset[2] = {};
};
