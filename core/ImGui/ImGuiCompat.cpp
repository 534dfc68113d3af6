// Fonts at a size, the static atlas, images by native handle and the blocking-modal test.

#include "core/ImGui/ImGuiCompat.h"

#include "common/Error.h"
#include "common/Threading.h"
#include "common/HostProcessors.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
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

	// A source's configuration, to be added to the font's atlas.
	struct SourceConfig
	{
		ImFontConfig cfg;
		std::span<const uint8_t> data;
	};

	// One font of the atlas, built in an atlas of its own: the fonts' builds share nothing and run
	// side by side.
	struct FontBuild
	{
		BakedFont baked;
		std::vector<SourceConfig> sources; // the first makes the font, the others are merged into it
		std::unique_ptr<ImFontAtlas> atlas;
		ImFont* font = nullptr;
		bool built = false;
		int top = 0; // the first row of its texels in the joined texture
	};

	// Appends the configuration of `source` (the `index`th of its face list) to `build`'s (merged
	// into the font when there is one already). False, with the reason, when the source cannot make
	// a font: no bytes, or no code point left to the first source (a merged source with none is left
	// out).
	bool AddSource(FontBuild* build, const ImGuiCompat::FontSource& source, size_t index,
		std::deque<std::vector<ImWchar>>* range_storage, Error* error)
	{
		if (source.data.empty())
		{
			Error::SetStringFmt(error, "source {} of face list {} has no font data", index, build->baked.list);
			return false;
		}

		const bool merge = !build->sources.empty();
		const float size = build->baked.size;
		const std::span<const uint32_t> include =
			source.include_ranges.empty() ? ImGuiCompat::GetTextRanges() : std::span<const uint32_t>(source.include_ranges);
		std::vector<ImWchar> ranges = ImGuiCompat::MakeGlyphRanges(include, source.exclude_ranges);
		if (ranges.size() <= 1)
		{
			// Nothing left to supply.
			if (!merge)
				Error::SetStringFmt(error, "source {} of face list {} supplies no character", index, build->baked.list);
			return merge;
		}
		range_storage->push_back(std::move(ranges));

		const float line = ImGuiCompat::LineHeight(size);
		ImFontConfig cfg;
		cfg.FontDataOwnedByAtlas = false; // the bytes belong to the caller
		cfg.FontNo = static_cast<int>(source.face_index);
		cfg.SizePixels = size * source.size_scale;
		cfg.MergeMode = merge;
		cfg.PixelSnapH = source.pixel_snap;
		cfg.GlyphRanges = range_storage->back().data();
		// The line is taller than the glyphs: they sit in its middle.
		cfg.GlyphOffset = ImVec2(0.0f, std::floor((line - size) * 0.5f));
		if (source.fixed_advance_scale > 0.0f)
			cfg.GlyphMinAdvanceX = cfg.GlyphMaxAdvanceX = std::round(size * source.fixed_advance_scale);
		if (source.color)
			cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_LoadColor;
		build->sources.push_back(SourceConfig{cfg, source.data});
		return true;
	}

	// Adds the font's sources to its atlas and builds it.
	void BuildFont(FontBuild* build)
	{
		ImFontAtlas* const part = build->atlas.get();
		for (const SourceConfig& source : build->sources)
		{
			ImFont* const font = part->AddFontFromMemoryTTF(const_cast<uint8_t*>(source.data.data()),
				static_cast<int>(source.data.size()), source.cfg.SizePixels, &source.cfg, source.cfg.GlyphRanges);
			if (!build->font)
				build->font = font;
		}
		build->built = part->Build();
	}

	// ImGui counts its live allocations in the current context, a count the threads below cannot
	// share. While they run no context is current and the allocations are counted here instead.
	struct AllocationCount
	{
		ImGuiMemAllocFunc alloc = nullptr;
		ImGuiMemFreeFunc free = nullptr;
		void* user_data = nullptr;
		std::atomic<int> live{0};
	};

	void* CountedAlloc(size_t size, void* user_data)
	{
		AllocationCount* const count = static_cast<AllocationCount*>(user_data);
		count->live.fetch_add(1, std::memory_order_relaxed);
		return count->alloc(size, count->user_data);
	}

	void CountedFree(void* ptr, void* user_data)
	{
		AllocationCount* const count = static_cast<AllocationCount*>(user_data);
		if (ptr)
			count->live.fetch_sub(1, std::memory_order_relaxed);
		count->free(ptr, count->user_data);
	}

	// Runs job(0) to job(count - 1) on up to one thread per processor, the calling thread among them,
	// and returns when all have run. The jobs touch no ImGui context.
	void RunFontJobs(size_t count, const std::function<void(size_t)>& job)
	{
		const uint32_t threads = HostProcessors::GetUsableCount();
		if (std::min<size_t>(count, threads) <= 1)
		{
			for (size_t i = 0; i < count; i++)
				job(i);
			return;
		}

		ImGuiContext* const context = ImGui::GetCurrentContext();
		AllocationCount allocations;
		if (context)
		{
			ImGui::GetAllocatorFunctions(&allocations.alloc, &allocations.free, &allocations.user_data);
			ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree, &allocations);
			ImGui::SetCurrentContext(nullptr);
		}

		Threading::RunSideBySide(count, threads, job);

		if (context)
		{
			ImGui::SetCurrentContext(context);
			ImGui::SetAllocatorFunctions(allocations.alloc, allocations.free, allocations.user_data);
			context->IO.MetricsActiveAllocations += allocations.live.load(std::memory_order_relaxed);
		}
	}

	// Copies a font's texels into the joined texture at its rows (as RGBA, and as alpha when the
	// joined texture has no colour) and moves its glyphs' texture coordinates there.
	void CopyFont(ImFontAtlas* atlas, const FontBuild& build)
	{
		const ImFontAtlas& part = *build.atlas;
		const int width = atlas->TexWidth;
		const int part_width = part.TexWidth;
		for (int y = 0; y < part.TexHeight; y++)
		{
			const size_t src = static_cast<size_t>(y) * static_cast<size_t>(part_width);
			const size_t dst = static_cast<size_t>(build.top + y) * static_cast<size_t>(width);
			unsigned int* const rgba = atlas->TexPixelsRGBA32 + dst;
			if (part.TexPixelsRGBA32)
			{
				std::memcpy(rgba, part.TexPixelsRGBA32 + src, static_cast<size_t>(part_width) * 4);
			}
			else
			{
				// As ImGui makes RGBA pixels of alpha ones.
				for (int x = 0; x < part_width; x++)
					rgba[x] = IM_COL32(255, 255, 255, static_cast<unsigned int>(part.TexPixelsAlpha8[src + x]));
			}
			std::fill(rgba + part_width, rgba + width, 0u);
			if (atlas->TexPixelsAlpha8)
			{
				std::memcpy(atlas->TexPixelsAlpha8 + dst, part.TexPixelsAlpha8 + src, static_cast<size_t>(part_width));
				std::memset(atlas->TexPixelsAlpha8 + dst + part_width, 0, static_cast<size_t>(width - part_width));
			}
		}

		// The texel edges are whole numbers (exact in the part's texture, whose sides are powers of
		// two): they are moved down by the part's place and divided by the joined size.
		const ImVec2 scale = atlas->TexUvScale;
		const float part_w = static_cast<float>(part_width);
		const float part_h = static_cast<float>(part.TexHeight);
		const float top = static_cast<float>(build.top);
		for (ImFontGlyph& glyph : build.font->Glyphs)
		{
			glyph.U0 = std::round(glyph.U0 * part_w) * scale.x;
			glyph.U1 = std::round(glyph.U1 * part_w) * scale.x;
			glyph.V0 = (std::round(glyph.V0 * part_h) + top) * scale.y;
			glyph.V1 = (std::round(glyph.V1 * part_h) + top) * scale.y;
		}
	}

	// Makes `atlas` of the fonts' atlases: their textures stacked one below the other in the order of
	// `builds` (the widest width), their fonts and configurations moved over with the glyphs' texture
	// coordinates made for the joined texture. The white pixel, the mouse cursors and the lines are
	// the first atlas's, which sits at the top. The joined texture has the RGBA pixels the devices
	// upload and, when no font has colour glyphs, the alpha ones (as GetTexDataAsRGBA32 leaves an
	// atlas); the fonts' texels are copied side by side.
	void JoinFonts(ImFontAtlas* atlas, std::vector<FontBuild>& builds)
	{
		int width = 0;
		int height = 0;
		bool rgba = false;
		bool colours = false;
		for (FontBuild& build : builds)
		{
			build.top = height;
			width = std::max(width, build.atlas->TexWidth);
			height += build.atlas->TexHeight;
			rgba |= (build.atlas->TexPixelsRGBA32 != nullptr);
			colours |= build.atlas->TexPixelsUseColors;
		}

		const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
		atlas->TexPixelsAlpha8 = rgba ? nullptr : static_cast<unsigned char*>(IM_ALLOC(texels));
		atlas->TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(texels * 4));
		atlas->TexPixelsUseColors = colours;
		atlas->TexWidth = width;
		atlas->TexHeight = height;
		atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
		RunFontJobs(builds.size(), [atlas, &builds](size_t i) { CopyFont(atlas, builds[i]); });

		std::vector<int> first_config;
		first_config.reserve(builds.size());
		for (FontBuild& build : builds)
		{
			ImFontAtlas& part = *build.atlas;
			first_config.push_back(atlas->ConfigData.Size + static_cast<int>(build.font->ConfigData - part.ConfigData.Data));
			for (const ImFontConfig& cfg : part.ConfigData)
				atlas->ConfigData.push_back(cfg);
			build.font->ContainerAtlas = atlas;
			atlas->Fonts.push_back(build.font);
		}
		// The configurations no longer move: the fonts point at theirs now.
		for (size_t i = 0; i < builds.size(); i++)
			builds[i].font->ConfigData = &atlas->ConfigData[first_config[i]];

		// The first part's coordinates, in its texels (exact, as above), over the joined size.
		const ImFontAtlas& first = *builds.front().atlas;
		const ImVec2 scale = atlas->TexUvScale;
		const float first_w = static_cast<float>(first.TexWidth);
		const float first_h = static_cast<float>(first.TexHeight);
		const auto to_u = [&](float u) { return (u * first_w) * scale.x; };
		const auto to_v = [&](float v) { return (v * first_h) * scale.y; };
		atlas->TexGlyphPadding = first.TexGlyphPadding;
		atlas->CustomRects = first.CustomRects;
		atlas->PackIdMouseCursors = first.PackIdMouseCursors;
		atlas->PackIdLines = first.PackIdLines;
		atlas->TexUvWhitePixel = ImVec2(to_u(first.TexUvWhitePixel.x), to_v(first.TexUvWhitePixel.y));
		for (int i = 0; i < IM_ARRAYSIZE(atlas->TexUvLines); i++)
		{
			const ImVec4& line = first.TexUvLines[i];
			atlas->TexUvLines[i] = ImVec4(to_u(line.x), to_v(line.y), to_u(line.z), to_v(line.w));
		}
		atlas->TexReady = first.TexReady;

		// What moved is not the parts' to free any more.
		for (FontBuild& build : builds)
		{
			build.atlas->Fonts.clear();
			build.atlas->ConfigData.clear();
		}
	}

	bool AllBuilt(const std::vector<FontBuild>& builds)
	{
		return !builds.empty() && std::all_of(builds.begin(), builds.end(), [](const FontBuild& build) { return build.built; });
	}

	// Joins the built parts into `atlas` and finishes their fonts: the line height, the variation
	// selectors and the lookup tables.
	void JoinAndFinish(ImFontAtlas* atlas, std::vector<FontBuild>& builds)
	{
		JoinFonts(atlas, builds);
		for (const FontBuild& build : builds)
		{
			ImFont* const font = build.font;
			font->FontSize = ImGuiCompat::LineHeight(build.baked.size);
			for (const ImWchar c : VARIATION_SELECTORS)
				font->AddGlyph(nullptr, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
			font->BuildLookupTable();
		}
	}

	// Hands what JoinAndFinish made in `from` over to `to`, which was cleared: the texels, the fonts
	// and their configurations, the first part's rectangles and texture coordinates. The fonts name
	// `to` as their atlas; `from` is left empty.
	void MoveJoined(ImFontAtlas* to, ImFontAtlas* from)
	{
		to->Fonts.swap(from->Fonts);
		to->ConfigData.swap(from->ConfigData);
		to->CustomRects.swap(from->CustomRects);
		to->TexPixelsAlpha8 = std::exchange(from->TexPixelsAlpha8, nullptr);
		to->TexPixelsRGBA32 = std::exchange(from->TexPixelsRGBA32, nullptr);
		to->TexPixelsUseColors = from->TexPixelsUseColors;
		to->TexWidth = from->TexWidth;
		to->TexHeight = from->TexHeight;
		to->TexUvScale = from->TexUvScale;
		to->TexUvWhitePixel = from->TexUvWhitePixel;
		std::copy(std::begin(from->TexUvLines), std::end(from->TexUvLines), std::begin(to->TexUvLines));
		to->TexGlyphPadding = from->TexGlyphPadding;
		to->PackIdMouseCursors = from->PackIdMouseCursors;
		to->PackIdLines = from->PackIdLines;
		to->TexReady = from->TexReady;
		for (ImFont* const font : to->Fonts)
			font->ContainerAtlas = to;
		from->Clear();
	}

	// What a part takes of the atlas it is joined into.
	struct PartSettings
	{
		ImFontAtlasFlags flags = 0;
		int tex_desired_width = 0;
		int tex_glyph_padding = 0;

		bool operator==(const PartSettings&) const = default;
	};

	PartSettings SettingsOf(const ImFontAtlas& atlas)
	{
		return PartSettings{atlas.Flags, atlas.TexDesiredWidth, atlas.TexGlyphPadding};
	}

	// Sets up an atlas of our own (a part, or the parts joined) with the FreeType builder and
	// `settings`.
	void ApplySettings(ImFontAtlas* atlas, const PartSettings& settings)
	{
		atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
		atlas->FontBuilderFlags = 0;
		atlas->Flags = settings.flags;
		atlas->TexDesiredWidth = settings.tex_desired_width;
		atlas->TexGlyphPadding = settings.tex_glyph_padding;
	}

	// The builds of every (list, size) of `requested`, each with an atlas of its own, the glyph
	// ranges kept in `range_storage`. False, with the reason, when a source cannot be added.
	bool MakeBuilds(const std::vector<ImGuiCompat::FaceList>& lists, const std::set<std::pair<int, float>>& requested,
		const PartSettings& settings, std::deque<std::vector<ImWchar>>* range_storage, std::vector<FontBuild>* builds,
		Error* error)
	{
		for (const auto& [list, size] : requested)
		{
			FontBuild build;
			build.baked = BakedFont{list, size};
			for (size_t i = 0; i < lists[list].size(); i++)
			{
				if (!AddSource(&build, lists[list][i], i, range_storage, error))
					return false;
			}
			if (build.sources.empty())
				continue;

			build.atlas = std::make_unique<ImFontAtlas>();
			ImFontAtlas* const part = build.atlas.get();
			ApplySettings(part, settings);
			// The white pixel, the mouse cursors and the lines are drawn once, in the first part.
			if (!builds->empty())
				part->Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
			builds->push_back(std::move(build));
		}
		return true;
	}

	bool SameSource(const ImGuiCompat::FontSource& a, const ImGuiCompat::FontSource& b)
	{
		return a.data.data() == b.data.data() && a.data.size() == b.data.size() && a.face_index == b.face_index &&
			   a.size_scale == b.size_scale && a.include_ranges == b.include_ranges &&
			   a.exclude_ranges == b.exclude_ranges && a.fixed_advance_scale == b.fixed_advance_scale &&
			   a.pixel_snap == b.pixel_snap && a.color == b.color;
	}

	bool SameLists(const std::vector<ImGuiCompat::FaceList>& a, const std::vector<ImGuiCompat::FaceList>& b)
	{
		return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ImGuiCompat::FaceList& x, const ImGuiCompat::FaceList& y) {
			return std::equal(x.begin(), x.end(), y.begin(), y.end(), SameSource);
		});
	}

	// Fonts baked ahead of the atlas build, on a thread of their own, from a copy of the lists and
	// sizes asked for when the bake started.
	struct BackgroundBake
	{
		std::vector<ImGuiCompat::FaceList> lists;
		std::set<std::pair<int, float>> requested;
		PartSettings settings;
		std::deque<std::vector<ImWchar>> range_storage;
		std::vector<FontBuild> builds;
		// The parts joined, when every one was built.
		std::unique_ptr<ImFontAtlas> joined;
		// No context is current while the bake runs: what it allocates through ImGui is counted here,
		// and added to the context that takes (or drops) the parts.
		AllocationCount allocations;
		std::thread thread;

		// Ends the bake: ImGui allocates through its own functions again.
		void Wait()
		{
			if (!thread.joinable())
				return;
			thread.join();
			ImGui::SetAllocatorFunctions(allocations.alloc, allocations.free, allocations.user_data);
		}

		~BackgroundBake() { Wait(); }
	};
	std::unique_ptr<BackgroundBake> s_background;

	// The bake, waited for, with its live allocations handed to the current context's count (the
	// parts are freed, or joined into its atlas, under that context).
	std::unique_ptr<BackgroundBake> TakeBackgroundBake()
	{
		ImGuiCompat::WaitBackgroundBake();
		std::unique_ptr<BackgroundBake> bake = std::move(s_background);
		if (bake)
		{
			if (ImGuiContext* const context = ImGui::GetCurrentContext())
				context->IO.MetricsActiveAllocations += bake->allocations.live.load(std::memory_order_relaxed);
		}
		return bake;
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

bool ImGuiCompat::StartBackgroundBake()
{
	DiscardBackgroundBake();
	if (ImGui::GetCurrentContext() || s_requested.empty())
		return false;

	auto bake = std::make_unique<BackgroundBake>();
	bake->lists = s_lists;
	bake->requested = s_requested;
	bake->settings = SettingsOf(ImFontAtlas());
	if (!MakeBuilds(bake->lists, bake->requested, bake->settings, &bake->range_storage, &bake->builds, nullptr) ||
		bake->builds.empty())
	{
		return false;
	}

	AllocationCount& allocations = bake->allocations;
	ImGui::GetAllocatorFunctions(&allocations.alloc, &allocations.free, &allocations.user_data);
	ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree, &allocations);
	BackgroundBake* const raw = bake.get();
	bake->thread = std::thread([raw]() {
		Threading::SetNameOfCurrentThread("Font Bake");
		Threading::RunSideBySide(raw->builds.size(), 0, [raw](size_t i) { BuildFont(&raw->builds[i]); });
		if (!AllBuilt(raw->builds))
			return;
		raw->joined = std::make_unique<ImFontAtlas>();
		ApplySettings(raw->joined.get(), raw->settings);
		JoinAndFinish(raw->joined.get(), raw->builds);
	});
	s_background = std::move(bake);
	return true;
}

void ImGuiCompat::WaitBackgroundBake()
{
	if (s_background)
		s_background->Wait();
}

void ImGuiCompat::DiscardBackgroundBake()
{
	TakeBackgroundBake();
}

bool ImGuiCompat::HasBackgroundBake()
{
	return s_background != nullptr;
}

bool ImGuiCompat::BuildAtlas(ImFontAtlas* atlas, bool* took_background, Error* error)
{
	if (took_background)
		*took_background = false;
	std::unique_ptr<BackgroundBake> bake = TakeBackgroundBake();

	atlas->Clear();
	ForgetAtlas();
	s_range_storage.clear();
	atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
	atlas->FontBuilderFlags = 0;

	// Each font is built in an atlas of its own, the atlases side by side, and then joined into
	// `atlas`. A source that cannot be added, or a font that cannot be built, fails the whole build.
	// A bake made ahead from the same lists, sizes and settings stands in for the builds and the
	// join.
	std::vector<FontBuild> builds;
	const bool take = bake && bake->requested == s_requested && bake->settings == SettingsOf(*atlas) &&
					  SameLists(bake->lists, s_lists);
	if (take)
	{
		builds = std::move(bake->builds);
		s_range_storage = std::move(bake->range_storage);
		if (took_background)
			*took_background = true;
	}
	else
	{
		if (!MakeBuilds(s_lists, s_requested, SettingsOf(*atlas), &s_range_storage, &builds, error))
		{
			atlas->Clear();
			ForgetAtlas();
			return false;
		}
		RunFontJobs(builds.size(), [&builds](size_t i) { BuildFont(&builds[i]); });
	}

	if (!AllBuilt(builds))
	{
		const auto failed = std::find_if(builds.begin(), builds.end(), [](const FontBuild& build) { return !build.built; });
		if (failed == builds.end())
			Error::SetString(error, "no font size was asked for");
		else
			Error::SetStringFmt(error, "the font of face list {} at {} px could not be built", failed->baked.list,
				failed->baked.size);
		bake.reset();
		atlas->Clear();
		ForgetAtlas();
		return false;
	}
	if (take && bake->joined)
		MoveJoined(atlas, bake->joined.get());
	else
		JoinAndFinish(atlas, builds);
	bake.reset();
	for (const FontBuild& build : builds)
	{
		s_fonts[build.font] = build.baked;
		s_by_size[{build.baked.list, build.baked.size}] = build.font;
		s_baked.emplace(build.baked.list, build.baked.size);
	}
	builds.clear();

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
