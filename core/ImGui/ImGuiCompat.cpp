// Fonts at a size, the static atlas, images by native handle and the blocking-modal test.

#include "core/ImGui/ImGuiCompat.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace
{
	constexpr uint32_t TEXT_RANGES[] = {
		0x0020, 0x024F, // Latin, Latin-1, Latin Extended-A and B
		0x0370, 0x052F, // Greek, Cyrillic
		0x2000, 0x206F, // general punctuation
		0x20A0, 0x20CF, // currency
		0x2100, 0x23FF, // letter-like symbols, arrows, mathematical operators, technical symbols
		0x2460, 0x24FF, // enclosed alphanumerics
		0x2500, 0x27BF, // box drawing, blocks, shapes, symbols, dingbats
		0xFFFD, 0xFFFD, // the replacement character
	};

	// The two variation selectors take no room and draw nothing.
	constexpr ImWchar VARIATION_SELECTORS[] = {0xFE0E, 0xFE0F};

	struct BakedFont
	{
		int list;
		float size;
	};

	std::vector<ImGuiCompat::FaceList> s_lists;
	std::set<std::pair<int, float>> s_requested; // (list, size) to bake
	std::set<std::pair<int, float>> s_baked; // what the atlas holds
	std::map<const ImFont*, BakedFont> s_fonts;
	std::map<std::pair<int, float>, ImFont*> s_by_size;
	// Glyph ranges the atlas's configurations point at; they must live until its next build.
	std::deque<std::vector<ImWchar>> s_range_storage;

	float RoundSize(float size)
	{
		return std::max(1.0f, std::ceil(size - 0.001f));
	}

	// Inclusive [first, last] pairs, sorted and merged.
	std::vector<std::pair<uint32_t, uint32_t>> ToIntervals(std::span<const uint32_t> pairs)
	{
		std::vector<std::pair<uint32_t, uint32_t>> out;
		for (size_t i = 0; i + 1 < pairs.size(); i += 2)
		{
			if (pairs[i] <= pairs[i + 1])
				out.emplace_back(pairs[i], pairs[i + 1]);
		}
		std::sort(out.begin(), out.end());
		std::vector<std::pair<uint32_t, uint32_t>> merged;
		for (const auto& iv : out)
		{
			if (!merged.empty() && iv.first <= merged.back().second + 1)
				merged.back().second = std::max(merged.back().second, iv.second);
			else
				merged.push_back(iv);
		}
		return merged;
	}

	ImFont* AddSource(ImFontAtlas* atlas, const ImGuiCompat::FontSource& source, float size, bool merge)
	{
		if (source.data.empty())
			return nullptr;

		const std::span<const uint32_t> include =
			source.include_ranges.empty() ? ImGuiCompat::GetTextRanges() : std::span<const uint32_t>(source.include_ranges);
		std::vector<ImWchar> ranges = ImGuiCompat::MakeGlyphRanges(include, source.exclude_ranges);
		if (ranges.size() <= 1)
			return merge ? atlas->Fonts.back() : nullptr; // nothing left to supply
		s_range_storage.push_back(std::move(ranges));

		const float line = ImGuiCompat::LineHeight(size);
		ImFontConfig cfg;
		cfg.FontDataOwnedByAtlas = false; // the bytes belong to the caller
		cfg.FontNo = static_cast<int>(source.face_index);
		cfg.SizePixels = size * source.size_scale;
		cfg.MergeMode = merge;
		cfg.PixelSnapH = source.pixel_snap;
		cfg.GlyphRanges = s_range_storage.back().data();
		// The line is taller than the glyphs: they sit in its middle.
		cfg.GlyphOffset = ImVec2(0.0f, std::floor((line - size) * 0.5f));
		if (source.fixed_advance_scale > 0.0f)
			cfg.GlyphMinAdvanceX = cfg.GlyphMaxAdvanceX = std::round(size * source.fixed_advance_scale);
		if (source.color)
			cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_LoadColor;
		return atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(source.data.data()), static_cast<int>(source.data.size()),
			cfg.SizePixels, &cfg, cfg.GlyphRanges);
	}
} // namespace

std::span<const uint32_t> ImGuiCompat::GetTextRanges()
{
	return TEXT_RANGES;
}

std::vector<ImWchar> ImGuiCompat::MakeGlyphRanges(std::span<const uint32_t> include, std::span<const uint32_t> exclude)
{
	constexpr uint32_t LAST = 0xFFFF; // 16-bit characters
	std::vector<ImWchar> out;
	const auto excluded = ToIntervals(exclude);
	for (auto [first, last] : ToIntervals(include))
	{
		first = std::max<uint32_t>(first, 1);
		last = std::min(last, LAST);
		// Walk the excluded intervals and emit the gaps between them.
		uint32_t cur = first;
		for (const auto& [ex_first, ex_last] : excluded)
		{
			if (cur > last)
				break;
			if (ex_last < cur || ex_first > last)
				continue;
			if (ex_first > cur)
			{
				out.push_back(static_cast<ImWchar>(cur));
				out.push_back(static_cast<ImWchar>(ex_first - 1));
			}
			cur = ex_last + 1;
		}
		if (cur <= last && cur <= LAST)
		{
			out.push_back(static_cast<ImWchar>(cur));
			out.push_back(static_cast<ImWchar>(last));
		}
	}
	out.push_back(0);
	return out;
}

void ImGuiCompat::SetFaceLists(std::vector<FaceList> lists)
{
	s_lists = std::move(lists);
	s_requested.clear();
}

void ImGuiCompat::ClearFontSizes()
{
	s_requested.clear();
}

void ImGuiCompat::RequestFont(int list, float size)
{
	if (list < 0 || static_cast<size_t>(list) >= s_lists.size())
		return;
	s_requested.emplace(list, RoundSize(size));
}

bool ImGuiCompat::HasPendingFonts()
{
	return std::any_of(s_requested.begin(), s_requested.end(), [](const auto& key) { return !s_baked.contains(key); });
}

void ImGuiCompat::ForgetAtlas()
{
	s_fonts.clear();
	s_by_size.clear();
	s_baked.clear();
}

bool ImGuiCompat::BuildAtlas(ImFontAtlas* atlas)
{
	atlas->Clear();
	ForgetAtlas();
	s_range_storage.clear();
	atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
	atlas->FontBuilderFlags = 0;

	for (const auto& [list, size] : s_requested)
	{
		ImFont* font = nullptr;
		for (const FontSource& source : s_lists[list])
		{
			ImFont* added = AddSource(atlas, source, size, font != nullptr);
			if (!font)
			{
				// The first source makes the font; one that cannot be added fails the build.
				if (!added)
				{
					atlas->Clear();
					ForgetAtlas();
					return false;
				}
				font = added;
			}
			else if (!added)
			{
				atlas->Clear();
				ForgetAtlas();
				return false;
			}
		}
		if (!font)
			continue;
		s_fonts[font] = BakedFont{list, size};
		s_by_size[{list, size}] = font;
	}

	if (atlas->Fonts.empty() || !atlas->Build())
	{
		atlas->Clear();
		ForgetAtlas();
		return false;
	}

	for (const auto& [font_ptr, baked] : s_fonts)
	{
		ImFont* const font = const_cast<ImFont*>(font_ptr);
		font->FontSize = LineHeight(baked.size);
		for (const ImWchar c : VARIATION_SELECTORS)
			font->AddGlyph(nullptr, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
		font->BuildLookupTable();
		s_baked.emplace(baked.list, baked.size);
	}

	// The pixels are kept as RGBA so that the devices upload them as they are; a device makes its
	// texture when it finds no identifier.
	unsigned char* pixels = nullptr;
	int width = 0;
	int height = 0;
	atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
	atlas->SetTexID(nullptr);
	return pixels != nullptr;
}

ImFont* ImGuiCompat::GetFont(int list, float size)
{
	const float rounded = RoundSize(size);
	if (const auto it = s_by_size.find({list, rounded}); it != s_by_size.end())
		return it->second;
	RequestFont(list, rounded);
	// Until the next build: the nearest baked size of the list, drawn scaled.
	ImFont* best = nullptr;
	float best_distance = 0.0f;
	for (const auto& [key, font] : s_by_size)
	{
		if (key.first != list)
			continue;
		const float distance = std::fabs(key.second - rounded);
		if (!best || distance < best_distance)
		{
			best = font;
			best_distance = distance;
		}
	}
	return best;
}

ImFont* ImGuiCompat::GetFont(ImFont* font, float size)
{
	const auto it = s_fonts.find(font);
	if (it == s_fonts.end())
		return font;
	if (it->second.size == RoundSize(size))
		return font;
	ImFont* const sized = GetFont(it->second.list, size);
	return sized ? sized : font;
}

float ImGuiCompat::GetBakedSize(const ImFont* font)
{
	const auto it = s_fonts.find(font);
	return (it != s_fonts.end()) ? it->second.size : (font ? font->FontSize : 0.0f);
}

int ImGuiCompat::GetFontList(const ImFont* font)
{
	const auto it = s_fonts.find(font);
	return (it != s_fonts.end()) ? it->second.list : -1;
}

float ImGuiCompat::LineHeight(float size)
{
	return std::ceil(1.25f * size);
}

float ImGuiCompat::DrawSize(const ImFont* font, float size)
{
	const auto it = s_fonts.find(font);
	if (it == s_fonts.end())
		return size;
	return font->FontSize * (size / it->second.size);
}

void ImGuiCompat::AddText(ImDrawList* draw_list, ImFont* font, float size, const ImVec2& pos, ImU32 col,
	const char* text_begin, const char* text_end, float wrap_width, const ImVec4* cpu_fine_clip_rect)
{
	ImFont* const sized = GetFont(font, size);
	draw_list->AddText(sized, DrawSize(sized, size), pos, col, text_begin, text_end, wrap_width, cpu_fine_clip_rect);
}

ImVec2 ImGuiCompat::CalcTextSize(ImFont* font, float size, float max_width, float wrap_width, const char* text_begin,
	const char* text_end)
{
	ImFont* const sized = GetFont(font, size);
	return sized->CalcTextSizeA(DrawSize(sized, size), max_width, wrap_width, text_begin, text_end);
}

void ImGuiCompat::PushFont(ImFont* font, float size)
{
	ImGui::PushFont(GetFont(font, size));
}

void ImGuiCompat::PopFont()
{
	ImGui::PopFont();
}

void ImGuiCompat::Image(void* native_handle, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1, const ImVec4& tint)
{
	ImGui::Image(TextureID(native_handle), size, uv0, uv1, tint);
}

void ImGuiCompat::AddImage(ImDrawList* draw_list, void* native_handle, const ImVec2& p_min, const ImVec2& p_max,
	const ImVec2& uv_min, const ImVec2& uv_max, ImU32 col)
{
	draw_list->AddImage(TextureID(native_handle), p_min, p_max, uv_min, uv_max, col);
}

ImGuiWindow* ImGuiCompat::FindBlockingModal(ImGuiWindow* window)
{
	ImGuiWindow* const modal = ImGui::GetTopMostPopupModal();
	if (!modal || !window)
		return modal;
	if (window == modal || ImGui::IsWindowChildOf(window, modal, true))
		return nullptr;
	return modal;
}

bool ImGuiCompat::IsNavBlockedByModal()
{
	ImGuiContext* const ctx = ImGui::GetCurrentContext();
	if (!ctx || !ImGui::GetTopMostPopupModal())
		return false;
	return FindBlockingModal(ctx->NavWindow) != nullptr;
}
