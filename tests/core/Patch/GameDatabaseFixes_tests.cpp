/*
 * Applies hand-built game database entries to option structures and checks the option values, the
 * log lines and the on-screen messages that result. Graphics fixes go through
 * ApplyHardwareRendererFixes; rounding, clamping, speed hacks and game fixes go through
 * ApplyEmulationFixes. Log text is caught by a TestLogCapture that is alive during the call, while
 * on-screen messages are read from PatchTestHost, whose record is shared and has to be reset
 * between calls that are judged separately. A table covers the fixes one at a time, and the later
 * tests cover results that depend on user settings, the upscale factor or the renderer.
 */
#include "PatchTestHost.h"

#include "core/Patch/GameDatabase.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
	using Fix = GameDatabase::GSHWFixId;
	using GSOptions = KorvuConfig::GSOptions;

	// One fix applied to otherwise default options. The option reader widens the member to
	// int64_t, so a flag compares as 0 or 1 and a signed member keeps its -1.
	struct HWFixCase
	{
		Fix fix;
		// Handed over as an entry would hold it, so it may lie outside the range of the option.
		int32_t value;
		// Set before the fix is applied.
		std::function<void(GSOptions&)> before;
		// The option the fix sets, read as an integer.
		std::function<int64_t(const GSOptions&)> option;
		// For a refused value this is what the option held before the call: its default, or what
		// the before step stored.
		int64_t expected;
	};

	// Values out of range leave the option alone: AutoFlush takes 2 but not 3 or -1,
	// HalfPixelOffset takes 5 but not 6, and Deinterlace takes 3 but not 10. Narrow options keep
	// the low bits: 0x1FF becomes 0xFF, which the signed round-sprite offset reads as -1; 0x102
	// becomes 2, 0x104 becomes 4, and GetSkipCount turns 0x10005 into 5. A flag stores 1 for a
	// larger value, as ReadTCOnClose does for 5.
	const HWFixCase s_hw_fix_cases[] = {
		{Fix::AutoFlush, 2, {}, [](const GSOptions& o) { return o.UserHacks_AutoFlushLevel; }, 2},
		{Fix::AutoFlush, 3, {}, [](const GSOptions& o) { return o.UserHacks_AutoFlushLevel; }, 0},
		{Fix::AutoFlush, -1, {}, [](const GSOptions& o) { return o.UserHacks_AutoFlushLevel; }, 0},
		{Fix::CPUFramebufferConversion, 1, {}, [](const GSOptions& o) { return o.UserHacks_CPU_FB_Conversion; }, 1},
		{Fix::ReadTCOnClose, 5, {}, [](const GSOptions& o) { return o.UserHacks_ReadTCOnClose; }, 1},
		{Fix::DisableDepthSupport, 1, {}, [](const GSOptions& o) { return o.UserHacks_DisableDepthSupport; }, 1},
		{Fix::PreloadFrameData, 1, {}, [](const GSOptions& o) { return o.preload_frame_with_gs_data; }, 1},
		{Fix::DisablePartialInvalidation, 1, {}, [](const GSOptions& o) { return o.UserHacks_DisablePartialInvalidation; }, 1},
		{Fix::TextureInsideRT, 2, {}, [](const GSOptions& o) { return o.UserHacks_TextureInsideRt; }, 2},
		{Fix::Limit24BitDepth, 1, {}, [](const GSOptions& o) { return o.UserHacks_Limit24BitDepth; }, 1},
		{Fix::AlignSprite, 1, {}, [](const GSOptions& o) { return o.UserHacks_align_sprite_X; }, 1},
		{Fix::MergeSprite, 1, {}, [](const GSOptions& o) { return o.UserHacks_merge_pp_sprite; }, 1},
		{Fix::Mipmap, 0, {}, [](const GSOptions& o) { return o.hw_mipmap; }, 0},
		{Fix::AccurateAlphaTest, 1, {}, [](const GSOptions& o) { return o.HWAccurateAlphaTest; }, 1},
		{Fix::ForceEvenSpritePosition, 1, {}, [](const GSOptions& o) { return o.UserHacks_ForceEvenSpritePosition; }, 1},
		{Fix::BilinearUpscale, 2, {}, [](const GSOptions& o) { return o.UserHacks_BilinearHack; }, 2},
		{Fix::NativePaletteDraw, 1, {}, [](const GSOptions& o) { return o.UserHacks_NativePaletteDraw; }, 1},
		{Fix::EstimateTextureRegion, 1, {}, [](const GSOptions& o) { return o.UserHacks_EstimateTextureRegion; }, 1},
		{Fix::DrawBuffering, 1, {}, [](const GSOptions& o) { return o.UserHacks_DrawBuffering; }, 1},
		{Fix::PCRTCOffsets, 1, {}, [](const GSOptions& o) { return o.pcrtc_offsets; }, 1},
		{Fix::PCRTCOverscan, 1, {}, [](const GSOptions& o) { return o.pcrtc_overscan; }, 1},
		{Fix::TrilinearFiltering, 2, {}, [](const GSOptions& o) { return o.TriFilter; }, 2},
		{Fix::TrilinearFiltering, 2, [](GSOptions& o) { o.TriFilter = 0; }, [](const GSOptions& o) { return o.TriFilter; }, 0},
		{Fix::TrilinearFiltering, 0, [](GSOptions& o) { o.TriFilter = 1; }, [](const GSOptions& o) { return o.TriFilter; }, 1},
		{Fix::SkipDrawStart, 7, {}, [](const GSOptions& o) { return o.UserHacks_SkipDraw_Start; }, 7},
		{Fix::SkipDrawEnd, 9, {}, [](const GSOptions& o) { return o.UserHacks_SkipDraw_End; }, 9},
		{Fix::HalfPixelOffset, 5, {}, [](const GSOptions& o) { return o.UserHacks_HalfPixelOffset; }, 5},
		{Fix::HalfPixelOffset, 6, {}, [](const GSOptions& o) { return o.UserHacks_HalfPixelOffset; }, 0},
		{Fix::RoundSprite, 0x1FF, {}, [](const GSOptions& o) { return o.UserHacks_round_sprite_offset; }, -1},
		{Fix::NativeScaling, 0x102, {}, [](const GSOptions& o) { return o.UserHacks_native_scaling; }, 2},
		{Fix::TexturePreloading, 1, {}, [](const GSOptions& o) { return o.texture_preloading; }, 1},
		{Fix::TexturePreloading, 2, [](GSOptions& o) { o.texture_preloading = 0; }, [](const GSOptions& o) { return o.texture_preloading; }, 0},
		{Fix::Deinterlace, 3, {}, [](const GSOptions& o) { return o.deinterlace_mode; }, 3},
		{Fix::Deinterlace, 3, [](GSOptions& o) { o.deinterlace_mode = 7; }, [](const GSOptions& o) { return o.deinterlace_mode; }, 7},
		{Fix::Deinterlace, 10, {}, [](const GSOptions& o) { return o.deinterlace_mode; }, 0},
		{Fix::CPUSpriteRenderBW, 0x104, {}, [](const GSOptions& o) { return o.UserHacks_CPUSpriteRenderBW; }, 4},
		{Fix::CPUSpriteRenderLevel, 2, {}, [](const GSOptions& o) { return o.UserHacks_CPUSpriteRenderLevel; }, 2},
		{Fix::CPUCLUTRender, 1, {}, [](const GSOptions& o) { return o.UserHacks_CPUCLUTRender; }, 1},
		{Fix::GPUTargetCLUT, 2, {}, [](const GSOptions& o) { return o.UserHacks_GPUTargetCLUTMode; }, 2},
		{Fix::GPUPaletteConversion, 1, {}, [](const GSOptions& o) { return o.paltex; }, 1},
		{Fix::GPUPaletteConversion, 2, {}, [](const GSOptions& o) { return o.paltex; }, 1},
		{Fix::GPUPaletteConversion, 2, [](GSOptions& o) { o.texture_preloading = 1; }, [](const GSOptions& o) { return o.paltex; }, 0},
		{Fix::MinimumBlendingLevel, 3, {}, [](const GSOptions& o) { return o.accurate_blending_unit; }, 3},
		{Fix::MinimumBlendingLevel, 0, {}, [](const GSOptions& o) { return o.accurate_blending_unit; }, 1},
		{Fix::MaximumBlendingLevel, 0, {}, [](const GSOptions& o) { return o.accurate_blending_unit; }, 0},
		{Fix::MaximumBlendingLevel, 6, {}, [](const GSOptions& o) { return o.accurate_blending_unit; }, 1},
		{Fix::GetSkipCount, 0x10005, {}, [](const GSOptions& o) { return o.GetSkipCount; }, 5},
		{Fix::BeforeDraw, 3, {}, [](const GSOptions& o) { return o.BeforeDraw; }, 3},
		{Fix::MoveHandler, 4, {}, [](const GSOptions& o) { return o.MoveHandler; }, 4},
	};
} // namespace

class GameDatabaseFixesTest : public ::testing::Test
{
protected:
	// Messages of an earlier test would let WasAdded or WasRemoved answer for the wrong call.
	void SetUp() override { PatchTestHost::Reset(); }

	// Stops at the first message with the key, so a test that applies fixes twice resets
	// PatchTestHost in between to know which call it reads. On a miss, text keeps its old content,
	// which is why callers assert the result before they compare the text.
	static bool WasAdded(const std::string& key, std::string* text = nullptr)
	{
		for (const PatchTestHost::OSDMessage& message : PatchTestHost::GetAddedMessages())
		{
			if (message.key == key)
			{
				if (text)
					*text = message.text;
				return true;
			}
		}
		return false;
	}

	static bool WasRemoved(const std::string& key)
	{
		// Held in a local so that both iterators below belong to the same object.
		const std::vector<std::string> removed = PatchTestHost::GetRemovedMessages();
		return std::find(removed.begin(), removed.end(), key) != removed.end();
	}
};

TEST_F(GameDatabaseFixesTest, EachHardwareFixSetsItsOption)
{
	for (const HWFixCase& c : s_hw_fix_cases)
	{
		// New options and a new capture for each row, so neither a value nor a log line left by
		// one fix can vouch for another.
		GSOptions options;
		options.Renderer = GSRendererType::VK;
		// These rows set what the fix has to respect. A TriFilter of 0 survives a fix of 2, and
		// deinterlace mode 7 survives a fix of 3. GPUPaletteConversion 2 depends on texture
		// preloading: paltex becomes 1 at the default preloading, but 0 with preloading at 1.
		if (c.before)
			c.before(options);
		GameDatabase::GameEntry entry;
		entry.gs_hw_fixes = {{c.fix, c.value}};
		TestLogCapture log;
		entry.ApplyHardwareRendererFixes(options);
		// The two blending fixes act as bounds around the default level 1: a minimum of 3 raises
		// it to 3 and a minimum of 0 leaves it, while a maximum of 0 lowers it to 0 and a maximum
		// of 6 leaves it.
		EXPECT_EQ(c.option(options), c.expected) << GameDatabase::GSHWFixName(c.fix) << " = " << c.value;
		// Also when the value was out of range and nothing changed.
		EXPECT_TRUE(log.Contains(fmt::format("GameDB: Enabled GS Hardware Fix: {} to [mode={}]", GameDatabase::GSHWFixName(c.fix), c.value)))
			<< GameDatabase::GSHWFixName(c.fix);
	}
}

TEST_F(GameDatabaseFixesTest, UserSettingsWinWithAWarning)
{
	GSOptions options;
	// Both members hold a value other than their default, which counts as a choice of the user. In
	// the table the same fixes take effect when these members are left alone.
	options.TriFilter = 1;
	options.deinterlace_mode = 7;
	GameDatabase::GameEntry entry;
	entry.gs_hw_fixes = {{Fix::TrilinearFiltering, 0}, {Fix::Deinterlace, 3}};
	TestLogCapture log;
	entry.ApplyHardwareRendererFixes(options);
	EXPECT_TRUE(log.Contains("GameDB: Game requires trilinear filtering to be disabled."));
	EXPECT_TRUE(log.Contains("GameDB: Game requires different deinterlace mode but it has been overridden by user setting."));
}

TEST_F(GameDatabaseFixesTest, ManualFixesSkipTheAutomaticOnesIntoTheWarning)
{
	GameDatabase::GameEntry entry;
	// Three fixes with three outcomes under manual mode: the half-pixel offset depends on the
	// upscale factor, mipmap is applied anyway, and auto flush is skipped and reported.
	entry.gs_hw_fixes = {{Fix::HalfPixelOffset, 2}, {Fix::Mipmap, 0}, {Fix::AutoFlush, 1}};

	// Native resolution: the half-pixel offset counts as set; only the auto flush is reported.
	GSOptions native;
	native.UserHacks = true;
	native.upscale_multiplier = 1.0f;
	TestLogCapture log;
	entry.ApplyHardwareRendererFixes(native);
	EXPECT_TRUE(log.Contains("GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB."));
	EXPECT_FALSE(log.Contains("Skipping GS Hardware Fix: halfPixelOffset"));
	EXPECT_TRUE(log.Contains("GameDB: Skipping GS Hardware Fix: autoFlush to [mode=1]"));
	EXPECT_EQ(native.UserHacks_HalfPixelOffset, 0);
	EXPECT_EQ(native.UserHacks_AutoFlushLevel, 0);
	// Applied in spite of the manual switch, so mipmap has no place in the warning either.
	EXPECT_FALSE(native.hw_mipmap);
	std::string text;
	ASSERT_TRUE(WasAdded("HWFixesWarning", &text));
	// Compared as a whole, so the layout counts too: one indented "name = value" line for each
	// skipped fix, in the order of the entry.
	EXPECT_EQ(text, "\xee\x8b\x8a Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:\n   autoFlush = 1");

	// Upscaled with the option at 0: the half-pixel offset is listed too.
	PatchTestHost::Reset();
	GSOptions upscaled;
	upscaled.UserHacks = true;
	upscaled.upscale_multiplier = 2.0f;
	entry.ApplyHardwareRendererFixes(upscaled);
	ASSERT_TRUE(WasAdded("HWFixesWarning", &text));
	EXPECT_EQ(text, "\xee\x8b\x8a Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:\n"
					"   halfPixelOffset = 2\n   autoFlush = 1");
	EXPECT_FALSE(upscaled.hw_mipmap);

	// The software renderer shows no warning; without manual fixes there is nothing to warn about.
	PatchTestHost::Reset();
	// The same options are used again with manual fixes still on, so the renderer is the one thing
	// that differs. The warning is also taken down by its key, which clears one shown by an
	// earlier hardware run.
	upscaled.Renderer = GSRendererType::SW;
	entry.ApplyHardwareRendererFixes(upscaled);
	EXPECT_FALSE(WasAdded("HWFixesWarning"));
	EXPECT_TRUE(WasRemoved("HWFixesWarning"));
}

TEST_F(GameDatabaseFixesTest, AlreadySetComparisons)
{
	GSOptions options;
	// Above native resolution, so the upscaling fixes are judged by their option values until the
	// multiplier goes back to 1 below.
	options.upscale_multiplier = 2.0f;
	options.UserHacks_round_sprite_offset = -1;
	options.UserHacks_AutoFlushLevel = 1;
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::AutoFlush, 1));
	EXPECT_FALSE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::AutoFlush, 2));
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::ReadTCOnClose, 0));
	EXPECT_FALSE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::ReadTCOnClose, 2)); // a flag is 0 or 1
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::RoundSprite, -1));
	// Compared without narrowing: 255 differs from -1, although both have the low byte 0xFF.
	EXPECT_FALSE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::RoundSprite, 255));
	// Here the low byte counts: 0x100 is taken as 0, the offset these options hold.
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::HalfPixelOffset, 0x100));
	// A recommendation counts as not set, even with the value 0.
	EXPECT_FALSE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::RecommendedHWAA1, 0));
	options.upscale_multiplier = 1.0f;
	// At native resolution this fix counts as set although the test has not touched its option,
	// just as the half-pixel offset does in the manual-fixes test.
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::AlignSprite, 1));
	EXPECT_TRUE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::GPUPaletteConversion, 0));
	EXPECT_FALSE(GameDatabase::GameEntry::HardwareFixAlreadySet(options, Fix::GPUPaletteConversion, 2)); // preloading is full
}

TEST_F(GameDatabaseFixesTest, SkipDrawEndFollowsTheStartAndRecommendationsShowOrGo)
{
	GSOptions options;
	options.UserHacks_SkipDraw_Start = 5;
	options.accurate_blending_unit = 1;
	GameDatabase::GameEntry entry;
	entry.gs_hw_fixes = {{Fix::SkipDrawEnd, 2}, {Fix::RecommendedBlendingLevel, 3}, {Fix::RecommendedAccurateAlphaTest, 1},
		{Fix::RecommendedHWAA1, 0}};
	entry.ApplyHardwareRendererFixes(options);
	// The fix asks for 2, which lies before the start of 5, so the end is raised to the start and
	// the range does not run backwards. In the table, 9 is kept because no start is set.
	EXPECT_EQ(options.UserHacks_SkipDraw_End, 5);
	// A recommendation informs the user and leaves the option alone: the level stays 1 although 3
	// is recommended.
	EXPECT_EQ(options.accurate_blending_unit, 1);

	std::string text;
	ASSERT_TRUE(WasAdded("HWBlendingWarning", &text));
	EXPECT_EQ(text, "\xef\x87\xbc Current Blending Accuracy is Basic.\nRecommended Blending Accuracy for this game is High.\n"
					"You can adjust the blending level in Game Properties to improve\ngraphical quality, but this will increase "
					"system requirements.");
	EXPECT_TRUE(WasAdded("HWAlphaTestWarning"));
	// A recommendation with the value 0 takes its message down instead of showing one.
	EXPECT_TRUE(WasRemoved("HWAA1Warning"));

	PatchTestHost::Reset();
	// Entry and options are otherwise unchanged. With the software renderer the same
	// recommendations take their messages down.
	options.Renderer = GSRendererType::SW;
	entry.ApplyHardwareRendererFixes(options);
	EXPECT_FALSE(WasAdded("HWBlendingWarning"));
	EXPECT_TRUE(WasRemoved("HWBlendingWarning"));
	EXPECT_TRUE(WasRemoved("HWAlphaTestWarning"));
}

TEST_F(GameDatabaseFixesTest, EmulationFixesAppliedOrOnlyReported)
{
	GameDatabase::GameEntry entry;
	entry.ee_round_mode = GameDatabase::RoundMode::Chop;
	entry.vu1_round_mode = GameDatabase::RoundMode::PositiveInfinity;
	// The three clamp modes differ, so a mode that reached the wrong unit would show in the flags
	// checked below.
	entry.ee_clamp_mode = 2;
	entry.vu0_clamp_mode = 3;
	entry.vu1_clamp_mode = 0;
	entry.speed_hacks = {{GameDatabase::SpeedHackId::EECycleRate, 5}, {GameDatabase::SpeedHackId::MTVU, 1},
		{GameDatabase::SpeedHackId::MVUFlag, 0}};
	entry.game_fixes = {Fix_XGKick, Fix_EETiming};

	// Switched off: nothing changes, everything is reported as skipped.
	KorvuConfig config;
	{
		TestLogCapture log;
		entry.ApplyEmulationFixes(config, false);
		// Each group is compared with a default-built one, so a change to a member this test does
		// not name can show as well.
		EXPECT_TRUE(config.Cpu.Equals(KorvuConfig().Cpu));
		EXPECT_TRUE(config.Speedhacks.Equals(KorvuConfig().Speedhacks));
		EXPECT_TRUE(config.Gamefixes.Equals(KorvuConfig().Gamefixes));
		EXPECT_TRUE(log.Contains("GameDB: Game Fixes are disabled"));
		EXPECT_TRUE(log.Contains("GameDB: Skipping changing EE/FPU roundmode to 3 [Chop]"));
		EXPECT_TRUE(log.Contains("GameDB: Skipping changing VU1 roundmode to 2 [PositiveInfinity]"));
		EXPECT_TRUE(log.Contains("GameDB: Skipping changing EE/FPU clamp mode [mode=2]"));
		EXPECT_TRUE(log.Contains("GameDB: Skipping setting Speedhack 'eeCycleRate' to [mode=5]"));
		EXPECT_TRUE(log.Contains("GameDB: Skipping Gamefix: XGKick"));
	}

	// The capture of the disabled run ended with its block, so its "Skipping" lines cannot mix
	// with the lines expected here.
	TestLogCapture log;
	entry.ApplyEmulationFixes(config, true);
	EXPECT_EQ(config.Cpu.FPUFPCR.GetRoundMode(), FPRoundMode::ChopZero);
	// The entry gives no rounding mode for the divide, so that control word keeps its default.
	EXPECT_EQ(config.Cpu.FPUDivFPCR.bitmask, KorvuConfig().Cpu.FPUDivFPCR.bitmask);
	EXPECT_EQ(config.Cpu.VU1FPCR.GetRoundMode(), FPRoundMode::PositiveInfinity);
	// With the rounding field masked out, the rest of the control word must be as before; setting
	// Chop may change nothing else.
	EXPECT_EQ(config.Cpu.FPUFPCR.bitmask & ~FpuControlWord::RoundingMask, KorvuConfig().Cpu.FPUFPCR.bitmask & ~FpuControlWord::RoundingMask);

	const KorvuConfig::RecompilerOptions& r = config.Cpu.Recompiler;
	// A clamp mode is a level that adds flags in order. Mode 2 gives the EE overflow and extra
	// overflow but not full mode, mode 3 gives VU0 the sign flag as well, and mode 0 clears the
	// three VU1 flags.
	EXPECT_TRUE(r.fpuOverflow);
	EXPECT_TRUE(r.fpuExtraOverflow);
	EXPECT_FALSE(r.fpuFullMode);
	EXPECT_TRUE(r.vu0Overflow && r.vu0ExtraOverflow && r.vu0SignOverflow);
	EXPECT_FALSE(r.vu1Overflow || r.vu1ExtraOverflow || r.vu1SignOverflow);

	// The entry asks for 5 and the option stops at 3, while the log line below still names the 5
	// that was requested.
	EXPECT_EQ(config.Speedhacks.EECycleRate, 3);
	EXPECT_TRUE(config.Speedhacks.vuThread);
	EXPECT_FALSE(config.Speedhacks.vuFlagHack);
	EXPECT_TRUE(config.Gamefixes.XgKickHack);
	EXPECT_TRUE(config.Gamefixes.EETimingHack);
	EXPECT_TRUE(log.Contains("GameDB: Changing EE/FPU roundmode to 3 [Chop]"));
	EXPECT_TRUE(log.Contains("GameDB: Changing EE/FPU clamp mode [mode=2]"));
	EXPECT_TRUE(log.Contains("GameDB: Setting Speedhack 'eeCycleRate' to [mode=5]"));
	EXPECT_TRUE(log.Contains("GameDB: Enabled Gamefix: XGKick"));

	KorvuConfig::SpeedhackOptions hacks;
	// The limit holds downwards too: -7 is stored as -3.
	hacks.Set(SpeedHack::EECycleRate, -7);
	EXPECT_EQ(hacks.EECycleRate, -3);
}
