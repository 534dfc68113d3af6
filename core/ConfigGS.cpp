// GS options: section "DovOvad/GS", its fix-ups and the helpers that interpret the options.
#include "core/Config.h"

#include "common/Console.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/SettingsWrapper.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

// Loads and saves the graphics options, repairs values that later arithmetic could not stand, and
// answers questions about the result. Loading first copies the keys into the fields, then goes
// back to the stored text of selected keys to warn about and replace bad values, so the checks
// have to follow the reads. Some further options come from environment variables and are read when
// loading. The remaining methods work on the fields in memory: they name the renderer, choose
// which draws to dump, clear hacks that do not apply and compare the options held to need a
// restart.
const char* const KorvuConfig::GSOptions::AspectRatioNames[] = {
	"Stretch",
	"Auto 4:3/3:2",
	"4:3",
	"16:9",
	"10:7",
	nullptr,
};

const char* const KorvuConfig::GSOptions::FMVAspectRatioSwitchNames[] = {
	"Off",
	"Auto 4:3/3:2",
	"4:3",
	"16:9",
	"10:7",
	nullptr,
};

namespace
{
	// Returns the rate unchanged if it is finite and above zero. Zero, negative, infinite and NaN
	// values are reported under the given key and replaced by the default.
	float ValidFramerate(const char* key, float value, float default_value)
	{
		if (std::isfinite(value) && value > 0.0f)
			return value;
		Console::Warning("Invalid \"%s\" %f, using the default %.2f.", key, value, default_value);
		return default_value;
	}

	// The numbers of the renderer types (those of other platforms included: they are refused with
	// their own message below).
	bool IsRendererNumber(int32_t value)
	{
		// A renderer type added to the enum has to be added here too, or LoadSave refuses its
		// number and falls back to Auto.
		for (const GSRendererType type : {GSRendererType::Auto, GSRendererType::DX11, GSRendererType::Null,
				 GSRendererType::OGL, GSRendererType::SW, GSRendererType::VK, GSRendererType::DX12, GSRendererType::Metal})
		{
			if (value == static_cast<int32_t>(type))
				return true;
		}
		return false;
	}

	using GSOptions = KorvuConfig::GSOptions;
	using Config::Internal::SettingKind;

	// The keys a settings file often sets by hand, each with its range: a value of another kind
	// takes the default, a number outside the range the nearest bound, each with a warning.
	struct CheckedKey
	{
		// Name of the key in the settings file, which is also the name of the member it fills.
		const char* key;
		SettingKind kind;
		// Both bounds are allowed values.
		int32_t min, max;
		// Access goes through functions because a pointer to member cannot refer to a bit-field.
		// The lambdas capture nothing, so they convert to plain function pointers.
		int32_t (*get)(const GSOptions&);
		void (*set)(GSOptions&, int32_t);
	};
// The key text is made from the member name, so renaming a member here also renames the key that
// is looked up. The setter casts to the member's declared type, which lets one int32_t interface
// serve flags, enums and numbers.
#define GS_CHECKED_KEY(member, kind, min, max) \
	CheckedKey{#member, kind, min, max, [](const GSOptions& o) { return static_cast<int32_t>(o.member); }, \
		[](GSOptions& o, int32_t v) { o.member = static_cast<decltype(o.member)>(v); }}
	const CheckedKey CHECKED_KEYS[] = {
		GS_CHECKED_KEY(extrathreads, SettingKind::Whole, 0, GSOptions::MAX_EXTRA_THREADS),
		GS_CHECKED_KEY(filter, SettingKind::Whole, 0, 3),
		GS_CHECKED_KEY(MaxAnisotropy, SettingKind::Whole, 0, 16),
		GS_CHECKED_KEY(CASMode, SettingKind::Whole, 0, 2),
		GS_CHECKED_KEY(CASSharpness, SettingKind::Whole, 0, 100),
		GS_CHECKED_KEY(QelUpscaler, SettingKind::Whole, 0, 255),
		GS_CHECKED_KEY(QelUpscalerSharpness, SettingKind::Whole, 0, 255),
		GS_CHECKED_KEY(fxaa, SettingKind::Flag, 0, 1),
		GS_CHECKED_KEY(HWAA1, SettingKind::Flag, 0, 1),
		GS_CHECKED_KEY(LoadTextureReplacements, SettingKind::Flag, 0, 1),
		GS_CHECKED_KEY(DumpReplaceableTextures, SettingKind::Flag, 0, 1),
		GS_CHECKED_KEY(OsdShowFPS, SettingKind::Flag, 0, 1),
	};
#undef GS_CHECKED_KEY

	// Goes back to the stored text of the listed keys after the ordinary reads have filled the
	// fields. Working from the text shows what the field cannot: whether it was a number at all,
	// and how large it was before it was put into the field. CASSharpness set to 250, for example,
	// ends up as 100.
	void CheckKeys(SettingsWrapper& wrap, const char* section, GSOptions& options)
	{
		// A freshly built object supplies the fallbacks, so the defaults are not repeated in the
		// table.
		const GSOptions defaults;
		for (const CheckedKey& k : CHECKED_KEYS)
		{
			const int32_t fallback = k.get(defaults);
			// Wording for the warning: flags are named true or false, other keys show their
			// number.
			const std::string used = (k.kind == SettingKind::Flag) ? (fallback ? "the default true" : "the default false") :
																		 fmt::format("the default {}", fallback);
			// There are three outcomes: no value leaves the field alone, an empty text means the
			// stored one was of the wrong kind, and anything else is usable.
			const std::optional<std::string> text = Config::Internal::CheckSettingText(wrap, section, k.key, k.kind, used);
			if (!text.has_value())
				continue;
			// The empty case has to come first, since the last branch converts the text to a
			// number and uses the result directly. A usable flag was already stored by the
			// ordinary read, so it is just marked good.
			if (text->empty())
				k.set(options, fallback);
			else if (k.kind == SettingKind::Flag)
				Config::Internal::SettingIsGood(k.key);
			else
				k.set(options, Config::Internal::CheckIntSetting(k.key, *StringUtil::FromChars<int64_t>(*text), k.min, k.max));
		}
	}
} // namespace

// Runs in both directions. The keys are exchanged first and the fix-ups come after, because an
// exchange placed later would overwrite a repaired field. Several fix-ups also run when saving,
// and since they follow the exchange they then change the object, not the values just handed to
// the wrapper.
void KorvuConfig::GSOptions::LoadSave(SettingsWrapper& wrap)
{
	// Has to come before the entries and the later uses of CURRENT_SETTINGS_SECTION, which rely on
	// the section chosen here.
	SettingsWrapSection("DovOvad/GS");

	SettingsWrapBitBool(VsyncEnable);
	SettingsWrapBitBool(DisableMailboxPresentation);
	SettingsWrapBitBool(ExtendedUpscalingMultipliers);
	SettingsWrapEntry(VsyncQueueSize);

	SettingsWrapEntry(FramerateNTSC);
	SettingsWrapEntry(FrameratePAL);
	// The video timing divides by these rates: one that is not a positive number takes the default.
	FramerateNTSC = ValidFramerate("FramerateNTSC", FramerateNTSC, DEFAULT_FRAMERATE_NTSC);
	FrameratePAL = ValidFramerate("FrameratePAL", FrameratePAL, DEFAULT_FRAMERATE_PAL);

	// These two go through the name tables at the top of the file, unlike the plain numbers around
	// them.
	SettingsWrapIntEnum(AspectRatio, AspectRatioNames);
	SettingsWrapIntEnum(FMVAspectRatioSwitch, FMVAspectRatioSwitchNames);
	SettingsWrapBitfield(ScreenshotSize);
	SettingsWrapBitfield(ScreenshotFormat);
	SettingsWrapEntry(ScreenshotQuality);
	SettingsWrapBitBool(OrganizeScreenshotsByGame);
	SettingsWrapBitBool(OrganizeVideoCaptureByGame);
	SettingsWrapEntry(StretchY);
	SettingsWrapEntry(CropLeft);
	SettingsWrapEntry(CropTop);
	SettingsWrapEntry(CropRight);
	SettingsWrapEntry(CropBottom);

	SettingsWrapBitBool(pcrtc_antiblur);
	SettingsWrapBitBool(disable_interlace_offset);
	SettingsWrapBitBool(pcrtc_offsets);
	SettingsWrapBitBool(pcrtc_overscan);
	SettingsWrapBitBool(IntegerScaling);
	SettingsWrapBitBool(UseDebugDevice);
	SettingsWrapBitBool(UseBlitSwapChain);
	SettingsWrapBitBool(DisableShaderCache);
	SettingsWrapBitBool(DisableFramebufferFetch);
	SettingsWrapBitBool(DisableVertexShaderExpand);
	SettingsWrapBitBool(SkipDuplicateFrames);

	SettingsWrapBitBool(OsdShowSpeed);
	SettingsWrapBitBool(OsdShowFPS);
	SettingsWrapBitBool(OsdShowVPS);
	SettingsWrapBitBool(OsdShowCPU);
	SettingsWrapBitBool(OsdShowGPU);
	SettingsWrapBitBool(OsdShowGPUDebug);
	SettingsWrapBitBool(OsdShowGPUStats);
	SettingsWrapBitBool(OsdShowResolution);
	SettingsWrapBitBool(OsdShowGSStats);
	SettingsWrapBitBool(OsdShowIndicators);
	SettingsWrapBitBool(OsdShowSettings);
	SettingsWrapBitBool(OsdshowPatches);
	SettingsWrapBitBool(OsdShowInputs);
	SettingsWrapBitBool(OsdShowFrameTimes);
	SettingsWrapBitBool(OsdShowVersion);
	SettingsWrapBitBool(OsdShowHardwareInfo);
	SettingsWrapBitBool(OsdShowVideoCapture);
	SettingsWrapBitBool(OsdShowInputRec);
	SettingsWrapBitBool(OsdShowTextureReplacements);
	SettingsWrapBitBool(OsdBoldText);

	SettingsWrapBitBool(HWSpinGPUForReadbacks);
	SettingsWrapBitBool(HWSpinCPUForReadbacks);
	SettingsWrapBitBool(paltex);
	SettingsWrapBitBool(autoflush_sw);
	SettingsWrapBitBool(preload_frame_with_gs_data);
	SettingsWrapBitBool(mipmap);
	SettingsWrapBitBool(UserHacks);
	SettingsWrapBitBool(UserHacks_align_sprite_X);
	SettingsWrapBitfield(UserHacks_AutoFlushLevel);
	SettingsWrapBitBool(UserHacks_CPU_FB_Conversion);
	SettingsWrapBitBool(UserHacks_ReadTCOnClose);
	SettingsWrapBitBool(UserHacks_DisableDepthSupport);
	SettingsWrapBitBool(UserHacks_DisablePartialInvalidation);
	SettingsWrapBitBool(UserHacks_Disable_Safe_Features);
	SettingsWrapBitBool(UserHacks_DisableRenderFixes);
	SettingsWrapBitBool(UserHacks_merge_pp_sprite);
	SettingsWrapBitBool(UserHacks_ForceEvenSpritePosition);
	SettingsWrapBitfield(UserHacks_BilinearHack);
	SettingsWrapBitBool(UserHacks_NativePaletteDraw);
	SettingsWrapBitfield(UserHacks_TextureInsideRt);
	SettingsWrapBitfield(UserHacks_Limit24BitDepth);
	SettingsWrapBitBool(UserHacks_EstimateTextureRegion);
	SettingsWrapBitBool(UserHacks_DrawBuffering);
	SettingsWrapBitBool(fxaa);
	SettingsWrapBitBool(ShadeBoost);
	SettingsWrapBitBool(DumpGSData);
	SettingsWrapBitBool(SaveRT);
	SettingsWrapBitBool(SaveFrame);
	SettingsWrapBitBool(SaveTexture);
	SettingsWrapBitBool(SaveDepth);
	SettingsWrapBitBool(SaveAlpha);
	SettingsWrapBitBool(SaveInfo);
	SettingsWrapBitBool(SaveTransferImages);
	SettingsWrapBitBool(SaveDrawStats);
	SettingsWrapBitBool(SaveFrameStats);
	SettingsWrapBitBool(SaveHWConfig);
	SettingsWrapBitBool(DumpReplaceableTextures);
	SettingsWrapBitBool(DumpReplaceableMipmaps);
	SettingsWrapBitBool(DumpTexturesWithFMVActive);
	SettingsWrapBitBool(DumpDirectTextures);
	SettingsWrapBitBool(DumpPaletteTextures);
	SettingsWrapBitBool(LoadTextureReplacements);
	SettingsWrapBitBool(LoadTextureReplacementsAsync);
	SettingsWrapBitBool(PrecacheTextureReplacements);
	SettingsWrapBitBool(EnableVideoCapture);
	SettingsWrapBitBool(EnableVideoCaptureParameters);
	SettingsWrapBitBool(VideoCaptureAutoResolution);
	SettingsWrapBitBool(EnableAudioCapture);
	SettingsWrapBitBool(EnableAudioCaptureParameters);

	SettingsWrapBitfield(linear_present_mode);
	SettingsWrapBitfield(deinterlace_mode);
	SettingsWrapEntry(OsdScale);
	SettingsWrapEntry(OsdMargin);
	SettingsWrapEntry(OsdFontPath);
	SettingsWrapBitfield(OsdMessagesPos);
	SettingsWrapBitfield(OsdPerformancePos);
	{
		// Read as a number first: a number that names no renderer must not become the type.
		int64_t renderer = wrap.EntryBitfield(CURRENT_SETTINGS_SECTION, "Renderer", static_cast<int32_t>(Renderer),
			static_cast<int32_t>(Renderer));
		// The whole text must be the number; one beyond 32 bits names no renderer either.
		const std::optional<std::string> text = wrap.IsLoading() ?
			Config::Internal::CheckSettingText(wrap, CURRENT_SETTINGS_SECTION, "Renderer", SettingKind::Whole, "the default Auto") :
			std::nullopt;
		// A text that is no number was warned about: its default is no good value, which would let
		// the next load warn again.
		const bool not_a_number = text.has_value() && text->empty();
		// The number taken from the text replaces the one read above. It is kept in 64 bits so
		// that its full size is still there for the range test.
		if (text.has_value())
			renderer = not_a_number ? static_cast<int32_t>(GSRendererType::Auto) : *StringUtil::FromChars<int64_t>(*text);
		// The range is tested before the cast, which could otherwise turn a large number into a
		// valid one: 4294967309 is 2^32 + 13 and would become 13, the software renderer.
		if (renderer >= INT32_MIN && renderer <= INT32_MAX && IsRendererNumber(static_cast<int32_t>(renderer)))
		{
			Renderer = static_cast<GSRendererType>(renderer);
			// The Direct3D and Metal types are valid numbers but are turned down further below
			// with a warning of their own. Marking them good here would let that warning come back
			// on the next load.
			if (wrap.IsLoading() && !not_a_number && Renderer != GSRendererType::DX11 && Renderer != GSRendererType::DX12 &&
				Renderer != GSRendererType::Metal)
				Config::Internal::SettingIsGood("Renderer");
		}
		else
		{
			Config::Internal::WarnSetting("Renderer",
				fmt::format("\"Renderer\" {} is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, 14 Vulkan), "
							"using the default Auto.",
					renderer));
			// Auto is a safe landing for later code, which switches on the type and expects one of
			// the known values.
			Renderer = GSRendererType::Auto;
		}
	}
	SettingsWrapEntry(upscale_multiplier);

	SettingsWrapBitBool(hw_mipmap);
	SettingsWrapBitBool(HWAccurateAlphaTest);
	SettingsWrapBitBool(HWAA1);
	SettingsWrapBitBool(UseDebugBlend);
	SettingsWrapBitBool(HWROV);
	SettingsWrapBitBool(HWROVLogging);
	SettingsWrapBitBool(HWROVBarriersVK);
	SettingsWrapBitfield(accurate_blending_unit);
	SettingsWrapBitfield(filter);
	SettingsWrapBitfield(texture_preloading);
	SettingsWrapBitfield(GSDumpCompression);
	SettingsWrapBitfield(HWDownloadMode);
	SettingsWrapBitfield(CASMode);
	SettingsWrapBitfield(CASSharpness);
	SettingsWrapBitfield(QelUpscaler);
	SettingsWrapBitfield(QelUpscalerSharpness);
	SettingsWrapBitfield(dithering_ps2);
	SettingsWrapBitfield(MaxAnisotropy);
	SettingsWrapBitfield(extrathreads);
	SettingsWrapBitfield(extrathreads_height);
	SettingsWrapBitfield(TVShader);
	SettingsWrapBitfield(UserHacks_SkipDraw_Start);
	SettingsWrapBitfield(UserHacks_SkipDraw_End);
	SettingsWrapBitfield(UserHacks_HalfPixelOffset);
	SettingsWrapBitfield(UserHacks_round_sprite_offset);
	SettingsWrapBitfield(UserHacks_native_scaling);
	SettingsWrapBitfield(UserHacks_TCOffsetX);
	SettingsWrapBitfield(UserHacks_TCOffsetY);
	SettingsWrapBitfield(UserHacks_CPUSpriteRenderBW);
	SettingsWrapBitfield(UserHacks_CPUSpriteRenderLevel);
	SettingsWrapBitfield(UserHacks_CPUCLUTRender);
	SettingsWrapBitfield(UserHacks_GPUTargetCLUTMode);
	SettingsWrapBitfield(TriFilter);
	SettingsWrapBitfield(OverrideTextureBarriers);
	SettingsWrapBitfield(DepthFeedbackMode);

	SettingsWrapBitfield(ShadeBoost_Brightness);
	SettingsWrapBitfield(ShadeBoost_Contrast);
	SettingsWrapBitfield(ShadeBoost_Saturation);
	SettingsWrapBitfield(ShadeBoost_Gamma);
	SettingsWrapBitfield(ExclusiveFullscreenControl);
	SettingsWrapBitfield(png_compression_level);
	SettingsWrapBitfield(SaveDrawStart);
	SettingsWrapBitfield(SaveDrawCount);
	SettingsWrapBitfield(SaveDrawBy);
	SettingsWrapBitfield(SaveFrameStart);
	SettingsWrapBitfield(SaveFrameCount);
	SettingsWrapBitfield(SaveFrameBy);

	SettingsWrapEntry(CaptureContainer);
	SettingsWrapEntry(VideoCaptureCodec);
	SettingsWrapEntry(VideoCaptureFormat);
	SettingsWrapEntry(VideoCaptureParameters);
	SettingsWrapEntry(AudioCaptureCodec);
	SettingsWrapEntry(AudioCaptureParameters);
	SettingsWrapBitfield(VideoCaptureBitrate);
	SettingsWrapBitfield(VideoCaptureWidth);
	SettingsWrapBitfield(VideoCaptureHeight);
	SettingsWrapBitfield(AudioCaptureBitrate);

	SettingsWrapEntry(Adapter);
	SettingsWrapEntry(HWDumpDirectory);
	SettingsWrapEntry(SWDumpDirectory);

	// These entries sit inside the loading branch, so this function reads them but does not write
	// them back.
	if (wrap.IsLoading())
	{
		SettingsWrapEntry(FullscreenMode);
		SettingsWrapEntry(DisableGLDownloadPBO);
		// The environment is read again on each load, so these values follow the process
		// environment and not the settings file.
		Environment.Read();
	}

	// The Direct3D back ends are not built on this platform: a settings file written elsewhere that
	// names one plays with the automatic choice, so the GS never sees a Direct3D type.
	if (wrap.IsLoading() &&
		(Renderer == GSRendererType::DX11 || Renderer == GSRendererType::DX12 || Renderer == GSRendererType::Metal))
	{
		// The message is built before Renderer is replaced, so it names the renderer that was
		// asked for, such as "Direct3D 11".
		Config::Internal::WarnSetting("Renderer",
			fmt::format("{} is not available on this platform, using the automatic renderer instead.",
				GetRendererName(Renderer)));
		Renderer = GSRendererType::Auto;
	}

	// A crop is 0 to 2048 pixels, the widest frame buffer the GS reads: a larger one has nothing
	// more to remove, and the display rectangle, which scales the crop, stays far from the integer
	// limits. Crops larger than the frame shown are caught where the frame is known.
	const std::pair<int32_t*, const char*> crops[] = {
		{&CropLeft, "CropLeft"}, {&CropTop, "CropTop"}, {&CropRight, "CropRight"}, {&CropBottom, "CropBottom"}};
	// The pointers refer to this object's own members, so the assignment at the end of the loop
	// changes the options themselves.
	for (const auto& [crop, key] : crops)
	{
		// A crop of -5 becomes 0 and one of 3000 becomes 2048. The clamp applies when saving too,
		// but then without a message.
		const int32_t clamped = std::clamp(*crop, 0, MAX_CROP);
		if (clamped != *crop && wrap.IsLoading())
			Config::Internal::WarnSetting(key, fmt::format("\"{}\" {} is outside 0 to {}, using {}.", key, *crop, MAX_CROP, clamped));
		else if (wrap.IsLoading())
			Config::Internal::SettingIsGood(key);
		*crop = clamped;
	}

	if (wrap.IsLoading())
	{
		// Floats that the display and the hardware renderer compute sizes with: a value that is not a
		// number (or infinite) would reach the integer rectangles.
		using Config::Internal::CheckFloatSetting;
		// The text is examined as well as the float, because a float alone does not show whether
		// the file held a number.
		const std::optional<std::string> upscale_text = Config::Internal::CheckSettingText(
			wrap, CURRENT_SETTINGS_SECTION, "upscale_multiplier", SettingKind::Decimal, "the default 1");
		// A text that is no number was warned about and takes the default, which is not then marked
		// good (the next load would warn again).
		if (upscale_text.has_value() && upscale_text->empty())
			upscale_multiplier = 1.0f;
		else
			upscale_multiplier = CheckFloatSetting(
				"upscale_multiplier", upscale_multiplier, MIN_UPSCALE_MULTIPLIER, MAX_UPSCALE_MULTIPLIER, 1.0f);
		// Has to follow the reads of the listed keys above, since it replaces what they stored.
		CheckKeys(wrap, CURRENT_SETTINGS_SECTION, *this);
		// The last three arguments are the lowest value, the highest value and the default.
		StretchY = CheckFloatSetting("StretchY", StretchY, 1.0f, 1000.0f, 100.0f);
		OsdScale = CheckFloatSetting("OsdScale", OsdScale, 1.0f, 1000.0f, 100.0f);
		OsdMargin = CheckFloatSetting("OsdMargin", OsdMargin, 0.0f, 1000.0f, 10.0f);
	}

	// Skipping draws ends no earlier than it starts.
	UserHacks_SkipDraw_End = std::max(UserHacks_SkipDraw_Start, UserHacks_SkipDraw_End);

	// Relative dump folders are taken against the data root.
	if (!HWDumpDirectory.empty() && !Path::IsAbsolute(HWDumpDirectory))
		HWDumpDirectory = Path::Combine(EmuFolders::DataRoot, HWDumpDirectory);
	// An empty folder stays empty instead of turning into the data root, so the check below can
	// still tell that none was set.
	if (!SWDumpDirectory.empty() && !Path::IsAbsolute(SWDumpDirectory))
		SWDumpDirectory = Path::Combine(EmuFolders::DataRoot, SWDumpDirectory);

	// Both folders are required, whichever renderer is in use.
	if (DumpGSData && (HWDumpDirectory.empty() || SWDumpDirectory.empty()))
	{
		Console::Error("Draw dumping is enabled but directory is unconfigured, please set one.");
		// With the flag cleared, ShouldDump refuses at its first test, whatever draw and frame
		// ranges are set.
		DumpGSData = false;
	}
}

// Looks at the first character alone: "1" and "10" switch it on, while "true", an empty text and
// an unset variable leave it off.
bool KorvuConfig::GSOptions::EnvironmentOptions::ParseFSRDebug(const char* text)
{
	return text && text[0] == '1';
}

// Maps the letters A to O to 1 to 15, so "C" gives 3. Anything else gives 0, including lower case
// letters, an empty text and an unset variable. Characters after the first are ignored.
int KorvuConfig::GSOptions::EnvironmentOptions::ParseDLSSPreset(const char* text)
{
	if (!text || text[0] < 'A' || text[0] > 'O')
		return 0;
	return text[0] - 'A' + 1;
}

// On unless the text starts with 0, so an unset variable, an empty one and even "false" all leave
// it on.
bool KorvuConfig::GSOptions::EnvironmentOptions::ParseDLSSMotion(const char* text)
{
	return !text || text[0] != '0';
}

float KorvuConfig::GSOptions::EnvironmentOptions::ParseDecimal(const char* text, float fallback)
{
	// The fallback is for an unset variable. Text that is set but is no number gives 0 instead,
	// and trailing characters are ignored, so "1.5x" gives 1.5.
	if (!text)
		return fallback;
	// strtof leaves 0 for text that does not start with a number.
	return std::strtof(text, nullptr);
}

// Assigns each field on every call, so a variable that has been removed since the last call goes
// back to its default. Texts are copied into strings, and the fields keep no pointer into the
// environment.
void KorvuConfig::GSOptions::EnvironmentOptions::Read()
{
	const auto env = [](const char* name) { return HostSys::GetEnvironmentValue(name); };
	const char* non_semantic = env("USE_NON_SEMANTIC_DEBUG_INFO");
	// A text that ParseBool does not recognise counts as off, the same as an unset variable.
	NonSemanticDebugInfo = non_semantic && StringUtil::ParseBool(non_semantic).value_or(false);
	FSRDebug = ParseFSRDebug(env("OXLE_FSR_DEBUG"));
	// The parser returns at most 15, so the narrowing cast loses nothing.
	DLSSPreset = static_cast<uint8_t>(ParseDLSSPreset(env("OXLE_DLSS_PRESET")));
	DLSSMotion = ParseDLSSMotion(env("OXLE_DLSS_MOTION"));
	DLSSMotionVectorScale = ParseDecimal(env("OXLE_DLSS_MV_SCALE"), 1.0f);
	DLSSBias = ParseDecimal(env("OXLE_DLSS_BIAS"), 1.0f);
	// Presence alone decides: even a value of "0" switches this on.
	DLSSDepthLog = env("OXLE_DLSS_DEPTH_LOG") != nullptr;

	const auto text = [&env](const char* name) {
		// A std::string must not be built from a null pointer, so an unset variable becomes an
		// empty string. Fields filled this way cannot tell unset from empty.
		const char* value = env(name);
		return std::string(value ? value : "");
	};
	const auto number = [&env](const char* name, uint64_t default_value) {
		const char* value = env(name);
		// The default applies to an unset variable. Text without a leading number gives 0, so
		// "abc" for OXLE_CAPTURE_FRAMES means 0 and not 600.
		return value ? static_cast<uint64_t>(std::strtoull(value, nullptr, 10)) : default_value;
	};
	Capture = text("OXLE_CAPTURE");
	CaptureFrom = number("OXLE_CAPTURE_FROM", 0);
	CaptureFrames = number("OXLE_CAPTURE_FRAMES", 600);
	CaptureSize = text("OXLE_CAPTURE_SIZE");
	ExitFrame = number("OXLE_EXIT_FRAME", 0);
	ShotFrames = text("OXLE_SHOT_FRAMES");
	ShotDir = text("OXLE_SHOT_DIR");
	TraceGSFile = text("OXLE_HOST_TRACE_GS");
	const char* dump_packet_size = env("OXLE_HOST_DUMP_PACKET_SIZE");
	// Base 0 lets the prefix choose the notation: "256" and "0x100" are the same, while "010" is
	// octal and gives 8. The optional keeps an unset variable apart from an explicit 0.
	DumpPacketSize = dump_packet_size ? std::optional<uint64_t>(std::strtoull(dump_packet_size, nullptr, 0)) : std::nullopt;
	const char* plain_scanline = env("USE_C_DRAW_SCANLINE");
	// Unlike the plain texts, this keeps an unset variable apart from one set to an empty text.
	PlainScanlineFile = plain_scanline ? std::optional<std::string>(plain_scanline) : std::nullopt;
	Vu1DumpList = text("OXLE_CMP_MSCAL");
	Path1Capture = text("OXLE_CMP_PATH1");
}

// Returns string literals, so the caller may keep the pointer and must not free it. A value
// outside the enum gives an empty text and not null, which makes the result fit for formatting.
const char* KorvuConfig::GSOptions::GetRendererName(GSRendererType type)
{
	switch (type)
	{
		case GSRendererType::Auto:
			return "Auto";
		case GSRendererType::DX11:
			return "Direct3D 11";
		case GSRendererType::Null:
			return "Null";
		case GSRendererType::OGL:
			return "OpenGL";
		case GSRendererType::SW:
			return "Software";
		case GSRendererType::VK:
			return "Vulkan";
		case GSRendererType::DX12:
			return "Direct3D 12";
		case GSRendererType::Metal:
			return "Metal";
		default:
			return "";
	}
}

bool KorvuConfig::GSOptions::UseHardwareRenderer() const
{
	// Phrased as an exclusion, so Auto counts as hardware before an actual renderer has been
	// picked, and so would a type added later.
	return (Renderer != GSRendererType::Null && Renderer != GSRendererType::SW);
}

// Decides whether one draw of one frame is dumped; both its draw number and its frame number have
// to fit. With SaveDrawStart 10, SaveDrawCount 5 and SaveDrawBy 2, draws 10, 12 and 14 qualify.
bool KorvuConfig::GSOptions::ShouldDump(int drawnum, int framenum) const
{
	if (!DumpGSData)
		return false;

	// Widened so that no subtraction or remainder can overflow; a step below 1 counts as 1, since
	// a step of 0 would divide by zero.
	const int64_t draw_by = std::max<int64_t>(SaveDrawBy, 1);
	const int64_t frame_by = std::max<int64_t>(SaveFrameBy, 1);

	const int64_t d = static_cast<int64_t>(drawnum) - SaveDrawStart;
	// The count limits the span of draw numbers, not how many are dumped: 5 with a step of 2 gives
	// three. A negative count means no upper limit, and 0 dumps nothing. The sign test is needed
	// because a remainder can be 0 below the start as well: with start 10 and step 2, draw 8 gives
	// -2 % 2 == 0.
	if (d < 0 || (SaveDrawCount >= 0 && d >= SaveDrawCount))
		return false;

	const int64_t f = static_cast<int64_t>(framenum) - SaveFrameStart;
	if ((d % draw_by) != 0 || f < 0)
		return false;

	// The frame count works like the draw count: negative for no limit, otherwise a span from the
	// start frame.
	if (SaveFrameCount >= 0 && f >= SaveFrameCount)
		return false;

	// With start 100, count 7 and step 3, frames 100, 103 and 106 pass.
	return (f % frame_by) == 0;
}

// Puts the hack options back to their neutral values when the UserHacks switch is off. The values
// are overwritten in this object, so switching UserHacks on again afterwards does not bring them
// back. A new hack option has to be added here, or it stays in effect with the switch off.
void KorvuConfig::GSOptions::MaskUserHacks()
{
	if (UserHacks)
		return;

	// These two lack the UserHacks_ prefix but are governed by the same switch.
	paltex = false;
	preload_frame_with_gs_data = false;

	UserHacks_align_sprite_X = false;
	UserHacks_CPU_FB_Conversion = false;
	UserHacks_ReadTCOnClose = false;
	UserHacks_DisableDepthSupport = false;
	UserHacks_DisablePartialInvalidation = false;
	UserHacks_Disable_Safe_Features = false;
	UserHacks_DisableRenderFixes = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;
	UserHacks_EstimateTextureRegion = false;
	UserHacks_DrawBuffering = false;

	UserHacks_AutoFlushLevel = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TextureInsideRt = 0;
	UserHacks_Limit24BitDepth = 0;
	UserHacks_BilinearHack = 0;
	// Start and end are cleared together, which keeps the rule from LoadSave that the end is not
	// below the start.
	UserHacks_SkipDraw_Start = 0;
	UserHacks_SkipDraw_End = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;
	UserHacks_CPUSpriteRenderBW = 0;
	UserHacks_CPUSpriteRenderLevel = 0;
	UserHacks_CPUCLUTRender = 0;
	UserHacks_GPUTargetCLUTMode = 0;
}

// Clears the hacks that are tied to upscaling when the picture is not enlarged. They are a subset
// of those in MaskUserHacks, but this test looks at the multiplier and ignores the UserHacks
// switch. As there, the old values are not kept.
void KorvuConfig::GSOptions::MaskUpscalingHacks()
{
	// Exactly 1 counts as not upscaled. A NaN fails the comparison too and so has the hacks
	// cleared.
	if (upscale_multiplier > 1.0f)
		return;

	UserHacks_align_sprite_X = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;

	UserHacks_BilinearHack = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;
}

// Compares a chosen subset of the options, so equality here does not mean the two objects are the
// same: a different upscale_multiplier, for instance, goes unnoticed. An option whose change calls
// for a restart has to be added to this list to be detected.
bool KorvuConfig::GSOptions::RestartOptionsAreEqual(const GSOptions& right) const
{
	return Renderer == right.Renderer &&
		   Adapter == right.Adapter &&
		   UseDebugDevice == right.UseDebugDevice &&
		   UseBlitSwapChain == right.UseBlitSwapChain &&
		   DisableShaderCache == right.DisableShaderCache &&
		   DisableFramebufferFetch == right.DisableFramebufferFetch &&
		   DisableVertexShaderExpand == right.DisableVertexShaderExpand &&
		   HWAA1 == right.HWAA1 &&
		   OverrideTextureBarriers == right.OverrideTextureBarriers &&
		   DepthFeedbackMode == right.DepthFeedbackMode &&
		   ExclusiveFullscreenControl == right.ExclusiveFullscreenControl;
}
