/*
 * Turns hotkey presses into graphics actions: g_gs_hotkeys pairs a binding name with a handler,
 * and Find walks that table up to its null entry. The handlers act when the key is released, apart
 * from DumpMultiFrame, which starts on the press and stops on the release. Work on the renderer is
 * mostly queued to the GS thread. Settings are changed in EmuConfig on the calling thread and then
 * carried over, either by MTGS::ApplySettings or by changing the one field in the GS thread's own
 * options.
 */
#include "core/VM/GSHotkeys.h"

#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

// Indexed by the configured deinterlace_mode. CycleInterlaceMode wraps at 10, so a name added here
// needs the wrap there changed with it.
const char* const GSHotkeys::DEINTERLACE_MODE_NAMES[10] = {"Automatic", "Off", "Weave (Top Field First)",
	"Weave (Bottom Field First)", "Bob (Top Field First)", "Bob (Bottom Field First)", "Blend (Top Field First)",
	"Blend (Bottom Field First)", "Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
// The length is a power of two, which CycleTVShader relies on when it wraps with & 7; a ninth name
// would need a modulo instead.
const char* const GSHotkeys::TV_SHADER_NAMES[8] = {"None (Default)", "Scanline Filter", "Diagonal Filter",
	"Triangular Filter", "Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS"};
const char* const GSHotkeys::BLENDING_ACCURACY_NAMES[6] = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};
const char* const GSHotkeys::ASPECT_RATIO_NAMES[5] = {"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7"};

namespace
{
	constexpr char32_t ICON_UPSCALE = U'\xF08E';

	// Several results become fmt format strings. They are known only at run time, hence
	// fmt::runtime at those calls, and a translation that asks for more arguments than are passed
	// makes fmt throw.
	std::string Translate(const char* context, const char* text)
	{
		return Host::TranslateToString(context, text);
	}

	void ShowMessage(const char* key, const std::string& text, float duration, char32_t icon = 0)
	{
		VMHooks::AddKeyedOSDMessage(key, text, duration, icon);
	}

	// On the GS thread, with the GS thread's options changed by `change`.
	template <typename Change>
	void ChangeGSThreadOptions(Change change)
	{
		// `change` is copied into the queued lambda, so it must capture by value: the handler's
		// locals may be gone when the GS thread runs it.
		MTGS::RunOnGSThread([change]() {
			// Starting from the options in force on the GS thread, not from EmuConfig, keeps what
			// was changed only there, such as an on-screen display hidden by ToggleOSD.
			KorvuConfig::GSOptions options = GSGetOptions();
			change(options);
			GSUpdateConfig(options);
		});
	}

	// The snapshot handlers differ in QueueSnapshot's second argument: 0 here, 1 for a single
	// frame dump and -1 for a dump that runs until StopGSDump.
	void Screenshot(int32_t pressed)
	{
		if (pressed)
			return;
		MTGS::RunOnGSThread([]() {
			if (GSRenderer* renderer = GSGetRenderer())
				renderer->QueueSnapshot(std::string(), 0);
		});
	}

	void ToggleVideoCapture(int32_t pressed)
	{
		if (pressed)
			return;
		if (GSCapture::IsCapturing())
		{
			MTGS::RunOnGSThread([]() { GSEndCapture(); });
		}
		else
		{
			MTGS::RunOnGSThread([]() {
				GSRenderer* renderer = GSGetRenderer();
				if (!renderer)
					return;
				// The container setting doubles as the file extension: a base path "clip" with
				// container "mp4" gives "clip.mp4".
				const std::string filename =
					fmt::format("{}.{}", GetVideoCaptureBasePath(), GSGetOptions().CaptureContainer);
				renderer->BeginCapture(filename);
			});
		}
		// Lets the GS thread catch up before returning. Without the wait, a quick second press
		// could read IsCapturing before the queued start or end has run, and queue the same action
		// again.
		MTGS::WaitGS(false, false, false);
	}

	void DumpSingleFrame(int32_t pressed)
	{
		if (pressed)
			return;
		MTGS::RunOnGSThread([]() {
			if (GSRenderer* renderer = GSGetRenderer())
				renderer->QueueSnapshot(std::string(), 1);
		});
	}

	// Has no early return, because both edges matter: holding the key keeps the dump running and
	// letting go ends it.
	void DumpMultiFrame(int32_t pressed)
	{
		MTGS::RunOnGSThread([pressed]() {
			GSRenderer* renderer = GSGetRenderer();
			if (!renderer)
				return;
			if (pressed > 0)
				renderer->QueueSnapshot(std::string(), -1);
			else
				renderer->StopGSDump();
		});
	}

	void ToggleSoftwareRendering(int32_t pressed)
	{
		if (!pressed)
			MTGS::ToggleSoftwareRendering();
	}

	// Runs on the calling thread: computes the new multiplier, reports it, then stores and applies
	// it. Without a renderer nothing happens, and the software and null renderers only get a
	// message, leaving the setting alone.
	void ChangeUpscale(int delta)
	{
		GSRenderer* renderer = GSGetRenderer();
		if (!renderer)
			return;
		const GSRendererType type = GSGetRendererType();
		if (type == GSRendererType::SW || type == GSRendererType::Null)
		{
			ShowMessage("UpscaleMultiplierChanged",
				Translate("GS", "Upscaling can only be changed while using the Hardware Renderer."), 2.5f, ICON_UPSCALE);
			return;
		}

		// Without a device the texture size is passed as 0; ChangeUpscaleMultiplier raises small
		// GPU limits to 10, so the ceiling stays usable.
		const uint32_t gpu_max = GSGetMaxUpscaleMultiplier(g_render_device ? g_render_device->GetMaxTextureSize() : 0);
		const char* text_key = nullptr;
		const float m = GSHotkeys::ChangeUpscaleMultiplier(EmuConfig.GS.upscale_multiplier, delta,
			EmuConfig.GS.ExtendedUpscalingMultipliers, gpu_max, &text_key);

		// text_key is set on each path through ChangeUpscaleMultiplier, so strcmp does not see the
		// initial null.
		std::string text;
		if (std::strcmp(text_key, "native") == 0)
			text = Translate("GS", "Upscale multiplier set to native resolution.");
		else if (std::strcmp(text_key, "max") == 0)
			text = fmt::format(fmt::runtime(Translate("GS", "Upscale multiplier maximized to {}x.")), m);
		else
			text = fmt::format(fmt::runtime(Translate("GS", "Upscale multiplier {} to {}x.")),
				delta > 0 ? Translate("GS", "increased") : Translate("GS", "decreased"), m);

		// The message also shows the scaled output size: a native 640 x 448 at 2.5x reads 1600 x
		// 1120. Rounding matters because multipliers may be fractional.
		const GSPCRTCSize native = renderer->m_pcrtc.GetResolution(renderer->GetOptions());
		ShowMessage("UpscaleMultiplierChanged",
			fmt::format("{} ({} x {})", text, static_cast<int>(std::round(native.width * m)),
				static_cast<int>(std::round(native.height * m))),
			2.5f, ICON_UPSCALE);
		// Has to be stored before ApplySettings, which takes no argument and so can't be told the
		// new value.
		EmuConfig.GS.upscale_multiplier = m;
		MTGS::ApplySettings();
	}

	void IncreaseUpscale(int32_t pressed)
	{
		if (!pressed)
			ChangeUpscale(1);
	}

	void DecreaseUpscale(int32_t pressed)
	{
		if (!pressed)
			ChangeUpscale(-1);
	}

	// Works on the GS thread's options directly; the configured values are what it restores.
	void ToggleOSD(int32_t pressed)
	{
		if (pressed)
			return;
		KorvuConfig::GSOptions options = GSGetOptions();
		const KorvuConfig::GSOptions& config = EmuConfig.GS;
		// XOR with the configured flag toggles just the items the user has enabled. Configured on:
		// shown, hidden, shown again. Configured off: x ^ 0 leaves x as it is, so the hotkey never
		// brings up an item that was not asked for.
		options.OsdShowSettings = options.OsdShowSettings ^ config.OsdShowSettings;
		options.OsdshowPatches = options.OsdshowPatches ^ config.OsdshowPatches;
		options.OsdShowInputs = options.OsdShowInputs ^ config.OsdShowInputs;
		options.OsdShowVideoCapture = options.OsdShowVideoCapture ^ config.OsdShowVideoCapture;
		options.OsdShowInputRec = options.OsdShowInputRec ^ config.OsdShowInputRec;
		options.OsdShowTextureReplacements = options.OsdShowTextureReplacements ^ config.OsdShowTextureReplacements;
		// The positions follow the same idea with 0 as hidden: a configured 3 goes 3, 0, 3, while
		// a configured 0 stays 0.
		options.OsdMessagesPos = options.OsdMessagesPos != 0 ? 0 : config.OsdMessagesPos;
		options.OsdPerformancePos = options.OsdPerformancePos != 0 ? 0 : config.OsdPerformancePos;
		// EmuConfig is left untouched, since it holds the values that the next press restores.
		MTGS::RunOnGSThread([options]() { GSUpdateConfig(options); });
	}

	void CycleAspectRatio(int32_t pressed)
	{
		if (pressed)
			return;
		// Wraps after the last of the five names: 4 + 1 gives 0, "Stretch".
		const int next = (static_cast<int>(EmuConfig.ActiveAspectRatio) + 1) % 5;
		EmuConfig.ActiveAspectRatio = static_cast<AspectRatioType>(next);
		ShowMessage("CycleAspectRatio",
			fmt::format(fmt::runtime(Translate("Hotkeys", "Aspect ratio set to '{}'.")),
				Translate("Hotkeys", GSHotkeys::ASPECT_RATIO_NAMES[next])),
			2.5f);
	}

	void ToggleMipmapMode(int32_t pressed)
	{
		if (pressed)
			return;
		// Flipped before the message is built, so the text describes the new state.
		EmuConfig.GS.hw_mipmap = !EmuConfig.GS.hw_mipmap;
		ShowMessage("ToggleMipmapMode",
			EmuConfig.GS.hw_mipmap ? Translate("Hotkeys", "Hardware mipmapping is now enabled.") :
									 Translate("Hotkeys", "Hardware mipmapping is now disabled."),
			5.0f);
		MTGS::ApplySettings();
	}

	void CycleInterlaceMode(int32_t pressed)
	{
		if (pressed)
			return;
		const uint8_t value = static_cast<uint8_t>((EmuConfig.GS.deinterlace_mode + 1) % 10);
		EmuConfig.GS.deinterlace_mode = value;
		ShowMessage("CycleInterlaceMode",
			fmt::format(fmt::runtime(Translate("Hotkeys", "Deinterlace mode set to '{}'.")),
				Translate("Hotkeys", GSHotkeys::DEINTERLACE_MODE_NAMES[value])),
			2.5f);
		// The value goes to both places: EmuConfig, from which the next press counts on, and the
		// GS thread's options, which take effect without a full settings update.
		ChangeGSThreadOptions([value](KorvuConfig::GSOptions& o) { o.deinterlace_mode = value; });
	}

	void CycleTVShader(int32_t pressed)
	{
		if (pressed)
			return;
		// Mask form of modulo 8: 7 + 1 = 8, and 8 & 7 = 0, back to "None (Default)".
		const uint8_t value = static_cast<uint8_t>((EmuConfig.GS.TVShader + 1) & 7);
		EmuConfig.GS.TVShader = value;
		ShowMessage("CycleTVShader",
			fmt::format(fmt::runtime(Translate("Hotkeys", "TV shader set to '{}'.")),
				Translate("Hotkeys", GSHotkeys::TV_SHADER_NAMES[value])),
			2.5f);
		ChangeGSThreadOptions([value](KorvuConfig::GSOptions& o) { o.TVShader = value; });
	}

	void CycleBlendingAccuracy(int32_t pressed)
	{
		if (pressed)
			return;
		const uint8_t value = static_cast<uint8_t>((EmuConfig.GS.accurate_blending_unit + 1) % 6);
		EmuConfig.GS.accurate_blending_unit = value;
		ShowMessage("CycleBlendingAccuracy",
			fmt::format(fmt::runtime(Translate("Hotkeys", "Blending Accuracy set to {}.")),
				Translate("Hotkeys", GSHotkeys::BLENDING_ACCURACY_NAMES[value])),
			2.5f);
		ChangeGSThreadOptions([value](KorvuConfig::GSOptions& o) { o.accurate_blending_unit = value; });
	}

	void ToggleTextureDumping(int32_t pressed)
	{
		if (pressed)
			return;
		EmuConfig.GS.DumpReplaceableTextures = !EmuConfig.GS.DumpReplaceableTextures;
		ShowMessage("ToggleTextureReplacements",
			EmuConfig.GS.DumpReplaceableTextures ? Translate("Hotkeys", "Texture dumping is now enabled.") :
												   Translate("Hotkeys", "Texture dumping is now disabled."),
			5.0f);
		MTGS::ApplySettings();
	}

	void ToggleTextureReplacements(int32_t pressed)
	{
		if (pressed)
			return;
		EmuConfig.GS.LoadTextureReplacements = !EmuConfig.GS.LoadTextureReplacements;
		ShowMessage("ToggleTextureReplacements",
			EmuConfig.GS.LoadTextureReplacements ? Translate("Hotkeys", "Texture replacements are now enabled.") :
												   Translate("Hotkeys", "Texture replacements are now disabled."),
			5.0f);
		MTGS::ApplySettings();
	}

	// The replacement folder is scanned again and the texture cache purged, so that textures are
	// looked up (and replaced) again.
	void ReloadTextureReplacements(int32_t pressed)
	{
		if (pressed)
			return;
		// With replacements switched off there is nothing to reload, so the user is told and the
		// texture cache is kept.
		if (!EmuConfig.GS.LoadTextureReplacements)
		{
			ShowMessage("ReloadTextureReplacements", Translate("Hotkeys", "Texture replacements are not enabled."), 5.0f);
			return;
		}
		ShowMessage("ReloadTextureReplacements", Translate("Hotkeys", "Reloading texture replacements..."), 5.0f);
		MTGS::RunOnGSThread([]() {
			// The map is rebuilt first, so lookups after the purge meet the new contents. It is
			// reloaded even without a renderer; only the purge needs one.
			GSTextureReplacements::ReloadReplacementMap();
			if (GSRenderer* renderer = GSGetRenderer())
				renderer->PurgeTextureCache(true, false, true);
		});
	}
} // namespace

float GSHotkeys::ChangeUpscaleMultiplier(float current, int delta, bool extended, uint32_t gpu_max_multiplier,
	const char** text_key)
{
	// The GPU limit counts only above 10, and the setting caps it at 12 or 25. A limit of 4 gives
	// 10; a limit of 16 gives 12 normally and 16 when extended.
	const float ceiling = static_cast<float>(std::min<uint32_t>(extended ? 25u : 12u, std::max<uint32_t>(10u, gpu_max_multiplier)));
	// Steps are whole numbers, so a fraction survives: 1.5 goes to 2.5. Going down, 1.5 becomes
	// 0.5 and is clamped to 1.
	float m = current + static_cast<float>(delta);
	// Landing exactly on a bound counts as reaching it: 2 - 1 reports "native", not "changed". A
	// value above the ceiling is pulled down even when decreasing: 20 - 1 with a ceiling of 12
	// gives 12 and "max".
	if (m <= 1.0f)
	{
		*text_key = "native";
		m = 1.0f;
	}
	else if (m >= ceiling)
	{
		*text_key = "max";
		m = ceiling;
	}
	else
	{
		*text_key = "changed";
	}
	return m;
}

const HotkeyInfo* GSHotkeys::Find(const char* name)
{
	// Relies on the null name at the end of the table to stop. The comparison is case-sensitive
	// and `name` must not be null.
	for (const HotkeyInfo* h = g_gs_hotkeys; h->name; h++)
	{
		if (std::strcmp(h->name, name) == 0)
			return h;
	}
	return nullptr;
}

// The first field is what bindings are looked up by, so changing one breaks existing bindings. New
// entries go before the null entry, as Find does not look past it. The header's extern declaration
// gives this const array external linkage.
const HotkeyInfo g_gs_hotkeys[] = {
	{"Screenshot", "Graphics", "Save Screenshot", Screenshot},
	{"ToggleVideoCapture", "Graphics", "Toggle Video Capture", ToggleVideoCapture},
	{"GSDumpSingleFrame", "Graphics", "Save Single Frame GS Dump", DumpSingleFrame},
	{"GSDumpMultiFrame", "Graphics", "Save Multi Frame GS Dump", DumpMultiFrame},
	{"ToggleSoftwareRendering", "Graphics", "Toggle Software Rendering", ToggleSoftwareRendering},
	{"IncreaseUpscaleMultiplier", "Graphics", "Increase Upscale Multiplier", IncreaseUpscale},
	{"DecreaseUpscaleMultiplier", "Graphics", "Decrease Upscale Multiplier", DecreaseUpscale},
	{"ToggleOSD", "Graphics", "Toggle On-Screen Display", ToggleOSD},
	{"CycleAspectRatio", "Graphics", "Cycle Aspect Ratio", CycleAspectRatio},
	{"ToggleMipmapMode", "Graphics", "Toggle Hardware Mipmapping", ToggleMipmapMode},
	{"CycleInterlaceMode", "Graphics", "Cycle Deinterlace Mode", CycleInterlaceMode},
	{"CycleTVShader", "Graphics", "Cycle TV Shader", CycleTVShader},
	{"CycleBlendingAccuracy", "Graphics", "Cycle Blending Accuracy", CycleBlendingAccuracy},
	{"ToggleTextureDumping", "Graphics", "Toggle Texture Dumping", ToggleTextureDumping},
	{"ToggleTextureReplacements", "Graphics", "Toggle Texture Replacements", ToggleTextureReplacements},
	{"ReloadTextureReplacements", "Graphics", "Reload Texture Replacements", ReloadTextureReplacements},
	{nullptr, nullptr, nullptr, nullptr},
};
