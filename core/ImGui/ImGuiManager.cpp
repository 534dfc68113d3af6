// The ImGui context, its fonts, scale and frames, and the on-screen message queue.

#include "core/ImGui/ImGuiManager.h"
#include "core/Config.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManagerInternal.h"
#include "core/ImGui/ImGuiOverlays.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace ImGuiManagerInternal
{
	std::mutex s_osd_mutex;
	std::deque<OSDMessage> s_osd_posted;
	std::deque<OSDMessage> s_osd_active;
} // namespace ImGuiManagerInternal

namespace
{
	constexpr float TEXT_FONT_SIZE = 15.0f;
	constexpr float OSD_FONT_SIZE = 12.0f;
	constexpr float OSD_FADE_IN_TIME = 0.1f;
	constexpr float OSD_FADE_OUT_TIME = 0.4f;
	constexpr float OSD_SLIDE_TIME = 0.5f;

	// Icon sources merged into the standard and OSD fonts, relative to the 15 px text: prompts at
	// 18 px, icons at 13.5 px, every one of them 18 px wide.
	constexpr float PROMPT_SIZE_SCALE = 18.0f / 15.0f;
	constexpr float ICON_SIZE_SCALE = 13.5f / 15.0f;
	constexpr float ICON_ADVANCE_SCALE = 18.0f / 15.0f;

	constexpr uint32_t PROMPT_GLYPH_RANGES[] = {
		0x2198, 0x21A7, 0x21B0, 0x21B3, 0x21BA, 0x21C3, 0x21CE, 0x21D4, 0x21DC, 0x21E8, 0x21F3, 0x21F3,
		0x21F7, 0x2202, 0x2206, 0x2208, 0x221A, 0x221A, 0x227A, 0x227F, 0x2284, 0x2284, 0x22BF, 0x22C8,
		0x2349, 0x2349, 0x235A, 0x2367, 0x237A, 0x237F, 0x23B2, 0x23B5, 0x23CC, 0x23CC, 0x23F4, 0x23F7,
		0x2427, 0x2452, 0x2460, 0x246B, 0x248F, 0x248F, 0x24F5, 0x24FF, 0x2605, 0x2605, 0x2699, 0x2699,
		0x278A, 0x278E, 0x27F6, 0x27F6, 0xFF21, 0xFF3A,
	};

	// The face lists of the atlas.
	enum FontList : int
	{
		LIST_STANDARD,
		LIST_FIXED,
		LIST_OSD,
		LIST_COUNT,
	};

	using ImGuiManagerInternal::OSDMessage;
	using ImGuiManagerInternal::s_osd_active;
	using ImGuiManagerInternal::s_osd_mutex;
	using ImGuiManagerInternal::s_osd_posted;

	ImGuiManager::TextFontList s_text_fonts;
	std::vector<uint8_t> s_custom_osd_font;
	std::vector<uint8_t> s_fixed_font_data;
	std::vector<uint8_t> s_icon_font_data;
	std::vector<uint8_t> s_prompt_font_data;
	const KorvuConfig::GSOptions* s_options = nullptr; // the GS thread's, while a context exists
	// The font files, the face lists made from them, the bake and the flag below change together:
	// the GS thread prepares the fonts for the next device while the GS is closed, and another
	// thread that clears the UI layer meanwhile must find them all read or all gone, never the flag
	// set over files already freed. Recursive: the public calls below call one another.
	std::recursive_mutex s_font_mutex;

	// PrepareFonts started a bake: the custom OSD font it read and the scale it baked at, until
	// Initialize takes the bake.
	bool s_fonts_prepared = false;
	std::string s_prepared_osd_font_path;
	float s_prepared_scale = 0.0f;

	float s_global_scale = 1.0f;
	float s_window_width = 0.0f;
	float s_window_height = 0.0f;
	float s_window_scale = 1.0f;
	bool s_scale_changed = false;
	bool s_fullscreen_ui_wanted = false;

	ImFont* s_standard_font = nullptr;
	ImFont* s_fixed_font = nullptr;
	ImFont* s_osd_font = nullptr;

	Timer::Value s_last_frame_time = 0;

	// What the overlays drew this frame, for the messages to stay clear of.
	std::vector<ImRect> s_osd_reserved;

	float ComputeGlobalScale()
	{
		const float osd_scale = s_options ? s_options->OsdScale : 100.0f;
		return std::max(0.5f, osd_scale / 100.0f * s_window_scale);
	}

	float StandardSize()
	{
		return std::ceil(TEXT_FONT_SIZE * s_global_scale);
	}

	float OSDSize()
	{
		return std::ceil(OSD_FONT_SIZE * s_global_scale);
	}

	// The custom OSD font named in the options, read again at every rebuild. A path that cannot be
	// read, or a file that is not a font, is only logged: the OSD then uses the fixed-width face.
	void ReadCustomOSDFont()
	{
		s_custom_osd_font.clear();
		if (!s_options)
			return;
		const std::string_view path = StringUtil::StripWhitespace(s_options->OsdFontPath);
		if (path.empty())
			return;
		std::optional<std::vector<uint8_t>> data = FileSystem::ReadBinaryFile(path);
		if (!data || data->empty())
		{
			Console::ErrorFmt("Failed to load custom OSD font '{}'", path);
			return;
		}
		Error error;
		if (!ImGuiManager::CheckFontData(*data, &error))
		{
			Console::ErrorFmt("Failed to load custom OSD font '{}': {}", path, error.GetDescription());
			return;
		}
		s_custom_osd_font = std::move(*data);
		Console::WriteLn("Using custom OSD font '%.*s'.", static_cast<int>(path.size()), path.data());
	}

	// The resource fonts are read once and kept until FreeFontFiles. False when one is missing.
	bool ReadResourceFont(const char* name, std::vector<uint8_t>* data, Error* error)
	{
		if (!data->empty())
			return true;
		const std::string path = EmuFolders::GetOverridableResourcePath(name);
		std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(path);
		if (!bytes || bytes->empty())
		{
			Console::ErrorFmt("Failed to read font file '{}'.", path);
			Error::SetString(error, "Failed to load font data");
			return false;
		}
		*data = std::move(*bytes);
		return true;
	}

	bool ReadFontFiles(Error* error)
	{
		// A bake running from the face lists reads the bytes replaced here.
		ImGuiCompat::DiscardBackgroundBake();
		ReadCustomOSDFont();
		return ReadResourceFont(ImGuiManager::FIXED_FONT_FILE, &s_fixed_font_data, error) &&
			   ReadResourceFont(ImGuiManager::ICON_FONT_FILE, &s_icon_font_data, error) &&
			   ReadResourceFont(ImGuiManager::PROMPT_FONT_FILE, &s_prompt_font_data, error);
	}

	void AddIconSources(ImGuiCompat::FaceList* list)
	{
		// The prompt font first: it supplies the prompt code points the text faces leave out.
		ImGuiCompat::FontSource prompts;
		prompts.data = s_prompt_font_data;
		prompts.size_scale = PROMPT_SIZE_SCALE;
		prompts.include_ranges = {0x0001, 0xFFFF};
		prompts.fixed_advance_scale = ICON_ADVANCE_SCALE;
		prompts.pixel_snap = true;
		list->push_back(std::move(prompts));

		// The icon font supplies the private-use block only.
		ImGuiCompat::FontSource icons;
		icons.data = s_icon_font_data;
		icons.size_scale = ICON_SIZE_SCALE;
		icons.include_ranges = {0xE000, 0xF8FF};
		icons.fixed_advance_scale = ICON_ADVANCE_SCALE;
		icons.pixel_snap = true;
		list->push_back(std::move(icons));
	}

	void AddEmojiSources(ImGuiCompat::FaceList* list)
	{
		for (const ImGuiManager::TextFontSource& source : s_text_fonts)
		{
			if (!source.is_emoji_font || source.data.empty())
				continue;
			ImGuiCompat::FontSource emoji;
			emoji.data = source.data;
			emoji.face_index = ImGuiManager::FindFaceIndex(source);
			emoji.include_ranges = {0x0001, 0xFFFF};
			emoji.exclude_ranges.assign(source.exclude_ranges.begin(), source.exclude_ranges.end());
			emoji.fixed_advance_scale = ICON_ADVANCE_SCALE;
			emoji.color = true;
			list->push_back(std::move(emoji));
		}
	}

	ImGuiCompat::FontSource MakeTextSource(std::span<const uint8_t> data, std::span<const uint32_t> exclude,
		uint32_t face_index)
	{
		ImGuiCompat::FontSource text;
		text.data = data;
		text.face_index = face_index;
		text.exclude_ranges.assign(exclude.begin(), exclude.end());
		text.exclude_ranges.insert(text.exclude_ranges.end(), std::begin(PROMPT_GLYPH_RANGES), std::end(PROMPT_GLYPH_RANGES));
		return text;
	}

	// The three face lists: the standard font (the program's text faces, the prompt and icon fonts,
	// the emoji faces), the fixed-width font (with the emoji faces) and the OSD font (the custom
	// font or the fixed-width face, then the prompt, icon and emoji faces). `osd_custom` picks the
	// custom OSD font.
	bool SetFaceLists(bool osd_custom)
	{
		std::vector<ImGuiCompat::FaceList> lists(LIST_COUNT);

		ImGuiCompat::FaceList& standard = lists[LIST_STANDARD];
		for (const ImGuiManager::TextFontSource& source : s_text_fonts)
		{
			if (source.is_emoji_font || source.data.empty())
				continue;
			standard.push_back(MakeTextSource(source.data, source.exclude_ranges, ImGuiManager::FindFaceIndex(source)));
		}
		// A program that hands in no text face (the tools, the tests) writes in the fixed-width one.
		if (standard.empty())
			standard.push_back(MakeTextSource(s_fixed_font_data, {}, 0));
		AddIconSources(&standard);
		AddEmojiSources(&standard);

		ImGuiCompat::FaceList& fixed = lists[LIST_FIXED];
		ImGuiCompat::FontSource mono;
		mono.data = s_fixed_font_data;
		fixed.push_back(std::move(mono));
		AddEmojiSources(&fixed);

		ImGuiCompat::FaceList& osd = lists[LIST_OSD];
		osd.push_back(MakeTextSource(osd_custom ? std::span<const uint8_t>(s_custom_osd_font) : s_fixed_font_data, {}, 0));
		AddIconSources(&osd);
		AddEmojiSources(&osd);

		ImGuiCompat::SetFaceLists(std::move(lists));
		return true;
	}

	void RequestDefaultSizes()
	{
		ImGuiCompat::RequestFont(LIST_STANDARD, StandardSize());
		ImGuiCompat::RequestFont(LIST_STANDARD, OSDSize()); // the OSD messages
		ImGuiCompat::RequestFont(LIST_FIXED, StandardSize());
		ImGuiCompat::RequestFont(LIST_OSD, OSDSize());
	}

	// Bakes the sizes asked for; the sizes of the current scale always. A failure says why in
	// `error`.
	bool BuildAtlas(Error* error = nullptr)
	{
		RequestDefaultSizes();
		ImGuiIO& io = ImGui::GetIO();
		s_standard_font = s_fixed_font = s_osd_font = nullptr;
		io.FontDefault = nullptr;
		if (!ImGuiCompat::BuildAtlas(io.Fonts, nullptr, error))
			return false;
		s_standard_font = ImGuiCompat::GetFont(LIST_STANDARD, StandardSize());
		s_fixed_font = ImGuiCompat::GetFont(LIST_FIXED, StandardSize());
		s_osd_font = ImGuiCompat::GetFont(LIST_OSD, OSDSize());
		io.FontDefault = s_standard_font;
		// The full-screen UI's fonts are sizes of the standard face, which the build made anew.
		if (FullscreenUI::IsInitialized())
			ImGuiFullscreen::SetFontFace(s_standard_font);
		if (s_standard_font && s_fixed_font && s_osd_font)
			return true;
		Error::SetString(error, "the atlas lacks one of the standard, fixed-width and OSD fonts");
		return false;
	}

	// A custom OSD font that passed the check but that the atlas still cannot take is dropped, and
	// the atlas is built again with the fixed-width face in its place.
	bool BuildFontAtlas(Error* error = nullptr)
	{
		if (!SetFaceLists(!s_custom_osd_font.empty()))
			return false;
		if (BuildAtlas(error))
			return true;
		if (s_custom_osd_font.empty())
			return false;
		Console::Error("Failed to add custom OSD font to ImGui atlas");
		s_custom_osd_font.clear();
		return SetFaceLists(false) && BuildAtlas(error);
	}

	void ApplyStyle()
	{
		ImGuiStyle& style = ImGui::GetStyle();
		style = ImGuiStyle();
		style.WindowMinSize = ImVec2(1.0f, 1.0f);
		style.WindowRounding = 6.0f;
		style.ChildRounding = 6.0f;
		style.PopupRounding = 6.0f;
		style.FrameRounding = 5.0f;
		style.ScrollbarRounding = 5.0f;
		style.GrabRounding = 5.0f;
		style.TabRounding = 5.0f;

		ImVec4* const c = style.Colors;
		c[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1.00f);
		c[ImGuiCol_TextDisabled] = ImVec4(0.36f, 0.42f, 0.47f, 1.00f);
		c[ImGuiCol_WindowBg] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		c[ImGuiCol_ChildBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		c[ImGuiCol_PopupBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
		c[ImGuiCol_Border] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		c[ImGuiCol_BorderShadow] = ImVec4(0.00f, 0.00f, 0.00f, 0.00f);
		c[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		c[ImGuiCol_FrameBgHovered] = ImVec4(0.12f, 0.20f, 0.28f, 1.00f);
		c[ImGuiCol_FrameBgActive] = ImVec4(0.09f, 0.12f, 0.14f, 1.00f);
		c[ImGuiCol_TitleBg] = ImVec4(0.09f, 0.12f, 0.14f, 0.65f);
		c[ImGuiCol_TitleBgActive] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.00f, 0.00f, 0.00f, 0.51f);
		c[ImGuiCol_MenuBarBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		c[ImGuiCol_ScrollbarBg] = ImVec4(0.02f, 0.02f, 0.02f, 0.39f);
		c[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.18f, 0.22f, 0.25f, 1.00f);
		c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.09f, 0.21f, 0.31f, 1.00f);
		c[ImGuiCol_CheckMark] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		c[ImGuiCol_SliderGrab] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		c[ImGuiCol_SliderGrabActive] = ImVec4(0.37f, 0.61f, 1.00f, 1.00f);
		c[ImGuiCol_Button] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		c[ImGuiCol_ButtonHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		c[ImGuiCol_ButtonActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		c[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.29f, 0.55f);
		c[ImGuiCol_HeaderHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		c[ImGuiCol_HeaderActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		c[ImGuiCol_Separator] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		c[ImGuiCol_SeparatorHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		c[ImGuiCol_SeparatorActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		c[ImGuiCol_ResizeGrip] = ImVec4(0.26f, 0.59f, 0.98f, 0.25f);
		c[ImGuiCol_ResizeGripHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		c[ImGuiCol_ResizeGripActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		c[ImGuiCol_TabHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		c[ImGuiCol_Tab] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		c[ImGuiCompat::Col_TabSelected] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		c[ImGuiCompat::Col_TabDimmed] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		c[ImGuiCompat::Col_TabDimmedSelected] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		c[ImGuiCol_PlotLines] = ImVec4(0.61f, 0.61f, 0.61f, 1.00f);
		c[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.00f);
		c[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.00f);
		c[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.00f);
		c[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
		c[ImGuiCol_DragDropTarget] = ImVec4(1.00f, 1.00f, 0.00f, 0.90f);
		c[ImGuiCompat::Col_NavCursor] = ImVec4(0.26f, 0.59f, 0.98f, 0.70f);
		c[ImGuiCol_NavWindowingHighlight] = ImVec4(1.00f, 1.00f, 1.00f, 0.70f);
		c[ImGuiCol_NavWindowingDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.20f);
		c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.35f);

		style.ScaleAllSizes(s_global_scale);
		// Scales below 1 would round the smallest window size down to 0, which ImGui refuses.
		style.WindowMinSize = ImVec2(std::max(style.WindowMinSize.x, 1.0f), std::max(style.WindowMinSize.y, 1.0f));
	}

	// The host's code of a key name, in the form the key map's builder asks for.
	bool ParseHostKeyboardKeyName(std::string_view name, uint32_t* code)
	{
		const std::optional<uint32_t> host_code = Host::ParseKeyboardKeyName(name);
		if (host_code.has_value())
			*code = *host_code;
		return host_code.has_value();
	}

	void DestroyContext()
	{
		if (ImGui::GetCurrentContext())
			ImGui::DestroyContext();
		ImGuiCompat::ForgetAtlas();
		s_standard_font = s_fixed_font = s_osd_font = nullptr;
	}

	void LogOSDMessage(const std::string& key, const std::string& message)
	{
		if (key.empty())
			Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongGreen, "OSD: {}", message);
		else
			Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongGreen, "OSD [{}]: {}", key, message);
	}

	// A run that presents nothing (no surface, skipped presents) never takes the posted messages
	// over: the queue keeps only the newest, as the screen would.
	void PostOSDMessage(OSDMessage msg)
	{
		std::unique_lock lock(s_osd_mutex);
		s_osd_posted.push_back(std::move(msg));
		while (s_osd_posted.size() > ImGuiManager::MAX_OSD_MESSAGES)
			s_osd_posted.pop_front();
	}

	// Moves the posted messages to the screen: a keyed one replaces the shown message of its key.
	void AcquirePendingOSDMessages(Timer::Value now, uint8_t anchor)
	{
		std::unique_lock lock(s_osd_mutex);
		while (!s_osd_posted.empty())
		{
			OSDMessage& posted = s_osd_posted.front();
			if (anchor != 0)
			{
				auto it = s_osd_active.end();
				if (!posted.key.empty())
				{
					it = std::find_if(s_osd_active.begin(), s_osd_active.end(),
						[&posted](const OSDMessage& shown) { return shown.key == posted.key; });
				}
				if (it != s_osd_active.end())
				{
					// A message fully faded in stays fully visible; one still fading in keeps its progress.
					const Timer::Value age = now - std::min(now, it->start_time);
					it->text = std::move(posted.text);
					it->duration = posted.duration;
					it->start_time = now - std::min(age, Timer::ConvertSecondsToValue(OSD_FADE_IN_TIME));
				}
				else
				{
					s_osd_active.push_back(std::move(posted));
				}
			}
			s_osd_posted.pop_front();
			if (s_osd_active.size() > ImGuiManager::MAX_OSD_MESSAGES)
				s_osd_active.pop_front();
		}
	}

	// The first stack position from `y` on, in the stack's direction, where a box of `size` at `x`
	// covers nothing an overlay reserved this frame; `gap` apart from what it steps past.
	float FindFreeSlot(float y, float x, const ImVec2& size, bool bottom, float gap)
	{
		// Each step moves past one reserved rectangle for good, so this ends.
		for (size_t steps = 0; steps <= s_osd_reserved.size(); steps++)
		{
			const ImRect box = bottom ? ImRect(x, y - size.y, x + size.x, y) : ImRect(x, y, x + size.x, y + size.y);
			const auto hit = std::find_if(s_osd_reserved.begin(), s_osd_reserved.end(),
				[&box](const ImRect& r) { return box.Overlaps(r); });
			if (hit == s_osd_reserved.end())
				break;
			y = bottom ? (hit->Min.y - gap) : (hit->Max.y + gap);
		}
		return y;
	}

	void DrawOSDMessages(Timer::Value now)
	{
		ImFont* const font = s_standard_font;
		if (!font)
			return;

		const uint8_t anchor = s_options ? s_options->OsdMessagesPos : 1;
		const float s = s_global_scale;
		const float margin = std::ceil((s_options ? s_options->OsdMargin : 10.0f) * s);
		const float padding = std::ceil(8.0f * s);
		const float font_size = std::ceil(12.0f * s);
		const float rounding = std::ceil(5.0f * s);
		const float max_width = s_window_width - 2.0f * (padding + margin);
		const bool bottom = (anchor >= 7 && anchor <= 9);
		float y = bottom ? (s_window_height - margin) : (anchor >= 4 && anchor <= 6) ? (s_window_height * 0.5f) : margin;

		ImDrawList* const dl = ImGui::GetBackgroundDrawList();
		for (auto it = s_osd_active.begin(); it != s_osd_active.end();)
		{
			OSDMessage& msg = *it;
			const float age = static_cast<float>(Timer::ConvertValueToSeconds(now - std::min(now, msg.start_time)));
			if (age >= msg.duration)
			{
				it = s_osd_active.erase(it);
				continue;
			}
			++it;

			float alpha_f = 1.0f;
			if (age < OSD_FADE_IN_TIME)
				alpha_f = age / OSD_FADE_IN_TIME;
			else if (age > msg.duration - OSD_FADE_OUT_TIME)
				alpha_f = std::min(1.0f, (msg.duration - age) / OSD_FADE_OUT_TIME);
			const uint32_t alpha = static_cast<uint32_t>(std::clamp(alpha_f, 0.0f, 1.0f) * 255.0f);

			const char* const text = msg.text.c_str();
			const char* const text_end = text + msg.text.size();
			const ImVec2 text_size = ImGuiCompat::CalcTextSize(font, font_size, max_width, max_width, text, text_end);
			const ImVec2 box_size(text_size.x + 2.0f * padding, text_size.y + 2.0f * padding);
			const float box_x = ImGuiOverlays::GetAnchorPosition(anchor, margin, box_size.x, box_size.y, s_window_width,
				s_window_height).x;
			y = FindFreeSlot(y, box_x, box_size, bottom, rounding);

			const auto slide_position = [&msg, now]() {
				const float t = static_cast<float>(Timer::ConvertValueToSeconds(now - std::min(now, msg.move_time)));
				return std::floor(msg.last_y - (msg.last_y - msg.target_y) * (1.0f - std::pow(2.0f, -16.0f * t)));
			};
			float pos;
			if (msg.target_y != y)
			{
				pos = (msg.last_y < 0.0f) ? y : slide_position();
				msg.last_y = pos;
				msg.move_time = now;
				msg.target_y = y;
				if (msg.last_y == y)
					pos = y;
			}
			else if (msg.last_y == y)
			{
				pos = y;
			}
			else if (Timer::ConvertValueToSeconds(now - std::min(now, msg.move_time)) >= OSD_SLIDE_TIME)
			{
				msg.last_y = msg.target_y;
				msg.move_time = now;
				pos = msg.target_y;
			}
			else
			{
				pos = slide_position();
			}

			if (pos >= s_window_height)
				break;

			const float box_y = bottom ? (pos - box_size.y) : pos;

			const ImVec2 tl(box_x, box_y);
			const ImVec2 br(box_x + box_size.x, box_y + box_size.y);
			dl->AddRectFilled(tl, br, IM_COL32(0x21, 0x21, 0x21, alpha), rounding);
			dl->AddRect(tl, br, IM_COL32(0x48, 0x48, 0x48, alpha), rounding, 0, 1.0f);
			const ImVec4 clip(tl.x + padding, tl.y + padding, br.x - padding, br.y - padding);
			ImGuiCompat::AddText(dl, font, font_size, ImVec2(tl.x + padding, tl.y + padding),
				IM_COL32(0xff, 0xff, 0xff, alpha), text, text_end, max_width, &clip);

			y += bottom ? -(box_size.y + rounding) : (box_size.y + rounding);
		}
	}

	// ImGui's clipboard goes to the host's. The text handed out stays valid until the next read on
	// the same thread.
	const char* ClipboardGetHook(void*)
	{
		thread_local std::string text;
		text = Host::GetClipboardText();
		return text.c_str();
	}

	void ClipboardSetHook(void*, const char* text)
	{
		if (text)
			Host::CopyTextToClipboard(text);
	}
} // namespace

void ImGuiManager::SetFonts(TextFontList fonts)
{
	std::lock_guard lock(s_font_mutex);
	// Fonts prepared for the next device read the faces handed in before, which may go now.
	DiscardPreparedFonts();
	s_text_fonts = std::move(fonts);
	ReloadFonts();
}

bool ImGuiManager::Initialize(const KorvuConfig::GSOptions& options, int width, int height, float window_scale,
	Error* error)
{
	std::lock_guard lock(s_font_mutex);
	s_options = &options;
	// Font files prepared for the same custom OSD font were read then, and their bake has to end
	// before the context exists.
	const bool prepared = std::exchange(s_fonts_prepared, false) && s_prepared_osd_font_path == options.OsdFontPath;
	ImGuiCompat::WaitBackgroundBake();
	if (!prepared && !ReadFontFiles(error))
	{
		GSR_FAIL("Failed to load font data");
		s_options = nullptr;
		return false;
	}

	s_window_scale = window_scale;
	s_global_scale = ComputeGlobalScale();
	s_scale_changed = false;

	ImGui::CreateContext();
	ImGuiIO& io = ImGui::GetIO();
	io.IniFilename = nullptr;
	io.LogFilename = nullptr;
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
	io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
	io.KeyRepeatDelay = 0.5f;
	// Keyboard navigation wants every navigation key mapped; each key gets a slot of its own in the
	// key table.
	for (int key = 0; key < ImGuiKey_COUNT; key++)
		io.KeyMap[key] = key;
	io.GetClipboardTextFn = &ClipboardGetHook;
	io.SetClipboardTextFn = &ClipboardSetHook;

	s_window_width = static_cast<float>(std::max(width, 0));
	s_window_height = static_cast<float>(std::max(height, 0));
	io.DisplaySize = ImVec2(s_window_width, s_window_height);
	io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);

	// The keys the host has names for; the others never reach the UI.
	UpdateHostKeyMap(&ParseHostKeyboardKeyName);

	ApplyStyle();

	// A full-screen UI left over from an earlier context would draw with that context's fonts.
	GSR_ASSERT_MSG(!FullscreenUI::IsInitialized(), "Fullscreen UI is not initialized on ImGui init");

	if (Error reason; !BuildFontAtlas(&reason))
	{
		Host::ReportErrorAsync("ImGuiManager", "Failed to create ImGui font text");
		Error::SetString(error, reason.IsValid() ? "Failed to create ImGui font text: " + reason.GetDescription() :
												   std::string("Failed to create ImGui font text"));
		DestroyContext();
		s_custom_osd_font.clear();
		FreeFontFiles();
		s_options = nullptr;
		return false;
	}

	s_last_frame_time = Timer::GetCurrentValue();
	NewFrame();
	if (s_fullscreen_ui_wanted)
		s_fullscreen_ui_wanted = FullscreenUI::Initialize();
	return true;
}

bool ImGuiManager::InitializeFullscreenUI()
{
	s_fullscreen_ui_wanted = HasContext() ? FullscreenUI::Initialize() : true;
	return s_fullscreen_ui_wanted;
}

void ImGuiManager::PrepareFonts(const KorvuConfig::GSOptions& options, float window_scale)
{
	std::lock_guard lock(s_font_mutex);
	if (HasContext())
		return;
	s_options = &options;
	s_window_scale = window_scale;
	s_global_scale = ComputeGlobalScale();
	s_options = nullptr;
	// A bake started earlier for the same font and scale goes on.
	if (s_fonts_prepared && ImGuiCompat::HasBackgroundBake() && s_prepared_osd_font_path == options.OsdFontPath &&
		s_prepared_scale == s_global_scale)
	{
		return;
	}

	DiscardPreparedFonts();
	s_options = &options;
	if (ReadFontFiles(nullptr))
	{
		SetFaceLists(!s_custom_osd_font.empty());
		RequestDefaultSizes();
		if (ImGuiCompat::StartBackgroundBake())
		{
			s_fonts_prepared = true;
			s_prepared_osd_font_path = options.OsdFontPath;
			s_prepared_scale = s_global_scale;
		}
	}
	s_options = nullptr;
}

void ImGuiManager::DiscardPreparedFonts()
{
	std::lock_guard lock(s_font_mutex);
	ImGuiCompat::DiscardBackgroundBake();
	s_fonts_prepared = false;
}

void ImGuiManager::Shutdown(bool clear_state)
{
	std::lock_guard lock(s_font_mutex);
	DiscardPreparedFonts();
	SaveStateSelectorUI::DestroyTextures();
	FullscreenUI::Shutdown(clear_state);
	if (clear_state)
		s_fullscreen_ui_wanted = false;
	DestroyContext();
	s_options = nullptr;
	s_osd_reserved.clear();
	if (clear_state)
	{
		ImGuiOverlays::ClearState();
		s_custom_osd_font.clear();
		FreeFontFiles();
	}
}

void ImGuiManager::FreeFontFiles()
{
	std::lock_guard lock(s_font_mutex);
	DiscardPreparedFonts();
	// The face lists point at the bytes.
	ImGuiCompat::SetFaceLists({});
	s_fixed_font_data = {};
	s_icon_font_data = {};
	s_prompt_font_data = {};
}

bool ImGuiManager::HasContext()
{
	return ImGui::GetCurrentContext() != nullptr;
}

void ImGuiManager::NewFrame()
{
	if (!HasContext())
		return;

	// A device that draws no UI (headless, or a present that was not drawn) leaves the frame open.
	if (GImGui->WithinFrameScope)
		ImGui::EndFrame();
	s_osd_reserved.clear();

	ImGuiIO& io = ImGui::GetIO();
	// ImGui wants a positive time step between frames.
	const Timer::Value now = Timer::GetCurrentValue();
	io.DeltaTime = std::max(static_cast<float>(Timer::ConvertValueToSeconds(now - std::min(now, s_last_frame_time))),
		1.0e-6f);
	s_last_frame_time = now;

	bool rebuild = ImGuiCompat::HasPendingFonts();
	if (s_scale_changed)
	{
		s_scale_changed = false;
		if (FullscreenUI::IsInitialized())
			FullscreenUI::UpdateLayout();
		const float scale = ComputeGlobalScale();
		if (scale != s_global_scale)
		{
			// The fonts are baked at the sizes of the new scale; other sizes are asked for again.
			s_global_scale = scale;
			ApplyStyle();
			ImGuiCompat::ClearFontSizes();
			rebuild = true;
		}
	}
	if (rebuild && !BuildAtlas())
		GSR_FAIL("Failed to create ImGui font text");

	// The input queued since the last frame, and the layer's hooks on a new context.
	Internal::ApplyInput();
	ImGui::NewFrame();
	// The implicit window of the frame takes no navigation input.
	if (GImGui->CurrentWindow)
		GImGui->CurrentWindow->Flags |= ImGuiWindowFlags_NoNavInputs;
}

void ImGuiManager::SkipFrame()
{
	NewFrame();
}

void ImGuiManager::WindowResized(int width, int height, float window_scale)
{
	if (!HasContext())
		return;
	s_window_width = static_cast<float>(std::max(width, 0));
	s_window_height = static_cast<float>(std::max(height, 0));
	s_window_scale = window_scale;
	ImGui::GetIO().DisplaySize = ImVec2(s_window_width, s_window_height);
	if (s_window_width > 0.0f && s_window_height > 0.0f)
		s_scale_changed = true;
	// The navigation cursor lands on an item of the resized window again.
	if (GImGui->NavWindow && GImGui->WithinFrameScope)
		ImGui::NavInitWindow(GImGui->NavWindow, true);
}

void ImGuiManager::RequestScaleUpdate()
{
	if (s_window_width > 0.0f && s_window_height > 0.0f)
		s_scale_changed = true;
}

void ImGuiManager::ReloadFonts()
{
	std::lock_guard lock(s_font_mutex);
	if (!HasContext())
		return;
	if (GImGui->WithinFrameScope)
		ImGui::EndFrame();
	if (!ReadFontFiles(nullptr))
	{
		GSR_FAIL("Failed to load font data");
		return;
	}
	if (!BuildFontAtlas())
	{
		GSR_FAIL("Failed to create ImGui font text");
		return;
	}
	NewFrame();
}

float ImGuiManager::GetGlobalScale()
{
	return s_global_scale;
}

float ImGuiManager::GetWindowWidth()
{
	return s_window_width;
}

float ImGuiManager::GetWindowHeight()
{
	return s_window_height;
}

ImFont* ImGuiManager::GetStandardFont()
{
	return s_standard_font;
}

ImFont* ImGuiManager::GetFixedFont()
{
	return s_fixed_font;
}

ImFont* ImGuiManager::GetOSDFont()
{
	return s_osd_font;
}

float ImGuiManager::GetOSDFontSize()
{
	return OSDSize();
}

std::span<const uint32_t> ImGuiManager::GetPromptGlyphRanges()
{
	return PROMPT_GLYPH_RANGES;
}

uint32_t ImGuiManager::FindFaceIndex(const TextFontSource& source)
{
	if (!source.face_name || source.data.empty())
		return 0;

	// Created on first use and kept: face lookups are rare.
	static FT_Library library = nullptr;
	if (!library && FT_Init_FreeType(&library) != 0)
	{
		library = nullptr;
		return 0;
	}

	const auto open = [&source](FT_Long index, FT_Face* face) {
		return FT_New_Memory_Face(library, source.data.data(), static_cast<FT_Long>(source.data.size()), index, face) == 0;
	};

	FT_Face face = nullptr;
	if (!open(0, &face))
		return 0;
	const FT_Long count = face->num_faces;
	FT_Done_Face(face);

	for (FT_Long i = 0; i < count; i++)
	{
		if (!open(i, &face))
			continue;
		const bool match = face->family_name && std::strcmp(face->family_name, source.face_name) == 0;
		FT_Done_Face(face);
		if (!match)
			continue;

		// A variable font: its "Regular" named instance.
		for (FT_Long instance = 1;; instance++)
		{
			if (!open(i | (instance << 16), &face))
				return static_cast<uint32_t>(i);
			const bool regular = face->style_name && std::strcmp(face->style_name, "Regular") == 0;
			FT_Done_Face(face);
			if (regular)
				return static_cast<uint32_t>(i | (instance << 16));
		}
	}
	return 0;
}

std::string ImGuiManager::RemoveIconGlyphs(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	size_t pos = 0;
	while (pos < text.size())
	{
		// One UTF-8 sequence; a malformed byte is kept as it is.
		const unsigned char lead = static_cast<unsigned char>(text[pos]);
		size_t length = 1;
		uint32_t cp = lead;
		if (lead >= 0xF0 && lead <= 0xF4)
			length = 4, cp = lead & 0x07;
		else if (lead >= 0xE0)
			length = 3, cp = lead & 0x0F;
		else if (lead >= 0xC2 && lead < 0xE0)
			length = 2, cp = lead & 0x1F;
		bool valid = (pos + length <= text.size());
		for (size_t i = 1; valid && i < length; i++)
		{
			const unsigned char cont = static_cast<unsigned char>(text[pos + i]);
			valid = (cont & 0xC0) == 0x80;
			cp = (cp << 6) | (cont & 0x3F);
		}
		if (!valid)
			length = 1, cp = lead;
		const bool icon = (length > 1) && ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0x33000);
		if (!icon)
			out.append(text.substr(pos, length));
		pos += length;
	}
	return std::string(StringUtil::StripWhitespace(out));
}

void ImGuiManager::AddKeyedOSDMessage(std::string key, std::string message, float duration)
{
	LogOSDMessage(key, message);
	const Timer::Value now = Timer::GetCurrentValue();
	OSDMessage msg;
	msg.key = std::move(key);
	msg.text = std::move(message);
	msg.start_time = now;
	msg.move_time = now;
	msg.duration = duration;
	PostOSDMessage(std::move(msg));
}

void ImGuiManager::AddOSDMessage(std::string message, float duration)
{
	AddKeyedOSDMessage(std::string(), std::move(message), duration);
}

void ImGuiManager::AddIconOSDMessage(std::string key, std::string_view icon, std::string message, float duration)
{
	LogOSDMessage(key, message);
	const Timer::Value now = Timer::GetCurrentValue();
	OSDMessage msg;
	msg.key = std::move(key);
	msg.text = icon.empty() ? std::move(message) : fmt::format("{}  {}", icon, message);
	msg.start_time = now;
	msg.move_time = now;
	msg.duration = duration;
	PostOSDMessage(std::move(msg));
}

void ImGuiManager::RemoveKeyedOSDMessage(std::string key)
{
	OSDMessage msg;
	msg.key = std::move(key);
	msg.target_y = 0.0f;
	msg.last_y = 0.0f;
	PostOSDMessage(std::move(msg));
}

void ImGuiManager::ReserveOSDArea(float left, float top, float right, float bottom)
{
	s_osd_reserved.emplace_back(left, top, right, bottom);
}

void ImGuiManager::RenderOSD()
{
	const Timer::Value now = Timer::GetCurrentValue();
	const uint8_t anchor = s_options ? s_options->OsdMessagesPos : 1;

	bool posted;
	{
		std::unique_lock lock(s_osd_mutex);
		posted = !s_osd_posted.empty();
	}
	if (posted)
		AcquirePendingOSDMessages(now, anchor);

	if (!HasContext())
		return;

	// A full-screen window hides the messages and the overlays; they go on ageing.
	if (FullscreenUI::HasActiveWindow())
		return;

	const VMState state = VMHooks::GetState();
	if (s_options && (state == VMState::Running || state == VMState::Paused))
		ImGuiOverlays::RenderOverlays(*s_options);

	DrawOSDMessages(now);
}
