// The blend-rule table the hardware renderer's devices are held against: every blend equation with
// PABE off and on, drawn as sprites over a known target and read back to the host through local
// memory, and the pixels the GS rule ((A - B) * C >> 7) + D gives for them. The table is drawn
// four ways: plainly; with the frame's alpha masked, where a blend that keeps Cd leaves the frame
// as it was unless PABE lets a pixel take Cs; and behind an alpha test whose failing pixels still
// write the frame, with the frame's alpha written and masked, so that the pixels on both sides of
// bit 7 (and the alpha they write) reach the frame whatever the test says.
#pragma once

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSState.h"

#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace BlendRule
{
	using GSHWTest::AlphaValue;
	using GSHWTest::FrameValue;
	using GSHWTest::RGBAQValue;
	using GSHWTest::XYZ;
	using GSHWTest::ZbufValue;

	constexpr uint32_t FBW = 4; // 256 pixels
	constexpr int CELL_W = 8, PART_H = 2, CELL_H = 3 * PART_H + 2, COLUMNS = 27;
	constexpr int AREA_W = COLUMNS * CELL_W, AREA_H = 6 * CELL_H;
	constexpr uint32_t FIX = 0x50;

	enum class Variant
	{
		Plain,
		AlphaMasked, // FBMSK keeps the frame's alpha
		AlphaTestFrameOnly, // ATE, LESS 0x80, failing pixels write the frame only; depth written
		AlphaTestFrameOnlyAlphaMasked, // the same with the frame's alpha masked
	};
	constexpr std::array<Variant, 4> VARIANTS = {
		Variant::Plain, Variant::AlphaMasked, Variant::AlphaTestFrameOnly, Variant::AlphaTestFrameOnlyAlphaMasked};
	inline const char* VariantName(Variant v)
	{
		switch (v)
		{
			case Variant::Plain:
				return "plain";
			case Variant::AlphaMasked:
				return "alpha masked";
			case Variant::AlphaTestFrameOnly:
				return "alpha test, frame only";
			default:
				return "alpha test, frame only, alpha masked";
		}
	}
	inline bool AlphaMasked(Variant v) { return v == Variant::AlphaMasked || v == Variant::AlphaTestFrameOnlyAlphaMasked; }
	inline bool AlphaTested(Variant v)
	{
		return v == Variant::AlphaTestFrameOnly || v == Variant::AlphaTestFrameOnlyAlphaMasked;
	}

	struct Colour
	{
		int r, g, b, a;
	};
	// The target under every cell, and the three sources of a cell: each draw holds pixels on
	// both sides of bit 7 of the source alpha, exactly 0x80 included.
	constexpr Colour DEST = {0x60, 0xA0, 0x30, 0x50};
	constexpr std::array<Colour, 3> SOURCE = {{{0xC8, 0x38, 0x90, 0x40}, {0x20, 0xE0, 0x70, 0x80}, {0x98, 0x60, 0xF0, 0xE0}}};

	// Cell of equation e (0..80, A * 27 + B * 9 + C * 3 + D) with PABE `pabe`.
	struct Origin
	{
		int x, y;
	};
	inline Origin CellOrigin(uint32_t e, bool pabe)
	{
		return {static_cast<int>(e % COLUMNS) * CELL_W, (static_cast<int>(e / COLUMNS) + (pabe ? 3 : 0)) * CELL_H};
	}

	inline GIFPacketBuilder Draws(uint32_t psm, Variant variant)
	{
		GIFPacketBuilder b;
		const uint64_t test = (1ull << 16) | (1ull << 17); // ZTE, ZTST ALWAYS
		b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 255, 0, 255)},
			{GIF_A_D_REG_FRAME_1, FrameValue(0, FBW, psm)}, {GIF_A_D_REG_ZBUF_1, ZbufValue(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, test}, {GIF_A_D_REG_COLCLAMP, 1}, {GIF_A_D_REG_PABE, 0}, {GIF_A_D_REG_DTHE, 0},
			{GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_RGBAQ, RGBAQValue(DEST.r, DEST.g, DEST.b, DEST.a)},
			{GIF_A_D_REG_XYZ2, XYZ(0, 0, 0)}, {GIF_A_D_REG_XYZ2, XYZ(AREA_W, AREA_H, 0)}});
		if (AlphaMasked(variant))
			b.ADList({{GIF_A_D_REG_FRAME_1, FrameValue(0, FBW, psm, 0xFF000000u)}});
		if (AlphaTested(variant))
		{
			// Depth is written, and only where the test passes: the test stays, and the pixels that
			// fail it still blend (or, with PABE, not) into the frame.
			constexpr uint32_t LESS = 2, FB_ONLY = 1;
			b.ADList({{GIF_A_D_REG_ZBUF_1, ZbufValue(0x100, PSMZ32, false)},
				{GIF_A_D_REG_TEST_1, GSHWTest::TestValue(true, LESS, 0x80, FB_ONLY, false, false, true, 1)}});
		}
		for (const bool pabe : {false, true})
		{
			b.ADList({{GIF_A_D_REG_PABE, pabe ? 1u : 0u}});
			for (uint32_t e = 0; e < 81; e++)
			{
				const Origin o = CellOrigin(e, pabe);
				b.ADList({{GIF_A_D_REG_ALPHA_1, AlphaValue(e / 27, (e / 9) % 3, (e / 3) % 3, e % 3, FIX)},
					{GIF_A_D_REG_PRIM, GSHWTest::PrimValue(GS_SPRITE, false, false, true)}});
				for (int part = 0; part < 3; part++)
				{
					const Colour& s = SOURCE[part];
					b.ADList({{GIF_A_D_REG_RGBAQ, RGBAQValue(s.r, s.g, s.b, s.a)},
						{GIF_A_D_REG_XYZ2, XYZ(o.x, o.y + part * PART_H, 0)},
						{GIF_A_D_REG_XYZ2, XYZ(o.x + CELL_W, o.y + (part + 1) * PART_H, 0)}});
				}
			}
		}
		return b;
	}

	// The GS rule for one channel: operands 0 Cs, 1 Cd, 2 zero; colours clamped.
	inline int Blend(uint32_t e, int cs, int cd, int as, int ad)
	{
		const int v[3] = {cs, cd, 0};
		const uint32_t a = e / 27, b = (e / 9) % 3, c = (e / 3) % 3, d = e % 3;
		const int factor = c == 0 ? as : c == 1 ? ad : static_cast<int>(FIX);
		const int r = (((v[a] - v[b]) * factor) >> 7) + v[d];
		return std::clamp(r, 0, 255);
	}

	// The pixel the rule gives at part `part` of the cell of (e, pabe), as 8-bit channels; a
	// 16-bit frame keeps the top five bits of each and bit 7 of the alpha.
	inline Colour Expected(uint32_t e, bool pabe, int part, bool frame16, Variant variant)
	{
		const Colour& s = SOURCE[part];
		Colour d = DEST;
		if (frame16)
			d = {d.r & 0xF8, d.g & 0xF8, d.b & 0xF8, d.a & 0x80};
		Colour r = s;
		if (!pabe || s.a >= 0x80)
			r = {Blend(e, s.r, d.r, s.a, d.a), Blend(e, s.g, d.g, s.a, d.a), Blend(e, s.b, d.b, s.a, d.a), s.a};
		if (AlphaMasked(variant))
			r.a = d.a;
		if (frame16)
			r = {r.r & 0xF8, r.g & 0xF8, r.b & 0xF8, r.a & 0x80};
		return r;
	}

	inline GIFPacketBuilder StartRead(uint32_t psm)
	{
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_BITBLTBUF, GSTransferTest::Blit(0, FBW, psm, 0, 0, 0)},
			{GIF_A_D_REG_TRXPOS, GSTransferTest::TrxPos(0, 0, 0, 0)},
			{GIF_A_D_REG_TRXREG, GSTransferTest::TrxReg(AREA_W, AREA_H)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
		return b;
	}

	// The drawn area as 8-bit channels, read to the host as InitReadFIFO and ReadFIFO do.
	inline std::vector<Colour> DrawAndRead(GSState& gs, uint32_t psm, Variant variant)
	{
		for (const GIFPacketBuilder& b : {Draws(psm, variant), StartRead(psm)})
			gs.Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		const uint32_t bpp = psm == PSMCT16 ? 2 : 4;
		const uint32_t bytes = AREA_W * AREA_H * bpp;
		std::vector<uint8_t> data(bytes + 16, 0);
		gs.InitReadFIFO(data.data(), static_cast<int>(bytes / 16));
		gs.ReadFIFO(data.data(), static_cast<int>(bytes / 16));
		std::vector<Colour> pixels(AREA_W * AREA_H);
		for (size_t i = 0; i < pixels.size(); i++)
		{
			if (bpp == 4)
			{
				pixels[i] = {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]};
			}
			else
			{
				const uint32_t p = data[i * 2] | (data[i * 2 + 1] << 8);
				pixels[i] = {static_cast<int>((p & 0x1F) << 3), static_cast<int>(((p >> 5) & 0x1F) << 3),
					static_cast<int>(((p >> 10) & 0x1F) << 3), static_cast<int>((p >> 15) << 7)};
			}
		}
		return pixels;
	}

	// Every pixel of every cell against the rule, colour channels within `tolerance`; one
	// failure per cell part.
	inline void Check(const std::vector<Colour>& got, bool frame16, int tolerance, const char* who, Variant variant)
	{
		const char* const names[3] = {"Cs", "Cd", "0"};
		const char* const c_names[3] = {"As", "Ad", "Af"};
		for (const bool pabe : {false, true})
		{
			for (uint32_t e = 0; e < 81; e++)
			{
				const Origin o = CellOrigin(e, pabe);
				for (int part = 0; part < 3; part++)
				{
					const Colour want = Expected(e, pabe, part, frame16, variant);
					for (int y = o.y + part * PART_H; y < o.y + (part + 1) * PART_H; y++)
					{
						bool failed = false;
						for (int x = o.x; x < o.x + CELL_W && !failed; x++)
						{
							const Colour& g = got[static_cast<size_t>(y) * AREA_W + x];
							if (std::abs(g.r - want.r) > tolerance || std::abs(g.g - want.g) > tolerance ||
								std::abs(g.b - want.b) > tolerance || g.a != want.a)
							{
								ADD_FAILURE() << who << ", " << VariantName(variant) << ": (" << names[e / 27] << " - " << names[(e / 9) % 3] << ") * "
											  << c_names[(e / 3) % 3] << " + " << names[e % 3] << ", PABE " << pabe
											  << ", source alpha 0x" << std::hex << SOURCE[part].a << ": got (" << std::dec
											  << g.r << ", " << g.g << ", " << g.b << ", " << g.a << "), want ("
											  << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
								failed = true;
							}
						}
						if (failed)
							break;
					}
				}
			}
		}
	}
} // namespace BlendRule
