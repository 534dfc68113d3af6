// The graphics settings page: the renderer, display, rendering, manual hardware fixes, texture
// replacement and dumping, post-processing, filters and the advanced GS rows. Which sections and rows
// appear depends on the renderer the settings select (hardware or software), on the scope (the manual
// fixes are a game's own) and on whether advanced settings are shown.
//
// Settings that show, hide or enable rows are read once per draw at fixed points, before the rows
// that change them, so a change reaches its dependent rows in the next frame; only the manual-fix
// rows follow "Manual Hardware Renderer Fixes" within the same frame. GS thread only.

#include "core/FullscreenUI/FullscreenUISettingsGraphics.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/GSUtil.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// Builds the graphics page anew in each draw from the stored settings. The page method reads
	// the renderer, resolves Automatic to a concrete target, refreshes the cached adapter list
	// when that target changes, and derives from it how many resolution choices to offer. The
	// section helpers then draw their rows in a fixed order, taking the values worked out before
	// them as arguments. The adapter list and its renderer live in State().graphics_page and
	// survive between draws, while the resolution choices sit in file-level arrays that each draw
	// refills before the rendering section reads them.
	constexpr FullscreenUI::Internal::GraphicsPageSources GRAPHICS_PAGE_GS_SOURCES = {
		&GSUtil::GetPreferredRenderer, &GSGetAdapterInfo};
} // namespace

// Hands out a reference to a constant with static storage, so it stays valid for the whole run and
// its address may be kept. The page itself calls through State().graphics_page.sources, which lets
// another pair of functions stand in for this one. That pointer has to be set before the first
// draw, as the helpers below dereference it without a check.
const FullscreenUI::Internal::GraphicsPageSources& FullscreenUI::Internal::GSGraphicsPageSources()
{
	return GRAPHICS_PAGE_GS_SOURCES;
}

// File-local names in a namespace of their own: the folder is built in unity batches.
namespace
{
namespace GraphicsSettingsPage
{
	using namespace FullscreenUI;

	// Section of nearly every row here. The exceptions are the two patch switches, stored under
	// "DovOvad", and the texture directory, stored under "Folders".
	constexpr const char* GS_SECTION = "DovOvad/GS";
	// Size of both multiplier tables and of the two arrays filled for each draw. UpscaleLimit cuts
	// its result to this number, which keeps the later indexing within bounds.
	constexpr size_t MAX_MULTIPLIERS = 25;
	// Without an adapter able to go higher (or with the extended multipliers off), the choices end here.
	constexpr uint32_t BASE_MULTIPLIER_COUNT = 12;

	// Paired with RENDERER_VALUES by position: "Vulkan" is entry 4 and so is "14". Neither array
	// ends in nullptr, so the row that uses them has to pass their length.
	constexpr const char* RENDERER_NAMES[] = {"Automatic (Default)", "Direct3D 11 (Legacy)", "Direct3D 12", "OpenGL",
		"Vulkan", "Software Renderer", "Null"};
	// Texts of the numbers that DrawGraphicsSettingsPage casts to GSRendererType. They follow the
	// order of the labels, not numeric order, so a new renderer must go at the same position in
	// both arrays.
	constexpr const char* RENDERER_VALUES[] = {"-1", "3", "15", "12", "14", "13", "11"};
	// Catches a missing entry but not a swapped one; the pairing itself has to be checked by eye.
	static_assert(std::size(RENDERER_NAMES) == std::size(RENDERER_VALUES));

	// Entry i describes multiplier i + 1, so "3x Native" is entry 2 and a whole multiplier is
	// looked up at its value minus one. Because the size is given explicitly, a forgotten label
	// would compile and leave a null pointer at the end.
	constexpr const char* MULTIPLIER_NAMES[MAX_MULTIPLIERS] = {"Native (PS2)", "2x Native (~720px/HD)",
		"3x Native (~1080px/FHD)", "4x Native (~1440px/QHD)", "5x Native (~1800px/QHD+)", "6x Native (~2160px/4K UHD)",
		"7x Native (~2520px)", "8x Native (~2880px/5K UHD)", "9x Native (~3240px)", "10x Native (~3600px/6K UHD)",
		"11x Native (~3960px)", "12x Native (~4320px/8K UHD)", "13x Native (~4680px)", "14x Native (~5040px)",
		"15x Native (~5400px)", "16x Native (~5760px)", "17x Native (~6120px)", "18x Native (~6480px/12K UHD)",
		"19x Native (~6840px)", "20x Native (~7200px)", "21x Native (~7560px)", "22x Native (~7920px)",
		"23x Native (~8280px)", "24x Native (~8640px/16K UHD)", "25x Native (~9000px)"};
	// Stored exactly as written here when picked, without decimals. Other writers may leave
	// "2.000000" for the same multiplier, which is why these texts are parsed before they are
	// compared.
	constexpr const char* MULTIPLIER_VALUES[MAX_MULTIPLIERS] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
		"12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25"};

	// For the lists used by integer rows, position is meaning: the stored number is the index,
	// plus an offset where the row passes one. Inserting an entry in the middle would change what
	// existing settings select, so new entries belong at the end. The closing nullptr marks the
	// end, since the rows pass no real count.
	constexpr const char* DEINTERLACE_OPTIONS[] = {"Automatic (Default)", "No Deinterlacing",
		"Weave (Top Field First, Sawtooth)", "Weave (Bottom Field First, Sawtooth)", "Bob (Top Field First)",
		"Bob (Bottom Field First)", "Blend (Top Field First, Half FPS)", "Blend (Bottom Field First, Half FPS)",
		"Adaptive (Top Field First)", "Adaptive (Bottom Field First)", nullptr};
	constexpr const char* SCREENSHOT_SIZE_OPTIONS[] = {"Display Resolution (Aspect Corrected)",
		"Internal Resolution (Aspect Corrected)", "Internal Resolution (No Aspect Correction)", nullptr};
	constexpr const char* SCREENSHOT_FORMAT_OPTIONS[] = {"PNG", "JPEG", "WebP", nullptr};
	constexpr const char* PRESENT_FILTER_OPTIONS[] = {"Off", "Bilinear (Smooth)", "Bilinear (Sharp)", nullptr};

	constexpr const char* TEXTURE_FILTER_OPTIONS[] = {"Nearest", "Bilinear (Forced)", "Bilinear (PS2)",
		"Bilinear (Forced excluding sprite)", nullptr};
	// Used with an offset of -1: entry 0 is stored as -1, "Off (None)" as 0, "Trilinear (PS2)" as
	// 1 and "Trilinear (Forced)" as 2.
	constexpr const char* TRILINEAR_OPTIONS[] = {"Automatic (Default)", "Off (None)", "Trilinear (PS2)",
		"Trilinear (Forced)", nullptr};
	constexpr const char* ANISOTROPY_NAMES[] = {"Off (Default)", "2x", "4x", "8x", "16x", nullptr};
	// The levels are not consecutive, so an index cannot serve as the stored number and the row
	// stores these texts instead. Each must stay at the position of its label: entry 3 pairs "8x"
	// with "8". No check guards the two lengths.
	constexpr const char* ANISOTROPY_VALUES[] = {"0", "2", "4", "8", "16", nullptr};
	constexpr const char* DITHERING_OPTIONS[] = {"Off", "Scaled", "Unscaled (Default)", "Force 32bit", nullptr};
	constexpr const char* BLENDING_OPTIONS[] = {"Minimum", "Basic (Recommended)", "Medium", "High", "Full (Slow)",
		"Maximum (Very Slow)", nullptr};

	// The index is the stored number and the width is 64 times it, so 4 stands for 256 and the
	// last entry, 10, for 640.
	constexpr const char* CPU_SPRITE_SIZE_OPTIONS[] = {"0 (Disabled)", "1 (64 Max Width)", "2 (128 Max Width)",
		"3 (192 Max Width)", "4 (256 Max Width)", "5 (320 Max Width)", "6 (384 Max Width)", "7 (448 Max Width)",
		"8 (512 Max Width)", "9 (576 Max Width)", "10 (640 Max Width)", nullptr};
	constexpr const char* CPU_SPRITE_LEVEL_OPTIONS[] = {"Sprites Only", "Sprites/Triangles",
		"Blended Sprites/Triangles", nullptr};
	constexpr const char* CPU_CLUT_OPTIONS[] = {"0 (Disabled)", "1 (Normal)", "2 (Aggressive)", nullptr};
	constexpr const char* GPU_CLUT_OPTIONS[] = {"Disabled (Default)", "Enabled (Exact Match)",
		"Enabled (Check Inside Target)", nullptr};
	constexpr const char* AUTO_FLUSH_OPTIONS[] = {"Disabled (Default)", "Enabled (Sprites Only)",
		"Enabled (All Primitives)", nullptr};
	constexpr const char* TEXTURE_INSIDE_RT_OPTIONS[] = {"Disabled", "Inside Target", "Merge Targets", nullptr};
	constexpr const char* DEPTH_24_OPTIONS[] = {"Disabled (Default)", "Prioritize Upper Bits", "Prioritize Lower Bits",
		nullptr};
	constexpr const char* HALF_PIXEL_OPTIONS[] = {"Off (Default)", "Normal (Vertex)", "Special (Texture)",
		"Special (Texture - Aggressive)", "Align to Native", "Align to Native - with Texture Offset", nullptr};
	constexpr const char* NATIVE_SCALING_OPTIONS[] = {"Off (Default)", "Normal", "Aggressive",
		"Normal (Maintain Upscale)", "Aggressive (Maintain Upscale)", nullptr};
	constexpr const char* ROUND_SPRITE_OPTIONS[] = {"Off (Default)", "Half", "Full", nullptr};
	constexpr const char* BILINEAR_UPSCALE_OPTIONS[] = {"Automatic (Default)", "Force Bilinear", "Force Nearest",
		nullptr};

	constexpr const char* CAS_OPTIONS[] = {"None (Default)", "Sharpen Only (Internal Resolution)",
		"Sharpen and Resize (Display Resolution)", nullptr};
	constexpr const char* TV_SHADER_OPTIONS[] = {"None (Default)", "Scanline Filter", "Diagonal Filter",
		"Triangular Filter", "Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS", nullptr};

	constexpr const char* DOWNLOAD_MODE_OPTIONS[] = {"Accurate (Recommended)",
		"Accurate Force Full (Can Reduce Readbacks)", "Disable Readbacks (Synchronize GS Thread)",
		"Unsynchronized (Non-Deterministic)", "Disabled (Ignore Transfers)", nullptr};
	// Shared by the exclusive fullscreen and texture barrier rows, both with an offset of -1:
	// stored -1 is automatic, 0 is disabled and 1 is enabled. A change to this list affects both
	// rows.
	constexpr const char* AUTO_OFF_ON_OPTIONS[] = {"Automatic (Default)", "Force Disabled", "Force Enabled", nullptr};
	constexpr const char* DUMP_COMPRESSION_OPTIONS[] = {"Uncompressed", "LZMA (xz)", "Zstandard (zst)", nullptr};
	constexpr const char* PRELOADING_OPTIONS[] = {"None", "Partial", "Full (Hash Cache)", nullptr};

	// The "Internal Resolution" choices of this draw (a prefix of the multiplier table, perhaps with
	// the stored multiplier appended).
	std::array<const char*, MAX_MULTIPLIERS> s_resolution_names;
	// Parallel to the names above. The count returned by FillResolutionChoices says how many
	// entries belong to the current draw; those beyond it may be left over from an earlier draw or
	// still be null. The entries point at string literals, so refilling the arrays frees nothing.
	std::array<const char*, MAX_MULTIPLIERS> s_resolution_values;

	// Called in each draw while the stored renderer is Automatic, because its answer decides which
	// adapter list the page needs.
	GSRendererType PreferredRenderer()
	{
		return State().graphics_page.sources->preferred_renderer();
	}

	// Returns the list by value. DrawGraphicsSettingsPage moves the result into the page state and
	// asks again only when the target renderer changes.
	std::vector<GSAdapterEntry> AdapterInfo(GSRendererType renderer)
	{
		return State().graphics_page.sources->adapter_info(renderer);
	}

	// Works on the stored renderer before Automatic is resolved, so Automatic counts as hardware
	// and gets the hardware rows. "Software Renderer" and "Null" fall to the default branch.
	bool IsHardwareRendererType(GSRendererType renderer)
	{
		switch (renderer)
		{
			case GSRendererType::Auto:
			case GSRendererType::DX11:
			case GSRendererType::OGL:
			case GSRendererType::VK:
			case GSRendererType::DX12:
			case GSRendererType::Metal:
				return true;
			// The stored number is cast to the enum without a check, so a value that names no
			// renderer can arrive here. It is treated like the software renderer.
			default:
				return false;
		}
	}

	// "{icon} {translated title}".
	std::string RowTitle(const char* icon, const char* title)
	{
		// Returns an owned string. Most callers take c_str() from the temporary inside the drawing
		// call, which is valid until that call ends; a pointer kept longer would dangle.
		// DrawResolutionSetting needs the title twice and so stores the string.
		return fmt::format("{} {}", icon, Tr(title));
	}

	// The highest multiplier the picked adapter allows: the adapter named by "Adapter" in the edited
	// store, else the first one.
	uint32_t UpscaleLimit(SettingsInterface* si, bool hardware)
	{
		// The test for an empty list must stay ahead of the front() call below, which is undefined
		// on an empty vector. Without a hardware renderer the adapter does not matter and the base
		// count applies.
		if (!hardware || State().graphics_page.adapter_list.empty())
			return BASE_MULTIPLIER_COUNT;

		std::string name;
		// The result of the call is not needed: without a stored adapter the name stays empty and
		// the search is skipped.
		si->GetStringValue(GS_SECTION, "Adapter", &name);
		// Starting at the first entry makes it the fallback for a name that no longer matches any
		// adapter. The pointer refers into the cached list, which this method does not change.
		const GSAdapterEntry* picked = &State().graphics_page.adapter_list.front();
		if (!name.empty())
		{
			for (const GSAdapterEntry& adapter : State().graphics_page.adapter_list)
			{
				if (adapter.name == name)
				{
					picked = &adapter;
					break;
				}
			}
		}
		// Together with the return below, this keeps the result between 12 and 25. An adapter
		// reporting 32 gives 25, one reporting 18 gives 18, and one reporting 8 gives 12. The
		// upper bound protects the fixed-size tables, and the lower one keeps the base choices on
		// offer for weak adapters.
		if (picked->max_upscale_multiplier > MAX_MULTIPLIERS)
			return MAX_MULTIPLIERS;
		return std::max(picked->max_upscale_multiplier, BASE_MULTIPLIER_COUNT);
	}

	// Fills the "Internal Resolution" choices; returns their count.
	size_t FillResolutionChoices(SettingsInterface* si, uint32_t limit)
	{
		// Set beforehand because the result of the read is ignored: with no stored value the
		// extended choices stay off.
		bool extended = false;
		si->GetBoolValue(GS_SECTION, "ExtendedUpscalingMultipliers", &extended);
		// A limit of 18 gives 18 choices with the extended multipliers on and 12 with them off.
		// Since the limit never exceeds 25, the loop below stays inside the tables.
		size_t count = (limit > BASE_MULTIPLIER_COUNT && extended) ? limit : BASE_MULTIPLIER_COUNT;
		for (size_t i = 0; i < count; i++)
		{
			s_resolution_names[i] = MULTIPLIER_NAMES[i];
			s_resolution_values[i] = MULTIPLIER_VALUES[i];
		}

		// A whole multiplier stored beyond the offered range stays selectable as the last choice.
		std::string stored;
		if (si->GetStringValue(GS_SECTION, "upscale_multiplier", &stored))
		{
			const std::optional<float> value = StringUtil::FromChars<float>(stored);
			// The range test comes before the cast because converting a float that does not fit an
			// integer is undefined. It also turns away NaN, for which both comparisons are false,
			// and the table holds entries just for 1 to 25.
			if (value.has_value() && *value >= 1.0f && *value <= static_cast<float>(MAX_MULTIPLIERS))
			{
				const uint32_t whole = static_cast<uint32_t>(*value);
				// With 12 choices and "16.000000" stored, whole is 16, so "16x Native" goes into
				// entry 12 and the count becomes 13. A stored 8 is already offered, and 16.5 is
				// skipped because no table entry fits it. As whole is at most 25, count is at most
				// 24 here and the write stays in bounds.
				if (count < whole && *value == static_cast<float>(whole))
				{
					s_resolution_names[count] = MULTIPLIER_NAMES[whole - 1];
					s_resolution_values[count] = MULTIPLIER_VALUES[whole - 1];
					count++;
				}
			}
		}
		return count;
	}

	// The "Internal Resolution" row: a choice list whose stored text is a number. The base layer keeps
	// floats with six decimals ("2.000000"), so the current choice is the one whose value equals the
	// stored number, not its text. A pick stores the choice's own text.
	void DrawResolutionSetting(SettingsInterface* si, size_t count)
	{
		// Decides two linked things: whether the dialog gets a leading "Use Global Setting" entry,
		// and whether the picked index must be shifted by one to make up for it.
		const bool game = IsEditingGameSettings(si);
		// Fallback for the base settings: with nothing stored there, the row shows "Native (PS2)".
		std::string stored = "1.000000";
		// The read has to stand to the left of the && so that it runs in both scopes. Swapped
		// round, it would be skipped for the base settings and the row would show the fallback
		// whatever was stored. In the base scope absent is always false.
		const bool absent = !si->GetStringValue(GS_SECTION, "upscale_multiplier", &stored) && game;
		// Stays empty when the game has no value of its own, when the text is not a number, and
		// when no offered choice equals it.
		std::optional<size_t> current;
		if (!absent)
		{
			const std::optional<float> value = StringUtil::FromChars<float>(stored);
			// Testing has_value() in the loop condition skips the loop for unreadable text, so
			// *value is never taken from an empty optional.
			for (size_t i = 0; value.has_value() && i < count; i++)
			{
				// Both "2" and "2.000000" parse to the same float and select entry 1. Exact
				// comparison works because small whole numbers have exact float forms. A choice
				// that failed to parse would be an empty optional, which equals no number.
				if (StringUtil::FromChars<float>(s_resolution_values[i]) == *value)
				{
					current = i;
					break;
				}
			}
		}

		const std::string title = RowTitle("\uF08E", "Internal Resolution");
		// A stored 2.5 is present but matches no choice, so it shows as "Unknown" and keeps its
		// value until the user picks something else.
		const char* value_text =
			absent ? Tr("Use Global Setting") : (current.has_value() ? Tr(s_resolution_names[*current]) : Tr("Unknown"));
		// The row is drawn in each frame, but the dialog below is built just in the frame in which
		// the button reports a press.
		if (!Widgets().MenuButtonWithValue(title.c_str(),
				Tr("Multiplies the render resolution by the specified factor (upscaling)."), value_text, true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			return;
		}

		ImGuiFullscreen::ChoiceDialogOptions options;
		// This extra first entry moves each multiplier down by one place, which the callback below
		// undoes.
		if (game)
			options.emplace_back(Tr("Use Global Setting"), absent);
		// Owned copies for the callback, which can run in a later frame. By then
		// s_resolution_values may have been refilled with a different number of choices, and the
		// index would no longer match what the dialog showed.
		std::vector<std::string> values;
		for (size_t i = 0; i < count; i++)
		{
			// With an unknown or absent value no multiplier is ticked; for an absent one the tick
			// is on "Use Global Setting".
			options.emplace_back(Tr(s_resolution_names[i]), current.has_value() && *current == i);
			values.emplace_back(s_resolution_values[i]);
		}
		// Captures the scope flag and the value texts but not si. The callback outlives this call,
		// so it looks the interface up again when it runs. The title is copied into the dialog
		// call rather than lent from a temporary.
		Widgets().OpenChoiceDialog(title, false, std::move(options),
			[game, values = std::move(values)](int32_t index, const std::string&, bool) {
				// A negative index means nothing was picked: no setting is touched, but the dialog
				// is still closed below.
				if (index >= 0)
				{
					// Taken before the interface is fetched and held through SetSettingsChanged,
					// so the lookup, the write and the change mark form one step. It is released
					// at the end of this block, before the dialog is closed.
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					// Removing the key, rather than writing some value, makes the game follow the
					// global setting again. For other picks the shift applies: in a game's
					// settings index 3 stores values[2], which is "3", while in the base settings
					// index 3 stores values[3], which is "4".
					if (game && index == 0)
						si->DeleteValue(GS_SECTION, "upscale_multiplier");
					else
						si->SetStringValue(GS_SECTION, "upscale_multiplier", values[game ? index - 1 : index].c_str());
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	void Heading(const char* text)
	{
		Widgets().MenuHeading(Tr(text), true);
	}

	// --- Sections ------------------------------------------------------------------------------------

	void DrawRendererSection(SettingsInterface* si)
	{
		Heading("Graphics API");
		// The default "-1" must agree with the -1 that DrawGraphicsSettingsPage falls back to, or
		// the row would name one renderer while the page showed the rows of another. The length is
		// passed because these arrays have no nullptr at the end.
		DrawStringListSetting(si, RowTitle("\uF1FC", "Graphics API").c_str(),
			Tr("Selects the API used to render the emulated GS."), GS_SECTION, "Renderer", "-1", RENDERER_NAMES,
			RENDERER_VALUES, std::size(RENDERER_NAMES));
	}

	// Takes no renderer, since these rows are the same for hardware and software rendering; just
	// the scope changes what appears.
	void DrawDisplaySection(SettingsInterface* si, bool game)
	{
		Heading("Display");
		// The same array serves as labels and as stored values, so the setting is saved as text
		// such as "Auto 4:3/3:2". Rewording an entry would leave saved settings without a match.
		// The next row works the same way.
		DrawStringListSetting(si, RowTitle("\uF066", "Aspect Ratio").c_str(),
			Tr("Selects the aspect ratio to display the game content at."), GS_SECTION, "AspectRatio", "Auto 4:3/3:2",
			KorvuConfig::GSOptions::AspectRatioNames, KorvuConfig::GSOptions::AspectRatioNames, 0, false);
		DrawStringListSetting(si, RowTitle("\uF03D", "FMV Aspect Ratio Override").c_str(),
			Tr("Selects the aspect ratio for display when a FMV is detected as playing."), GS_SECTION,
			"FMVAspectRatioSwitch", "Auto 4:3/3:2", KorvuConfig::GSOptions::FMVAspectRatioSwitchNames,
			KorvuConfig::GSOptions::FMVAspectRatioSwitchNames, 0, false);
		DrawIntListSetting(si, RowTitle("\uF26C", "Deinterlacing").c_str(),
			Tr("Selects the algorithm used to convert the PS2's interlaced output to progressive for display."),
			GS_SECTION, "deinterlace_mode", 0, DEINTERLACE_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF26C", "Disable Interlace Offset").c_str(),
			Tr("Disables interlacing offset which may reduce blurring in some situations."), GS_SECTION,
			"disable_interlace_offset", false);
		DrawIntListSetting(si, RowTitle("\uF047", "Screenshot Resolution").c_str(),
			Tr("Determines the resolution at which screenshots will be saved."), GS_SECTION, "ScreenshotSize", 0,
			SCREENSHOT_SIZE_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF87C", "Screenshot Format").c_str(),
			Tr("Selects the format which will be used to save screenshots."), GS_SECTION, "ScreenshotFormat", 0,
			SCREENSHOT_FORMAT_OPTIONS);
		// The numbers are the default 90 and the range 1 to 100. The doubled percent sign in the
		// format prints one, as in "90%".
		DrawIntRangeSetting(si, RowTitle("\uF624", "Screenshot Quality").c_str(),
			Tr("Selects the quality at which screenshots will be compressed."), GS_SECTION, "ScreenshotQuality", 90, 1,
			100, Tr("%d%%"));
		DrawIntRangeSetting(si, RowTitle("\uF0EC", "Vertical Stretch").c_str(),
			Tr("Increases or decreases the virtual picture size vertically."), GS_SECTION, "StretchY", 100, 10, 300,
			Tr("%d%%"));
		// One row edits four keys. Each edge defaults to 0, and all four share the range 0 to 720,
		// the step of 1 and the pixel format.
		DrawIntRectSetting(si, RowTitle("\uF125", "Crop").c_str(), Tr("Crops the image, while respecting aspect ratio."),
			GS_SECTION, "CropLeft", 0, "CropTop", 0, "CropRight", 0, "CropBottom", 0, 0, 720, 1, Tr("%dpx"));
		// Both switches belong to the base settings and are stored in "DovOvad" instead of the
		// section used by the rows around them.
		if (!game)
		{
			DrawToggleSetting(si, RowTitle("\uF26C", "Apply Widescreen Patches").c_str(),
				Tr("Enables loading widescreen patches from pnach files."), "DovOvad", "EnableWideScreenPatches", false);
			DrawToggleSetting(si, RowTitle("\uF26C", "Apply No-Interlacing Patches").c_str(),
				Tr("Enables loading no-interlacing patches from pnach files."), "DovOvad", "EnableNoInterlacingPatches",
				false);
		}
		// Default 2 selects "Bilinear (Sharp)", the third entry of the list.
		DrawIntListSetting(si, RowTitle("\uF00A", "Bilinear Filtering").c_str(),
			Tr("Smooths out the image when upscaling the console to the screen."), GS_SECTION, "linear_present_mode", 2,
			PRESENT_FILTER_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF14C", "Integer Scaling").c_str(),
			Tr("Adds padding to the display area to ensure that the ratio between pixels on the host to pixels in the "
			   "console is an integer number. May result in a sharper image in some 2D games."),
			GS_SECTION, "IntegerScaling", false);
		DrawToggleSetting(si, RowTitle("\uF360", "Screen Offsets").c_str(),
			Tr("Enables PCRTC Offsets which position the screen as the game requests."), GS_SECTION, "pcrtc_offsets",
			false);
		DrawToggleSetting(si, RowTitle("\uF31E", "Show Overscan").c_str(),
			Tr("Enables the option to show the overscan area on games which draw more than the safe area of the "
			   "screen."),
			GS_SECTION, "pcrtc_overscan", false);
		// The one switch in this section that is on by default, so an absent key means anti-blur
		// is active.
		DrawToggleSetting(si, RowTitle("\uF530", "Anti-Blur").c_str(),
			Tr("Enables internal Anti-Blur hacks. Less accurate to PS2 rendering but will make a lot of games look "
			   "less blurry."),
			GS_SECTION, "pcrtc_antiblur", true);
	}

	// Draws one of two separate sets of rows. The hardware flag comes from the stored renderer,
	// while target is the renderer after Automatic has been resolved.
	void DrawRenderingSection(SettingsInterface* si, bool hardware, GSRendererType target, size_t multiplier_count)
	{
		Heading("Rendering");
		if (!hardware)
		{
			DrawIntRangeSetting(si, RowTitle("\uF0C0", "Software Rendering Threads").c_str(),
				Tr("Number of threads to use in addition to the main GS thread for rasterization."), GS_SECTION,
				"extrathreads", 2, 0, 10, "%d");
			DrawToggleSetting(si, RowTitle("\uF7D8", "Auto Flush").c_str(),
				Tr("Force a primitive flush when a framebuffer is also an input texture."), GS_SECTION, "autoflush_sw",
				true);
			// The software renderer has its own key here; the hardware rows below use "hw_mipmap".
			// Changing one leaves the other alone, so each keeps its value when the user switches
			// renderers. Auto flush is split in the same way.
			DrawToggleSetting(si, RowTitle("\uF140", "Mipmapping").c_str(),
				Tr("Enables emulation of the GS's texture mipmapping."), GS_SECTION, "mipmap", true);
			return;
		}

		// The count must come from FillResolutionChoices in this same draw, because it tells how
		// much of the shared arrays is current.
		DrawResolutionSetting(si, multiplier_count);
		DrawIntListSetting(si, RowTitle("\uF009", "Texture Filtering").c_str(),
			Tr("Selects where bilinear filtering is utilized when rendering textures."), GS_SECTION, "filter", 2,
			TEXTURE_FILTER_OPTIONS);
		// The last -1 is the offset that maps list entry 0 to the stored value -1, which is also
		// the default, so an absent key shows "Automatic (Default)".
		DrawIntListSetting(si, RowTitle("\uF009", "Trilinear Filtering").c_str(),
			Tr("Selects where trilinear filtering is utilized when rendering textures."), GS_SECTION, "TriFilter", -1,
			TRILINEAR_OPTIONS, 0, true, -1);
		DrawStringListSetting(si, RowTitle("\uF2A8", "Anisotropic Filtering").c_str(),
			Tr("Selects where anisotropic filtering is utilized when rendering textures."), GS_SECTION, "MaxAnisotropy",
			"0", ANISOTROPY_NAMES, ANISOTROPY_VALUES);
		DrawIntListSetting(si, RowTitle("\uF5C7", "Dithering").c_str(),
			Tr("Selects the type of dithering applies when the game requests it."), GS_SECTION, "dithering_ps2", 2,
			DITHERING_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF5BC", "Blending Accuracy").c_str(),
			Tr("Determines the level of accuracy when emulating blend modes not supported by the host graphics API."),
			GS_SECTION, "accurate_blending_unit", 1, BLENDING_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF1FB", "AA1").c_str(),
			Tr("Enables emulation of the GS's edge anti-aliasing (AA1)."), GS_SECTION, "HWAA1", false);
		DrawToggleSetting(si, RowTitle("\uF043", "Accurate Alpha Test").c_str(),
			Tr("Enables accurate alpha testing, which some games require to render correctly. This may require more "
			   "draw calls and result in a speed penalty."),
			GS_SECTION, "HWAccurateAlphaTest", false);
		DrawToggleSetting(si, RowTitle("\uF140", "Mipmapping").c_str(),
			Tr("Enables emulation of the GS's texture mipmapping."), GS_SECTION, "hw_mipmap", true);
		// Tests the resolved target, so the row is hidden both when OpenGL is chosen outright and
		// when Automatic ends up there.
		if (target != GSRendererType::OGL)
		{
			DrawToggleSetting(si, RowTitle("\uF5FD", "Rasterizer Ordered View").c_str(),
				Tr("Enables Rasterizer Ordered View (ROV), which allows feedback loops to be executed with fewer draw "
				   "calls. Can improve performance in feedback heavy games with higher accuracy settings."),
				GS_SECTION, "HWROV", false);
		}
	}

	// The manual fixes (a game's own, hardware renderer): the switch, then the fixes while it is on.
	void DrawHardwareFixesSections(SettingsInterface* si)
	{
		Heading("Hardware Fixes");
		DrawToggleSetting(si, RowTitle("\uF552", "Manual Hardware Renderer Fixes").c_str(),
			Tr("Disables automatic hardware fixes, allowing you to set fixes manually."), GS_SECTION, "UserHacks", false);
		// Read after its row, so that switching it shows or hides the fixes in this frame.
		if (!GetEffectiveBoolSetting(si, GS_SECTION, "UserHacks", false))
			return;

		// From here on the rows exist just while the switch above is on. Turning it off hides them
		// but deletes nothing, so the values chosen earlier return when it is turned on again.
		DrawIntListSetting(si, RowTitle("\uF61F", "CPU Sprite Render Size").c_str(),
			Tr("Uses software renderer to draw texture decompression-like sprites."), GS_SECTION,
			"UserHacks_CPUSpriteRenderBW", 0, CPU_SPRITE_SIZE_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF61F", "CPU Sprite Render Level").c_str(),
			Tr("Determines filter level for CPU sprite render."), GS_SECTION, "UserHacks_CPUSpriteRenderLevel", 0,
			CPU_SPRITE_LEVEL_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF53F", "Software CLUT Render").c_str(),
			Tr("Uses software renderer to draw texture CLUT points/sprites."), GS_SECTION, "UserHacks_CPUCLUTRender", 0,
			CPU_CLUT_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF53F", "GPU Target CLUT").c_str(),
			Tr("Try to detect when a game is drawing its own color palette and then renders it on the GPU with special "
			   "handling."),
			GS_SECTION, "UserHacks_GPUTargetCLUTMode", 0, GPU_CLUT_OPTIONS);
		// The numbers are the default 0, the range 0 to 5000 and the step 1. Start and end are
		// stored under separate keys by separate rows.
		DrawIntSpinBoxSetting(si, RowTitle("\uF04E", "Skip Draw Range Start").c_str(), Tr("Object range to skip drawing."),
			GS_SECTION, "UserHacks_SkipDraw_Start", 0, 0, 5000, 1, "%d");
		DrawIntSpinBoxSetting(si, RowTitle("\uF051", "Skip Draw Range End").c_str(), Tr("Object range to skip drawing."),
			GS_SECTION, "UserHacks_SkipDraw_End", 0, 0, 5000, 1, "%d");
		// A three-level list under its own key, unlike the software renderer's plain
		// "autoflush_sw" switch with the same title.
		DrawIntListSetting(si, RowTitle("\uF51A", "Auto Flush").c_str(),
			Tr("Force a primitive flush when a framebuffer is also an input texture."), GS_SECTION,
			"UserHacks_AutoFlushLevel", 0, AUTO_FLUSH_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF2DB", "Framebuffer Conversion").c_str(),
			Tr("Convert 4-bit and 8-bit framebuffer on the CPU instead of the GPU."), GS_SECTION,
			"UserHacks_CPU_FB_Conversion", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Depth Conversion").c_str(),
			Tr("Disable the support of depth buffers in the texture cache."), GS_SECTION,
			"UserHacks_DisableDepthSupport", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Safe Features").c_str(),
			Tr("This option disables multiple safe features."), GS_SECTION, "UserHacks_Disable_Safe_Features", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Render Fixes").c_str(),
			Tr("This option disables game-specific render fixes."), GS_SECTION, "UserHacks_DisableRenderFixes", false);
		// This key and "paltex" further down lack the "UserHacks_" prefix that the other fixes
		// carry, so a search or a bulk reset by prefix would miss the two.
		DrawToggleSetting(si, RowTitle("\uF019", "Preload Frame Data").c_str(),
			Tr("Uploads GS data when rendering a new frame to reproduce some effects accurately."), GS_SECTION,
			"preload_frame_with_gs_data", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Partial Source Invalidation").c_str(),
			Tr("Removes texture cache entries when there is any intersection, rather than only the intersected areas."),
			GS_SECTION, "UserHacks_DisablePartialInvalidation", false);
		DrawIntListSetting(si, RowTitle("\uF49E", "Texture Inside RT").c_str(),
			Tr("Allows the texture cache to reuse as an input texture the inner portion of a previous framebuffer."),
			GS_SECTION, "UserHacks_TextureInsideRt", 0, TEXTURE_INSIDE_RT_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF52A", "Read Targets When Closing").c_str(),
			Tr("Flushes all targets in the texture cache back to local memory when shutting down."), GS_SECTION,
			"UserHacks_ReadTCOnClose", false);
		DrawToggleSetting(si, RowTitle("\uF125", "Estimate Texture Region").c_str(),
			Tr("Attempts to reduce the texture size when games do not set it themselves (e.g. Snowblind games)."),
			GS_SECTION, "UserHacks_EstimateTextureRegion", false);
		DrawToggleSetting(si, RowTitle("\uF53F", "GPU Palette Conversion").c_str(),
			Tr("When enabled GPU converts colormap-textures, otherwise the CPU will. It is a trade-off between GPU and "
			   "CPU."),
			GS_SECTION, "paltex", false);
		DrawToggleSetting(si, RowTitle("\uF5FD", "Draw Buffering").c_str(),
			Tr("Attempts to reduce draw calls in games which do heavy context switching for blending purposes."),
			GS_SECTION, "UserHacks_DrawBuffering", false);
		DrawIntListSetting(si, RowTitle("\uF5FD", "Limit Depth to 24 Bits").c_str(),
			Tr("Truncate 32-bit depth values to 24 bits. Helps games struggling with Z-fighting."), GS_SECTION,
			"UserHacks_Limit24BitDepth", 0, DEPTH_24_OPTIONS);

		// A second heading under the same switch: the early return above hides this group together
		// with the first.
		Heading("Upscaling Fixes");
		DrawIntListSetting(si, RowTitle("\uF047", "Half Pixel Offset").c_str(), Tr("Adjusts vertices relative to upscaling."),
			GS_SECTION, "UserHacks_HalfPixelOffset", 0, HALF_PIXEL_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF066", "Native Scaling").c_str(), Tr("Attempt to do rescaling at native resolution."),
			GS_SECTION, "UserHacks_native_scaling", 0, NATIVE_SCALING_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF111", "Round Sprite").c_str(), Tr("Adjusts sprite coordinates."), GS_SECTION,
			"UserHacks_round_sprite_offset", 0, ROUND_SPRITE_OPTIONS);
		DrawIntListSetting(si, RowTitle("\uF55D", "Bilinear Dirty Upscale").c_str(),
			Tr("Can smooth out textures due to be bilinear filtered when upscaling. E.g. Brave sun glare."), GS_SECTION,
			"UserHacks_BilinearHack", 0, BILINEAR_UPSCALE_OPTIONS);
		// Unlike the skip range, these offsets may be negative: default 0, from -4096 to 4096 in
		// steps of 1, with a separate key for each axis.
		DrawIntSpinBoxSetting(si, RowTitle("\uF07E", "Texture Offsets X").c_str(), Tr("Adjusts target texture offsets."),
			GS_SECTION, "UserHacks_TCOffsetX", 0, -4096, 4096, 1, "%d");
		DrawIntSpinBoxSetting(si, RowTitle("\uF07D", "Texture Offsets Y").c_str(), Tr("Adjusts target texture offsets."),
			GS_SECTION, "UserHacks_TCOffsetY", 0, -4096, 4096, 1, "%d");
		DrawToggleSetting(si, RowTitle("\uF037", "Align Sprite").c_str(),
			Tr("Fixes issues with upscaling (vertical lines) in some games."), GS_SECTION, "UserHacks_align_sprite_X",
			false);
		DrawToggleSetting(si, RowTitle("\uF066", "Merge Sprite").c_str(),
			Tr("Replaces multiple post-processing sprites with a larger single sprite."), GS_SECTION,
			"UserHacks_merge_pp_sprite", false);
		DrawToggleSetting(si, RowTitle("\uF037", "Force Even Sprite Position").c_str(),
			Tr("Lowers the GS precision to avoid gaps between pixels when upscaling. Fixes the text on Wild Arms "
			   "games."),
			GS_SECTION, "UserHacks_ForceEvenSpritePosition", false);
		DrawToggleSetting(si, RowTitle("\uF53F", "Unscaled Palette Texture Draws").c_str(),
			Tr("Can fix some broken effects which rely on pixel perfect precision."), GS_SECTION,
			"UserHacks_NativePaletteDraw", false);
	}

	void DrawTextureSections(SettingsInterface* si, bool game)
	{
		// Both switches are read before any row of the section, so one draw uses one consistent
		// state for the rows that depend on them. Those rows are disabled rather than hidden,
		// which keeps the layout steady while a switch is toggled.
		const bool dump_textures = GetEffectiveBoolSetting(si, GS_SECTION, "DumpReplaceableTextures", false);
		const bool load_textures = GetEffectiveBoolSetting(si, GS_SECTION, "LoadTextureReplacements", false);

		Heading("Texture Replacement");
		DrawToggleSetting(si, RowTitle("\uF302", "Load Textures").c_str(),
			Tr("Loads replacement textures where available and user-provided."), GS_SECTION, "LoadTextureReplacements",
			false);
		// Of the two closing flags the first is the default and the second enables the row.
		// Asynchronous loading is therefore on by default, but can be changed just while
		// replacements are being loaded.
		DrawToggleSetting(si, RowTitle("\uF110", "Asynchronous Texture Loading").c_str(),
			Tr("Loads replacement textures on a worker thread, reducing microstutter when replacements are enabled."),
			GS_SECTION, "LoadTextureReplacementsAsync", true, load_textures);
		DrawToggleSetting(si, RowTitle("\uF1C0", "Precache Textures").c_str(),
			Tr("Preloads all replacement textures to memory. Not necessary with asynchronous loading."), GS_SECTION,
			"PrecacheTextureReplacements", false, load_textures);
		// The directory is one setting shared by every game, so the row is left out of a game's
		// page. It edits the same "Textures" key as the folders page.
		if (!game)
		{
			DrawFolderSetting(si, RowTitle("\uF07C", "Search Directory").c_str(), "Folders", "Textures",
				EmuFolders::Textures);
		}

		Heading("Texture Dumping");
		DrawToggleSetting(si, RowTitle("\uF019", "Dump Textures").c_str(),
			Tr("Dumps replaceable textures to disk. Will reduce performance."), GS_SECTION, "DumpReplaceableTextures",
			false);
		// The two rows that refine dumping follow the dump switch, not the load switch; loading
		// and dumping can be turned on independently.
		DrawToggleSetting(si, RowTitle("\uF302", "Dump Mipmaps").c_str(), Tr("Includes mipmaps when dumping textures."),
			GS_SECTION, "DumpReplaceableMipmaps", false, dump_textures);
		DrawToggleSetting(si, RowTitle("\uF03D", "Dump FMV Textures").c_str(),
			Tr("Allows texture dumping when FMVs are active. You should not enable this."), GS_SECTION,
			"DumpTexturesWithFMVActive", false, dump_textures);
	}

	void DrawPostProcessingSections(SettingsInterface* si)
	{
		Heading("Post-Processing");
		// Any mode other than 0 enables the sharpness row, so "Sharpen Only" (1) and "Sharpen and
		// Resize" (2) both count.
		const bool cas_enabled = GetEffectiveIntSetting(si, GS_SECTION, "CASMode", 0) != 0;
		DrawToggleSetting(si, RowTitle("\uF06E", "FXAA").c_str(), Tr("Enables FXAA post-processing shader."), GS_SECTION,
			"fxaa", false);
		DrawIntListSetting(si, RowTitle("\uF185", "Contrast Adaptive Sharpening").c_str(),
			Tr("Enables FidelityFX Contrast Adaptive Sharpening."), GS_SECTION, "CASMode", 0, CAS_OPTIONS);
		// Default 50, range 0 to 100, step 1. The last argument greys the row out while sharpening
		// is off, and the stored strength is kept.
		DrawIntSpinBoxSetting(si, RowTitle("\uF303", "Sharpness").c_str(),
			Tr("Determines the intensity the sharpening effect in CAS post-processing."), GS_SECTION, "CASSharpness", 50,
			0, 100, 1, Tr("%d%%"), cas_enabled);

		Heading("Filters");
		// One switch governs the four sliders below it. The TV shader after them does not depend
		// on it and stays available.
		const bool shade_boost = GetEffectiveBoolSetting(si, GS_SECTION, "ShadeBoost", false);
		DrawToggleSetting(si, RowTitle("\uF3A5", "Shade Boost").c_str(),
			Tr("Enables brightness/contrast/gamma/saturation adjustment."), GS_SECTION, "ShadeBoost", false);
		// The default 50 is also the value the summaries call normal, and the range starts at 1,
		// not 0. The three sliders that follow use the same numbers, each with its own key.
		DrawIntRangeSetting(si, RowTitle("\uF185", "Brightness").c_str(), Tr("Adjusts brightness. 50 is normal."),
			GS_SECTION, "ShadeBoost_Brightness", 50, 1, 100, "%d", shade_boost);
		DrawIntRangeSetting(si, RowTitle("\uF0EB", "Contrast").c_str(), Tr("Adjusts contrast. 50 is normal."), GS_SECTION,
			"ShadeBoost_Contrast", 50, 1, 100, "%d", shade_boost);
		DrawIntRangeSetting(si, RowTitle("\uF5C7", "Gamma").c_str(), Tr("Adjusts gamma. 50 is normal."), GS_SECTION,
			"ShadeBoost_Gamma", 50, 1, 100, "%d", shade_boost);
		DrawIntRangeSetting(si, RowTitle("\uF043", "Saturation").c_str(), Tr("Adjusts saturation. 50 is normal."),
			GS_SECTION, "ShadeBoost_Saturation", 50, 1, 100, "%d", shade_boost);
		DrawIntListSetting(si, RowTitle("\uF26C", "TV Shader").c_str(),
			Tr("Applies a shader which replicates the visual effects of different styles of television set."),
			GS_SECTION, "TVShader", 0, TV_SHADER_OPTIONS);
	}

	// Gets the renderer as stored, not the resolved target, so the rows below can tell Automatic
	// apart from a renderer chosen by name.
	void DrawAdvancedSection(SettingsInterface* si, bool game, GSRendererType renderer, bool extended_available)
	{
		Heading("Advanced");
		DrawToggleSetting(si, RowTitle("\uF04E", "Skip Presenting Duplicate Frames").c_str(),
			Tr("Skips displaying frames that don't change in 25/30fps games. Can improve speed, but increase input "
			   "lag/make frame pacing worse."),
			GS_SECTION, "SkipDuplicateFrames", true);
		DrawToggleSetting(si, RowTitle("\uF0E0", "Disable Mailbox Presentation").c_str(),
			Tr("Forces the use of FIFO over Mailbox presentation, i.e. double buffering instead of triple buffering. "
			   "Usually results in worse frame pacing."),
			GS_SECTION, "DisableMailboxPresentation", false);
		// Enabled just when Direct3D 11 is chosen by name. With Automatic the row is greyed out,
		// even if that resolves to Direct3D 11.
		DrawToggleSetting(si, RowTitle("\uF24D", "Use Blit Swap Chain").c_str(),
			Tr("Uses a blit presentation model instead of flipping when using the Direct3D 11 graphics API. This "
			   "usually results in slower performance, but may be required for some streaming applications, or to "
			   "uncap framerates on some systems."),
			GS_SECTION, "UseBlitSwapChain", false, renderer == GSRendererType::DX11);
		// Availability depends on what the adapter allows, not on whether the switch is on.
		// Otherwise it could never be turned on from here. An adapter limited to 12 has nothing
		// further to show, so the row is disabled.
		DrawToggleSetting(si, RowTitle("\uF08E", "Extended Upscaling Multipliers").c_str(),
			Tr("Displays additional, very high upscaling multipliers dependent on GPU and driver capability."),
			GS_SECTION, "ExtendedUpscalingMultipliers", false, extended_available);
		// Offered in a game's settings alone; the base page has no row for this key.
		if (game)
		{
			DrawIntListSetting(si, RowTitle("\uF2DB", "Hardware Download Mode").c_str(),
				Tr("Changes synchronization behavior for GS downloads."), GS_SECTION, "HWDownloadMode", 0,
				DOWNLOAD_MODE_OPTIONS);
		}
		// Here -1 appears twice: first as the default, then as the list offset. The closing
		// condition enables the row for Vulkan and also for Automatic, which may resolve to it.
		DrawIntListSetting(si, RowTitle("\uF065", "Allow Exclusive Fullscreen").c_str(),
			Tr("Overrides the driver's heuristics for enabling exclusive fullscreen, or direct flip/scanout."),
			GS_SECTION, "ExclusiveFullscreenControl", -1, AUTO_OFF_ON_OPTIONS, 0, true, -1,
			renderer == GSRendererType::Auto || renderer == GSRendererType::VK);
		DrawIntListSetting(si, RowTitle("\uF3ED", "Override Texture Barriers").c_str(),
			Tr("Forces texture barrier functionality to the specified value."), GS_SECTION, "OverrideTextureBarriers", -1,
			AUTO_OFF_ON_OPTIONS, 0, true, -1);
		// Default 1 selects "LZMA (xz)", the second entry, so an absent key does not mean
		// uncompressed.
		DrawIntListSetting(si, RowTitle("\uF1C6", "GS Dump Compression").c_str(),
			Tr("Sets the compression algorithm for GS dumps."), GS_SECTION, "GSDumpCompression", 1,
			DUMP_COMPRESSION_OPTIONS);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Framebuffer Fetch").c_str(),
			Tr("Prevents the usage of framebuffer fetch when supported by host GPU."), GS_SECTION,
			"DisableFramebufferFetch", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Shader Cache").c_str(),
			Tr("Prevents the loading and saving of shaders/pipelines to disk."), GS_SECTION, "DisableShaderCache", false);
		DrawToggleSetting(si, RowTitle("\uF05E", "Disable Vertex Shader Expand").c_str(),
			Tr("Falls back to the CPU for expanding sprites/lines."), GS_SECTION, "DisableVertexShaderExpand", false);
		// Shown and enabled whatever the renderer; the key's suffix and the summary tie it to
		// Vulkan, not a condition in the code.
		DrawToggleSetting(si, RowTitle("\uE562", "ROV Barriers Vulkan").c_str(),
			Tr("Forces extra barriers when using ROV with Vulkan to fix graphical issues present in some games and "
			   "hardware configurations."),
			GS_SECTION, "HWROVBarriersVK", false);
		DrawToggleSetting(si, RowTitle("\uF2DB", "Spin CPU During Readbacks").c_str(),
			Tr("Does useless work on the CPU during readbacks to prevent it from going into powersave modes. May "
			   "improve performance during readbacks but with a significant increase in power usage."),
			GS_SECTION, "HWSpinCPUForReadbacks", false);
		DrawToggleSetting(si, RowTitle("\uF2DB", "Spin GPU During Readbacks").c_str(),
			Tr("Submits useless work to the GPU during readbacks to prevent it from going into powersave modes. May "
			   "improve performance during readbacks but with a significant increase in power usage."),
			GS_SECTION, "HWSpinGPUForReadbacks", false);
		DrawIntListSetting(si, RowTitle("\uF019", "Texture Preloading").c_str(),
			Tr("Uploads full textures to the GPU on use, rather than only the utilized regions. Can improve "
			   "performance in some games."),
			GS_SECTION, "texture_preloading", 0, PRELOADING_OPTIONS);
		// Stored as a float: default 59.94, range 10 to 300, shown with two decimals. The PAL row
		// below differs in its key and its default of 50.
		DrawFloatRangeSetting(si, RowTitle("\uF26C", "NTSC Frame Rate").c_str(),
			Tr("Determines what frame rate NTSC games run at."), GS_SECTION, "FrameRateNTSC", 59.94f, 10.0f, 300.0f,
			"%.2f Hz", 1.0f);
		DrawFloatRangeSetting(si, RowTitle("\uF26C", "PAL Frame Rate").c_str(),
			Tr("Determines what frame rate PAL games run at."), GS_SECTION, "FrameRatePAL", 50.0f, 10.0f, 300.0f,
			"%.2f Hz", 1.0f);
	}
} // namespace GraphicsSettingsPage
} // namespace

// Works in two phases. First it settles the renderer, adapter list, upscale limit and resolution
// choices, each of which needs the one before it; then it draws the sections with those results.
// Rows may change settings during the second phase, but the values computed here stay fixed until
// the next draw.
void FullscreenUI::DrawGraphicsSettingsPage(SettingsInterface* si, bool show_advanced_settings)
{
	using namespace GraphicsSettingsPage;

	// The stored number is narrowed to eight bits and then cast to the enum. A missing value gives
	// -1, Automatic, and a stored 14 gives Vulkan.
	const GSRendererType renderer =
		static_cast<GSRendererType>(static_cast<int8_t>(GetEffectiveIntSetting(si, GS_SECTION, "Renderer", -1)));
	const bool hardware = IsHardwareRendererType(renderer);
	// The preferred renderer is asked for just when nothing specific is chosen. Adapter data and
	// the ROV row need this concrete answer, while the other decisions use the stored choice.
	const GSRendererType target = (renderer == GSRendererType::Auto) ? PreferredRenderer() : renderer;
	const bool game = IsEditingGameSettings(si);

	FullscreenUIState::GraphicsPage& page = State().graphics_page;
	// The adapter list is fetched once per target, not in each draw. The empty optional forces the
	// first fetch. A fetch that returns no adapters is remembered too, and UpscaleLimit then falls
	// back to 12.
	if (!page.adapter_list_renderer.has_value() || *page.adapter_list_renderer != target)
	{
		page.adapter_list = AdapterInfo(target);
		// Marks which renderer the list belongs to. Without it the comparison above would fail
		// each time and the adapters would be queried in every draw.
		page.adapter_list_renderer = target;
	}

	// Has to follow the refresh above, because it searches the cached list; run earlier, it would
	// use the adapters of the previous renderer.
	const uint32_t limit = UpscaleLimit(si, hardware);
	// Derived from the limit alone: 18 makes the extended switch available, 12 does not.
	const bool extended_available = limit > BASE_MULTIPLIER_COUNT;
	// Refills the shared arrays and must run before the rendering section reads them. It also runs
	// for the software renderer, where the count goes unused.
	const size_t multiplier_count = FillResolutionChoices(si, limit);

	// Opens the button list that EndMenuButtons closes at the bottom. The early returns inside the
	// helpers leave just their own section, so the closing call is still reached.
	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	DrawRendererSection(si);
	DrawDisplaySection(si, game);
	DrawRenderingSection(si, hardware, target, multiplier_count);
	// Needs both conditions: a game's page opened with a hardware renderer. The base page leaves
	// the fixes out whatever the renderer.
	if (game && hardware)
		DrawHardwareFixesSections(si);
	// Replacement and dumping rows appear in both scopes, but not for the software or null
	// renderer.
	if (hardware)
		DrawTextureSections(si, game);
	// Drawn without a condition, so sharpening, filters and the TV shader are offered for the
	// software renderer as well.
	DrawPostProcessingSections(si);
	// The caller decides whether advanced rows are wanted. Hiding them leaves their stored values
	// in place, so a multiplier picked through the extended choices is not reset.
	if (show_advanced_settings)
		DrawAdvancedSection(si, game, renderer, extended_available);

	ImGuiFullscreen::EndMenuButtons();
}
