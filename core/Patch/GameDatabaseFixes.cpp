// Applying a game database entry's fixes to the configuration: rounding, clamping, speed hacks and
// game fixes, and the hardware-renderer fixes with their recommendations.
#include "core/Patch/GameDatabase.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	using GameDatabase::GSHWFixId;

	// Both code points lie in Unicode's private use area, so they show as icons only in a font
	// that has glyphs there. IconText turns them into UTF-8 before they go into a message.
	constexpr char32_t ICON_HW_FIXES = 0xE2CA;
	constexpr char32_t ICON_RECOMMENDATION = 0xF1FC;
	constexpr float HW_FIXES_WARNING_DURATION = 15.0f;
	constexpr float RECOMMENDATION_DURATION = 10.0f;

	// Indexed by the blending level itself, 0 to 5. The order must match the values of
	// accurate_blending_unit, and the InRange(value, 5) test in ApplyRecommendation relies on
	// there being an entry for each of them.
	constexpr const char* s_blending_level_names[] = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};

	const char* RoundModeText(GameDatabase::RoundMode mode)
	{
		return GameDatabase::RoundModeName(mode);
	}

	// Checks both bounds with one comparison: a negative value becomes a huge unsigned one and
	// fails. With max 2, the values 0, 1 and 2 pass, while 3 and -1 (4294967295 after the cast) do
	// not.
	bool InRange(int32_t value, uint32_t max)
	{
		return static_cast<uint32_t>(value) <= max;
	}

	std::string IconText(char32_t icon)
	{
		std::string text;
		StringUtil::EncodeAndAppendUTF8(text, icon);
		return text;
	}

	// The fixes that go through even when the user has manual hardware fixes on.
	// ApplyHardwareRendererFixes skips the others in that case, so a new GSHWFixId is skipped
	// there too unless it is added here.
	bool IsAlwaysAppliedFix(GSHWFixId fix)
	{
		switch (fix)
		{
			case GSHWFixId::Mipmap:
			case GSHWFixId::PCRTCOffsets:
			case GSHWFixId::PCRTCOverscan:
			case GSHWFixId::TrilinearFiltering:
			case GSHWFixId::TexturePreloading:
			case GSHWFixId::Deinterlace:
			case GSHWFixId::MinimumBlendingLevel:
			case GSHWFixId::MaximumBlendingLevel:
			case GSHWFixId::RecommendedBlendingLevel:
			case GSHWFixId::GetSkipCount:
			case GSHWFixId::BeforeDraw:
			case GSHWFixId::MoveHandler:
				return true;
			default:
				return false;
		}
	}

	// A recommendation that does not hold removes its message instead of just not adding one, so a
	// message left from an earlier run with other settings disappears. The text is unused in that
	// case and may be empty.
	void ShowRecommendation(const char* key, bool show, std::string text)
	{
		if (show)
			VMHooks::AddKeyedOSDMessage(key, std::move(text), RECOMMENDATION_DURATION);
		else
			VMHooks::RemoveKeyedOSDMessage(key);
	}

	// Compares the recommendation with the configuration as it stands at this moment. Changes made
	// by fixes earlier in the entry's list are already in it, such as a blending level raised by
	// MinimumBlendingLevel. Nothing in the configuration is changed here; the outcome is a message
	// shown or removed.
	void ApplyRecommendation(KorvuConfig::GSOptions& config, GSHWFixId fix, int32_t value, bool is_sw)
	{
		const std::string icon = IconText(ICON_RECOMMENDATION);
		switch (fix)
		{
			case GSHWFixId::RecommendedBlendingLevel:
			{
				// The range test has to hold before the value is used as an index into the level
				// names below. A recommended 3 against a current 1 shows "High" and "Basic";
				// against a current 3 or more, or with the software renderer, the message is
				// removed.
				const bool show = !is_sw && InRange(value, 5) && value > static_cast<int32_t>(config.accurate_blending_unit);
				std::string text;
				// Formatted only when shown, as a value outside 0 to 5 would read past the end of
				// the name table.
				if (show)
				{
					const uint8_t current = config.accurate_blending_unit;
					// The format string comes from the translation at run time, so it cannot be
					// checked at compile time; fmt::runtime says so. A translation has to keep the
					// placeholders {0} to {2}.
					text = fmt::format(fmt::runtime(Host::TranslateToString("GameDatabase",
										   "{0} Current Blending Accuracy is {1}.\nRecommended Blending Accuracy for this game is "
										   "{2}.\nYou can adjust the blending level in Game Properties to improve\ngraphical "
										   "quality, but this will increase system requirements.")),
						icon, (current < std::size(s_blending_level_names)) ? s_blending_level_names[current] : "",
						s_blending_level_names[value]);
				}
				ShowRecommendation("HWBlendingWarning", show, std::move(text));
				break;
			}
			case GSHWFixId::RecommendedAccurateAlphaTest:
				// Only an exact 1 recommends the option; other values remove the message, as does
				// an option that is already on.
				ShowRecommendation("HWAlphaTestWarning", !is_sw && value == 1 && !config.HWAccurateAlphaTest,
					fmt::format(fmt::runtime(Host::TranslateToString("GameDatabase",
									"{0} Accurate Alpha Test is currently disabled.\nThis game recommends enabling Accurate "
									"Alpha Test.\nYou can enable it in Game Properties to improve graphical\naccuracy, but "
									"this may increase system requirements.")),
						icon));
				break;
			case GSHWFixId::RecommendedHWAA1:
				ShowRecommendation("HWAA1Warning", !is_sw && value == 1 && !config.HWAA1,
					fmt::format(fmt::runtime(Host::TranslateToString("GameDatabase",
									"{0} AA1 is currently disabled.\nThis game recommends enabling AA1.\nYou can enable it "
									"in Game Properties to improve graphical\naccuracy, but this may increase system "
									"requirements.")),
						icon));
				break;
			default:
				break;
		}
	}

	// Writes one database value into its option. Values with a known range are checked first, and
	// one outside it leaves the user's setting as it was. Some cases weigh the value against the
	// current setting instead of overwriting it, so the result can depend on the order of the
	// entry's list.
	void ApplyHardwareFix(KorvuConfig::GSOptions& config, GSHWFixId fix, int32_t value, bool is_sw)
	{
		// For the plain switches any positive number means on, while 0 and negative numbers mean
		// off.
		const bool flag = (value > 0);
		switch (fix)
		{
			case GSHWFixId::AutoFlush:
				if (InRange(value, 2))
					config.UserHacks_AutoFlushLevel = static_cast<uint8_t>(value);
				break;
			case GSHWFixId::CPUFramebufferConversion: config.UserHacks_CPU_FB_Conversion = flag; break;
			case GSHWFixId::ReadTCOnClose: config.UserHacks_ReadTCOnClose = flag; break;
			case GSHWFixId::DisableDepthSupport: config.UserHacks_DisableDepthSupport = flag; break;
			case GSHWFixId::PreloadFrameData: config.preload_frame_with_gs_data = flag; break;
			case GSHWFixId::DisablePartialInvalidation: config.UserHacks_DisablePartialInvalidation = flag; break;
			case GSHWFixId::TextureInsideRT:
				if (InRange(value, 2))
					config.UserHacks_TextureInsideRt = static_cast<uint8_t>(value);
				break;
			case GSHWFixId::Limit24BitDepth:
				if (InRange(value, 2))
					config.UserHacks_Limit24BitDepth = static_cast<uint8_t>(value);
				break;
			case GSHWFixId::AlignSprite: config.UserHacks_align_sprite_X = flag; break;
			case GSHWFixId::MergeSprite: config.UserHacks_merge_pp_sprite = flag; break;
			case GSHWFixId::Mipmap: config.hw_mipmap = flag; break;
			case GSHWFixId::AccurateAlphaTest: config.HWAccurateAlphaTest = flag; break;
			case GSHWFixId::ForceEvenSpritePosition: config.UserHacks_ForceEvenSpritePosition = flag; break;
			case GSHWFixId::BilinearUpscale:
				if (InRange(value, 2))
					config.UserHacks_BilinearHack = static_cast<uint8_t>(value);
				break;
			case GSHWFixId::NativePaletteDraw: config.UserHacks_NativePaletteDraw = flag; break;
			case GSHWFixId::EstimateTextureRegion: config.UserHacks_EstimateTextureRegion = flag; break;
			case GSHWFixId::DrawBuffering: config.UserHacks_DrawBuffering = flag; break;
			case GSHWFixId::PCRTCOffsets: config.pcrtc_offsets = flag; break;
			case GSHWFixId::PCRTCOverscan: config.pcrtc_overscan = flag; break;
			// Only a setting of -1 takes the database value. An explicit choice of the user stays:
			// 0 silently, anything above 0 with a warning.
			case GSHWFixId::TrilinearFiltering:
				if (InRange(value, 2))
				{
					if (config.TriFilter == -1)
						config.TriFilter = static_cast<int8_t>(value);
					else if (config.TriFilter > 0)
						Console::Warning("GameDB: Game requires trilinear filtering to be disabled.");
				}
				break;
			// Start and end are stored unchecked here, because either may come first in the list
			// or be absent. ApplyHardwareRendererFixes brings the pair into order after its loop.
			case GSHWFixId::SkipDrawStart: config.UserHacks_SkipDraw_Start = value; break;
			case GSHWFixId::SkipDrawEnd: config.UserHacks_SkipDraw_End = value; break;
			case GSHWFixId::HalfPixelOffset:
				if (InRange(value, 5))
					config.UserHacks_HalfPixelOffset = static_cast<uint8_t>(value);
				break;
			case GSHWFixId::RoundSprite: config.UserHacks_round_sprite_offset = static_cast<int8_t>(value); break;
			case GSHWFixId::NativeScaling: config.UserHacks_native_scaling = static_cast<uint8_t>(value); break;
			// Can only lower the setting: a database value of 1 turns 2 into 1 but leaves 0 alone.
			case GSHWFixId::TexturePreloading:
				if (InRange(value, 2))
					config.texture_preloading = std::min(config.texture_preloading, static_cast<uint8_t>(value));
				break;
			// Mode 0 is the one setting that gives way to the database. A mode chosen by the user
			// is kept, and the log tells that it overrides the game's.
			case GSHWFixId::Deinterlace:
				if (InRange(value, 9))
				{
					if (config.deinterlace_mode != 0)
						Console::Warning("GameDB: Game requires different deinterlace mode but it has been overridden by user setting.");
					else
						config.deinterlace_mode = static_cast<uint8_t>(value);
				}
				break;
			case GSHWFixId::CPUSpriteRenderBW: config.UserHacks_CPUSpriteRenderBW = static_cast<uint8_t>(value); break;
			case GSHWFixId::CPUSpriteRenderLevel: config.UserHacks_CPUSpriteRenderLevel = static_cast<uint8_t>(value); break;
			case GSHWFixId::CPUCLUTRender: config.UserHacks_CPUCLUTRender = static_cast<uint8_t>(value); break;
			case GSHWFixId::GPUTargetCLUT:
				if (InRange(value, 2))
					config.UserHacks_GPUTargetCLUTMode = static_cast<uint8_t>(value);
				break;
			// Values below 2 set the option directly, 0 for off and 1 for on. The value 2 ties it
			// to texture preloading: it turns on when that stands at 2 and is otherwise left
			// alone. A TexturePreloading fix earlier in the list may already have lowered that
			// level.
			case GSHWFixId::GPUPaletteConversion:
				if (value < 2)
					config.paltex = (value != 0);
				else if (config.texture_preloading == 2)
					config.paltex = true;
				break;
			// A floor for the user's level: a minimum of 3 raises 1 to 3 and leaves 4 as it is.
			// MaximumBlendingLevel below is the matching ceiling. Should an entry give a minimum
			// above its maximum, the one listed later decides.
			case GSHWFixId::MinimumBlendingLevel:
				if (InRange(value, 5))
					config.accurate_blending_unit = std::max(config.accurate_blending_unit, static_cast<uint8_t>(value));
				break;
			case GSHWFixId::MaximumBlendingLevel:
				if (InRange(value, 5))
					config.accurate_blending_unit = std::min(config.accurate_blending_unit, static_cast<uint8_t>(value));
				break;
			case GSHWFixId::RecommendedBlendingLevel:
			case GSHWFixId::RecommendedAccurateAlphaTest:
			case GSHWFixId::RecommendedHWAA1:
				ApplyRecommendation(config, fix, value, is_sw);
				break;
			// These three values are indices into the renderer's handler tables, found through the
			// DrawHandlerLookups. Those look-ups return int16_t, so an index they gave fits the
			// cast.
			case GSHWFixId::GetSkipCount: config.GetSkipCount = static_cast<int16_t>(value); break;
			case GSHWFixId::BeforeDraw: config.BeforeDraw = static_cast<int16_t>(value); break;
			case GSHWFixId::MoveHandler: config.MoveHandler = static_cast<int16_t>(value); break;
			default: break;
		}
	}
} // namespace

// Both paths walk the same fields. With `apply` off each fix is only logged and the function
// returns before the first write; with it on, a fix given by the entry overrides what the
// configuration held, and a field the entry leaves out changes nothing.
void GameDatabase::GameEntry::ApplyEmulationFixes(KorvuConfig& config, bool apply) const
{
	// Ties each rounding mode to the control word it changes and to its two log formats, so the
	// skipping and the applying loop share one table. The pointers lead into the caller's
	// configuration.
	struct RoundModeTarget
	{
		RoundMode mode;
		FpuControlWord* word;
		const char* changing;
		const char* skipping;
	};
	const RoundModeTarget round_modes[] = {
		{ee_round_mode, &config.Cpu.FPUFPCR, "GameDB: Changing EE/FPU roundmode to %d [%s]", "GameDB: Skipping changing EE/FPU roundmode to %d [%s]"},
		{ee_div_round_mode, &config.Cpu.FPUDivFPCR, "GameDB: Changing EE/FPU divison roundmode to %d [%s]", "GameDB: Skipping changing EE/FPU roundmode to %d [%s]"},
		{vu0_round_mode, &config.Cpu.VU0FPCR, "GameDB: Changing VU0 roundmode to %d [%s]", "GameDB: Skipping changing VU0 roundmode to %d [%s]"},
		{vu1_round_mode, &config.Cpu.VU1FPCR, "GameDB: Changing VU1 roundmode to %d [%s]", "GameDB: Skipping changing VU1 roundmode to %d [%s]"},
	};

	if (!apply)
	{
		Console::Warning("GameDB: Game Fixes are disabled");
		for (const RoundModeTarget& target : round_modes)
		{
			// Undefined is the highest enumerator, so this test accepts exactly the four real
			// modes and passes over those the entry does not set.
			if (target.mode < RoundMode::Undefined)
				Console::Warning(target.skipping, static_cast<int>(target.mode), RoundModeText(target.mode));
		}
		if (ee_clamp_mode != -1)
			Console::Warning("GameDB: Skipping changing EE/FPU clamp mode [mode=%d]", ee_clamp_mode);
		if (vu0_clamp_mode != -1)
			Console::Warning("GameDB: Skipping changing VU0 clamp mode [mode=%d]", vu0_clamp_mode);
		if (vu1_clamp_mode != -1)
			Console::Warning("GameDB: Skipping changing VU1 clamp mode [mode=%d]", vu1_clamp_mode);
		for (const auto& [id, value] : speed_hacks)
			Console::Warning("GameDB: Skipping setting Speedhack '%s' to [mode=%d]", SpeedHackName(id), value);
		for (const GamefixId id : game_fixes)
			Console::Warning("GameDB: Skipping Gamefix: %s", KorvuConfig::GamefixOptions::GetGameFixName(id));
		return;
	}

	for (const RoundModeTarget& target : round_modes)
	{
		if (target.mode < RoundMode::Undefined)
		{
			Console::WriteLn(target.changing, static_cast<int>(target.mode), RoundModeText(target.mode));
			// The cast carries the number over unchanged, so the first four values of RoundMode
			// have to stay equal to those of FPRoundMode.
			target.word->SetRoundMode(static_cast<FPRoundMode>(target.mode));
		}
	}

	KorvuConfig::RecompilerOptions& recompiler = config.Cpu.Recompiler;
	// The clamp levels build on each other: 2 sets fpuOverflow and fpuExtraOverflow and clears
	// fpuFullMode. Level 0 clears all three, unlike -1, which keeps the user's settings. The VU
	// blocks below work in the same way.
	if (ee_clamp_mode != -1)
	{
		Console::WriteLn("GameDB: Changing EE/FPU clamp mode [mode=%d]", ee_clamp_mode);
		recompiler.fpuOverflow = (ee_clamp_mode >= 1);
		recompiler.fpuExtraOverflow = (ee_clamp_mode >= 2);
		recompiler.fpuFullMode = (ee_clamp_mode >= 3);
	}
	if (vu0_clamp_mode != -1)
	{
		Console::WriteLn("GameDB: Changing VU0 clamp mode [mode=%d]", vu0_clamp_mode);
		recompiler.vu0Overflow = (vu0_clamp_mode >= 1);
		recompiler.vu0ExtraOverflow = (vu0_clamp_mode >= 2);
		recompiler.vu0SignOverflow = (vu0_clamp_mode >= 3);
	}
	if (vu1_clamp_mode != -1)
	{
		Console::WriteLn("GameDB: Changing VU1 clamp mode [mode=%d]", vu1_clamp_mode);
		recompiler.vu1Overflow = (vu1_clamp_mode >= 1);
		recompiler.vu1ExtraOverflow = (vu1_clamp_mode >= 2);
		recompiler.vu1SignOverflow = (vu1_clamp_mode >= 3);
	}

	for (const auto& [id, value] : speed_hacks)
	{
		config.Speedhacks.Set(id, value);
		Console::WriteLn("GameDB: Setting Speedhack '%s' to [mode=%d]", SpeedHackName(id), value);
	}

	// Game fixes are only ever turned on here; one that the user enabled and the entry does not
	// list stays on.
	for (const GamefixId id : game_fixes)
	{
		config.Gamefixes.Set(id, true);
		Console::WriteLn("GameDB: Enabled Gamefix: %s", KorvuConfig::GamefixOptions::GetGameFixName(id));
		// This fix needs a second step besides its flag: the virtual-to-physical table is built
		// right away.
		if (id == Fix_GoemonTlbMiss)
			EEMemoryAccess::BuildVirtToPhysTable();
	}
}

// Tells whether the user's manual settings already have the effect of a fix about to be skipped,
// so that ApplyHardwareRendererFixes reports only real differences. It changes nothing, and its
// cases have to follow how ApplyHardwareFix stores each value.
bool GameDatabase::GameEntry::HardwareFixAlreadySet(const KorvuConfig::GSOptions& config, GSHWFixId fix, int32_t value)
{
	const bool upscaled = (config.upscale_multiplier > 1.0f);
	auto flag_equals = [value](bool option) { return value == (option ? 1 : 0); };

	switch (fix)
	{
		case GSHWFixId::AutoFlush: return value == config.UserHacks_AutoFlushLevel;
		case GSHWFixId::TextureInsideRT: return value == config.UserHacks_TextureInsideRt;
		case GSHWFixId::Limit24BitDepth: return value == config.UserHacks_Limit24BitDepth;
		case GSHWFixId::SkipDrawStart: return value == config.UserHacks_SkipDraw_Start;
		case GSHWFixId::SkipDrawEnd: return value == config.UserHacks_SkipDraw_End;
		case GSHWFixId::CPUSpriteRenderBW: return value == config.UserHacks_CPUSpriteRenderBW;
		case GSHWFixId::CPUSpriteRenderLevel: return value == config.UserHacks_CPUSpriteRenderLevel;
		case GSHWFixId::CPUCLUTRender: return value == config.UserHacks_CPUCLUTRender;
		case GSHWFixId::GPUTargetCLUT: return value == config.UserHacks_GPUTargetCLUTMode;

		case GSHWFixId::CPUFramebufferConversion: return flag_equals(config.UserHacks_CPU_FB_Conversion);
		case GSHWFixId::ReadTCOnClose: return flag_equals(config.UserHacks_ReadTCOnClose);
		case GSHWFixId::DisableDepthSupport: return flag_equals(config.UserHacks_DisableDepthSupport);
		case GSHWFixId::PreloadFrameData: return flag_equals(config.preload_frame_with_gs_data);
		case GSHWFixId::DisablePartialInvalidation: return flag_equals(config.UserHacks_DisablePartialInvalidation);
		case GSHWFixId::AccurateAlphaTest: return flag_equals(config.HWAccurateAlphaTest);
		case GSHWFixId::EstimateTextureRegion: return flag_equals(config.UserHacks_EstimateTextureRegion);
		case GSHWFixId::DrawBuffering: return flag_equals(config.UserHacks_DrawBuffering);

		// The fixes from here to RoundSprite matter only when upscaling. At a multiplier of 1 they
		// count as set whatever the options say, which keeps them out of the warning.
		case GSHWFixId::AlignSprite: return !upscaled || flag_equals(config.UserHacks_align_sprite_X);
		case GSHWFixId::MergeSprite: return !upscaled || flag_equals(config.UserHacks_merge_pp_sprite);
		case GSHWFixId::ForceEvenSpritePosition: return !upscaled || flag_equals(config.UserHacks_ForceEvenSpritePosition);
		case GSHWFixId::NativePaletteDraw: return !upscaled || flag_equals(config.UserHacks_NativePaletteDraw);

		case GSHWFixId::BilinearUpscale: return !upscaled || value == config.UserHacks_BilinearHack;
		case GSHWFixId::NativeScaling: return !upscaled || value == config.UserHacks_native_scaling;
		case GSHWFixId::HalfPixelOffset:
			return !upscaled || static_cast<uint8_t>(value) == config.UserHacks_HalfPixelOffset;
		case GSHWFixId::RoundSprite: return !upscaled || value == static_cast<int8_t>(config.UserHacks_round_sprite_offset);

		case GSHWFixId::GPUPaletteConversion:
			return config.paltex == ((value < 2) ? (value != 0) : (config.texture_preloading == 2));

		// The fixes of IsAlwaysAppliedFix have no case above, since they are never skipped and so
		// never looked up here.
		default:
			return false;
	}
}

// Goes through the entry's fixes in their stored order, each either applied or, under manual
// fixes, skipped and collected for one on-screen warning. Later fixes see what earlier ones
// changed.
void GameDatabase::GameEntry::ApplyHardwareRendererFixes(KorvuConfig::GSOptions& config) const
{
	std::string disabled_fixes;
	const bool is_sw = (config.Renderer == GSRendererType::SW);

	if (config.UserHacks)
		Console::Warning("GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.");

	for (const auto& [fix, value] : gs_hw_fixes)
	{
		if (config.UserHacks && !IsAlwaysAppliedFix(fix))
		{
			// A skipped fix that the manual settings already cover is passed over without a log
			// line, as the user loses nothing by it.
			if (!HardwareFixAlreadySet(config, fix, value))
			{
				Console::Warning("GameDB: Skipping GS Hardware Fix: %s to [mode=%d]", GSHWFixName(fix), value);
				// Every fix gets its own line without a trailing line break: the first has just
				// the indent before it, the later ones a line break and the indent.
				fmt::format_to(std::back_inserter(disabled_fixes), "{} {} = {}", disabled_fixes.empty() ? "  " : "\n  ",
					GSHWFixName(fix), value);
			}
			continue;
		}

		ApplyHardwareFix(config, fix, value, is_sw);
		Console::WriteLn("GameDB: Enabled GS Hardware Fix: %s to [mode=%d]", GSHWFixName(fix), value);
	}

	// Has to follow the loop, when both values are final. An entry that sets only the start to 5
	// while the end is 0 ends up with 5 for both. It also runs for manual settings.
	config.UserHacks_SkipDraw_End = std::max(config.UserHacks_SkipDraw_End, config.UserHacks_SkipDraw_Start);

	// The software renderer does not use these fixes, so it gets no warning. The other branch
	// takes down a warning left from an earlier run once it no longer applies.
	if (!is_sw && !disabled_fixes.empty())
	{
		VMHooks::AddKeyedOSDMessage("HWFixesWarning",
			fmt::format("{} {}\n{}", IconText(ICON_HW_FIXES),
				Host::TranslateToString("GameDatabase", "Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:"),
				disabled_fixes),
			HW_FIXES_WARNING_DURATION);
	}
	else
	{
		VMHooks::RemoveKeyedOSDMessage("HWFixesWarning");
	}
}
