// The full-screen widget library's base: layout scale and style, the palette, the texture cache and
// its loader thread, focus resets, close detection, full-screen windows and the footer.

#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenInternal.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/RGBA8Image.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/EmuFolders.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ImGuiFullscreen
{
	// The second member is the size in pixels. UpdateFontSizes overwrites both sizes with the
	// scaled 14 and 22, so these initial values hold until that first runs and must be changed
	// together with the numbers there.
	FontPair BodyFont = {nullptr, 14.0f};
	FontPair TitleFont = {nullptr, 22.0f};

	namespace Palette
	{
		// The entries are filled by ApplyTheme. ImVec4 starts as all zeros, so until a known theme
		// is applied every colour here is fully transparent.
		ImVec4 Window;
		ImVec4 WindowText;
		ImVec4 Border;
		ImVec4 Hover;
		ImVec4 Popup;
		ImVec4 Disabled;
		ImVec4 Accent;
		ImVec4 AccentLight;
		ImVec4 AccentDark;
		ImVec4 AccentText;
		ImVec4 Secondary;
		ImVec4 ToggleOn;
	} // namespace Palette
} // namespace ImGuiFullscreen

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenInternal;

namespace
{
	constexpr size_t TEXTURE_CACHE_SIZE = 128;
	// SVG sources are cached by path alone, while finished textures are cached by path, size and
	// fit. One source can therefore serve many sizes without being read from disk again.
	constexpr size_t SVG_CACHE_SIZE = 64;

	float s_layout_scale = 1.0f;
	// Kept equal to 1 / s_layout_scale by UpdateLayoutScale, the one place that writes either of
	// them.
	float s_rcp_layout_scale = 1.0f;
	// Pixels of empty space to the left of the layout area, non-zero when the display is wider
	// than the layout's aspect ratio.
	float s_layout_left_offset = 0.0f;
	ImFont* s_font_face = nullptr;

	// Not owned. UploadTexture stores this pointer in the deleter of each texture it makes, so a
	// hook table must outlive those textures, even after another table has been installed.
	const TextureHooks* s_texture_hooks = nullptr;
	// Shared with the cache: the asynchronous getters insert copies of this pointer, so the
	// texture is handed back once the last such entry is gone as well.
	TexturePtr s_placeholder_texture;

	// RasteriseSvg runs on the loader thread and on callers' threads, so the source cache needs a
	// lock of its own. The texture cache has none, and the loader thread must not touch it.
	std::mutex s_svg_cache_mutex;
	LRUCache<std::shared_ptr<const std::string>> s_svg_source_cache(SVG_CACHE_SIZE);

	struct SvgRequest
	{
		uint8_t fit;
		float width;
		float height;
		std::string path;
	};

	std::thread s_loader_thread;
	// Used with s_loader_mutex, which guards both request queues, the finished queue and the quit
	// flag.
	std::condition_variable s_loader_cv;
	std::deque<std::string> s_image_queue;
	std::deque<SvgRequest> s_svg_queue;
	// Decoded images waiting for UploadAsyncTextures, each paired with the texture cache key under
	// which its placeholder is stored.
	std::deque<std::pair<std::string, RGBA8Image>> s_finished_queue;

	// Focus, close detection, gamepad layout.
	FocusResetKind s_focus_reset = FocusResetKind::None;
	// 0 is idle, 1 means Escape went down, 2 means the gamepad cancel button went down, and 3
	// means that key has been released again. Values above 1 count as a request to close.
	int s_close_button_state = 0;
	InputLayout s_gamepad_layout = InputLayout::Unknown;
	InputLayout s_gamepad_layout_override = InputLayout::Unknown;

	// Footer.
	std::vector<std::pair<std::string, std::string>> s_queued_footer_hints;

	// Builds the cache key, so that "a.svg" at 32.5 by 24.5 with fit 1 gives "a.svg_32.5x24.5_1".
	// The loader thread rebuilds the key from its request, and it must match the getter's exactly
	// or the finished image would never replace the placeholder.
	std::string SvgKey(std::string_view path, float width, float height, uint8_t fit)
	{
		return fmt::format("{}_{}x{}_{}", path, width, height, static_cast<unsigned>(fit));
	}

	std::string ResourcePath(std::string_view path)
	{
		if (Path::IsAbsolute(path))
			return std::string(path);
		return Path::Combine(EmuFolders::Resources, path);
	}

	ImU32 PaletteColor(const ImVec4& c)
	{
		return ImGui::GetColorU32(c);
	}

	// Right-aligns the text at the bottom of the display. With a scale of 1, a 1280x720 display
	// and text 200 wide, the padding is 10, so x is 1280 - 20 - 200 = 1060 and y is 720 - 14 - 10
	// = 696.
	void DrawFooterText(ImDrawList* dl, const std::string& text, float alpha)
	{
		const ImGuiIO& io = ImGui::GetIO();
		const float padding = LayoutScale(10.0f);
		const float shadow = LayoutScale(1.0f);
		const ImVec2 size = ImGuiCompat::CalcTextSize(BodyFont.first, BodyFont.second, FLT_MAX, 0.0f, text.c_str());
		const ImVec2 pos(io.DisplaySize.x - padding * 2.0f - size.x, io.DisplaySize.y - BodyFont.second - padding);
		// The shadow goes first so that the text covers it. Its opacity is scaled by the same
		// alpha, which makes both fade together.
		ImGuiCompat::AddText(dl, BodyFont.first, BodyFont.second, ImVec2(pos.x + shadow, pos.y + shadow),
			IM_COL32(0, 0, 0, static_cast<int>(64.0f * alpha)), text.c_str());
		ImVec4 colour = Palette::AccentText;
		colour.w = alpha;
		ImGuiCompat::AddText(dl, BodyFont.first, BodyFont.second, pos, ImGui::GetColorU32(colour), text.c_str());
	}

	const char* Tr(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// The answer is delivered through key: the lower face button when confirm and cancel are
	// swapped, otherwise the right one. The footer functions choose their Select and Cancel icons
	// by the same setting, so the two must stay in step.
	bool IsCancelKey(ImGuiCompatKey* key)
	{
		*key = ImGuiCompat::GetNavSwapGamepadButtons() ? ImGuiCompatKey::GamepadFaceDown : ImGuiCompatKey::GamepadFaceRight;
		return true;
	}
} // namespace

namespace ImGuiFullscreenInternal
{
	LRUCache<TexturePtr> s_texture_cache(TEXTURE_CACHE_SIZE);
	std::mutex s_loader_mutex;
	bool s_loader_quit = false;

	std::string s_footer_text;
	std::string s_last_footer_text;
	float s_footer_transition = 0.0f;
} // namespace ImGuiFullscreenInternal

// --- Layout ------------------------------------------------------------------------------------------

float ImGuiFullscreen::GetLayoutScale()
{
	return s_layout_scale;
}

float ImGuiFullscreen::GetReciprocalLayoutScale()
{
	return s_rcp_layout_scale;
}

// Rounds up to whole pixels, so a small positive size never collapses to zero. At a scale of 1.5,
// 8 becomes 12 and 3 becomes 5 (4.5 rounded up). Negative values round towards zero.
float ImGuiFullscreen::LayoutScale(float v)
{
	return std::ceil(v * s_layout_scale);
}

ImVec2 ImGuiFullscreen::LayoutScale(const ImVec2& v)
{
	return ImVec2(LayoutScale(v.x), LayoutScale(v.y));
}

ImVec2 ImGuiFullscreen::LayoutScale(float x, float y)
{
	return ImVec2(LayoutScale(x), LayoutScale(y));
}

void ImGuiFullscreen::SetFontFace(ImFont* font)
{
	s_font_face = font;
	BodyFont.first = font;
	TitleFont.first = font;
	// A null font leaves the sizes alone, because there is nothing to bake.
	if (font)
		UpdateFontSizes();
}

// Fits the layout area inside the display and returns whether the scale changed. It leaves the
// font sizes as they are, so after a true result UpdateFontSizes has to run before text matches
// the new scale.
bool ImGuiFullscreen::UpdateLayoutScale()
{
	static constexpr float LAYOUT_RATIO = LAYOUT_SCREEN_WIDTH / LAYOUT_SCREEN_HEIGHT;
	const ImGuiIO& io = ImGui::GetIO();
	// A display size of zero is raised to 1, which keeps the aspect ratio defined and the scale
	// above zero, so its reciprocal stays finite.
	const float width = std::max(io.DisplaySize.x, 1.0f);
	const float height = std::max(io.DisplaySize.y, 1.0f);
	const float old_scale = s_layout_scale;
	// On a display wider than the layout, height is the limit and the spare width is split evenly
	// between left and right. Otherwise width is the limit and the area starts at the left edge.
	if ((width / height) > LAYOUT_RATIO)
	{
		s_layout_scale = height / LAYOUT_SCREEN_HEIGHT;
		s_layout_left_offset = (width - LAYOUT_SCREEN_WIDTH * s_layout_scale) * 0.5f;
	}
	else
	{
		s_layout_scale = width / LAYOUT_SCREEN_WIDTH;
		s_layout_left_offset = 0.0f;
	}
	s_rcp_layout_scale = 1.0f / s_layout_scale;
	return s_layout_scale != old_scale;
}

void ImGuiFullscreen::UpdateFontSizes()
{
	BodyFont.second = LayoutScale(14.0f);
	TitleFont.second = LayoutScale(22.0f);
	// Baked at these sizes from the next atlas build on.
	if (s_font_face && ImGui::GetCurrentContext())
	{
		ImGuiCompat::GetFont(s_font_face, BodyFont.second);
		ImGuiCompat::GetFont(s_font_face, TitleFont.second);
	}
}

// Every push here is undone by the fixed counts in PopResetLayout, 12 variables and 11 colours.
// Adding or removing a line means changing the matching count, or the ImGui style stacks go out of
// balance.
void ImGuiFullscreen::PushResetLayout()
{
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(8.0f, 8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(4.0f, 3.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScale(8.0f, 4.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, LayoutScale(4.0f, 4.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, LayoutScale(4.0f, 2.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, LayoutScale(21.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, LayoutScale(14.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, LayoutScale(5.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, LayoutScale(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_TabRounding, LayoutScale(4.0f));
	ImGui::PushStyleColor(ImGuiCol_Text, Palette::WindowText);
	ImGui::PushStyleColor(ImGuiCol_TextDisabled, Palette::Disabled);
	ImGui::PushStyleColor(ImGuiCol_Button, Palette::Secondary);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::Window);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::Hover);
	ImGui::PushStyleColor(ImGuiCol_Border, Palette::Border);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, Palette::Window);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, Palette::Accent);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, Palette::AccentLight);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, Palette::AccentDark);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, Palette::Popup);
}

void ImGuiFullscreen::PopResetLayout()
{
	ImGui::PopStyleColor(11);
	ImGui::PopStyleVar(12);
}

// --- Palette ---------------------------------------------------------------------------------------

namespace
{
	struct Theme
	{
		const char* name;
		// The position in this array decides which palette entry a colour lands in, so the order
		// must match the entries list in ApplyTheme.
		uint32_t colours[12]; // RRGGBB, in the palette's order
	};

	// Window, WindowText, Border, Hover, Popup, Disabled, Accent, AccentLight, AccentDark, AccentText,
	// Secondary, ToggleOn.
	constexpr Theme THEMES[] = {
		{"Dark", {0x212121, 0xFFFFFF, 0xF0F0F0, 0x4B4B4B, 0x212121, 0xAAAAAA, 0x2E2E2E, 0x484848, 0x000000, 0xFFFFFF, 0x0D47A1, 0x63A4FF}},
		{"Light", {0xC8C8C8, 0x000000, 0xE1E2E1, 0xE1E2E1, 0xD8D8D8, 0x999999, 0x2A3E78, 0x235CD9, 0x1D2953, 0xFFFFFF, 0x2A3E78, 0x464DB1}},
		{"AMOLED", {0x0A0A0A, 0xFFFFFF, 0xF0F0F0, 0x0C0C0C, 0x212121, 0x8D8D8D, 0x0A0A0A, 0xB5B5B5, 0x0A0A0A, 0xFFFFFF, 0x969696, 0x191919}},
		{"CobaltSky", {0x2B3760, 0xFFFFFF, 0xF0F0F0, 0x3B54AC, 0x2B3760, 0x8D8D8D, 0x202E5A, 0xB5B5B5, 0x222C4D, 0xFFFFFF, 0x969696, 0x245DDA}},
		{"KORVUBlue", {0x819AF0, 0x000000, 0x89A5FF, 0xFEFFFE, 0xB4CFFE, 0x4B4B4B, 0x92B6FE, 0x89A5FF, 0x7C8EF3, 0x000000, 0x92B6FE, 0x0C53C5}},
		{"GreyMatter", {0x353944, 0xFFFFFF, 0xF0F0F0, 0x484D57, 0x212121, 0x8D8D8D, 0x292D35, 0xB5B5B5, 0x212121, 0xFFFFFF, 0x969696, 0x191919}},
		{"BabyPastel", {0xF1D9EE, 0x000000, 0xE05885, 0xE05885, 0xEBA0B9, 0x4B4B4B, 0xFFAEC9, 0xE05885, 0xC3859A, 0x000000, 0xE05885, 0xDC6C68}},
		{"PizzaBrown", {0xD9C9BA, 0x000000, 0xF0F0F0, 0xAA5A36, 0xEFAD42, 0x4B4B4B, 0xE9BB93, 0xF9E7AC, 0xEFAD42, 0x000000, 0x969696, 0xAF1C2F}},
		{"VioletAngel", {0x6E1E7D, 0xFFFFFF, 0x862C9C, 0x862C9C, 0x502657, 0x969696, 0x321846, 0x9833D6, 0x70269E, 0xFFFFFF, 0xE200CB, 0xFF00E6}},
		{"ScarletDevil", {0x782C44, 0xFFFFFF, 0xF0F0F0, 0xA73E5F, 0x88475D, 0x969696, 0x4F2C44, 0xB5B5B5, 0x632438, 0xFFFFFF, 0x969696, 0xC80000}},
		{"UntouchedLagoon", {0x9DB1BB, 0x000000, 0xF0F0F0, 0x1B7F7F, 0x488C8C, 0x4B4B4B, 0xA2C2BC, 0xADCFC8, 0x488C8C, 0x000000, 0x969696, 0x2A5151}},
	};

	// Splits a packed colour into channels from 0 to 1. For example, 0x0D47A1 gives 13/255, 71/255
	// and 161/255, about 0.05, 0.28 and 0.63.
	ImVec4 FromRGB(uint32_t rgb, float alpha = 1.0f)
	{
		return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
			static_cast<float>(rgb & 0xFF) / 255.0f, alpha);
	}
} // namespace

// Copies the named theme into the palette. The match is exact and case-sensitive, and an unknown
// name leaves the current colours in place.
void ImGuiFullscreen::ApplyTheme(std::string_view theme)
{
	for (const Theme& t : THEMES)
	{
		if (theme != t.name)
			continue;
		ImVec4* const entries[] = {&Palette::Window, &Palette::WindowText, &Palette::Border, &Palette::Hover,
			&Palette::Popup, &Palette::Disabled, &Palette::Accent, &Palette::AccentLight, &Palette::AccentDark,
			&Palette::AccentText, &Palette::Secondary, &Palette::ToggleOn};
		// The popup background gets an alpha of 242/255, about 0.95, so a little of what lies
		// behind shows through. The other entries are opaque.
		for (size_t i = 0; i < std::size(entries); i++)
			*entries[i] = FromRGB(t.colours[i], entries[i] == &Palette::Popup ? 242.0f / 255.0f : 1.0f);
		return;
	}
}

// --- Textures --------------------------------------------------------------------------------------

void ImGuiFullscreen::SetTextureHooks(const TextureHooks* hooks)
{
	s_texture_hooks = hooks;
}

void* ImGuiFullscreen::GetTextureHandle(const GSTexture* texture)
{
	// Without a texture or installed hooks the answer is null, and the two size queries below give
	// 0 in the same case, so a caller dividing by these sizes has to check first.
	return (texture && s_texture_hooks) ? s_texture_hooks->native_handle(texture) : nullptr;
}

uint32_t ImGuiFullscreen::GetTextureWidth(const GSTexture* texture)
{
	return (texture && s_texture_hooks) ? s_texture_hooks->width(texture) : 0;
}

uint32_t ImGuiFullscreen::GetTextureHeight(const GSTexture* texture)
{
	return (texture && s_texture_hooks) ? s_texture_hooks->height(texture) : 0;
}

const TexturePtr& ImGuiFullscreen::GetPlaceholderTexture()
{
	return s_placeholder_texture;
}

// Reads and decodes on the CPU without touching the hooks or the texture cache, which lets the
// loader thread call it.
std::optional<RGBA8Image> ImGuiFullscreen::ReadImageResource(std::string_view path)
{
	const std::string full_path = ResourcePath(path);
	std::optional<std::vector<uint8_t>> data = FileSystem::ReadBinaryFile(full_path);
	if (!data)
	{
		Console::Error("Failed to open texture resource '%.*s'", static_cast<int>(path.size()), path.data());
		return std::nullopt;
	}
	RGBA8Image image;
	if (!image.LoadFromBuffer(full_path, data->data(), data->size()))
	{
		Console::Error("Failed to read texture resource '%.*s'", static_cast<int>(path.size()), path.data());
		return std::nullopt;
	}
	return image;
}

// Looks up the SVG text by path, reads it from disk on a miss, and then rasterises it outside the
// lock. Failed reads are not cached, so the next call tries the disk again.
std::optional<RGBA8Image> ImGuiFullscreen::RasteriseSvg(std::string_view path, float width, float height, uint8_t fit)
{
	const std::string key(path);
	// Holding a shared pointer keeps the text alive during rasterising, even if another thread's
	// insert pushes the entry out of the cache.
	std::shared_ptr<const std::string> source;
	{
		std::unique_lock lock(s_svg_cache_mutex);
		if (std::shared_ptr<const std::string>* hit = s_svg_source_cache.Lookup(key))
			source = *hit;
	}
	if (!source)
	{
		std::optional<std::string> data = FileSystem::ReadFileToString(ResourcePath(path));
		if (!data)
		{
			Console::Error("Failed to open texture resource '%.*s'", static_cast<int>(path.size()), path.data());
			return std::nullopt;
		}
		source = std::make_shared<const std::string>(std::move(*data));
		// The lock was released during the file read, so two threads may both miss and both load
		// the same path. That costs a second read, and the source inserted last stays.
		std::unique_lock lock(s_svg_cache_mutex);
		s_svg_source_cache.Insert(key, source);
	}
	return RasteriseSvgData(*source, path, width, height, fit);
}

// Creates a device texture and fills it, returning an empty pointer on any failure. Substituting
// the placeholder is left to the callers.
TexturePtr ImGuiFullscreen::UploadTexture(std::string_view name, const RGBA8Image& image)
{
	if (!s_texture_hooks || !image.IsValid())
		return {};
	GSTexture* const texture = s_texture_hooks->create(image.GetWidth(), image.GetHeight());
	if (!texture)
	{
		Console::Error("failed to create %ux%u texture for resource", image.GetWidth(), image.GetHeight());
		return {};
	}
	// The pitch is the width times 4 because each RGBA8 pixel takes four bytes. An image 100
	// pixels wide has rows of 400 bytes.
	if (!s_texture_hooks->upload(texture, image.GetPixels().data(), image.GetWidth() * 4))
	{
		Console::Error("Failed to upload %ux%u texture for resource", image.GetWidth(), image.GetHeight());
		// The texture is not yet wrapped in a TexturePtr here, so nothing else would hand it back.
		s_texture_hooks->recycle(texture);
		return {};
	}
	Console::VerboseWriteLn("Uploaded texture resource '%.*s' (%ux%u)", static_cast<int>(name.size()), name.data(),
		image.GetWidth(), image.GetHeight());
	// The hooks of the device that made it hand it back, whatever is installed by then.
	const TextureHooks* const hooks = s_texture_hooks;
	return TexturePtr(texture, [hooks](GSTexture* t) { hooks->recycle(t); });
}

// Falls back to the placeholder when reading or uploading fails. While no placeholder has been
// loaded that fallback is itself empty, and Initialize relies on this to detect a missing
// placeholder image.
TexturePtr ImGuiFullscreen::LoadTexture(std::string_view path)
{
	std::optional<RGBA8Image> image = ReadImageResource(path);
	if (image)
	{
		if (TexturePtr texture = UploadTexture(path, *image))
			return texture;
	}
	return s_placeholder_texture;
}

TexturePtr ImGuiFullscreen::LoadSvgTexture(std::string_view path, float width, float height, uint8_t fit)
{
	std::optional<RGBA8Image> image = RasteriseSvg(path, width, height, fit);
	if (image)
	{
		if (TexturePtr texture = UploadTexture(path, *image))
			return texture;
	}
	return s_placeholder_texture;
}

// Loads on the calling thread when the path is not cached. The raw pointer belongs to the cache,
// so callers should ask again each frame instead of storing it. A failed load caches the
// placeholder, and later calls return that without retrying.
GSTexture* ImGuiFullscreen::GetCachedTexture(std::string_view path)
{
	const std::string key(path);
	if (TexturePtr* hit = s_texture_cache.Lookup(key))
		return hit->get();
	return s_texture_cache.Insert(key, LoadTexture(path))->get();
}

GSTexture* ImGuiFullscreen::GetCachedTextureAsync(std::string_view path)
{
	const std::string key(path);
	if (TexturePtr* hit = s_texture_cache.Lookup(key))
		return hit->get();
	// The placeholder is inserted before the request is queued, so repeated calls in later frames
	// hit the cache and do not queue the same file again. If loading fails, it stays under this
	// key until the entry leaves the cache.
	GSTexture* const placeholder = s_texture_cache.Insert(key, s_placeholder_texture)->get();
	{
		std::unique_lock lock(s_loader_mutex);
		s_image_queue.push_back(key);
	}
	s_loader_cv.notify_one();
	return placeholder;
}

GSTexture* ImGuiFullscreen::GetCachedSvgTexture(std::string_view path, const ImVec2& size, uint8_t fit)
{
	const std::string key = SvgKey(path, size.x, size.y, fit);
	if (TexturePtr* hit = s_texture_cache.Lookup(key))
		return hit->get();
	return s_texture_cache.Insert(key, LoadSvgTexture(path, size.x, size.y, fit))->get();
}

GSTexture* ImGuiFullscreen::GetCachedSvgTextureAsync(std::string_view path, const ImVec2& size, uint8_t fit)
{
	const std::string key = SvgKey(path, size.x, size.y, fit);
	if (TexturePtr* hit = s_texture_cache.Lookup(key))
		return hit->get();
	GSTexture* const placeholder = s_texture_cache.Insert(key, s_placeholder_texture)->get();
	{
		std::unique_lock lock(s_loader_mutex);
		s_svg_queue.push_back(SvgRequest{fit, size.x, size.y, std::string(path)});
	}
	s_loader_cv.notify_one();
	return placeholder;
}

// Drops the entry so that the next request loads it again. SVG textures are stored under the key
// built from path, size and fit, so the plain path does not find them.
bool ImGuiFullscreen::InvalidateCachedTexture(const std::string& key)
{
	return s_texture_cache.Remove(key);
}

// Turns the loader's decoded images into textures and replaces their placeholders. It belongs on
// the thread that uses the device and the texture cache, as neither is locked here.
void ImGuiFullscreen::UploadAsyncTextures()
{
	std::unique_lock lock(s_loader_mutex);
	while (!s_finished_queue.empty())
	{
		// The result is moved out before unlocking, because the loader thread may add to the queue
		// while the upload runs.
		std::pair<std::string, RGBA8Image> result = std::move(s_finished_queue.front());
		s_finished_queue.pop_front();
		lock.unlock();
		// A failed upload leaves the cache entry as it is, so the placeholder continues to be
		// shown.
		if (TexturePtr texture = UploadTexture(result.first, result.second))
			s_texture_cache.Insert(result.first, std::move(texture));
		lock.lock();
	}
}

namespace
{
	// Holds the lock except while waiting, reading or decoding. It hands over pixels, not
	// textures, so device work stays with UploadAsyncTextures.
	void LoaderThread()
	{
		Threading::SetNameOfCurrentThread("ImGuiFullscreen Texture Loader");
		std::unique_lock lock(s_loader_mutex);
		for (;;)
		{
			if (!s_loader_quit && s_image_queue.empty() && s_svg_queue.empty())
			{
				s_loader_cv.wait(lock, [] { return s_loader_quit || !s_image_queue.empty() || !s_svg_queue.empty(); });
			}
			// The quit flag is tested between passes and not inside one, so the join in Shutdown
			// waits until the requests already queued have been worked through.
			if (s_loader_quit)
				break;

			// One pass: everything queued, including what arrives meanwhile.
			while (!s_image_queue.empty() || !s_svg_queue.empty())
			{
				while (!s_image_queue.empty())
				{
					// Taking the request out of the queue before unlocking matters, since getters
					// may push to the deque while the file is being read.
					std::string path = std::move(s_image_queue.front());
					s_image_queue.pop_front();
					lock.unlock();
					std::optional<RGBA8Image> image = ReadImageResource(path);
					lock.lock();
					// A failed image is dropped without a result. Its placeholder remains in the
					// texture cache.
					if (image)
						s_finished_queue.emplace_back(std::move(path), std::move(*image));
				}
				while (!s_svg_queue.empty())
				{
					SvgRequest request = std::move(s_svg_queue.front());
					s_svg_queue.pop_front();
					lock.unlock();
					std::optional<RGBA8Image> image =
						RasteriseSvg(request.path, request.width, request.height, request.fit);
					lock.lock();
					if (image)
					{
						s_finished_queue.emplace_back(
							SvgKey(request.path, request.width, request.height, request.fit), std::move(*image));
					}
				}
			}
		}
		s_image_queue.clear();
		s_svg_queue.clear();
	}
} // namespace

// Centres an image in a box with its aspect ratio kept. A square image in a 200x100 box gives (50,
// 0) to (150, 100) when fitted, and (0, -50) to (200, 150) when filling, where the overhang must
// be clipped by the caller. Heights must not be zero, as both are divisors.
ImRect ImGuiFullscreen::CenterImageInSize(const ImVec2& box_size, const ImVec2& image_size, bool fill)
{
	const float box_aspect = box_size.x / box_size.y;
	const float image_aspect = image_size.x / image_size.y;
	// Filling a box wider than the image and fitting into a box that is not wider both take the
	// full box width. The two remaining combinations take the full height.
	if ((box_aspect > image_aspect) == fill)
	{
		const float h = box_size.x / image_aspect;
		const float top = (box_size.y - h) * 0.5f;
		return ImRect(0.0f, top, box_size.x, top + h);
	}
	const float w = box_size.y * image_aspect;
	const float left = (box_size.x - w) * 0.5f;
	return ImRect(left, 0.0f, left + w, box_size.y);
}

ImRect ImGuiFullscreen::CenterImageInRect(const ImRect& box, const ImVec2& image_size, bool fill)
{
	ImRect r = CenterImageInSize(box.GetSize(), image_size, fill);
	r.Translate(box.Min);
	return r;
}

// --- Start and end ---------------------------------------------------------------------------------

bool ImGuiFullscreen::Initialize(const char* placeholder_image_path)
{
	QueueResetFocus(FocusResetKind::WindowChanged);
	s_placeholder_texture = LoadTexture(placeholder_image_path);
	if (!s_placeholder_texture)
	{
		Console::Error("Missing placeholder texture '%s', cannot continue", placeholder_image_path);
		return false;
	}
	// A second call without Shutdown keeps the running thread. Assigning to a joinable std::thread
	// would terminate the program.
	if (!s_loader_thread.joinable())
	{
		s_loader_quit = false;
		s_loader_thread = std::thread(&LoaderThread);
	}
	ResetMenuButtonFrame();
	return true;
}

// Stops the loader first, then releases textures and fonts. With clear_state false, the dialogs,
// notifications and footer state survive for a later Initialize.
void ImGuiFullscreen::Shutdown(bool clear_state)
{
	if (s_loader_thread.joinable())
	{
		{
			// The flag is set under the lock so the loader cannot miss it between testing its wait
			// condition and going to sleep.
			std::unique_lock lock(s_loader_mutex);
			s_loader_quit = true;
			s_loader_cv.notify_one();
		}
		// The join has to happen outside the lock, since the loader needs the mutex to wake up and
		// leave its loop.
		s_loader_thread.join();
	}
	{
		std::unique_lock lock(s_loader_mutex);
		// Cleared after the join, when the loader can no longer add results. Leftover images would
		// otherwise be uploaded after the next start.
		s_finished_queue.clear();
	}
	s_placeholder_texture.reset();
	BodyFont.first = nullptr;
	TitleFont.first = nullptr;
	s_font_face = nullptr;
	s_texture_cache.Clear();

	if (clear_state)
	{
		ClearNotifications();
		ClearToast();
		s_footer_text.clear();
		s_last_footer_text.clear();
		s_footer_transition = 0.0f;
		s_queued_footer_hints.clear();
		CloseInputDialog();
		CloseMessageDialog();
		CloseChoiceDialog();
		CloseFileSelector();
		ImGuiFullscreenInternal::ClearEnumChoicePending();
		ImGuiFullscreenInternal::ClearProgressDialogs();
	}
}

// Starts a frame and must be paired with EndLayout, which pops the styles pushed here. The cache
// is trimmed before any widget asks for a texture, so this trim cannot take away pointers fetched
// during the frame.
void ImGuiFullscreen::BeginLayout()
{
	s_texture_cache.Trim();
	PushResetLayout();
}

// Dialogs are drawn before the footer, so footer text set while drawing them still appears in the
// same frame. Progress, notifications and the toast follow.
void ImGuiFullscreen::EndLayout()
{
	ImGuiFullscreenInternal::DrawFileSelector();
	ImGuiFullscreenInternal::DrawChoiceDialog();
	ImGuiFullscreenInternal::DrawInputDialog();
	ImGuiFullscreenInternal::DrawMessageDialog();
	DrawFullscreenFooter();
	ImGuiFullscreenInternal::DrawProgressDialogs();
	ImGuiFullscreenInternal::DrawNotifications();
	ImGuiFullscreenInternal::DrawToast();
	PopResetLayout();
	// Footer text lasts for one frame. A screen has to set it again each frame, or the bar
	// disappears.
	s_footer_text.clear();
	ImGuiFullscreenInternal::RotateMenuHighlight();
}

// --- Focus and navigation ----------------------------------------------------------------------------

void ImGuiFullscreen::QueueResetFocus(FocusResetKind kind)
{
	s_focus_reset = kind;
	s_close_button_state = 0;
}

// Carries out a queued reset on the current window. The result is true when the keyboard or
// gamepad is navigating, which tells the caller to give an item the focus. With the mouse the
// reset is still used up, but the result is false.
bool ImGuiFullscreen::ResetFocusHere()
{
	if (s_focus_reset == FocusResetKind::None)
		return false;
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	// Behind a blocking modal the request stays queued, so it takes effect once the modal is gone.
	if (ImGuiCompat::FindBlockingModal(window))
		return false;
	s_focus_reset = FocusResetKind::None;
	ImGui::SetWindowFocus();
	const ImGuiInputSource source = GImGui->NavInputSource;
	return source == ImGuiInputSource_Keyboard || source == ImGuiInputSource_Gamepad;
}

bool ImGuiFullscreen::IsFocusResetQueued()
{
	return s_focus_reset != FocusResetKind::None;
}

FocusResetKind ImGuiFullscreen::GetQueuedFocusResetType()
{
	return s_focus_reset;
}

// Makes ImGui treat the keyboard as the input source if the mouse was last used, so the navigation
// highlight appears. A gamepad source is left as it is.
void ImGuiFullscreen::ForceKeyNavEnabled()
{
	ImGuiContext& g = *GImGui;
	if (g.ActiveIdSource == ImGuiInputSource_Mouse)
		g.ActiveIdSource = ImGuiInputSource_Keyboard;
	if (g.NavInputSource == ImGuiInputSource_Mouse)
		g.NavInputSource = ImGuiInputSource_Keyboard;
	g.NavDisableHighlight = false;
	g.NavDisableMouseHover = true;
}

// Advances the close state by one step per call. Escape is reported when it is released, while the
// gamepad cancel button is reported from its press onwards. The result stays true until
// ResetCloseMenuIfNeeded or QueueResetFocus clears it.
bool ImGuiFullscreen::WantsToCloseMenu()
{
	ImGuiCompatKey cancel;
	IsCancelKey(&cancel);
	if (s_close_button_state == 0)
	{
		if (ImGuiCompat::IsKeyPressed(ImGuiCompatKey::Escape, false))
			s_close_button_state = 1;
		else if (ImGuiCompat::IsKeyPressed(cancel, false))
			s_close_button_state = 2;
	}
	else if ((s_close_button_state == 1 && ImGuiCompat::IsKeyReleased(ImGuiCompatKey::Escape)) ||
			 (s_close_button_state == 2 && ImGuiCompat::IsKeyReleased(cancel)))
	{
		s_close_button_state = 3;
	}
	return s_close_button_state > 1;
}

void ImGuiFullscreen::ResetCloseMenuIfNeeded()
{
	// State 1 is kept, so an Escape press still waiting for its release is not lost.
	if (s_close_button_state > 1)
		s_close_button_state = 0;
}

bool ImGuiFullscreen::IsGamepadInputSource()
{
	return GImGui->NavInputSource == ImGuiInputSource_Gamepad;
}

// Settings are reapplied when the layout really changes, so repeated calls with the same layout
// cost nothing.
void ImGuiFullscreen::SetGamepadLayout(InputLayout layout)
{
	if (s_gamepad_layout == layout)
		return;
	s_gamepad_layout = layout;
	FullscreenUI::ApplyLayoutSettings();
}

InputLayout ImGuiFullscreen::GetGamepadLayout()
{
	return s_gamepad_layout;
}

void ImGuiFullscreen::SetGamepadLayoutOverride(InputLayout layout)
{
	s_gamepad_layout_override = layout;
}

// Callers pick icons by position: 0 and 1 for select and cancel, 2 or 3 for the parent directory,
// and 6 for changing the selection. Each table must keep that order. An override other than
// Unknown wins over the detected layout.
const std::array<const char*, 9>& ImGuiFullscreen::GetControllerButtonIcons()
{
	static constexpr std::array<const char*, 9> s_generic = {"\u21A7", "\u21A6", "\u21A4", "\u21A5", "\u21CE",
		"\u21A2", "\u21A3", "\u21FA", "\u21FB"};
	static constexpr std::array<const char*, 9> s_xbox = {"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u2284",
		"\u227E", "\u227F", "\u21FA", "\u21FB"};
	static constexpr std::array<const char*, 9> s_playstation = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21CE",
		"\u21A2", "\u21A3", "\u21F7", "\u21F8"};
	// Compared with the Xbox table, the first two glyphs are exchanged, and so are the third and
	// fourth.
	static constexpr std::array<const char*, 9> s_nintendo = {"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21CE",
		"\u21A2", "\u21A3", "\u21FD", "\u21FE"};
	const InputLayout layout = s_gamepad_layout_override != InputLayout::Unknown ? s_gamepad_layout_override : s_gamepad_layout;
	switch (layout)
	{
		case InputLayout::Xbox:
			return s_xbox;
		case InputLayout::Playstation:
			return s_playstation;
		case InputLayout::Nintendo:
			return s_nintendo;
		default:
			return s_generic;
	}
}

// --- Windows -------------------------------------------------------------------------------------------

bool ImGuiFullscreen::BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
	const ImVec4& background, float rounding, const ImVec2& padding, ImGuiWindowFlags flags)
{
	ImGui::SetNextWindowPos(position);
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(padding));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(rounding));
	return ImGui::Begin(name, nullptr,
		flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoBringToFrontOnFocus);
}

void ImGuiFullscreen::EndFullscreenWindow()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

// Opens the parent window for a set of columns. It spans the display or just the centred layout
// area, and runs from y, in pixels, to the bottom, less the footer height if requested.
// EndFullscreenColumns must follow whatever the result.
bool ImGuiFullscreen::BeginFullscreenColumns(const char* title, float y, bool full_width, bool footer)
{
	const ImGuiIO& io = ImGui::GetIO();
	ImGui::SetNextWindowPos(ImVec2(full_width ? 0.0f : s_layout_left_offset, y));
	ImGui::SetNextWindowSize(ImVec2(full_width ? io.DisplaySize.x : LayoutScale(LAYOUT_SCREEN_WIDTH),
		io.DisplaySize.y - y - (footer ? LayoutScale(LAYOUT_FOOTER_HEIGHT) : 0.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	bool visible;
	if (title)
	{
		// The title bar is drawn inside Begin, so the title font is needed around that call alone
		// and the contents keep the previous font.
		ImGuiCompat::PushFont(TitleFont.first, TitleFont.second);
		visible = ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
		ImGuiCompat::PopFont();
	}
	else
	{
		visible = ImGui::Begin("fullscreen_ui_columns_parent", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
	}
	return visible;
}

void ImGuiFullscreen::EndFullscreenColumns()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
}

// Start and end are layout units, and negative values count from the right edge of the display. At
// a scale of 1 on a 1280 wide display, -500 to 0 becomes 780 to 1280.
bool ImGuiFullscreen::BeginFullscreenColumnWindow(float start, float end, const char* name, const ImVec4& background)
{
	const float display_width = ImGui::GetIO().DisplaySize.x;
	start = LayoutScale(start);
	end = LayoutScale(end);
	if (start < 0.0f)
		start += display_width;
	// An end of 0 means the right edge, hence the comparison differs from the one for start, where
	// 0 is the left edge.
	if (end <= 0.0f)
		end += display_width;
	ImGui::SetCursorPos(ImVec2(start, 0.0f));
	ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
	// NavFlattened lets keyboard and gamepad navigation move between this child and its parent,
	// and so from one column to the next.
	return ImGui::BeginChild(name, ImVec2(end - start, ImGui::GetCurrentWindow()->Size.y), false,
		ImGuiWindowFlags_NavFlattened);
}

void ImGuiFullscreen::EndFullscreenColumnWindow()
{
	ImGui::EndChild();
	ImGui::PopStyleColor(1);
}

// The five colours pushed here are matched by the count in PopPrimaryColor.
void ImGuiFullscreen::PushPrimaryColor()
{
	ImGui::PushStyleColor(ImGuiCol_Text, Palette::AccentText);
	ImGui::PushStyleColor(ImGuiCol_Button, Palette::AccentDark);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::Accent);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::AccentLight);
	ImGui::PushStyleColor(ImGuiCol_Border, Palette::AccentLight);
}

void ImGuiFullscreen::PopPrimaryColor()
{
	ImGui::PopStyleColor(5);
}

// --- Footer ----------------------------------------------------------------------------------------------

void ImGuiFullscreen::SetFullscreenFooterText(std::string_view text)
{
	s_footer_text.assign(text);
}

void ImGuiFullscreen::SetFullscreenFooterHints(const FooterHints& hints)
{
	FormatFooterHints(s_footer_text, hints);
}

// Replaces dest with the hints joined by four spaces, each written as glyph, space, label. Two
// hints "X Select" and "Y Back" give "X Select    Y Back".
void ImGuiFullscreen::FormatFooterHints(std::string& dest, const FooterHints& hints)
{
	dest.clear();
	for (const FooterHint& hint : hints)
	{
		if (!dest.empty())
			dest.append("    ");
		dest.append(hint.glyph);
		dest.push_back(' ');
		dest.append(hint.label);
	}
}

void ImGuiFullscreen::QueueFooterHints(const FooterHints& hints)
{
	// The strings are copied because the hints are used later, when the footer is drawn, and the
	// caller's text may be gone by then.
	for (const FooterHint& hint : hints)
		s_queued_footer_hints.emplace_back(std::string(hint.glyph), std::string(hint.label));
}

// Appends the queued hints to whatever text the screen set, then draws the bar and cross-fades
// from the previous text when the two differ. The queue is emptied even if nothing is drawn
// afterwards.
void ImGuiFullscreen::DrawFullscreenFooter()
{
	for (const auto& [glyph, label] : s_queued_footer_hints)
	{
		if (!s_footer_text.empty())
			s_footer_text.append("    ");
		s_footer_text.append(glyph);
		s_footer_text.push_back(' ');
		s_footer_text.append(label);
	}
	s_queued_footer_hints.clear();

	if (s_footer_text.empty())
	{
		// Forgetting the old text makes the next footer appear at once, without fading from
		// something that is no longer on screen.
		s_last_footer_text.clear();
		return;
	}

	const ImGuiIO& io = ImGui::GetIO();
	const float bar_height = LayoutScale(LAYOUT_FOOTER_HEIGHT);
	ImDrawList* const dl = ImGui::GetForegroundDrawList();
	dl->AddRectFilled(ImVec2(0.0f, io.DisplaySize.y - bar_height), io.DisplaySize, PaletteColor(Palette::Accent));

	float fade = 0.0f;
	if (s_last_footer_text.empty())
	{
		s_last_footer_text = s_footer_text;
	}
	else if (s_last_footer_text != s_footer_text)
	{
		if (s_footer_transition == 0.0f)
		{
			// The first frame of a change sets the full 0.15 seconds, so fade is about 1 and the
			// old text is still shown. Later frames subtract the frame time: after 0.05 seconds,
			// fade is about 0.67, with the new text at about 0.33.
			s_footer_transition = 0.15f;
		}
		else
		{
			s_footer_transition = std::max(s_footer_transition - io.DeltaTime, 0.0f);
			// Once the time has run out the new text becomes the reference, which ends the
			// transition.
			if (s_footer_transition == 0.0f)
				s_last_footer_text = s_footer_text;
		}
		fade = s_footer_transition * (1.0f / 0.15f);
	}

	if (fade > 0.0f)
		DrawFooterText(dl, s_last_footer_text, fade);
	if (fade < 1.0f)
		DrawFooterText(dl, s_footer_text, 1.0f - fade);
}

// Writes into dest and leaves the footer itself alone. The prompts follow the input source last
// used for navigation, and swapping confirm and cancel exchanges icons 0 and 1.
void ImGuiFullscreen::GetStandardSelectionFooterText(std::string& dest, bool back_instead_of_cancel)
{
	const char* const back = back_instead_of_cancel ? Tr("Back") : Tr("Cancel");
	if (IsGamepadInputSource())
	{
		const auto& icons = GetControllerButtonIcons();
		const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
		FormatFooterHints(dest, {{icons[6], Tr("Change Selection")}, {icons[swap ? 1 : 0], Tr("Select")},
									{icons[swap ? 0 : 1], back}});
	}
	else
	{
		FormatFooterHints(dest,
			{{"\u23F5\u23F7", Tr("Change Selection")}, {"\u242E", Tr("Select")}, {"\u242F", back}});
	}
}

void ImGuiFullscreen::SetStandardSelectionFooterText(bool back_instead_of_cancel)
{
	std::string text;
	GetStandardSelectionFooterText(text, back_instead_of_cancel);
	s_footer_text = std::move(text);
}

void ImGuiFullscreen::GetChoiceDialogFooterText(std::string& dest)
{
	GetStandardSelectionFooterText(dest, false);
}

void ImGuiFullscreen::GetFileSelectorFooterText(std::string& dest)
{
	if (IsGamepadInputSource())
	{
		const auto& icons = GetControllerButtonIcons();
		const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
		FormatFooterHints(dest, {{icons[6], Tr("Change Selection")},
									{icons[ImGuiManager::IsGamepadNorthWestSwapped() ? 2 : 3], Tr("Parent Directory")},
									{icons[swap ? 1 : 0], Tr("Select")}, {icons[swap ? 0 : 1], Tr("Cancel")}});
	}
	else
	{
		FormatFooterHints(dest, {{"\u23F5\u23F7", Tr("Change Selection")}, {"\u242D", Tr("Parent Directory")},
									{"\u242E", Tr("Select")}, {"\u242F", Tr("Cancel")}});
	}
}

void ImGuiFullscreen::GetInputDialogFooterText(std::string& dest)
{
	if (IsGamepadInputSource())
	{
		const auto& icons = GetControllerButtonIcons();
		const bool swap = ImGuiCompat::GetNavSwapGamepadButtons();
		FormatFooterHints(dest,
			{{"\u243D", Tr("Enter Value")}, {icons[swap ? 1 : 0], Tr("Select")}, {icons[swap ? 0 : 1], Tr("Cancel")}});
	}
	else
	{
		FormatFooterHints(dest, {{"\u243D", Tr("Enter Value")}, {"\u242E", Tr("Select")}, {"\u242F", Tr("Cancel")}});
	}
}

// Formats a Unix time in local time, in the date and time style of the current C locale. An
// unconvertible time gives an empty string, as does a result too long for the buffer, since
// strftime then returns 0.
std::string TimeToPrintableString(int64_t t)
{
	const std::time_t tt = static_cast<std::time_t>(t);
	std::tm tm{};
	if (!localtime_r(&tt, &tm))
		return {};
	char buf[64];
	const size_t len = std::strftime(buf, sizeof(buf), "%c", &tm);
	return std::string(buf, len);
}

// Returns the live text by reference. EndLayout clears it, so it must be read or copied before the
// frame ends.
const std::string& ImGuiFullscreen::Internal::GetFooterText()
{
	return s_footer_text;
}
