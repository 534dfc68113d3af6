#include "core/GS/GSClut.h"

#include "core/GS/GSDrawingContext.h"
#include "core/GS/GSLocalMemory.h"

#include "GSReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	std::vector<uint8_t> RandomMemory(uint32_t seed)
	{
		std::vector<uint8_t> mem(GSRef::MEMORY_SIZE);
		uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
		for (size_t i = 0; i < mem.size(); i += 8)
		{
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			std::memcpy(&mem[i], &x, 8);
		}
		return mem;
	}

	// Halfwords of the CLUT a load writes and a read reads: the last 16-bit group (CSA 31) of 256
	// entries ends at 751.
	constexpr uint32_t CLUT_REACHED = 31 * 16 + 256;

	GIFRegTEX0 MakeTEX0(uint32_t psm, uint32_t cbp, uint32_t cpsm, uint32_t csm, uint32_t csa, uint32_t cld)
	{
		GIFRegTEX0 t;
		t.PSM = psm;
		t.CBP = cbp;
		t.CPSM = cpsm;
		t.CSM = csm;
		t.CSA = csa;
		t.CLD = cld;
		return t;
	}

	GIFRegTEXCLUT MakeTEXCLUT(uint32_t cbw, uint32_t cou, uint32_t cov)
	{
		GIFRegTEXCLUT t;
		t.CBW = cbw;
		t.COU = cou;
		t.COV = cov;
		return t;
	}

	GIFRegTEXA MakeTEXA(uint32_t ta0, bool aem, uint32_t ta1)
	{
		GIFRegTEXA t;
		t.TA0 = ta0;
		t.AEM = aem ? 1 : 0;
		t.TA1 = ta1;
		return t;
	}

	// The CLUT proper as the hardware documents it: a CSM1 palette is a small PSMCT32 or PSMCT16
	// image (16 x 16 for 8-bit textures, 8 x 2 for 4-bit ones), a CSM2 palette a row of pixels. Reads
	// go through the plain pixel model, not through the implementation's tables.
	struct RefClut
	{
		uint16_t h[1024] = {};

		void Load(const std::vector<uint8_t>& mem, const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
		{
			const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
			const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
			const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
			const uint32_t csa = static_cast<uint32_t>(TEX0.CSA);
			const bool is32 = cpsm == PSMCT32 || cpsm == PSMCT24;
			const bool is16 = cpsm == PSMCT16 || cpsm == PSMCT16S;
			if (!TEX0.CSM)
			{
				const bool i8 = (psm & 7) == 3, i4 = (psm & 7) == 4;
				if (is32 && i8)
				{
					for (uint32_t e = (csa & 15) * 16; e < 256; e++)
						Put32(e, GSRef::Load(mem, PSMCT32, CSM1X(e), CSM1Y(e), cbp, 1));
				}
				else if (is32 && i4)
				{
					for (uint32_t e = 0; e < 16; e++)
						Put32((csa & 15) * 16 + e, GSRef::Load(mem, PSMCT32, CSM1X(e), CSM1Y(e), cbp, 1));
				}
				else if (is16 && (i8 || i4))
				{
					for (uint32_t e = 0; e < (i8 ? 256u : 16u); e++)
						h[csa * 16 + e] = static_cast<uint16_t>(GSRef::Load(mem, PSMCT16, CSM1X(e), CSM1Y(e), cbp, 1));
				}
				return;
			}

			uint32_t n = 0;
			if (psm == PSMT8 || psm == PSMT8H)
				n = 256;
			else if (psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH)
				n = 16;
			const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
			const int y = static_cast<int>(TEXCLUT.COV);
			const uint32_t cbw = static_cast<uint32_t>(TEXCLUT.CBW);
			for (uint32_t k = 0; k < n; k++)
			{
				const int x = x0 + static_cast<int>(k);
				if (is32)
					Put32((csa & 15) * 16 + k, GSRef::Load(mem, PSMCT32, x, y, cbp, cbw));
				else if (is16)
					h[csa * 16 + k] = static_cast<uint16_t>(GSRef::Load(mem, cpsm, x, y, cbp, cbw));
			}
		}

		// Entries come in 8 x 2 tiles: 0-7 on row 0, 8-15 on row 1, 16-31 the same at x = 8, then the
		// next two rows.
		static int CSM1X(uint32_t e) { return static_cast<int>(((e >> 4) & 1) * 8 + (e & 7)); }
		static int CSM1Y(uint32_t e) { return static_cast<int>((e >> 5) * 2 + ((e >> 3) & 1)); }

		void Put32(uint32_t e, uint32_t v)
		{
			h[e] = static_cast<uint16_t>(v);
			h[e + 256] = static_cast<uint16_t>(v >> 16);
		}
	};

	// The 32-bit colours a palette read must produce, straight from the CLUT halfwords.
	std::vector<uint32_t> RefExpand(const uint16_t* h, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint8_t last_load_csm)
	{
		const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
		const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
		const uint32_t n = (psm == PSMT8 || psm == PSMT8H) ? 256 : 16;
		std::vector<uint32_t> out(n);
		if (cpsm == PSMCT32 || cpsm == PSMCT24)
		{
			const uint32_t csa = static_cast<uint32_t>(TEX0.CSA & 15) * 16;
			for (uint32_t e = 0; e < n; e++)
			{
				uint32_t src;
				if (n == 16)
					src = csa + ((e >= 8 && TEX0.CSM && !last_load_csm) ? e + 8 : e);
				else
					src = std::min((e & ~15u) + csa, 240u) + (e & 15);
				out[e] = h[src] | static_cast<uint32_t>(h[256 + src]) << 16;
			}
		}
		else
		{
			for (uint32_t e = 0; e < n; e++)
			{
				const uint32_t v = h[TEX0.CSA * 16 + e];
				uint32_t c = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19);
				c |= static_cast<uint32_t>((v & 0x8000) ? TEXA.TA1 : TEXA.TA0) << 24;
				if (TEXA.AEM && v == 0)
					c = 0;
				out[e] = c;
			}
		}
		return out;
	}

	class GSClutTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_mem = std::make_unique<GSLocalMemory>();
			m_ref_mem = RandomMemory(1);
			std::memcpy(m_mem->GetStorage(), m_ref_mem.data(), m_ref_mem.size());
		}

		GSClut& Clut() { return m_mem->GetClut(); }

		void SetHalfword(uint32_t psm, int x, int y, uint32_t bp, uint32_t bw, uint16_t v)
		{
			GSRef::Store(m_ref_mem, psm, x, y, bp, bw, v);
			const uint32_t a = GSRef::UnitAddress(psm, x, y, bp, bw);
			std::memcpy(m_mem->GetStorage() + a * 2, &v, 2);
		}

		// Loads a background into every halfword of the CLUT (two loads from block 0x200).
		void LoadBackground(RefClut& ref)
		{
			const GIFRegTEXCLUT none;
			for (const GIFRegTEX0& t : {MakeTEX0(PSMT8, 0x200, PSMCT32, 0, 0, 1), MakeTEX0(PSMT8, 0x204, PSMCT16, 0, 31, 1)})
			{
				Clut().Write(t, none);
				ref.Load(m_ref_mem, t, none);
			}
		}

		// The CLUT's halfwords as the palette reads show them: 16-bit reads of 256 entries from CSA 0,
		// 16 and 31 give back each halfword a load can reach (0 to 751) exactly (five bits a channel,
		// the alpha bit as TA1 or TA0).
		std::vector<uint16_t> ReadBackClut()
		{
			const GIFRegTEXA texa = MakeTEXA(0x00, false, 0x80);
			std::vector<uint16_t> h(CLUT_REACHED);
			for (uint32_t csa : {0u, 16u, 31u})
			{
				Clut().Read32(MakeTEX0(PSMT8, 0, PSMCT16, 0, csa, 0), texa);
				const uint32_t* c = Clut().GetBuffer32();
				for (uint32_t e = 0; e < 256; e++)
				{
					h[csa * 16 + e] = static_cast<uint16_t>(((c[e] >> 3) & 0x1F) | (((c[e] >> 11) & 0x1F) << 5) |
															(((c[e] >> 19) & 0x1F) << 10) | ((c[e] >> 24) == 0x80 ? 0x8000 : 0));
				}
			}
			return h;
		}

		void ExpectClut(const RefClut& ref, const std::string& what)
		{
			const std::vector<uint16_t> h = ReadBackClut();
			for (uint32_t i = 0; i < CLUT_REACHED; i++)
			{
				if (h[i] != ref.h[i])
				{
					ADD_FAILURE() << what << ": halfword " << i << " is " << h[i] << ", expected " << ref.h[i];
					return;
				}
			}
		}

		std::unique_ptr<GSLocalMemory> m_mem;
		std::vector<uint8_t> m_ref_mem;
	};

	// Records what the CLUT asks of the renderer.
	struct FakeGPUSource final : GSClut::GPUSource
	{
		uint32_t mode = 1;
		GSTexture* target = reinterpret_cast<GSTexture*>(uintptr_t{0x1000});
		int32_t target_offset[2] = {3, 4};
		bool fail_create = false;

		int lookups = 0;
		GSRect last_rect;
		uint32_t last_base = 0, last_psm = 0, last_width = 0;
		std::vector<int> created; // widths
		std::vector<GSTexture*> destroyed;
		int updates = 0;
		uint32_t last_start = 0, last_count = 0;
		GSTexture* last_dest = nullptr;

		uint32_t GetGPUTargetCLUTMode() const override { return mode; }

		GSTexture* LookupTargetTexture(uint32_t base, uint32_t psm, uint32_t width, const GSRect& rect,
			int32_t* offset_x, int32_t* offset_y, float* scale) override
		{
			lookups++;
			last_base = base;
			last_psm = psm;
			last_width = width;
			last_rect = rect;
			*offset_x = target_offset[0];
			*offset_y = target_offset[1];
			*scale = 2.0f;
			return target;
		}

		GSTexture* CreateCLUTTexture(int width, int height) override
		{
			if (fail_create)
				return nullptr;
			created.push_back(width);
			EXPECT_EQ(height, 1);
			return reinterpret_cast<GSTexture*>(uintptr_t{0x2000} + static_cast<uintptr_t>(width));
		}

		void DestroyCLUTTexture(GSTexture* texture) override { destroyed.push_back(texture); }

		void UpdateCLUTTexture(GSTexture* source, float scale, int32_t offset_x, int32_t offset_y, GSTexture* dest,
			uint32_t start_entry, uint32_t entry_count) override
		{
			updates++;
			EXPECT_EQ(source, target);
			EXPECT_EQ(scale, 2.0f);
			EXPECT_EQ(offset_x, target_offset[0]);
			EXPECT_EQ(offset_y, target_offset[1]);
			last_dest = dest;
			last_start = start_entry;
			last_count = entry_count;
		}
	};
} // namespace

// Every load of the write table (and formats without one) against the pixel model, over a CLUT that
// already holds other data, so that what a load must leave alone is checked too.
TEST_F(GSClutTest, LoadsMatchThePaletteLayouts)
{
	const uint32_t cpsms[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, 3, 14};
	const uint32_t psms[] = {PSMT8, PSMT8H, PSMT4, PSMT4HL, PSMT4HH, 0x03, 0x0C, PSMCT32, PSMZ32};
	const uint32_t csas[] = {0, 2, 15, 17, 31};
	const uint32_t cbps[] = {0x0123, 0x3FFE};
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(3, 5, 37);

	for (uint32_t csm = 0; csm < 2; csm++)
		for (uint32_t cpsm : cpsms)
			for (uint32_t psm : psms)
				for (uint32_t csa : csas)
					for (uint32_t cbp : cbps)
					{
						Clut().Reset();
						RefClut ref;
						LoadBackground(ref);

						const GIFRegTEX0 tex0 = MakeTEX0(psm, cbp, cpsm, csm, csa, 1);
						Clut().Write(tex0, texclut);
						ref.Load(m_ref_mem, tex0, texclut);
						ExpectClut(ref, "CSM" + std::to_string(csm + 1) + " CPSM " + std::to_string(cpsm) + " PSM " +
											std::to_string(psm) + " CSA " + std::to_string(csa) + " CBP " +
											std::to_string(cbp));
						EXPECT_EQ(Clut().GetWriteState(), 0);
						EXPECT_EQ(Clut().GetCBP(), cbp);
						EXPECT_EQ(Clut().GetCPSM(), cpsm);
					}
}

TEST_F(GSClutTest, Read32ExpandsEveryPaletteForm)
{
	RefClut ref;
	LoadBackground(ref);

	struct Case
	{
		uint32_t psm, cpsm, csm, csa;
		GIFRegTEXA texa;
	};
	const GIFRegTEXA texas[] = {MakeTEXA(0x40, false, 0x90), MakeTEXA(0x11, true, 0xEE)};
	std::vector<Case> cases;
	for (uint32_t psm : {PSMT8, PSMT8H, PSMT4, PSMT4HL, PSMT4HH})
		for (uint32_t cpsm : {PSMCT32, PSMCT24, PSMCT16, PSMCT16S})
			for (uint32_t csa : {0u, 3u, 15u, 17u, 31u})
				for (uint32_t csm : {0u, 1u})
					for (const GIFRegTEXA& texa : texas)
						cases.push_back({psm, cpsm, csm, csa, texa});

	for (const Case& c : cases)
	{
		const GIFRegTEX0 tex0 = MakeTEX0(c.psm, 0x200, c.cpsm, c.csm, c.csa, 0);
		Clut().Read32(tex0, c.texa);
		const std::vector<uint32_t> expected = RefExpand(ref.h, tex0, c.texa, 0);
		const uint32_t* got = Clut().GetBuffer32();
		bool same = true;
		for (size_t e = 0; e < expected.size() && same; e++)
		{
			if (got[e] != expected[e])
			{
				ADD_FAILURE() << "PSM " << c.psm << " CPSM " << c.cpsm << " CSM " << c.csm << " CSA " << c.csa
							  << " AEM " << c.texa.AEM << ": entry " << e << " is " << std::hex << got[e]
							  << ", expected " << expected[e];
				same = false;
			}
		}
		if (expected.size() == 16)
		{
			const uint64_t* pairs = Clut().GetBuffer64();
			for (uint32_t i = 0; i < 256; i++)
				ASSERT_EQ(pairs[i], expected[i & 15] | static_cast<uint64_t>(expected[i >> 4]) << 32) << i;
		}
	}
}

TEST_F(GSClutTest, Read32Of16BitEntriesHonoursAEM)
{
	// Entries 0 and 1 of a 16-bit CSM2 palette: 0x0000 and 0x8000.
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(1, 0, 0);
	SetHalfword(PSMCT16, 0, 0, 0x400, 1, 0x0000);
	SetHalfword(PSMCT16, 1, 0, 0x400, 1, 0x8000);
	SetHalfword(PSMCT16, 2, 0, 0x400, 1, 0x7FFF);
	const GIFRegTEX0 tex0 = MakeTEX0(PSMT4, 0x400, PSMCT16, 1, 0, 1);
	Clut().Write(tex0, texclut);

	Clut().Read32(tex0, MakeTEXA(0x20, true, 0x80));
	EXPECT_EQ(Clut().GetBuffer32()[0], 0x00000000u);
	EXPECT_EQ(Clut().GetBuffer32()[1], 0x80000000u);
	EXPECT_EQ(Clut().GetBuffer32()[2], 0x20F8F8F8u);

	Clut().Read32(tex0, MakeTEXA(0x20, false, 0x80));
	EXPECT_EQ(Clut().GetBuffer32()[0], 0x20000000u);
}

TEST_F(GSClutTest, A4BitReadOfACSM1PaletteWithCSM2TakesTheNextGroup)
{
	RefClut ref;
	LoadBackground(ref);
	const GIFRegTEX0 read = MakeTEX0(PSMT4, 0x200, PSMCT32, 1, 2, 0);
	Clut().Read32(read, GIFRegTEXA());
	const std::vector<uint32_t> expected = RefExpand(ref.h, read, GIFRegTEXA(), 0);
	for (uint32_t e = 0; e < 16; e++)
		EXPECT_EQ(Clut().GetBuffer32()[e], expected[e]) << e;
	// Entry 8 comes from group 3, not from the upper half of group 2.
	EXPECT_EQ(Clut().GetBuffer32()[8], ref.h[48] | static_cast<uint32_t>(ref.h[256 + 48]) << 16);
}

TEST_F(GSClutTest, Read32ExpandsOnlyWhenSomethingChanged)
{
	const GIFRegTEXCLUT none;
	const GIFRegTEX0 t16 = MakeTEX0(PSMT8, 0x200, PSMCT16, 0, 0, 1);
	Clut().Write(t16, none);
	const GIFRegTEXA texa = MakeTEXA(0x10, false, 0x20);
	Clut().Read32(t16, texa);

	uint32_t* buff = Clut().GetBuffer32();
	buff[5] = 0xDEADBEEF;

	// Same registers: no expansion. TEX0 bits outside the CLUT fields do not matter.
	GIFRegTEX0 other = t16;
	other.TBP0 = 0x1234;
	other.CLD = 0;
	Clut().Read32(other, texa);
	EXPECT_EQ(buff[5], 0xDEADBEEFu);

	// TA1 matters for a 16-bit palette.
	Clut().Read32(t16, MakeTEXA(0x10, false, 0x21));
	EXPECT_NE(buff[5], 0xDEADBEEFu);

	// For a 32-bit palette TEXA does not; for a 24-bit one TA0 and AEM do.
	const GIFRegTEX0 t32 = MakeTEX0(PSMT8, 0x200, PSMCT32, 0, 0, 1);
	Clut().Write(t32, none);
	Clut().Read32(t32, texa);
	buff[5] = 0xDEADBEEF;
	Clut().Read32(t32, MakeTEXA(0x99, true, 0x99));
	EXPECT_EQ(buff[5], 0xDEADBEEFu);
	GIFRegTEX0 t24 = t32;
	t24.CPSM = PSMCT24;
	Clut().Read32(t24, texa);
	buff[5] = 0xDEADBEEF;
	Clut().Read32(t24, MakeTEXA(0x10, false, 0x77));
	EXPECT_EQ(buff[5], 0xDEADBEEFu);
	Clut().Read32(t24, MakeTEXA(0x11, false, 0x77));
	EXPECT_NE(buff[5], 0xDEADBEEFu);

	// A new load always expands again; so does a change of palette size.
	buff[5] = 0xDEADBEEF;
	Clut().Write(t24, none);
	Clut().Read32(t24, MakeTEXA(0x11, false, 0x77));
	EXPECT_NE(buff[5], 0xDEADBEEFu);
	buff[0] = 0xDEADBEEF;
	GIFRegTEX0 t4 = t24;
	t4.PSM = PSMT4;
	Clut().Read32(t4, MakeTEXA(0x11, false, 0x77));
	EXPECT_NE(buff[0], 0xDEADBEEFu);
}

TEST_F(GSClutTest, PaletteTexelsReadTheExpandedCLUT)
{
	const GIFRegTEX0 tex0 = MakeTEX0(PSMT8, 0x200, PSMCT32, 0, 0, 1);
	Clut().Write(tex0, GIFRegTEXCLUT());
	Clut().Read32(tex0, GIFRegTEXA());
	GIFRegTEX0 tex;
	tex.TBP0 = 0;
	tex.TBW = 2;
	GSLocalMemory::WritePixel8(*m_mem, 3, 4, 0x5C, 0, 2);
	EXPECT_EQ(GSLocalMemory::ReadTexel8(*m_mem, 3, 4, tex, GIFRegTEXA()), Clut().GetBuffer32()[0x5C]);
	EXPECT_EQ(m_mem->GetPalette32(), Clut().GetBuffer32());
}

TEST_F(GSClutTest, LoadConditionsFollowCLD)
{
	const GIFRegTEXCLUT none;
	struct Step
	{
		uint32_t cld, cbp;
		bool loads;
	};
	// CBP0 and CBP1 are 0 after the reset.
	const Step steps[] = {
		{0, 0x10, false}, {6, 0x10, false}, {7, 0x10, false},
		{4, 0x00, false}, // equals CBP0
		{5, 0x00, false}, // equals CBP1
		{4, 0x20, true}, // CBP0 = 0x20
		{4, 0x20, false},
		{5, 0x20, true}, // CLD 5 compares CBP1, still 0
		{5, 0x20, false},
		{2, 0x30, true}, // CBP0 = 0x30
		{4, 0x30, false},
		{3, 0x40, true}, // CBP1 = 0x40
		{5, 0x40, false},
		{4, 0x40, true},
	};
	Clut().Reset();
	for (const Step& s : steps)
	{
		const GIFRegTEX0 t = MakeTEX0(PSMT8, s.cbp, PSMCT32, 0, 0, s.cld);
		EXPECT_EQ(Clut().CanLoadCLUT(t, true), s.loads) << "CLD " << s.cld << " CBP " << s.cbp;
	}

	// Without update the bases stay as they were.
	Clut().Reset();
	EXPECT_TRUE(Clut().CanLoadCLUT(MakeTEX0(PSMT8, 0x50, PSMCT32, 0, 0, 2), false));
	EXPECT_TRUE(Clut().CanLoadCLUT(MakeTEX0(PSMT8, 0x50, PSMCT32, 0, 0, 4), false));

	// Formats without a palette never load.
	EXPECT_FALSE(Clut().CanLoadCLUT(MakeTEX0(PSMCT16, 0x50, PSMCT32, 0, 0, 1), true));
	EXPECT_FALSE(Clut().WriteTest(MakeTEX0(PSMCT16, 0x50, PSMCT32, 0, 0, 1), none));
}

TEST_F(GSClutTest, WriteTestSkipsRepeatedLoadsUntilTheSourceChanges)
{
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(1, 2, 3);
	const GIFRegTEX0 t = MakeTEX0(PSMT8, 0x100, PSMCT32, 0, 0, 1);

	// After a reset the CLUT may have changed: the first load happens.
	ASSERT_TRUE(Clut().WriteTest(t, texclut));
	Clut().Write(t, texclut);
	EXPECT_FALSE(Clut().WriteTest(t, texclut));

	// TEXCLUT does not matter for CSM1; TBP0 never does; a different CSA or palette size does.
	EXPECT_FALSE(Clut().WriteTest(t, MakeTEXCLUT(9, 9, 9)));
	GIFRegTEX0 t2 = t;
	t2.TBP0 = 0x777;
	EXPECT_FALSE(Clut().WriteTest(t2, texclut));
	t2.PSM = PSMT8H;
	EXPECT_FALSE(Clut().WriteTest(t2, texclut)); // same palette size
	t2.PSM = PSMT4;
	EXPECT_TRUE(Clut().WriteTest(t2, texclut));
	t2 = t;
	t2.CSA = 1;
	EXPECT_TRUE(Clut().WriteTest(t2, texclut));

	// A transfer that overwrites block CBP + 2 makes the next identical TEX0 load again.
	Clut().SetNextCLUTTEX0(t);
	EXPECT_TRUE(Clut().InvalidateRange(0x102, 0x102, false));
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
	EXPECT_TRUE(Clut().WriteTest(t, texclut));
	Clut().Write(t, texclut);

	// CSM2 compares TEXCLUT.
	GIFRegTEX0 c2 = t;
	c2.CSM = 1;
	Clut().Write(c2, texclut);
	EXPECT_FALSE(Clut().WriteTest(c2, texclut));
	EXPECT_TRUE(Clut().WriteTest(c2, MakeTEXCLUT(1, 2, 4)));
}

TEST_F(GSClutTest, InvalidateRangeCoversWrappedRanges)
{
	struct Case
	{
		uint32_t cbp, start, end;
		bool overlaps;
	};
	const Case cases[] = {
		{0x100, 0x100, 0x100, true},
		{0x100, 0x103, 0x103, true}, // the fourth block of the CLUT
		{0x100, 0x104, 0x110, false},
		{0x100, 0x080, 0x0FF, false},
		{0x100, 0x0E0, 0x100, true},
		// The range wraps past the end of memory.
		{0x3FF2, 0x3FF0, 0x0002, true},
		{0x0001, 0x3FF0, 0x0002, true},
		{0x0010, 0x3FF0, 0x0002, false},
		{0x2000, 0x3FF0, 0x0002, false},
		// The CLUT's own blocks wrap: 0x3FFE-0x4001 includes 0x0000 and 0x0001.
		{0x3FFE, 0x0000, 0x0001, true},
		{0x3FFE, 0x0002, 0x0010, false},
		// An end rounded up to the end of memory.
		{0x0000, 0x3FE0, 0x4000, true},
	};
	for (const Case& c : cases)
	{
		const GIFRegTEX0 t = MakeTEX0(PSMT8, c.cbp, PSMCT32, 0, 0, 1);
		Clut().Write(t, GIFRegTEXCLUT());
		Clut().SetNextCLUTTEX0(t);
		ASSERT_EQ(Clut().GetWriteState(), 0);
		EXPECT_EQ(Clut().InvalidateRange(c.start, c.end, false), c.overlaps)
			<< std::hex << "CBP " << c.cbp << " range " << c.start << "-" << c.end;
		EXPECT_EQ(Clut().GetWriteState(), c.overlaps ? GSClut::DIRTY_CHANGED : 0);
	}
}

TEST_F(GSClutTest, WriteStateMovesBetweenValidChangedAndDrawInvalidated)
{
	Clut().Reset();
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
	// A dirty CLUT reports dirty even without overlap.
	EXPECT_TRUE(Clut().InvalidateRange(0x2000, 0x2000, false));

	const GIFRegTEX0 t = MakeTEX0(PSMT8, 0x100, PSMCT32, 0, 0, 1);
	Clut().Write(t, GIFRegTEXCLUT());
	Clut().SetNextCLUTTEX0(t);
	EXPECT_EQ(Clut().GetWriteState(), 0);
	EXPECT_FALSE(Clut().InvalidateRange(0x2000, 0x2000, true));

	EXPECT_TRUE(Clut().InvalidateRange(0x101, 0x101, true));
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_DRAW);
	// Once draw-invalidated, every range reports dirty.
	EXPECT_TRUE(Clut().InvalidateRange(0x2000, 0x2000, false));
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_DRAW);

	Clut().ClearDrawInvalidity();
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
	Clut().ClearDrawInvalidity();
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
}

TEST_F(GSClutTest, QueuedDrawsThatWriteTheSourceBlocksInvalidateTheCLUT)
{
	// CLUT loaded from block 0x41 (page 2) of a PSMCT32 frame buffer at FBP 2 (block 64), width 64.
	GSDrawingContext ctx;
	ctx.FRAME.FBP = 2;
	ctx.FRAME.FBW = 1;
	ctx.FRAME.PSM = PSMCT32;
	GIFRegPRIM sprite;
	sprite.PRIM = GS_SPRITE;
	const GSRect over_block_1 = {8, 0, 16, 8}; // block 1 of the page
	const GSRect elsewhere = {32, 16, 40, 24};
	const GSRect point_at_block_1 = {8, 0, 8, 0};

	struct Case
	{
		const char* what;
		GIFRegPRIM prim;
		uint32_t tex_psm, fbmsk, frame_psm, cpsm;
		GIFRegTEST test;
		GSRect rect;
		uint32_t indices, tail;
		bool invalidates;
	};
	GIFRegPRIM textured = sprite;
	textured.TME = 1;
	GIFRegPRIM point;
	point.PRIM = GS_POINTLIST;
	GIFRegTEST zonly;
	zonly.ATE = 1;
	zonly.ATST = ATST_NEVER;
	zonly.AFAIL = AFAIL_ZB_ONLY;
	const Case cases[] = {
		{"plain sprite", sprite, PSMCT32, 0, PSMCT32, PSMCT32, {}, over_block_1, 2, 2, true},
		{"elsewhere", sprite, PSMCT32, 0, PSMCT32, PSMCT32, {}, elsewhere, 2, 2, false},
		{"direct-colour texture", textured, PSMCT32, 0, PSMCT32, PSMCT32, {}, over_block_1, 2, 2, true},
		{"palette texture", textured, PSMT8, 0, PSMCT32, PSMCT32, {}, over_block_1, 2, 2, false},
		{"fully masked", sprite, PSMCT32, 0xFFFFFFFF, PSMCT32, PSMCT32, {}, over_block_1, 2, 2, false},
		{"depth only", sprite, PSMCT32, 0, PSMCT32, PSMCT32, zonly, over_block_1, 2, 2, false},
		{"16-bit CLUT", sprite, PSMCT32, 0, PSMCT32, PSMCT16, {}, over_block_1, 2, 2, false},
		{"no primitive yet", sprite, PSMCT32, 0, PSMCT32, PSMCT32, {}, over_block_1, 0, 0, false},
		{"one vertex short", sprite, PSMCT32, 0, PSMCT32, PSMCT32, {}, over_block_1, 0, 1, true},
		{"single point", point, PSMCT32, 0, PSMCT32, PSMCT32, {}, point_at_block_1, 1, 1, true},
	};
	for (const Case& c : cases)
	{
		const GIFRegTEX0 t = MakeTEX0(PSMT8, 65, c.cpsm, 0, 0, 1);
		Clut().Write(t, GIFRegTEXCLUT());
		Clut().SetNextCLUTTEX0(t);
		ctx.TEX0.PSM = c.tex_psm;
		ctx.FRAME.FBMSK = c.fbmsk;
		ctx.FRAME.PSM = c.frame_psm;
		ctx.TEST = c.test;
		EXPECT_EQ(Clut().CheckQueuedDraw(c.prim, ctx, c.rect, c.indices, c.tail), c.invalidates) << c.what;
		EXPECT_EQ(Clut().GetWriteState(), c.invalidates ? GSClut::DIRTY_DRAW : 0) << c.what;
	}
}

// The depth that counts is the pending load's, not the last load's: a palette drawn in 16 bits after
// a 32-bit one was loaded (and the other way round) stops the load until the draw is done.
TEST_F(GSClutTest, QueuedDrawCheckTakesTheDepthOfThePendingLoad)
{
	GSDrawingContext ctx;
	ctx.FRAME.FBP = 2;
	ctx.FRAME.FBW = 1;
	GIFRegPRIM sprite;
	sprite.PRIM = GS_SPRITE;
	const GSRect first_block = {0, 0, 8, 8};
	struct Case
	{
		uint32_t last_cpsm, next_cpsm, frame_psm;
		bool invalidates;
	};
	const Case cases[] = {
		{PSMCT32, PSMCT16, PSMCT16, true},
		{PSMCT16, PSMCT32, PSMCT32, true},
		{PSMCT16, PSMCT32, PSMCT16, false},
		{PSMCT32, PSMCT16, PSMCT32, false},
		// CPSM 1 and 3 load as 0 and 2.
		{PSMCT16, PSMCT24, PSMCT32, true},
		{PSMCT32, 3, PSMCT16, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "last CPSM " << c.last_cpsm << ", next " << c.next_cpsm << ", frame PSM "
										  << c.frame_psm);
		Clut().Write(MakeTEX0(PSMT8, 64, c.last_cpsm, 0, 0, 1), GIFRegTEXCLUT());
		Clut().SetNextCLUTTEX0(MakeTEX0(PSMT8, 64, c.next_cpsm, 0, 0, 1));
		ctx.FRAME.PSM = c.frame_psm;
		EXPECT_EQ(Clut().CheckQueuedDraw(sprite, ctx, first_block, 2, 2), c.invalidates);
		EXPECT_EQ(Clut().GetWriteState(), c.invalidates ? GSClut::DIRTY_DRAW : 0);
	}
}

TEST_F(GSClutTest, AlphaRangeOfTheExpandedPalette)
{
	// Entries with alpha 0x10..0x79 in the first 16, 0xF0 at entry 200, 0x40 elsewhere.
	for (uint32_t e = 0; e < 256; e++)
	{
		const uint32_t a = e < 16 ? 0x10 + e * 7 : (e == 200 ? 0xF0 : 0x40);
		GSLocalMemory::WritePixel32(*m_mem, RefClut::CSM1X(e), RefClut::CSM1Y(e), a << 24 | 0x123456, 0x500, 1);
	}
	GIFRegTEXA texa = MakeTEXA(0x33, false, 0x44);
	texa.U64 |= 0x7F00; // bits between TA0 and AEM that the registers may carry

	struct Case
	{
		uint32_t psm, cpsm;
		bool aem;
		int amin, amax;
	};
	const Case cases[] = {
		{PSMT8, PSMCT32, false, 0x10, 0xF0},
		{PSMT4, PSMCT32, false, 0x10, 0x10 + 15 * 7},
		{PSMT8, PSMCT24, false, 0x33, 0x33}, // TA0 only, not the raw low word of TEXA
		{PSMT8, PSMCT24, true, 0x10, 0xF0},
	};
	for (const Case& c : cases)
	{
		const GIFRegTEX0 t = MakeTEX0(c.psm, 0x500, c.cpsm, 0, 0, 1);
		Clut().Write(t, GIFRegTEXCLUT());
		GIFRegTEXA a = texa;
		a.AEM = c.aem ? 1 : 0;
		Clut().Read32(t, a);
		int amin = -1, amax = -1;
		Clut().GetAlphaMinMax32(amin, amax);
		EXPECT_EQ(amin, c.amin) << c.psm << " " << c.cpsm;
		EXPECT_EQ(amax, c.amax) << c.psm << " " << c.cpsm;
	}

	// 16-bit palette: TA0 and TA1 by bit 15.
	for (int k = 0; k < 16; k++)
		SetHalfword(PSMCT16, k, 0, 0x600, 1, k == 0 ? 0x8001 : 0x0001);
	const GIFRegTEX0 t16 = MakeTEX0(PSMT4, 0x600, PSMCT16, 1, 0, 1);
	Clut().Write(t16, MakeTEXCLUT(1, 0, 0));
	Clut().Read32(t16, MakeTEXA(0x05, false, 0x99));
	int amin = 0, amax = 0;
	Clut().GetAlphaMinMax32(amin, amax);
	EXPECT_EQ(amin, 0x05);
	EXPECT_EQ(amax, 0x99);
}

TEST_F(GSClutTest, CSM2RectangleCoversWhatTheLoadReads)
{
	const GIFRegTEXCLUT texclut = MakeTEXCLUT(4, 3, 17);
	const GSRect r8 = GSClut::GetCSM2Rect(MakeTEX0(PSMT8, 0, PSMCT32, 1, 0, 1), texclut);
	EXPECT_EQ(r8, (GSRect{48, 17, 304, 18}));
	const GSRect r4 = GSClut::GetCSM2Rect(MakeTEX0(PSMT4HH, 0, PSMCT16, 1, 0, 1), texclut);
	EXPECT_EQ(r4, (GSRect{48, 17, 64, 18}));
	EXPECT_FALSE(r4.IsEmpty());
}

TEST_F(GSClutTest, GPUPaletteFromARenderTarget)
{
	FakeGPUSource gpu;
	gpu.mode = 0;
	Clut().SetGPUSource(&gpu);

	const GIFRegTEXCLUT texclut = MakeTEXCLUT(4, 3, 17);
	const GIFRegTEX0 csm2 = MakeTEX0(PSMT8, 0x800, PSMCT32, 1, 0, 1);
	Clut().Write(csm2, texclut);
	Clut().Read32(csm2, GIFRegTEXA());
	EXPECT_EQ(gpu.lookups, 0); // option off
	EXPECT_EQ(Clut().GetGPUTexture(), nullptr);

	// CSM2 8-bit: the lookup gets the rectangle the load reads, and the width from TEXCLUT.
	gpu.mode = 1;
	Clut().Write(csm2, texclut);
	Clut().Read32(csm2, GIFRegTEXA());
	EXPECT_EQ(gpu.lookups, 1);
	EXPECT_EQ(gpu.last_base, 0x800u);
	EXPECT_EQ(gpu.last_width, 4u);
	EXPECT_EQ(gpu.last_rect, (GSRect{48, 17, 304, 18}));
	ASSERT_EQ(gpu.created, std::vector<int>{256});
	EXPECT_EQ(gpu.updates, 1);
	EXPECT_EQ(gpu.last_count, 256u);
	EXPECT_EQ(gpu.last_start, 0u);
	EXPECT_EQ(Clut().GetGPUTexture(), gpu.last_dest);

	// Same target and offset: the texture is still good.
	Clut().Write(csm2, texclut);
	Clut().Read32(csm2, GIFRegTEXA());
	EXPECT_EQ(gpu.updates, 1);
	EXPECT_EQ(Clut().GetGPUTexture(), gpu.last_dest);

	// CSM1 4-bit 16-bit palette: an 8 x 2 rectangle at the origin, width 0; start entry from CSA.
	const GIFRegTEX0 csm1 = MakeTEX0(PSMT4, 0x900, PSMCT16, 0, 21, 1);
	Clut().Write(csm1, texclut);
	Clut().Read32(csm1, GIFRegTEXA());
	EXPECT_EQ(gpu.last_rect, (GSRect{0, 0, 8, 2}));
	EXPECT_EQ(gpu.last_width, 0u);
	EXPECT_EQ(gpu.created, (std::vector<int>{256, 16}));
	EXPECT_EQ(gpu.updates, 2);
	EXPECT_EQ(gpu.last_count, 16u);
	EXPECT_EQ(gpu.last_start, (21u & 15u) * 16);

	// No target: no GPU palette.
	GSTexture* const target = gpu.target;
	gpu.target = nullptr;
	Clut().Write(csm1, texclut);
	Clut().Read32(csm1, GIFRegTEXA());
	EXPECT_EQ(Clut().GetGPUTexture(), nullptr);
	gpu.target = target;

	// Detaching destroys both textures through the source.
	Clut().SetGPUSource(nullptr);
	EXPECT_EQ(gpu.destroyed.size(), 2u);
	EXPECT_EQ(Clut().GetGPUTexture(), nullptr);
}

TEST_F(GSClutTest, FailedGPUPaletteCreationKeepsTheCPUPalette)
{
	FakeGPUSource gpu;
	gpu.fail_create = true;
	Clut().SetGPUSource(&gpu);
	const GIFRegTEX0 t = MakeTEX0(PSMT8, 0x200, PSMCT32, 0, 0, 1);
	Clut().Write(t, GIFRegTEXCLUT());
	Clut().Read32(t, GIFRegTEXA());
	EXPECT_EQ(gpu.updates, 0);
	EXPECT_EQ(Clut().GetGPUTexture(), nullptr);
	EXPECT_EQ(gpu.last_rect, (GSRect{0, 0, 16, 16}));
	RefClut ref;
	ref.Load(m_ref_mem, t, GIFRegTEXCLUT());
	const std::vector<uint32_t> expected = RefExpand(ref.h, t, GIFRegTEXA(), 0);
	for (uint32_t e = 0; e < 256; e++)
		ASSERT_EQ(Clut().GetBuffer32()[e], expected[e]) << e;
	Clut().SetGPUSource(nullptr);
	EXPECT_TRUE(gpu.destroyed.empty());
}

TEST_F(GSClutTest, ResetClearsEverything)
{
	RefClut ref;
	LoadBackground(ref);
	Clut().CanLoadCLUT(MakeTEX0(PSMT8, 0x77, PSMCT32, 0, 0, 2), true);
	Clut().SetNextCLUTTEX0(MakeTEX0(PSMT8, 0x77, PSMCT16, 0, 0, 1));
	Clut().Reset();
	const std::vector<uint16_t> h = ReadBackClut();
	EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](uint16_t v) { return v == 0; }));
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
	EXPECT_EQ(Clut().GetCBP(), 0u);
	// The pending load is forgotten: a draw over its old blocks leaves the CLUT alone, one over
	// block 0 (where the cleared pending load reads) marks it.
	Clut().InvalidateRange(0x77, 0x77, true);
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED);
	Clut().InvalidateRange(0, 0, true);
	EXPECT_EQ(Clut().GetWriteState(), GSClut::DIRTY_CHANGED | GSClut::DIRTY_DRAW);
	// CBP0 is 0 again.
	EXPECT_FALSE(Clut().CanLoadCLUT(MakeTEX0(PSMT8, 0, PSMCT32, 0, 0, 4), true));
}
