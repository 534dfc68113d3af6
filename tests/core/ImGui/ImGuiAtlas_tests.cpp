// The font atlas: every font holds the glyphs, metrics and texels that a build of that font alone
// makes, the white pixel, mouse cursors and lines sample what they sample in such a build, a font
// that fails fails the whole build and leaves nothing behind, a second build replaces the first,
// and fonts baked ahead on another thread are taken only when nothing changed. ImGui's count of
// live allocations stays right throughout.

#include "core/ImGui/ImGuiCompat.h"

#include "tests/core/ImGui/ImGuiTestFonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	struct AtlasTestFiles
	{
		std::vector<uint8_t> text = ImGuiTestFonts::Read("RobotoMono-Medium.ttf");
		std::vector<uint8_t> prompts = ImGuiTestFonts::Read("promptfont.otf");
		std::vector<uint8_t> icons = ImGuiTestFonts::Read("fa-solid-900.ttf");
		std::vector<uint8_t> collection = ImGuiTestFonts::Read("test-faces.ttc");
		std::vector<uint8_t> garbage = std::vector<uint8_t>(4096, 0x5A);
	};

	const AtlasTestFiles& AtlasFiles()
	{
		static const AtlasTestFiles s_files;
		return s_files;
	}

	enum AtlasList : int
	{
		ATLAS_STANDARD, // a text face with the prompt and icon fonts merged in
		ATLAS_FIXED, // a text face alone
		ATLAS_COLLECTION, // the second face of a collection
		ATLAS_COLOUR, // a text face loaded with FreeType's colour glyphs (an RGBA texture)
		ATLAS_LIST_COUNT,
	};

	std::vector<ImGuiCompat::FaceList> AtlasFaceLists()
	{
		const AtlasTestFiles& f = AtlasFiles();
		std::vector<ImGuiCompat::FaceList> lists(ATLAS_LIST_COUNT);
		lists[ATLAS_STANDARD] = {
			{.data = f.text, .exclude_ranges = {0x2190, 0x21FF}},
			{.data = f.prompts, .size_scale = 1.2f, .include_ranges = {0x2190, 0x21FF, 0x2460, 0x24FF},
				.fixed_advance_scale = 1.2f, .pixel_snap = true},
			{.data = f.icons, .size_scale = 0.9f, .include_ranges = {0xE000, 0xF8FF}, .fixed_advance_scale = 1.2f,
				.pixel_snap = true},
		};
		lists[ATLAS_FIXED] = {{.data = f.text}};
		lists[ATLAS_COLLECTION] = {{.data = f.collection, .face_index = 1, .include_ranges = {0x0020, 0xFFFF}}};
		lists[ATLAS_COLOUR] = {{.data = f.text, .include_ranges = {0x0020, 0x00FF}, .color = true}};
		return lists;
	}

	struct AtlasFontKey
	{
		int list;
		float size;
	};

	// A texture's RGBA pixels (ImGui makes them of alpha ones on the first call).
	struct AtlasPixels
	{
		const unsigned int* data = nullptr;
		int width = 0;
		int height = 0;

		explicit AtlasPixels(ImFontAtlas* atlas)
		{
			unsigned char* pixels = nullptr;
			atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
			data = reinterpret_cast<const unsigned int*>(pixels);
		}

		// The texels of [x0, x1) x [y0, y1), row by row; one impossible value when it lies outside.
		std::vector<unsigned int> Texels(int x0, int y0, int x1, int y1) const
		{
			if (!data || x0 < 0 || y0 < 0 || x1 > width || y1 > height || x0 > x1 || y0 > y1)
				return {0xBAD0BAD0u};
			std::vector<unsigned int> out;
			for (int y = y0; y < y1; y++)
				out.insert(out.end(), data + static_cast<size_t>(y) * width + x0, data + static_cast<size_t>(y) * width + x1);
			return out;
		}

		// The texels a glyph's texture coordinates cover.
		std::vector<unsigned int> GlyphTexels(const ImFontGlyph& glyph) const
		{
			return Texels(static_cast<int>(std::lround(glyph.U0 * width)), static_cast<int>(std::lround(glyph.V0 * height)),
				static_cast<int>(std::lround(glyph.U1 * width)), static_cast<int>(std::lround(glyph.V1 * height)));
		}

		// The texel a coordinate pair falls in.
		unsigned int At(const ImVec2& uv) const
		{
			const std::vector<unsigned int> texel = Texels(static_cast<int>(std::floor(uv.x * width)),
				static_cast<int>(std::floor(uv.y * height)), static_cast<int>(std::floor(uv.x * width)) + 1,
				static_cast<int>(std::floor(uv.y * height)) + 1);
			return texel.front();
		}
	};

	// `font`'s configurations added anew to an atlas of their own and built with ImGui's FreeType
	// builder: what a build of the font alone makes.
	std::unique_ptr<ImFontAtlas> AtlasBuildAlone(const ImFont* font)
	{
		auto atlas = std::make_unique<ImFontAtlas>();
		atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
		for (int i = 0; i < font->ConfigDataCount; i++)
		{
			ImFontConfig cfg = font->ConfigData[i];
			cfg.DstFont = nullptr;
			cfg.FontDataOwnedByAtlas = false; // the bytes stay the joined atlas's
			atlas->AddFont(&cfg);
		}
		if (!atlas->Build())
			return nullptr;
		return atlas;
	}

	// The first way `font` (in `pixels`) differs from `alone` (in `alone_pixels`), or nothing: the
	// font's metrics, every glyph's metrics and texels, and no glyphs beyond the variation selectors
	// the atlas adds.
	std::string AtlasFontDifference(const ImFont* font, const AtlasPixels& pixels, const ImFont* alone,
		const AtlasPixels& alone_pixels)
	{
		std::ostringstream out;
		if (font->Ascent != alone->Ascent || font->Descent != alone->Descent)
			out << "ascent/descent " << font->Ascent << "/" << font->Descent << " alone " << alone->Ascent << "/" << alone->Descent;
		else if (font->FallbackChar != alone->FallbackChar || font->EllipsisChar != alone->EllipsisChar ||
				 font->DotChar != alone->DotChar)
			out << "fallback/ellipsis/dot characters differ";
		if (!out.str().empty())
			return out.str();

		std::set<unsigned int> expected = {0xFE0E, 0xFE0F};
		for (const ImFontGlyph& a : alone->Glyphs)
		{
			expected.insert(a.Codepoint);
			const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(a.Codepoint));
			out << std::hex << "U+" << a.Codepoint << std::dec << ": ";
			if (!g)
				return out.str() + "missing";
			if (g->AdvanceX != a.AdvanceX || g->X0 != a.X0 || g->Y0 != a.Y0 || g->X1 != a.X1 || g->Y1 != a.Y1)
				return out.str() + "metrics differ";
			if (g->Visible != a.Visible || g->Colored != a.Colored)
				return out.str() + "flags differ";
			if (pixels.GlyphTexels(*g) != alone_pixels.GlyphTexels(a))
				return out.str() + "texels differ";
			out.str("");
		}
		std::set<unsigned int> held;
		for (const ImFontGlyph& g : font->Glyphs)
			held.insert(g.Codepoint);
		if (held != expected)
			return "the font holds " + std::to_string(held.size()) + " code points, alone " + std::to_string(expected.size());
		return {};
	}

	class ImGuiAtlasTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_context = ImGui::CreateContext();
			m_atlas = ImGui::GetIO().Fonts;
			m_atlas->Clear();
			m_baseline = ImGui::GetIO().MetricsActiveAllocations;
			ImGuiCompat::SetFaceLists(AtlasFaceLists());
		}

		void TearDown() override
		{
			ImGuiCompat::SetFaceLists({});
			ImGui::DestroyContext(m_context);
			ImGuiCompat::ForgetAtlas();
		}

		void Request(std::initializer_list<AtlasFontKey> keys)
		{
			ImGuiCompat::ClearFontSizes();
			for (const AtlasFontKey& key : keys)
				ImGuiCompat::RequestFont(key.list, key.size);
		}

		// Every font asked for is in the atlas at its size and matches a build of it alone.
		void ExpectFontsMatchTheirOwnBuilds(std::initializer_list<AtlasFontKey> keys)
		{
			const AtlasPixels pixels(m_atlas);
			EXPECT_EQ(m_atlas->Fonts.Size, static_cast<int>(keys.size()));
			for (const AtlasFontKey& key : keys)
			{
				SCOPED_TRACE(testing::Message() << "list " << key.list << " at " << key.size);
				ImFont* const font = ImGuiCompat::GetFont(key.list, key.size);
				ASSERT_NE(font, nullptr);
				EXPECT_EQ(ImGuiCompat::GetBakedSize(font), key.size);
				EXPECT_EQ(font->FontSize, ImGuiCompat::LineHeight(key.size));
				EXPECT_EQ(font->ContainerAtlas, m_atlas);
				// Its configurations are the atlas's and name it.
				ASSERT_EQ(font->ConfigDataCount, static_cast<int>(AtlasFaceLists()[key.list].size()));
				ASSERT_GE(font->ConfigData, m_atlas->ConfigData.begin());
				ASSERT_LE(font->ConfigData + font->ConfigDataCount, m_atlas->ConfigData.end());
				for (int i = 0; i < font->ConfigDataCount; i++)
					EXPECT_EQ(font->ConfigData[i].DstFont, font);

				const std::unique_ptr<ImFontAtlas> alone = AtlasBuildAlone(font);
				ASSERT_NE(alone, nullptr);
				ASSERT_EQ(alone->Fonts.Size, 1);
				EXPECT_GT(alone->Fonts[0]->Glyphs.Size, 50);
				EXPECT_EQ(AtlasFontDifference(font, pixels, alone->Fonts[0], AtlasPixels(alone.get())), "");
			}
		}

		// Starts a bake of what is asked for now, as the device's creation does: with no context
		// current, which comes back once the bake has ended.
		bool StartBakeAndWait()
		{
			ImGui::SetCurrentContext(nullptr);
			const bool started = ImGuiCompat::StartBackgroundBake();
			ImGuiCompat::WaitBackgroundBake();
			ImGui::SetCurrentContext(m_context);
			return started;
		}

		ImGuiContext* m_context = nullptr;
		ImFontAtlas* m_atlas = nullptr;
		int m_baseline = 0;
	};

	TEST_F(ImGuiAtlasTest, EveryFontHoldsWhatABuildOfItAloneMakes)
	{
		const auto keys = {AtlasFontKey{ATLAS_STANDARD, 15.0f}, AtlasFontKey{ATLAS_STANDARD, 24.0f},
			AtlasFontKey{ATLAS_FIXED, 15.0f}, AtlasFontKey{ATLAS_COLLECTION, 18.0f}, AtlasFontKey{ATLAS_COLOUR, 13.0f}};
		Request(keys);
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		EXPECT_FALSE(ImGuiCompat::HasPendingFonts());
		EXPECT_TRUE(m_atlas->IsBuilt());
		EXPECT_EQ(m_atlas->TexID, nullptr);
		// The colour font's part is RGBA, so the whole texture is: the other parts' alpha is white.
		EXPECT_EQ(m_atlas->TexPixelsAlpha8, nullptr);
		ExpectFontsMatchTheirOwnBuilds(keys);
	}

	TEST_F(ImGuiAtlasTest, TheWhitePixelCursorsAndLinesSampleWhatTheFirstFontsBuildHas)
	{
		// The first font (the first list's) is small beside the others: its texels lie in the top
		// part of the texture, well inside the first half.
		Request({{ATLAS_FIXED, 40.0f}, {ATLAS_STANDARD, 10.0f}, {ATLAS_COLLECTION, 40.0f}});
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		// The first font of the atlas is built alone with the same atlas-wide texels.
		ASSERT_EQ(m_atlas->Fonts[0], ImGuiCompat::GetFont(ATLAS_STANDARD, 10.0f));
		const std::unique_ptr<ImFontAtlas> alone = AtlasBuildAlone(m_atlas->Fonts[0]);
		ASSERT_NE(alone, nullptr);
		const AtlasPixels pixels(m_atlas);
		const AtlasPixels alone_pixels(alone.get());
		ASSERT_GE(pixels.height, 4 * alone_pixels.height);

		EXPECT_EQ(pixels.At(m_atlas->TexUvWhitePixel), 0xFFFFFFFFu);
		EXPECT_EQ(alone_pixels.At(alone->TexUvWhitePixel), 0xFFFFFFFFu);
		EXPECT_EQ(std::floor(m_atlas->TexUvWhitePixel.x * pixels.width), std::floor(alone->TexUvWhitePixel.x * alone_pixels.width));
		EXPECT_EQ(std::floor(m_atlas->TexUvWhitePixel.y * pixels.height), std::floor(alone->TexUvWhitePixel.y * alone_pixels.height));

		for (int cursor = 0; cursor < ImGuiMouseCursor_COUNT; cursor++)
		{
			SCOPED_TRACE(testing::Message() << "cursor " << cursor);
			ImVec2 offset, size, border[2], fill[2];
			ImVec2 alone_offset, alone_size, alone_border[2], alone_fill[2];
			ASSERT_EQ(m_atlas->GetMouseCursorTexData(cursor, &offset, &size, border, fill),
				alone->GetMouseCursorTexData(cursor, &alone_offset, &alone_size, alone_border, alone_fill));
			if (size.x == 0.0f)
				continue; // a cursor ImGui does not draw
			EXPECT_EQ(offset.x, alone_offset.x);
			EXPECT_EQ(offset.y, alone_offset.y);
			EXPECT_EQ(size.x, alone_size.x);
			EXPECT_EQ(size.y, alone_size.y);
			const auto texels = [](const AtlasPixels& p, const ImVec2* uv) {
				return p.Texels(static_cast<int>(std::lround(uv[0].x * p.width)), static_cast<int>(std::lround(uv[0].y * p.height)),
					static_cast<int>(std::lround(uv[1].x * p.width)), static_cast<int>(std::lround(uv[1].y * p.height)));
			};
			EXPECT_EQ(texels(pixels, fill), texels(alone_pixels, alone_fill));
			EXPECT_EQ(texels(pixels, border), texels(alone_pixels, alone_border));
			EXPECT_GT(texels(pixels, fill).size(), 1u);
		}

		for (int width = 0; width <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX; width++)
		{
			SCOPED_TRACE(testing::Message() << "line " << width);
			const auto texels = [](const AtlasPixels& p, const ImVec4& uv) {
				const int y = static_cast<int>(std::floor(uv.y * p.height));
				EXPECT_EQ(uv.y, uv.w);
				return p.Texels(static_cast<int>(std::lround(uv.x * p.width)), y, static_cast<int>(std::lround(uv.z * p.width)), y + 1);
			};
			EXPECT_EQ(texels(pixels, m_atlas->TexUvLines[width]), texels(alone_pixels, alone->TexUvLines[width]));
		}
	}

	TEST_F(ImGuiAtlasTest, AFontThatFailsFailsTheBuildAndLeavesNothingBehind)
	{
		const AtlasTestFiles& f = AtlasFiles();
		const struct
		{
			const char* what;
			int list;
			ImGuiCompat::FaceList faces;
		} cases[] = {
			{"a face that is no font", ATLAS_FIXED, {{.data = f.garbage}}},
			{"a merged source that is no font", ATLAS_STANDARD, {{.data = f.text}, {.data = f.garbage}}},
			{"a face with no code point left", ATLAS_FIXED, {{.data = f.text, .exclude_ranges = {0x0000, 0xFFFF}}}},
			{"a face without bytes", ATLAS_FIXED, {{}}},
		};
		const auto keys = {AtlasFontKey{ATLAS_STANDARD, 15.0f}, AtlasFontKey{ATLAS_FIXED, 15.0f},
			AtlasFontKey{ATLAS_COLOUR, 13.0f}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			ImGuiCompat::SetFaceLists(AtlasFaceLists());
			Request(keys);
			ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
			ImFont* const before = ImGuiCompat::GetFont(ATLAS_STANDARD, 15.0f);
			ASSERT_NE(before, nullptr);

			std::vector<ImGuiCompat::FaceList> lists = AtlasFaceLists();
			lists[c.list] = c.faces;
			ImGuiCompat::SetFaceLists(std::move(lists));
			Request(keys);
			EXPECT_FALSE(ImGuiCompat::BuildAtlas(m_atlas));
			EXPECT_EQ(m_atlas->Fonts.Size, 0);
			EXPECT_EQ(m_atlas->ConfigData.Size, 0);
			EXPECT_EQ(m_atlas->TexPixelsAlpha8, nullptr);
			EXPECT_EQ(m_atlas->TexPixelsRGBA32, nullptr);
			EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, m_baseline);
			// No font of the failed build, nor of the one before, is known any more.
			// (a font not known is drawn at the size asked, without reading the freed font)
			EXPECT_EQ(ImGuiCompat::DrawSize(before, 7.0f), 7.0f);
			for (const AtlasFontKey& key : keys)
				EXPECT_EQ(ImGuiCompat::GetFont(key.list, key.size), nullptr);
			EXPECT_TRUE(ImGuiCompat::HasPendingFonts());
		}

		// With sound fonts the next build works.
		ImGuiCompat::SetFaceLists(AtlasFaceLists());
		Request(keys);
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		ExpectFontsMatchTheirOwnBuilds(keys);
	}

	TEST_F(ImGuiAtlasTest, ASecondBuildReplacesTheFirst)
	{
		Request({{ATLAS_STANDARD, 15.0f}, {ATLAS_FIXED, 15.0f}, {ATLAS_COLOUR, 13.0f}});
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		const int allocations = ImGui::GetIO().MetricsActiveAllocations;
		EXPECT_GT(allocations, m_baseline);

		// Other sizes, none in colour: the texture is of alpha now.
		const auto keys = {AtlasFontKey{ATLAS_STANDARD, 20.0f}, AtlasFontKey{ATLAS_FIXED, 15.0f},
			AtlasFontKey{ATLAS_COLLECTION, 16.0f}};
		Request(keys);
		EXPECT_TRUE(ImGuiCompat::HasPendingFonts());
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		EXPECT_FALSE(ImGuiCompat::HasPendingFonts());
		EXPECT_NE(m_atlas->TexPixelsAlpha8, nullptr);
		ExpectFontsMatchTheirOwnBuilds(keys);
		// The sizes of the first build are gone: the nearest size of the list stands in and the size
		// is asked for again.
		ImFont* const standard = ImGuiCompat::GetFont(ATLAS_STANDARD, 15.0f);
		ASSERT_NE(standard, nullptr);
		EXPECT_EQ(ImGuiCompat::GetBakedSize(standard), 20.0f);
		EXPECT_EQ(ImGuiCompat::GetFont(ATLAS_COLOUR, 13.0f), nullptr);
		EXPECT_TRUE(ImGuiCompat::HasPendingFonts());

		// What the builds allocated through ImGui is counted in its context, and all of it goes with
		// the atlas.
		m_atlas->Clear();
		ImGuiCompat::ForgetAtlas();
		EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, m_baseline);
	}

	TEST_F(ImGuiAtlasTest, FontsBakedAheadAreTakenOnlyWhenListsSizesAndSettingsAreTheSame)
	{
		const std::vector<AtlasFontKey> keys = {{ATLAS_STANDARD, 15.0f}, {ATLAS_FIXED, 15.0f}, {ATLAS_COLOUR, 13.0f}};
		const std::vector<AtlasFontKey> other_keys = {{ATLAS_STANDARD, 20.0f}, {ATLAS_COLLECTION, 16.0f}};
		const auto request = [](const std::vector<AtlasFontKey>& wanted) {
			ImGuiCompat::ClearFontSizes();
			for (const AtlasFontKey& key : wanted)
				ImGuiCompat::RequestFont(key.list, key.size);
		};
		// What the build itself makes of `keys`, for the taken bakes to match texel for texel.
		struct Made
		{
			std::vector<unsigned int> texels;
			ImVec2 white;
			std::vector<float> lines;
			int rects = 0;
		};
		const auto made = [this] {
			Made m;
			const AtlasPixels pixels(m_atlas);
			m.texels = pixels.Texels(0, 0, pixels.width, pixels.height);
			m.white = m_atlas->TexUvWhitePixel;
			for (const ImVec4& line : m_atlas->TexUvLines)
				m.lines.insert(m.lines.end(), {line.x, line.y, line.z, line.w});
			m.rects = m_atlas->CustomRects.Size;
			return m;
		};
		ImGuiCompat::SetFaceLists(AtlasFaceLists());
		request(keys);
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
		const Made built = made();
		ASSERT_GT(built.texels.size(), 1u);

		const struct
		{
			const char* what;
			std::function<void()> change; // between the bake and the build
			bool taken;
			const std::vector<AtlasFontKey>& built;
		} cases[] = {
			{"nothing changed", [] {}, true, keys},
			{"the same lists set again", [&] { ImGuiCompat::SetFaceLists(AtlasFaceLists()); request(keys); }, true, keys},
			{"other sizes", [&] { request(other_keys); }, false, other_keys},
			{"one more size", [&] { request(keys); ImGuiCompat::RequestFont(ATLAS_FIXED, 22.0f); }, false, keys},
			{"a source's ranges changed",
				[&] {
					std::vector<ImGuiCompat::FaceList> lists = AtlasFaceLists();
					lists[ATLAS_FIXED][0].exclude_ranges = {0x0041, 0x005A};
					ImGuiCompat::SetFaceLists(std::move(lists));
					request(keys);
				},
				false, keys},
			{"a source's bytes elsewhere",
				[&] {
					static const std::vector<uint8_t> s_copy = AtlasFiles().text;
					std::vector<ImGuiCompat::FaceList> lists = AtlasFaceLists();
					lists[ATLAS_FIXED][0].data = s_copy;
					ImGuiCompat::SetFaceLists(std::move(lists));
					request(keys);
				},
				false, keys},
			{"the atlas's glyph padding", [this] { m_atlas->TexGlyphPadding = 3; }, false, keys},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			// The atlas holds another build meanwhile: nothing of it may be left in the next.
			ImGuiCompat::SetFaceLists(AtlasFaceLists());
			request({{ATLAS_COLLECTION, 30.0f}, {ATLAS_FIXED, 11.0f}});
			ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas));
			request(keys);
			ASSERT_TRUE(StartBakeAndWait());
			EXPECT_TRUE(ImGuiCompat::HasBackgroundBake());
			c.change();

			bool taken = !c.taken;
			ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas, &taken));
			EXPECT_EQ(taken, c.taken);
			EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());
			EXPECT_FALSE(ImGuiCompat::HasPendingFonts());
			if (taken)
			{
				ExpectFontsMatchTheirOwnBuilds({keys[0], keys[1], keys[2]});
				const Made from_bake = made();
				EXPECT_TRUE(from_bake.texels == built.texels);
				EXPECT_EQ(from_bake.white.x, built.white.x);
				EXPECT_EQ(from_bake.white.y, built.white.y);
				EXPECT_EQ(from_bake.lines, built.lines);
				EXPECT_EQ(from_bake.rects, built.rects);
			}
			else
			{
				for (const AtlasFontKey& key : c.built)
				{
					ImFont* const font = ImGuiCompat::GetFont(key.list, key.size);
					ASSERT_NE(font, nullptr);
					EXPECT_EQ(ImGuiCompat::GetBakedSize(font), key.size);
				}
			}
			// What the bake allocated is counted in the context that took or dropped it.
			m_atlas->Clear();
			m_atlas->TexGlyphPadding = 1;
			ImGuiCompat::ForgetAtlas();
			EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, m_baseline);
		}
	}

	TEST_F(ImGuiAtlasTest, ABakeStartsOnlyWithoutAContextAndCanBeDroppedWithoutOne)
	{
		Request({{ATLAS_STANDARD, 15.0f}});
		// A context is current: it would count the bake's allocations as they happen.
		EXPECT_FALSE(ImGuiCompat::StartBackgroundBake());
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());

		// Nothing asked for, or a source that cannot be added: nothing starts, and the build reports
		// the failure itself.
		ImGuiCompat::ClearFontSizes();
		EXPECT_FALSE(StartBakeAndWait());
		std::vector<ImGuiCompat::FaceList> lists = AtlasFaceLists();
		lists[ATLAS_FIXED] = {{.data = AtlasFiles().text, .exclude_ranges = {0x0000, 0xFFFF}}};
		ImGuiCompat::SetFaceLists(std::move(lists));
		Request({{ATLAS_FIXED, 15.0f}});
		EXPECT_FALSE(StartBakeAndWait());
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());
		EXPECT_FALSE(ImGuiCompat::BuildAtlas(m_atlas));

		// Dropped while it may still run and no context is current (the device could not be made),
		// then started again and dropped by a second start.
		ImGuiCompat::SetFaceLists(AtlasFaceLists());
		Request({{ATLAS_STANDARD, 15.0f}, {ATLAS_COLOUR, 13.0f}});
		ImGui::SetCurrentContext(nullptr);
		ASSERT_TRUE(ImGuiCompat::StartBackgroundBake());
		ImGuiCompat::DiscardBackgroundBake();
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());
		ASSERT_TRUE(ImGuiCompat::StartBackgroundBake());
		ASSERT_TRUE(ImGuiCompat::StartBackgroundBake());
		ImGuiCompat::WaitBackgroundBake();
		ImGui::SetCurrentContext(m_context);
		EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, m_baseline);

		// ImGui allocates through its own functions again, counted in the context.
		bool taken = false;
		ASSERT_TRUE(ImGuiCompat::BuildAtlas(m_atlas, &taken));
		EXPECT_TRUE(taken);
		ImFontAtlas scratch;
		scratch.AddFontDefault();
		EXPECT_GT(ImGui::GetIO().MetricsActiveAllocations, m_baseline);
		scratch.Clear();
		m_atlas->Clear();
		ImGuiCompat::ForgetAtlas();
		EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, m_baseline);
	}
} // namespace
