// The ImGui context, its fonts, scale and frames, and the on-screen message queue.

#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace
{
	constexpr float TEXT_FONT_SIZE = 15.0f;
	constexpr size_t MAX_ACTIVE_OSD_MESSAGES = 512;
	constexpr float OSD_FADE_IN_TIME = 0.1f;
	constexpr float OSD_FADE_OUT_TIME = 0.4f;
	constexpr float OSD_SLIDE_TIME = 0.5f;

	// Glyphs the text faces supply: Latin, Latin-1, Latin Extended-A and B, Greek, Cyrillic and the
	// general punctuation block (this ImGui build has 16-bit characters).
	constexpr ImWchar TEXT_GLYPH_RANGES[] = {
		0x0020, 0x024F,
		0x0370, 0x03FF,
		0x0400, 0x052F,
		0x2000, 0x206F,
		0x20A0, 0x20CF,
		0,
	};

	struct OSDMessage
	{
		std::string key;
		std::string text;
		Timer::Value start_time = 0;
		Timer::Value move_time = 0;
		float duration = 0.0f;
		float target_y = -1.0f;
		float last_y = -1.0f;
	};

	ImGuiManager::TextFontList s_text_fonts;
	std::vector<uint8_t> s_custom_osd_font;
	const KorvuConfig::GSOptions* s_options = nullptr; // the GS thread's, while a context exists

	float s_global_scale = 1.0f;
	float s_window_width = 0.0f;
	float s_window_height = 0.0f;
	float s_window_scale = 1.0f;
	bool s_scale_changed = false;

	ImFont* s_standard_font = nullptr;
	ImFont* s_fixed_font = nullptr;
	ImFont* s_osd_font = nullptr;

	Timer s_frame_timer;

	std::mutex s_osd_mutex;
	std::deque<OSDMessage> s_osd_posted; // guarded by s_osd_mutex
	std::deque<OSDMessage> s_osd_active; // GS thread only

	float ComputeGlobalScale()
	{
		const float osd_scale = s_options ? s_options->OsdScale : 100.0f;
		return std::max(0.5f, osd_scale / 100.0f * s_window_scale);
	}

	// The custom OSD font named in the options, read again at every rebuild. A path that cannot be
	// read, or a file that is not a font ImGui's loader can take, is only logged: the OSD then uses
	// the fixed-width face.
	void ReadFontFiles()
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

	ImFontConfig MakeFontConfig()
	{
		ImFontConfig cfg;
		cfg.FontDataOwnedByAtlas = false; // the bytes belong to the caller or to this file
		cfg.SizePixels = TEXT_FONT_SIZE;
		cfg.GlyphRanges = TEXT_GLYPH_RANGES;
		return cfg;
	}

	// The fixed-width face: there is no fixed-width font file among the resources, so ImGui's own
	// built-in face serves.
	ImFont* AddFixedFace(ImFontAtlas* atlas)
	{
		ImFontConfig cfg;
		return atlas->AddFontDefault(&cfg);
	}

	bool AddFontsAndBuild();

	// A custom OSD font that passed the check but that the atlas still cannot take is dropped, and
	// the atlas is built again with the fixed-width face in its place.
	bool BuildFontAtlas()
	{
		if (AddFontsAndBuild())
			return true;
		if (s_custom_osd_font.empty())
			return false;
		Console::Error("Failed to add custom OSD font to ImGui atlas");
		s_custom_osd_font.clear();
		return AddFontsAndBuild();
	}

	bool AddFontsAndBuild()
	{
		ImFontAtlas* atlas = ImGui::GetIO().Fonts;
		atlas->Clear();
		s_standard_font = s_fixed_font = s_osd_font = nullptr;

		// Standard font: the text faces in list order, the first creating the font and the others
		// merged into it. Without any (a program that handed in none) the built-in face serves.
		for (const ImGuiManager::TextFontSource& source : s_text_fonts)
		{
			if (source.is_emoji_font || source.data.empty())
				continue;
			ImFontConfig cfg = MakeFontConfig();
			cfg.MergeMode = (s_standard_font != nullptr);
			ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(source.data.data()),
				static_cast<int>(source.data.size()), TEXT_FONT_SIZE, &cfg, TEXT_GLYPH_RANGES);
			if (!font)
				return false;
			if (!s_standard_font)
				s_standard_font = font;
		}
		if (!s_standard_font && !(s_standard_font = AddFixedFace(atlas)))
			return false;

		if (!(s_fixed_font = AddFixedFace(atlas)))
			return false;

		if (!s_custom_osd_font.empty())
		{
			ImFontConfig cfg = MakeFontConfig();
			s_osd_font = atlas->AddFontFromMemoryTTF(s_custom_osd_font.data(), static_cast<int>(s_custom_osd_font.size()),
				TEXT_FONT_SIZE, &cfg, TEXT_GLYPH_RANGES);
			if (!s_osd_font)
				Console::Error("Failed to add custom OSD font to ImGui atlas");
		}
		if (!s_osd_font && !(s_osd_font = AddFixedFace(atlas)))
			return false;

		if (!atlas->Build())
			return false;

		// The pixels are kept as RGBA so that the device uploads them as they are; the device makes
		// its texture when it finds no identifier.
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
		atlas->SetTexID(nullptr);
		return pixels != nullptr;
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
		style.ScaleAllSizes(s_global_scale);
		// Scales below 1 would round the smallest window size down to 0, which ImGui refuses.
		style.WindowMinSize = ImVec2(std::max(style.WindowMinSize.x, 1.0f), std::max(style.WindowMinSize.y, 1.0f));
	}

	void DestroyContext()
	{
		if (ImGui::GetCurrentContext())
			ImGui::DestroyContext();
		s_standard_font = s_fixed_font = s_osd_font = nullptr;
	}

	void LogOSDMessage(const std::string& key, const std::string& message)
	{
		if (key.empty())
			Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongGreen, "OSD: {}", message);
		else
			Console::WriteFmt(Console::LogLevel::Info, Console::Color_StrongGreen, "OSD [{}]: {}", key, message);
	}

	void PostOSDMessage(OSDMessage msg)
	{
		std::unique_lock lock(s_osd_mutex);
		s_osd_posted.push_back(std::move(msg));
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
			if (s_osd_active.size() > MAX_ACTIVE_OSD_MESSAGES)
				s_osd_active.pop_front();
		}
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

			const char* const text = msg.text.c_str();
			const char* const text_end = text + msg.text.size();
			const ImVec2 text_size = font->CalcTextSizeA(font_size, max_width, max_width, text, text_end);
			const ImVec2 box_size(text_size.x + 2.0f * padding, text_size.y + 2.0f * padding);
			const float box_y = bottom ? (pos - box_size.y) : pos;
			const float box_x = ImGuiOverlays::GetAnchorPosition(anchor, margin, box_size.x, box_size.y, s_window_width,
				s_window_height).x;

			const ImVec2 tl(box_x, box_y);
			const ImVec2 br(box_x + box_size.x, box_y + box_size.y);
			dl->AddRectFilled(tl, br, IM_COL32(0x21, 0x21, 0x21, alpha), rounding);
			dl->AddRect(tl, br, IM_COL32(0x48, 0x48, 0x48, alpha), rounding, 0, 1.0f);
			const ImVec4 clip(tl.x + padding, tl.y + padding, br.x - padding, br.y - padding);
			dl->AddText(font, font_size, ImVec2(tl.x + padding, tl.y + padding), IM_COL32(0xff, 0xff, 0xff, alpha), text,
				text_end, max_width, &clip);

			y += bottom ? -(box_size.y + rounding) : (box_size.y + rounding);
		}
	}
} // namespace

void ImGuiManager::SetFonts(TextFontList fonts)
{
	s_text_fonts = std::move(fonts);
	ReloadFonts();
}

const ImGuiManager::TextFontList& ImGuiManager::GetFonts()
{
	return s_text_fonts;
}

bool ImGuiManager::Initialize(const KorvuConfig::GSOptions& options, int width, int height, float window_scale)
{
	s_options = &options;
	ReadFontFiles();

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
	// key table (no host key reaches the UI yet).
	for (int key = 0; key < ImGuiKey_COUNT; key++)
		io.KeyMap[key] = key;

	s_window_width = static_cast<float>(std::max(width, 0));
	s_window_height = static_cast<float>(std::max(height, 0));
	io.DisplaySize = ImVec2(s_window_width, s_window_height);
	io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);

	ApplyStyle();

	if (!BuildFontAtlas())
	{
		Host::ReportErrorAsync("ImGuiManager", "Failed to create ImGui font text");
		DestroyContext();
		s_custom_osd_font.clear();
		s_options = nullptr;
		return false;
	}

	s_frame_timer.Reset();
	NewFrame();
	return true;
}

void ImGuiManager::Shutdown(bool clear_state)
{
	DestroyContext();
	s_options = nullptr;
	if (clear_state)
		s_custom_osd_font.clear();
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

	ImGuiIO& io = ImGui::GetIO();
	// ImGui wants a positive time step between frames.
	io.DeltaTime = std::max(static_cast<float>(s_frame_timer.GetTimeSecondsAndReset()), 1.0e-6f);

	if (s_scale_changed)
	{
		s_scale_changed = false;
		const float scale = ComputeGlobalScale();
		if (scale != s_global_scale)
		{
			s_global_scale = scale;
			ApplyStyle();
		}
	}

	// The input queued since the last frame, and the layer's hooks on a new context.
	Internal::ApplyInput();
	ImGui::NewFrame();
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
}

void ImGuiManager::RequestScaleUpdate()
{
	if (s_window_width > 0.0f && s_window_height > 0.0f)
		s_scale_changed = true;
}

void ImGuiManager::ReloadFonts()
{
	if (!HasContext())
		return;
	if (GImGui->WithinFrameScope)
		ImGui::EndFrame();
	ReadFontFiles();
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
	return std::ceil(12.0f * s_global_scale);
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

	const VMState state = VMHooks::GetState();
	if (s_options && (state == VMState::Running || state == VMState::Paused))
		ImGuiOverlays::RenderOverlays(*s_options);

	DrawOSDMessages(now);
}

std::vector<std::string> ImGuiManager::Internal::GetActiveOSDMessages()
{
	std::vector<std::string> texts;
	for (const OSDMessage& msg : s_osd_active)
		texts.push_back(msg.text);
	return texts;
}

void ImGuiManager::Internal::ClearOSDMessages()
{
	{
		std::unique_lock lock(s_osd_mutex);
		s_osd_posted.clear();
	}
	s_osd_active.clear();
}
