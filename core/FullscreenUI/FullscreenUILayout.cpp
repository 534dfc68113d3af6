// How the full-screen UI looks and how a gamepad drives it: the button glyphs and the face-button
// swaps from the "UI" settings, and the custom background image behind the windows.

#include "core/FullscreenUI/FullscreenUIInternal.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <algorithm>
#include <cmath>

namespace
{
	using namespace FullscreenUI;

	// BIOS regions whose consoles confirm with the east face button.
	constexpr uint32_t BIOS_REGION_JAPAN = 0;
	constexpr uint32_t BIOS_REGION_ASIA = 4;
	constexpr uint32_t BIOS_REGION_CHINA = 6;

	// Tiles of the "tile" mode are enlarged so that about this many are drawn at most.
	constexpr float MAX_BACKGROUND_TILES = 16384.0f;

	// A null `si` reads the base layer. Any other store is read alone: a key it lacks gives the
	// default, not the base layer's value.
	std::string ReadString(SettingsInterface* si, const char* section, const char* key, const char* default_value)
	{
		if (!si)
			return Host::GetBaseStringSettingValue(section, key, default_value);
		std::string value;
		if (!si->GetStringValue(section, key, &value))
			value = default_value;
		return value;
	}

	// The match is exact and in lower case. "auto" and unrecognised text both end as Unknown,
	// which asks for no particular style.
	InputLayout GlyphStyleLayout(std::string_view style)
	{
		if (style == "xbox")
			return InputLayout::Xbox;
		if (style == "playstation")
			return InputLayout::Playstation;
		if (style == "nintendo")
			return InputLayout::Nintendo;
		if (style == "generic")
			return InputLayout::Generic;
		return InputLayout::Unknown;
	}

	// Looks into the configured BIOS image for its region. No name, or an image that cannot be
	// probed, gives false, so the confirm button stays unswapped. This opens a file, so it is
	// meant for settings changes, not for each frame.
	bool IsEastConfirmBIOS(const std::string& bios_name)
	{
		if (bios_name.empty())
			return false;
		uint32_t version = 0;
		uint32_t region = 0;
		std::string description;
		std::string zone;
		if (!ProbeBIOSImage(Path::Combine(EmuFolders::Bios, bios_name), version, description, region, zone))
			return false;
		return region == BIOS_REGION_JAPAN || region == BIOS_REGION_ASIA || region == BIOS_REGION_CHINA;
	}

	bool EndsWithNoCase(std::string_view text, std::string_view suffix)
	{
		// The length is compared first because the subtraction is unsigned: for "a" and ".gif", 1
		// - 4 would wrap to a huge offset and substr would throw.
		return text.size() >= suffix.size() && StringUtil::EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
	}

	// The texture, its path and the ready flag go together, so DrawCustomBackground stops drawing
	// and the next LoadCustomBackground starts afresh.
	void ClearCustomBackground()
	{
		State().images.custom_background.reset();
		State().images.custom_background_path.clear();
		State().images.custom_background_ready = false;
	}
} // namespace

// Runs at the UI's start and after a change of BIOS, both with a null store, and as a hook with
// the store the caller gives. It sets global switches and keeps nothing of `si`.
void FullscreenUI::ApplyLayoutSettingsFrom(SettingsInterface* si)
{
	const std::string swap_ok = ReadString(si, "UI", "SwapOKFullscreenUI", "auto");
	const std::string nintendo_layout = ReadString(si, "UI", "SDL2NintendoLayout", "false");
	const std::string glyph_style = ReadString(si, "UI", "FullscreenUIGlyphStyle", "auto");

	// The input manager's override names the glyphs of bound controller buttons (the SDL source reads
	// it); the widget library, below the input layer, keeps its own copy for the footer's glyphs.
	const InputLayout glyph_layout = GlyphStyleLayout(glyph_style);
	InputManager::SetLayoutOverride(glyph_layout);
	ImGuiFullscreen::SetGamepadLayoutOverride(glyph_layout);

	// Asked only after the override is set, so a forced glyph style counts here too. The north and
	// west buttons swap only for a Nintendo layout: with "xbox" glyphs, SDL2NintendoLayout "true"
	// changes nothing.
	const bool nintendo = ImGuiFullscreen::GetGamepadLayout() == InputLayout::Nintendo;
	ImGuiManager::SetSwapGamepadNorthWest(nintendo && (nintendo_layout == "true" || nintendo_layout == "auto"));

	// "true" forces the swap and "auto" decides by layout, then by BIOS; any other text, such as
	// "false", leaves it off. The BIOS is probed only for "auto" without a Nintendo layout, as ||
	// stops early.
	bool swap_confirm = false;
	if (swap_ok == "true")
		swap_confirm = true;
	else if (swap_ok == "auto")
		swap_confirm = nintendo || IsEastConfirmBIOS(ReadString(si, "Filenames", "BIOS", ""));
	ImGuiCompat::SetNavSwapGamepadButtons(swap_confirm);
}

// Loads the picture named in the base settings. An empty setting, a missing file, a refused format
// or a failed load drops the previous picture as well, so the screen does not keep one that is no
// longer chosen.
void FullscreenUI::LoadCustomBackground()
{
	const std::string setting = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundPath", "");
	if (setting.empty())
	{
		ClearCustomBackground();
		return;
	}

	if (setting == State().images.custom_background_path && State().images.custom_background)
	{
		State().images.custom_background_ready = true;
		return;
	}

	// A relative setting is taken from the data folder, not from the process's working directory.
	const std::string path = Path::IsAbsolute(setting) ? setting : Path::Combine(EmuFolders::DataRoot, setting);
	if (!FileSystem::FileExists(path))
	{
		Console::Warning("Custom background file not found: %s", path.c_str());
		ClearCustomBackground();
		return;
	}

	// The format is judged by the file name alone, in any letter case, so "BACK.GIF" is refused
	// before an attempt to decode it.
	const std::string_view name(path);
	if (name.size() > 3 && EndsWithNoCase(name, ".gif"))
	{
		Console::Warning("GIF files aren't supported as backgrounds: %s", path.c_str());
		ClearCustomBackground();
		return;
	}
	if (name.size() > 4 && EndsWithNoCase(name, ".webp"))
	{
		Console::Warning("WebP files aren't supported as backgrounds: %s", path.c_str());
		ClearCustomBackground();
		return;
	}

	State().images.custom_background = ImGuiFullscreen::LoadTexture(path);
	if (!State().images.custom_background || State().images.custom_background == ImGuiFullscreen::GetPlaceholderTexture())
	{
		Console::Error("Failed to load custom background: %s", path.c_str());
		ClearCustomBackground();
		return;
	}

	State().images.custom_background_path = path;
	State().images.custom_background_ready = true;
}

// Called by Render inside the layout and before the windows, so they lie over the picture. It
// changes the palette, and Render restores it.
void FullscreenUI::DrawCustomBackground()
{
	if (!State().images.custom_background_ready || !State().images.custom_background)
		return;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImVec2 texture(static_cast<float>(ImGuiFullscreen::GetTextureWidth(State().images.custom_background.get())),
		static_cast<float>(ImGuiFullscreen::GetTextureHeight(State().images.custom_background.get())));

	// The percentage is clamped before it becomes the tint's alpha byte: a value above 100 would
	// overflow it and a negative one cannot be an unsigned byte at all.
	float opacity = Host::GetBaseFloatSettingValue("UI", "FSUIBackgroundOpacity", 100.0f);
	// NaN needs its own test, because std::clamp returns it unchanged and converting it to an
	// integer is undefined.
	opacity = std::isnan(opacity) ? 100.0f : std::clamp(opacity, 0.0f, 100.0f);
	// The fraction is cut off: 100 gives 255, 50 gives 127.
	const uint32_t alpha = static_cast<uint32_t>(opacity * 2.55f);
	const ImU32 tint = IM_COL32(255, 255, 255, alpha);

	const std::string mode = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundMode", "fit");

	// The windows' own fill would hide the picture, so its alpha goes to zero. Render saved the
	// colour beforehand and puts it back after EndLayout; a new caller would have to do the same.
	ImGuiFullscreen::Palette::Window.w = 0.0f;

	ImDrawList* const dl = ImGui::GetBackgroundDrawList();
	void* const handle = ImGuiFullscreen::GetTextureHandle(State().images.custom_background.get());
	const float display_aspect = display.x / display.y;
	const float texture_aspect = texture.x / texture.y;

	if (mode == "center")
	{
		// Drawn at its own size. A picture larger than the display gets a negative corner and
		// loses as much on both sides: 2560 wide on 1920 starts at -320.
		const ImVec2 pos((display.x - texture.x) / 2.0f, (display.y - texture.y) / 2.0f);
		dl->AddImage(handle, pos, ImVec2(pos.x + texture.x, pos.y + texture.y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
			tint);
	}
	else if (mode == "stretch")
	{
		dl->AddImage(handle, ImVec2(0.0f, 0.0f), display, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), tint);
	}
	else if (mode == "tile")
	{
		ImVec2 tile = texture;
		float columns = std::ceil(display.x / tile.x);
		float rows = std::ceil(display.y / tile.y);
		// A tiny picture would flood the draw list. A 4x4 one on 1920x1080 needs 480 * 270 =
		// 129600 tiles; the root of 129600 / 16384 is 2.8125, so tiles become 11.25 wide and 171 *
		// 96 = 16416 remain. Rounding up is why the limit is only approximate.
		if (columns * rows > MAX_BACKGROUND_TILES)
		{
			const float grow = std::sqrt(columns * rows / MAX_BACKGROUND_TILES);
			tile = ImVec2(texture.x * grow, texture.y * grow);
			columns = std::ceil(display.x / tile.x);
			rows = std::ceil(display.y / tile.y);
		}
		const int column_count = static_cast<int>(columns);
		const int row_count = static_cast<int>(rows);
		for (int r = 0; r < row_count; r++)
		{
			for (int c = 0; c < column_count; c++)
			{
				const float x0 = static_cast<float>(c) * tile.x;
				const float y0 = static_cast<float>(r) * tile.y;
				// Tiles at the right and bottom edges are cut at the display, and their texture
				// coordinates by the same share, so they are cropped and not squeezed. With
				// 500-wide tiles on 1920 the last one runs from 1500 to 1920 and ends at u = 0.84.
				const float x1 = std::min(x0 + tile.x, display.x);
				const float y1 = std::min(y0 + tile.y, display.y);
				dl->AddImage(handle, ImVec2(x0, y0), ImVec2(x1, y1), ImVec2(0.0f, 0.0f),
					ImVec2((x1 - x0) / tile.x, (y1 - y0) / tile.y), tint);
			}
		}
	}
	else
	{
		// "fill" covers the display and crops two edges; "fit" (and any other text) shows the whole
		// image with bars at two edges.
		const bool fill = mode == "fill";
		// For 1024x768 on 1920x1080 the display is the wider one. "fit" then scales by height,
		// 1.40625, to 1440x1080 with 240 of bar at each side; "fill" scales by width, 1.875, to
		// 1920x1440 and loses 180 at top and bottom.
		const bool by_height = (display_aspect < texture_aspect) == fill;
		const float s = by_height ? display.y / texture.y : display.x / texture.x;
		const ImVec2 size(texture.x * s, texture.y * s);
		const ImVec2 pos((display.x - size.x) / 2.0f, (display.y - size.y) / 2.0f);
		dl->AddImage(handle, pos, ImVec2(pos.x + size.x, pos.y + size.y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), tint);
	}
}
