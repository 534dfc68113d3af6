// GameDatabase: the per-serial records of "GameIndex.yaml" in the resources folder (names,
// region, rounding and clamping, game fixes, speed hacks, hardware-renderer fixes, memory-card
// filters, patches and dynamic patches), loaded once on the first look-up and read-only after.
#pragma once

#include "core/Config.h"
#include "core/Patch/Patch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace YAML
{
	class Node;
}

namespace GameDatabase
{
	enum class RoundMode : uint8_t
	{
		Nearest = 0,
		NegativeInfinity = 1,
		PositiveInfinity = 2,
		Chop = 3,
		Undefined = 4,
	};

	using SpeedHackId = SpeedHack;

	enum class GSHWFixId : int32_t
	{
		AutoFlush,
		CPUFramebufferConversion,
		ReadTCOnClose,
		DisableDepthSupport,
		PreloadFrameData,
		DisablePartialInvalidation,
		TextureInsideRT,
		Limit24BitDepth,
		AlignSprite,
		MergeSprite,
		Mipmap,
		AccurateAlphaTest,
		ForceEvenSpritePosition,
		BilinearUpscale,
		NativePaletteDraw,
		EstimateTextureRegion,
		DrawBuffering,
		PCRTCOffsets,
		PCRTCOverscan,
		TrilinearFiltering,
		SkipDrawStart,
		SkipDrawEnd,
		HalfPixelOffset,
		RoundSprite,
		NativeScaling,
		TexturePreloading,
		Deinterlace,
		CPUSpriteRenderBW,
		CPUSpriteRenderLevel,
		CPUCLUTRender,
		GPUTargetCLUT,
		GPUPaletteConversion,
		MinimumBlendingLevel,
		MaximumBlendingLevel,
		RecommendedBlendingLevel,
		RecommendedAccurateAlphaTest,
		RecommendedHWAA1,
		GetSkipCount,
		BeforeDraw,
		MoveHandler,
		Count
	};

	const char* RoundModeName(RoundMode mode);
	const char* SpeedHackName(SpeedHackId id);
	std::optional<SpeedHackId> ParseSpeedHackName(std::string_view name);
	const char* GSHWFixName(GSHWFixId id);
	std::optional<GSHWFixId> ParseGSHWFixName(std::string_view name);

	// How the reader turns the handler names of "getSkipCount", "beforeDraw" and "moveHandler" into
	// the indices of the hardware renderer's handler tables (-1: no such handler). The tables live
	// above this library, so the VM manager installs their look-ups at start-up, before the
	// database is first read; without them every handler name is unknown and dropped.
	struct DrawHandlerLookups
	{
		int16_t (*skip_count)(std::string_view name) = nullptr;
		int16_t (*before_draw)(std::string_view name) = nullptr;
		int16_t (*move)(std::string_view name) = nullptr;
	};
	void SetDrawHandlerLookups(const DrawHandlerLookups& lookups);

	struct GameEntry
	{
		std::string name;
		std::string name_sort;
		std::string name_en;
		std::string region;
		int32_t compat = 0;
		RoundMode ee_round_mode = RoundMode::Undefined;
		RoundMode ee_div_round_mode = RoundMode::Undefined;
		RoundMode vu0_round_mode = RoundMode::Undefined;
		RoundMode vu1_round_mode = RoundMode::Undefined;
		int32_t ee_clamp_mode = -1;
		int32_t vu0_clamp_mode = -1;
		int32_t vu1_clamp_mode = -1;
		std::vector<GamefixId> game_fixes;
		std::vector<std::pair<SpeedHackId, int32_t>> speed_hacks;
		std::vector<std::pair<GSHWFixId, int32_t>> gs_hw_fixes;
		std::vector<std::string> memcard_filters;
		std::unordered_map<uint32_t, std::string> patches;
		std::vector<Patch::DynamicPatch> dynamic_patches;

		// The pnach text of the CRC, else the "default" text; none for CRC 0.
		const std::string* FindPatch(uint32_t crc) const;
		// The memory-card filters joined with "/".
		std::string MemcardFiltersAsString() const;

		// Sets rounding, clamping, speed hacks and game fixes in the configuration, or only logs
		// them as skipped when `apply` (the "EnableGameFixes" switch) is off.
		void ApplyEmulationFixes(KorvuConfig& config, bool apply) const;
		// Sets the hardware-renderer fixes in the GS options, respecting manual fixes, and shows or
		// removes the on-screen recommendations.
		void ApplyHardwareRendererFixes(KorvuConfig::GSOptions& config) const;
		static bool HardwareFixAlreadySet(const KorvuConfig::GSOptions& config, GSHWFixId fix, int32_t value);
	};

	// Loads the file once (again after an unload); concurrent callers wait for the first.
	void EnsureLoaded();
	// The entry of a serial (any case), or null.
	const GameEntry* FindGame(std::string_view serial);
	// Builds one entry from its YAML map and inserts it under the (lower-case) serial.
	void ParseEntry(std::string_view serial, const YAML::Node& node);
	// The number of entries loaded.
	size_t GetEntryCount();
	// Empties the database; the next lookup reads the file again. The entries found before are gone,
	// so nothing may hold one or look one up meanwhile: the CPU thread's shutdown calls it once the
	// VM and its GS thread are gone.
	void Unload();
} // namespace GameDatabase
