// GSHwHack: the hardware renderer's per-game render fixes. Three tables of named handlers: skip
// counters (GSC, run first in every hardware draw), before-draw handlers (OI, run once the draw's
// targets and source are known) and move handlers (MV, run first for every local-to-local
// transfer). The game database names at most one handler of each table for a game; the names are
// the database's vocabulary and the table order gives the index the GS options hold.
//
// Everything here runs on the GS thread.
#pragma once

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

class GSHwHack
{
public:
	template <typename Fn>
	struct Entry
	{
		const char* name;
		Fn fn;
	};

	static constexpr size_t GSC_COUNT = 21;
	static constexpr size_t OI_COUNT = 6;
	static constexpr size_t MV_COUNT = 2;

	// The handler tables, in index order.
	static const std::array<Entry<GSRendererHW::SkipDrawHook>, GSC_COUNT>& GSCTable();
	static const std::array<Entry<GSRendererHW::BeforeDrawHook>, OI_COUNT>& OITable();
	static const std::array<Entry<GSRendererHW::MoveHook>, MV_COUNT>& MVTable();

	// The index of the handler with exactly this name, or -1.
	static int16_t GetGSCIndex(std::string_view name);
	static int16_t GetOIIndex(std::string_view name);
	static int16_t GetMVIndex(std::string_view name);

	// Looks up the source target of a move (a depth target for a depth format) and the destination
	// target of its own format's type, creating the destination at the source's size and scale when
	// there is none. The destination loses the target of the other type at its base and its pending
	// uploads, and counts its valid area as drawn. False when either cannot be had.
	static bool FindMoveTargets(GSRendererHW& r, const GIFRegTEX0& src_desc, const GIFRegTEX0& dst_desc,
		GSTextureCache::Target*& src, GSTextureCache::Target*& dst);

	// The 32-bit word address of pixel (x, y) of the PSMCT32 buffer at block `bp`, `bw` pages wide.
	static uint32_t GetPixelAddress32(int x, int y, uint32_t bp, uint32_t bw);

	// The handlers' process-wide state. It lives as long as the process; only the handlers change it.
	struct State
	{
		bool irem_pending = false;
		int32_t burnout_state = 0;
		GSSize burnout_size;
		GIFRegTEX0 burnout_first{};
		GIFRegTEX0 burnout_second{};
		bool polyphony_pending = false;
		uint32_t polyphony_fbmsk = 0;
		int64_t last_move_draw = -1;
		bool native_scale = true; // the upscale multiplier is exactly 1
	};
	static State s_state;

	// Skip counters: (renderer, skip counter) -> false draws normally; true lets the counter decide.
	static bool GSC_IRem(GSRendererHW& r, int32_t& skip);
	static bool GSC_Manhunt2(GSRendererHW& r, int32_t& skip);
	static bool GSC_MidnightClub3(GSRendererHW& r, int32_t& skip);
	static bool GSC_SacredBlaze(GSRendererHW& r, int32_t& skip);
	static bool GSC_GuitarHero(GSRendererHW& r, int32_t& skip);
	static bool GSC_SFEX3(GSRendererHW& r, int32_t& skip);
	static bool GSC_DTGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_TalesOfLegendia(GSRendererHW& r, int32_t& skip);
	static bool GSC_TalesofSymphonia(GSRendererHW& r, int32_t& skip);
	static bool GSC_UrbanReign(GSRendererHW& r, int32_t& skip);
	static bool GSC_BlackAndBurnoutSky(GSRendererHW& r, int32_t& skip);
	static bool GSC_BlueTongueGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_NFSUndercover(GSRendererHW& r, int32_t& skip);
	static bool GSC_PolyphonyDigitalGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_MetalGearSolid3(GSRendererHW& r, int32_t& skip);
	static bool GSC_Battlefield2(GSRendererHW& r, int32_t& skip);
	static bool GSC_Turok(GSRendererHW& r, int32_t& skip);
	static bool GSC_NamcoGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_SandGrainGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_BurnoutGames(GSRendererHW& r, int32_t& skip);
	static bool GSC_UltramanFightingEvolution(GSRendererHW& r, int32_t& skip);

	// Before-draw handlers: false when the handler completed the draw (no device call follows).
	static bool OI_PointListPalette(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);
	static bool OI_DBZBTGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);
	static bool OI_RozenMaidenGebetGarden(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);
	static bool OI_SonicUnleashed(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);
	static bool OI_ArTonelico2(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);
	static bool OI_BurnoutGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src);

	// Move handlers: true when the transfer is complete.
	static bool MV_Growlanser(GSRendererHW& r);
	static bool MV_Ico(GSRendererHW& r);

private:
	// A target lookup as the handlers make it: the renderer's texture scale unless given, marked
	// used, preloaded as "preload_frame_with_gs_data" says.
	static GSTextureCache::Target* LookupTarget(GSRendererHW& r, const GIFRegTEX0& TEX0, int type,
		const GSSize& size = GSSize{1, 1}, float scale = 0.0f, uint32_t fbmask = 0);
	// Runs the software primitive path when the renderer has one.
	static void DrawInSoftware(GSRendererHW& r, bool invalidate, bool transfer);
	// The palette of `TEX0` with `TEXA` as a shared palette object with its texture; null on failure.
	static std::shared_ptr<GSTextureCache::Palette> LookupPalette(GSRendererHW& r, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	// The block-interleaved copy of the IRem titles, on the target holding the working TEX0.
	static bool IRemCopy(GSRendererHW& r);
};
