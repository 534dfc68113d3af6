// The core part of the configuration: loading it from the settings with the restrictions of
// achievements hardcore mode, the game database's fixes for the running game, and the warnings
// about settings that are known to break games or to cost speed.
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "common/StringUtil.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VU/VUThread.h"

#include <algorithm>

#include <fmt/format.h>

namespace
{
	constexpr const char* TR_CONTEXT = "VMManager";

	// Separate keys let one warning be replaced or removed without touching the other.
	constexpr const char* UNSAFE_SETTINGS_KEY = "unsafe_settings_warning";
	constexpr const char* PERFORMANCE_SETTINGS_KEY = "performance_settings_warning";
	constexpr float WARNING_DURATION = 10.0f;

	constexpr const char* LOG_TAG = "[Unsafe Settings]";

	// Set the first time the graphics-API warning is produced; it is shown once per process.
	bool s_graphics_api_warned = false;

	// Icon glyphs of the warning lines.
	constexpr char32_t ICON_COMPACT_DISC = 0xF51F;
	constexpr char32_t ICON_GAUGE = 0xF62A;
	constexpr char32_t ICON_TV = 0xF26C;
	constexpr char32_t ICON_FILTER = 0xF815;
	constexpr char32_t ICON_PAINTBRUSH = 0xF1FC;
	constexpr char32_t ICON_DOWNLOAD = 0xF019;
	constexpr char32_t ICON_EXCLAMATION = 0xF06A;
	constexpr char32_t ICON_LAYER_GROUP = 0xF302;
	constexpr char32_t ICON_BUG = 0xF188;
	constexpr char32_t ICON_CAMERA = 0xF5FD;
	constexpr char32_t ICON_FILTER_TEXTURE = 0xF0B0;
	// This glyph lies outside the block that TagWarningTextForLog replaces (its UTF-8 form starts
	// with 0xE2), so it reaches the log unchanged.
	constexpr char32_t ICON_APL_ROUND = 0x235E;
	constexpr char32_t ICON_GAMEPAD = 0xF11B;
	constexpr char32_t ICON_TRIANGLE_WARNING = 0xF071;

	// The English message doubles as the translation key, so rewording it also changes which
	// translation is found. Lines are closed with a newline, and ShowWarningText strips the last
	// one.
	void AppendWarning(std::string& text, char32_t icon, std::string_view message)
	{
		StringUtil::EncodeAndAppendUTF8(text, icon);
		text.push_back(' ');
		text.append(Host::TranslateToStringView(TR_CONTEXT, message));
		text.push_back('\n');
	}

	// Removes the keyed message when the text is empty; otherwise logs and shows it.
	void ShowWarningText(const char* key, std::string text)
	{
		// An empty text means the settings are back in order, so a warning still on screen from an
		// earlier load is taken down.
		if (text.empty())
		{
			ImGuiManager::RemoveKeyedOSDMessage(key);
			return;
		}

		if (text.back() == '\n')
			text.pop_back();

		// Logging comes first because the next statement moves the text away.
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongOrange, "{}",
			VMManager::Internal::TagWarningTextForLog(text));
		VMManager::Internal::AddKeyedOSDMessage(key, std::move(text), WARNING_DURATION);
	}

	bool IsDefaultRoundMode(const FpuControlWord& word)
	{
		return word.GetRoundMode() == FPRoundMode::ChopZero;
	}
} // namespace

// Works on the config it is given and takes both conditions as arguments. The caller runs it after
// loading, since a fresh load would bring the restricted values back.
void VMManager::Internal::ApplyCoreSettingRestrictions(KorvuConfig& config, bool hardcore_active, bool replaying_dump)
{
	if (hardcore_active)
	{
		// No slow motion below full speed; 0 (unlimited) stays.
		for (float* scalar : {&config.EmulationSpeed.NominalScalar, &config.EmulationSpeed.TurboScalar,
				 &config.EmulationSpeed.SlomoScalar})
		{
			// 0.5 becomes 1.0, while 2.0 stays as it is.
			if (*scalar > 0.0f && *scalar < 1.0f)
				*scalar = 1.0f;
		}

		// The message is tied to cheats being on, so a load with cheats already off stays quiet.
		if (config.EnableCheats)
		{
			Internal::AddKeyedOSDMessage("ChallengeDisableCheats",
				Host::TranslateToString(TR_CONTEXT, "Cheats have been disabled due to RetroAchievements Hardcore Mode."),
				10.0f, ICON_TRIANGLE_WARNING);
			config.EnableCheats = false;
		}

		config.EnableRecordingTools = false;
		config.EnablePINE = false;

		// The same literals as in BuildUnsafeSettingsText, so its exact float comparisons raise no
		// frame rate warning under these restrictions.
		config.GS.FramerateNTSC = 59.94f;
		config.GS.FrameratePAL = 50.0f;

		// A negative rate is raised to 0 and a positive one is kept: -2 becomes 0, 1 stays 1.
		config.Speedhacks.EECycleRate = (config.Speedhacks.EECycleRate > 0) ? config.Speedhacks.EECycleRate : 0;
		config.Speedhacks.EECycleSkip = 0;
	}

	// Both masks apply outside hardcore mode too.
	config.GS.MaskUserHacks();
	config.GS.MaskUpscalingHacks();

	if (replaying_dump)
		config.Speedhacks.vuThread = false;
}

void VMManager::LoadCoreSettings(SettingsInterface& si)
{
	{
		// The inner scope ends the wrapper's life before the overrides and restrictions touch the
		// loaded values.
		SettingsLoadWrapper wrapper(si);
		EmuConfig.LoadSave(wrapper);
	}

	Patch::ApplySettingOverrides();

	// Runs last so that the restrictions act on whatever the patch overrides left in EmuConfig;
	// the other order would let an override bring back a restricted value.
	Internal::ApplyCoreSettingRestrictions(
		EmuConfig, Achievements::IsHardcoreModeActive(), GSDumpReplayer::IsReplayingDump());
}

// Rebuilds EmuConfig from the settings while a VM exists, then reports the differences. The order
// is: idle the worker threads, keep the old config, reset, load, warn, apply game fixes, compare.
void VMManager::ApplyCoreSettings()
{
	const VMState state = GetState();
	// The range check relies on the declaration order of VMState; a new state placed between these
	// two would be accepted here.
	GSR_ASSERT_MSG(state >= VMState::Initializing && state <= VMState::Resetting,
		"Reloading core settings requires a valid VM.");

	Console::WriteLn("Applying core settings...");

	// EmuConfig is overwritten in place below, so the VU1 and GS threads have to finish their
	// queued work first or they could see a half-written configuration.
	if (state == VMState::Running)
	{
		if (Internal::IsVU1ThreadInUse())
			mtvuThread.WaitUntilIdle();
		MTGS::WaitGS(false, false, false);
	}

	// This copy is needed twice: for the runtime fields that must survive the reset, and for
	// CheckForConfigChanges at the end.
	KorvuConfig old_config(EmuConfig);
	// Starting from defaults keeps stale values out. What must outlive a reload belongs in
	// TakeRuntimeFields, or this assignment loses it.
	EmuConfig = KorvuConfig();
	EmuConfig.TakeRuntimeFields(old_config);

	{
		// This thread may be running with the guest's rounding mode in MXCSR, which would affect
		// floating-point work done while loading. The scope also bounds the settings lock, so
		// CheckForConfigChanges runs without it.
		Config::ScopedDefaultMXCSR mxcsr;
		auto lock = Host::GetSettingsLock();
		LoadCoreSettings(*Host::GetLayeredSettingsInterface());
		// Comes before ApplyGameFixes so that the warnings describe the loaded settings and not
		// values the game database puts in for this game.
		WarnAboutUnsafeSettings();
		ApplyGameFixes();
	}

	CheckForConfigChanges(old_config);
}

// Has three outcomes: BIOS defaults when no ELF has booted, no change when the database lacks the
// game, and otherwise the entry's fixes on top of the loaded settings. It expects EmuConfig to be
// freshly loaded, as nothing here undoes the fixes of a previous game.
void VMManager::ApplyGameFixes()
{
	// A dump replay is let through even without a booted ELF, so it gets the fixes of the game it
	// was recorded from if its serial is known.
	if (!Internal::HasBootedELF() && !GSDumpReplayer::IsReplayingDump())
	{
		// The BIOS needs instant DMA, and manual hardware fixes are a per-game matter.
		EmuConfig.Gamefixes.InstantDMAHack = true;
		EmuConfig.GS.UserHacks = false;
		return;
	}

	// The entry's emulation fixes (allowed by "EnableGameFixes") and hardware-renderer fixes.
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame(GetDiscSerial());
	if (!entry)
		return;
	// The user's switch is passed along for the emulation fixes; the renderer fixes on the next
	// line are called without it.
	entry->ApplyEmulationFixes(EmuConfig, EmuConfig.EnableGameFixes);
	entry->ApplyHardwareRendererFixes(EmuConfig.GS);
	// The first masking ran while loading, before the entry's renderer fixes could set such hacks,
	// so it has to be repeated.
	EmuConfig.GS.MaskUpscalingHacks();
}

// Returns one line per unusual setting, in the order tested, or an empty string. The
// graphics_api_warned flag is read and written, and it must not be null when a hardware renderer
// is chosen explicitly.
std::string VMManager::Internal::BuildUnsafeSettingsText(const KorvuConfig& config, bool* graphics_api_warned)
{
	std::string text;
	const KorvuConfig::GSOptions& gs = config.GS;
	const bool is_sw = (gs.Renderer == GSRendererType::SW);

	if (config.Speedhacks.fastCDVD)
		AppendWarning(text, ICON_COMPACT_DISC, "Fast CDVD is enabled, this may break games.");
	if (config.Speedhacks.EECycleRate != 0 || config.Speedhacks.EECycleSkip != 0)
		AppendWarning(text, ICON_GAUGE, "Cycle rate/skip is not at default, this may crash or make games run too slow.");

	// These options concern hardware rendering, so the software renderer skips the whole block,
	// including the once-only graphics API line. That line can then still appear after a later
	// switch to a hardware renderer.
	if (!is_sw)
	{
		if (gs.upscale_multiplier < 1.0f)
			AppendWarning(text, ICON_TV, "Upscale multiplier is below native, this will break rendering.");
		if (gs.TriFilter != -1)
			AppendWarning(text, ICON_FILTER, "Trilinear filtering is not set to automatic. This may break rendering in some games.");
		if (gs.accurate_blending_unit == 0)
			AppendWarning(text, ICON_PAINTBRUSH, "Blending Accuracy is below Basic, this may break effects in some games.");
		if (gs.HWDownloadMode >= 2)
			AppendWarning(text, ICON_DOWNLOAD, "Hardware Download Mode is not set to Accurate, this may break rendering in some games.");
		if (gs.paltex)
			AppendWarning(text, ICON_EXCLAMATION, "GPU Palette Conversion is enabled, this may reduce performance.");
		if (gs.texture_preloading != 2)
			AppendWarning(text, ICON_EXCLAMATION, "Texture Preloading is not Full, this may reduce performance.");
		if (gs.UserHacks_EstimateTextureRegion)
			AppendWarning(text, ICON_EXCLAMATION, "Estimate texture region is enabled, this may reduce performance.");
		if (gs.UserHacks_DrawBuffering)
			AppendWarning(text, ICON_EXCLAMATION, "Draw Buffering is enabled, this may result in graphical errors.");
		if (gs.DumpReplaceableTextures)
			AppendWarning(text, ICON_EXCLAMATION, "Texture dumping is enabled, this will continually dump textures to disk.");
		if (!gs.hw_mipmap)
			AppendWarning(text, ICON_LAYER_GROUP, "Mipmapping is disabled. This may break rendering in some games.");
		if (gs.HWAccurateAlphaTest)
			AppendWarning(text, ICON_LAYER_GROUP, "Accurate Alpha Test is enabled, this may reduce performance.");
		if (gs.HWAA1)
			AppendWarning(text, ICON_EXCLAMATION, "AA1 is enabled, this may severely degrade performance.");
		if (gs.DepthFeedbackMode != 1)
			AppendWarning(text, ICON_LAYER_GROUP, "Overriding default depth feedback mode, this may break rendering in some games.");
		if (gs.UseDebugDevice)
			AppendWarning(text, ICON_BUG, "Debug device is enabled. This will massively reduce performance.");
		if (gs.dithering_ps2 == 3)
			AppendWarning(text, ICON_TV, "Dithering is set to Force 32 bit. This will break rendering in some games.");
		if (gs.dithering_ps2 == 0)
			AppendWarning(text, ICON_TV, "Dithering is disabled. This will cause color banding in some games.");
		if (gs.IntegerScaling)
			AppendWarning(text, ICON_TV, "Integer scaling is enabled. This may shrink the image.");
		if (gs.Renderer != GSRendererType::Auto && !*graphics_api_warned)
		{
			*graphics_api_warned = true;
			AppendWarning(text, ICON_EXCLAMATION,
				"Graphics API is not set to Automatic. This may cause performance problems and graphical issues.");
		}
	}

	// Tested for both renderers, which dump to different directories. The line is built by hand
	// because AppendWarning takes a fixed message without arguments.
	if (gs.DumpGSData)
	{
		StringUtil::EncodeAndAppendUTF8(text, ICON_CAMERA);
		text.push_back(' ');
		// fmt::runtime is needed because the translated format string is unknown at compile time.
		// A translation has to keep valid placeholders, as fmt throws on a malformed format.
		text.append(fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Dumping draw data to {}.")),
			is_sw ? gs.SWDumpDirectory : gs.HWDumpDirectory));
		text.push_back('\n');
	}
	if (gs.filter != 2)
		AppendWarning(text, ICON_FILTER_TEXTURE, "Texture filtering is not set to Bilinear (PS2). This will break rendering in some games.");

	const KorvuConfig::CpuOptions& cpu = config.Cpu;
	const KorvuConfig::RecompilerOptions& rec = cpu.Recompiler;
	if (!IsDefaultRoundMode(cpu.FPUFPCR))
		AppendWarning(text, ICON_APL_ROUND, "EE FPU Round Mode is not set to default, this may break some games.");
	// The default clamp mode is overflow on with extra overflow and full mode off; any other
	// combination warns, so turning on fpuExtraOverflow is enough.
	if (!(rec.fpuOverflow && !rec.fpuExtraOverflow && !rec.fpuFullMode))
		AppendWarning(text, ICON_APL_ROUND, "EE FPU Clamp Mode is not set to default, this may break some games.");
	if (!IsDefaultRoundMode(cpu.VU0FPCR))
		AppendWarning(text, ICON_APL_ROUND, "VU0 Round Mode is not set to default, this may break some games.");
	if (!IsDefaultRoundMode(cpu.VU1FPCR))
		AppendWarning(text, ICON_APL_ROUND, "VU1 Round Mode is not set to default, this may break some games.");
	// One line covers both units: a single deviating flag of VU0 or VU1 triggers it.
	if (!(rec.vu0Overflow && !rec.vu0ExtraOverflow && !rec.vu0SignOverflow && rec.vu1Overflow &&
			!rec.vu1ExtraOverflow && !rec.vu1SignOverflow))
	{
		AppendWarning(text, ICON_APL_ROUND, "VU Clamp Mode is not set to default, this may break some games.");
	}
	if (cpu.ExtraMemory)
		AppendWarning(text, ICON_APL_ROUND, "Extended RAM is enabled. Compatibility with some games may be affected.");
	if (!config.EnableGameFixes)
		AppendWarning(text, ICON_GAMEPAD, "Game Fixes are not enabled. Compatibility with some games may be affected.");
	if (!config.EnablePatches)
		AppendWarning(text, ICON_GAMEPAD, "Compatibility Patches are not enabled. Compatibility with some games may be affected.");
	if (gs.FramerateNTSC != 59.94f)
		AppendWarning(text, ICON_TV, "Frame rate for NTSC is not default. This may break some games.");
	if (gs.FrameratePAL != 50.0f)
		AppendWarning(text, ICON_TV, "Frame rate for PAL is not default. This may break some games.");

	return text;
}

// Keeps no state between calls, so a slow setting is listed again at every load until it is
// changed.
std::string VMManager::Internal::BuildPerformanceSettingsText(const KorvuConfig& config)
{
	std::string text;
	const KorvuConfig::RecompilerOptions& rec = config.Cpu.Recompiler;
	const KorvuConfig::SpeedhackOptions& hacks = config.Speedhacks;

	if (!rec.EnableEE)
		AppendWarning(text, ICON_EXCLAMATION, "EE Recompiler is not enabled, this will significantly reduce performance.");
	if (!rec.EnableVU0)
		AppendWarning(text, ICON_EXCLAMATION, "VU0 Recompiler is not enabled, this will significantly reduce performance.");
	if (!rec.EnableVU1)
		AppendWarning(text, ICON_EXCLAMATION, "VU1 Recompiler is not enabled, this will significantly reduce performance.");
	if (!rec.EnableIOP)
		AppendWarning(text, ICON_EXCLAMATION, "IOP Recompiler is not enabled, this will significantly reduce performance.");
	// Tested the other way round from its neighbours: here the enabled state is the slow one.
	if (rec.EnableEECache)
		AppendWarning(text, ICON_EXCLAMATION, "EE Cache is enabled, this will significantly reduce performance.");
	if (!hacks.WaitLoop)
		AppendWarning(text, ICON_EXCLAMATION, "EE Wait Loop Detection is not enabled, this may reduce performance.");
	if (!hacks.IntcStat)
		AppendWarning(text, ICON_EXCLAMATION, "INTC Spin Detection is not enabled, this may reduce performance.");
	if (!rec.EnableFastmem)
		AppendWarning(text, ICON_EXCLAMATION, "Fastmem is not enabled, this will reduce performance.");
	if (!hacks.vu1Instant)
		AppendWarning(text, ICON_EXCLAMATION, "Instant VU1 is disabled, this may reduce performance.");
	if (!hacks.vuFlagHack)
		AppendWarning(text, ICON_EXCLAMATION, "mVU Flag Hack is not enabled, this may reduce performance.");

	return text;
}

std::string VMManager::Internal::TagWarningTextForLog(std::string_view text)
{
	// Every glyph of the private-use block (U+F000..U+FFFF, three UTF-8 bytes starting 0xEF)
	// becomes the tag. A lead byte too close to the end takes the rest of the text with it.
	std::string result;
	// The 17-byte tag replaces 3 bytes, so a glyph adds 14. The extra 64 bytes cover four of them,
	// and the string grows by itself beyond that.
	result.reserve(text.size() + 64);
	size_t pos = 0;
	for (;;)
	{
		// 0xEF cannot be a UTF-8 continuation byte, so a hit is the start of a character. The
		// gauge glyph U+F62A, stored as EF 98 AA, becomes the tag, and the space that
		// AppendWarning put after it stays.
		const size_t found = text.find('\xEF', pos);
		if (found == std::string_view::npos)
			break;
		result.append(text.substr(pos, found - pos));
		result.append(LOG_TAG);
		// The clamp keeps pos valid for substr, which throws when the position exceeds the size: a
		// lead byte at 10 in an 11-byte text gives 11, not 13.
		pos = std::min(found + 3, text.size());
	}
	result.append(text.substr(pos));
	return result;
}

void VMManager::WarnAboutUnsafeSettings()
{
	if (!EmuConfig.WarnAboutUnsafeSettings)
		return;

	// Both calls are made even when a text is empty, because that is how ShowWarningText learns to
	// remove an outdated message.
	ShowWarningText(UNSAFE_SETTINGS_KEY, Internal::BuildUnsafeSettingsText(EmuConfig, &s_graphics_api_warned));
	ShowWarningText(PERFORMANCE_SETTINGS_KEY, Internal::BuildPerformanceSettingsText(EmuConfig));
}
