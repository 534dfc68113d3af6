// The adapter's font half on a real context: glyph ranges, fonts at a size and their line height,
// variation selectors, code points past U+FFFF, prompt and icon glyphs, the resource fonts' code
// points, face indexes, icon removal, style colours, images by handle and the blocking modal.

#include "core/ImGui/ImGuiCompat.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Error.h"
#include "core/EmuFolders.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"
#include "tests/TestTempDir.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	// Code points the UI draws from the icon font (the private-use block) and from the prompt font.
	constexpr uint32_t ICON_CODE_POINTS[] = {
		0xF001, 0xF002, 0xF005, 0xF007, 0xF008, 0xF009, 0xF00A, 0xF00C, 0xF00D, 0xF011, 0xF013, 0xF017, 0xF019,
		0xF01E, 0xF021, 0xF022, 0xF023, 0xF024, 0xF025, 0xF026, 0xF027, 0xF028, 0xF02B, 0xF02E, 0xF030, 0xF031,
		0xF032, 0xF037, 0xF03A, 0xF03D, 0xF03E, 0xF043, 0xF044, 0xF047, 0xF04B, 0xF04C, 0xF04D, 0xF04E, 0xF050,
		0xF051, 0xF052, 0xF058, 0xF05A, 0xF05E, 0xF063, 0xF065, 0xF066, 0xF06A, 0xF06E, 0xF071, 0xF075, 0xF077,
		0xF078, 0xF07B, 0xF07C, 0xF07D, 0xF07E, 0xF080, 0xF084, 0xF08E, 0xF091, 0xF0A0, 0xF0AC, 0xF0AD, 0xF0B0,
		0xF0C0, 0xF0C5, 0xF0C7, 0xF0C8, 0xF0CB, 0xF0D0, 0xF0DC, 0xF0E0, 0xF0E2, 0xF0E7, 0xF0EB, 0xF0EC, 0xF0F3,
		0xF0FE, 0xF110, 0xF111, 0xF11B, 0xF11C, 0xF120, 0xF121, 0xF125, 0xF129, 0xF133, 0xF140, 0xF149, 0xF14A,
		0xF14C, 0xF15B, 0xF15D, 0xF185, 0xF187, 0xF188, 0xF191, 0xF192, 0xF1B3, 0xF1C0, 0xF1C6, 0xF1DA, 0xF1DE,
		0xF1E6, 0xF1EA, 0xF1EB, 0xF1F8, 0xF1FB, 0xF1FC, 0xF200, 0xF233, 0xF238, 0xF245, 0xF24D, 0xF254, 0xF26C,
		0xF279, 0xF2A8, 0xF2BD, 0xF2D3, 0xF2DB, 0xF2F2, 0xF2F5, 0xF2F9, 0xF302, 0xF303, 0xF31E, 0xF328, 0xF360,
		0xF387, 0xF3A5, 0xF3C1, 0xF3ED, 0xF3FA, 0xF462, 0xF466, 0xF49E, 0xF51A, 0xF51F, 0xF529, 0xF52A, 0xF530,
		0xF538, 0xF53F, 0xF54C, 0xF552, 0xF553, 0xF55D, 0xF569, 0xF573, 0xF5A2, 0xF5A5, 0xF5BC, 0xF5C7, 0xF5FD,
		0xF61F, 0xF624, 0xF625, 0xF62A, 0xF65D, 0xF65E, 0xF6A9, 0xF6E3, 0xF6FF, 0xF70E, 0xF756, 0xF780, 0xF796,
		0xF7D8, 0xF815, 0xF83E, 0xF84C, 0xF87C, 0xF8CC, 0xE001, 0xE06F, 0xE097, 0xE131, 0xE2CA, 0xE494, 0xE4BB,
		0xE4CF, 0xE4E5, 0xE51F, 0xE562,
	};

	// Every code point of the prompt ranges.
	std::vector<uint32_t> PromptCodePoints()
	{
		std::vector<uint32_t> out;
		const std::span<const uint32_t> ranges = ImGuiManager::GetPromptGlyphRanges();
		// Ranges are flat pairs of first and last code point, so the step is two. A lone value at
		// the end, such as a closing 0, has no partner and is skipped.
		for (size_t i = 0; i + 1 < ranges.size(); i += 2)
		{
			// The last code point belongs to its range: a pair {0x2460, 0x2462} yields three
			// values.
			for (uint32_t cp = ranges[i]; cp <= ranges[i + 1]; cp++)
				out.push_back(cp);
		}
		return out;
	}

	// Encodes one code point as one to four bytes, the lead byte carrying the top bits and each
	// later byte six more. U+F07C becomes EF 81 BC. Surrogates and values past U+10FFFF are not
	// checked for, and U+0000 gives a one-byte string that c_str() users read as empty.
	std::string Utf8(uint32_t cp)
	{
		std::string s;
		if (cp < 0x80)
			s += static_cast<char>(cp);
		else if (cp < 0x800)
			s += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
		else if (cp < 0x10000)
			s += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
				static_cast<char>(0x80 | (cp & 0x3F))};
		else
			s += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
				static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
		return s;
	}

	// Checks the subtraction of one list of inclusive pairs from another. In the unsorted case
	// 0x150-0x190 and 0x180-0x1A0 overlap and together remove 0x150-0x1A0, so 0x100-0x1FF is left
	// as 0x100-0x14F and 0x1A1-0x1FF.
	TEST(ImGuiCompatRanges, ExcludedCodePointsBecomeTheComplement)
	{
		const struct
		{
			const char* what;
			std::vector<uint32_t> include;
			std::vector<uint32_t> exclude;
			// The expected list in ImGui's own form: pairs closed by a 0. That terminator is why
			// code point 0 can't be part of a range, and why a fully excluded range is still a
			// list of one element.
			std::vector<ImWchar> ranges;
		} cases[] = {
			{"nothing excluded", {0x20, 0x7E}, {}, {0x20, 0x7E, 0}},
			{"hole in the middle", {0x20, 0x7E}, {0x41, 0x5A}, {0x20, 0x40, 0x5B, 0x7E, 0}},
			{"edges and a single code point", {0x20, 0x7E}, {0x20, 0x2F, 0x7E, 0x7E, 0x50, 0x50},
				{0x30, 0x4F, 0x51, 0x7D, 0}},
			{"overlapping exclusions, unsorted", {0x100, 0x1FF}, {0x180, 0x1A0, 0x150, 0x190}, {0x100, 0x14F, 0x1A1, 0x1FF, 0}},
			{"all excluded", {0x20, 0x7E}, {0x00, 0xFFFF}, {0}},
			{"past the 16-bit characters", {0xFFF0, 0x1FFFF}, {0x10000, 0x1FFFF}, {0xFFF0, 0xFFFF, 0}},
			{"code point 0 is never a glyph", {0x0, 0x10}, {}, {0x1, 0x10, 0}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_EQ(ImGuiCompat::MakeGlyphRanges(c.include, c.exclude), c.ranges);
		}
	}

	TEST(ImGuiResourceFonts, TheBuiltFontsHoldEveryCodePointTheUIDraws)
	{
		FT_Library library = nullptr;
		ASSERT_EQ(FT_Init_FreeType(&library), 0);
		// Returns the code points the font has no glyph for, so a failed comparison prints exactly
		// which ones are absent. A file that can't be read or opened returns the single value
		// 0xFFFFFFFF instead, since an empty list would pass as "nothing missing".
		const auto missing = [library](const std::string& file, const std::vector<uint32_t>& code_points,
								 std::string* family) {
			// FreeType reads a memory face straight from this buffer without copying it, so the
			// buffer has to live until FT_Done_Face below.
			const std::vector<uint8_t> data = ImGuiTestFonts::Read(file);
			FT_Face face = nullptr;
			std::vector<uint32_t> out;
			if (data.empty() || FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0)
				return std::vector<uint32_t>{0xFFFFFFFFu};
			*family = face->family_name ? face->family_name : "";
			for (const uint32_t cp : code_points)
			{
				// Glyph index 0 is FreeType's answer for a character the font's map doesn't hold.
				if (FT_Get_Char_Index(face, cp) == 0)
					out.push_back(cp);
			}
			FT_Done_Face(face);
			return out;
		};

		// Shared by the three checks below and written only when a font opens. After a failed load
		// it still holds the previous family name.
		std::string family;
		EXPECT_EQ(missing("fa-solid-900.ttf", std::vector<uint32_t>(std::begin(ICON_CODE_POINTS), std::end(ICON_CODE_POINTS)),
					  &family),
			std::vector<uint32_t>{});
		EXPECT_EQ(family, "gsrunner Icons");
		EXPECT_EQ(missing("promptfont.otf", PromptCodePoints(), &family), std::vector<uint32_t>{});
		EXPECT_EQ(family, "gsrunner Prompts");
		// A sample, not the full set: ASCII letters and a digit, an accented Latin letter, a
		// Cyrillic one and the replacement character.
		EXPECT_EQ(missing("RobotoMono-Medium.ttf", {'A', 'z', '0', 0x00E9, 0x0416, 0xFFFD}, &family), std::vector<uint32_t>{});
		EXPECT_EQ(family, "gsrunner Mono");
		// Comes last because the lambda still uses the library; each face is already closed by
		// then.
		FT_Done_FreeType(library);
	}

	TEST(ImGuiFaceIndex, NamedFacesAreFoundInCollections)
	{
		const std::vector<uint8_t> collection = ImGuiTestFonts::Read("test-faces.ttc");
		const std::vector<uint8_t> single = ImGuiTestFonts::Read("RobotoMono-Medium.ttf");
		ASSERT_FALSE(collection.empty());
		// Kept in a named string because the table below stores a span over its bytes, and a
		// temporary would be gone before the loop reads them.
		const std::string garbage = "not a font";
		const struct
		{
			const char* what;
			std::span<const uint8_t> data;
			const char* name;
			// 0 is both the first face and the answer when nothing matches, so the "gsrunner
			// Icons" row, which expects 1, is the one that proves names are really compared.
			uint32_t index;
		} cases[] = {
			{"no name", collection, nullptr, 0},
			{"first face of the collection", collection, "gsrunner Mono", 0},
			{"second face of the collection", collection, "gsrunner Icons", 1},
			{"a name no face has", collection, "No Such Family", 0},
			{"a single face", single, "gsrunner Mono", 0},
			{"bytes that are no font", std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()),
				"gsrunner Mono", 0},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			ImGuiManager::TextFontSource source;
			source.data = c.data;
			source.face_name = c.name;
			EXPECT_EQ(ImGuiManager::FindFaceIndex(source), c.index);
		}
	}

	// The rows sit on the edges of what is removed: U+E000 and U+F8FF go but U+F900 stays, U+33000
	// goes but U+32FFF stays. Prompt glyphs such as U+2349 are kept, and a byte that is not valid
	// UTF-8 (0xFF) passes through unchanged.
	TEST(ImGuiRemoveIconGlyphs, IconsAreDroppedAndTheRestTrimmed)
	{
		const struct
		{
			std::string in;
			std::string out;
		} cases[] = {
			{Utf8(0xF07C) + " Open", "Open"},
			{"Plain title", "Plain title"},
			{"  " + Utf8(0xE000) + Utf8(0xF8FF) + "  ", ""},
			{"A" + Utf8(0xF8FF) + "B" + Utf8(0xF900) + "C", "AB" + Utf8(0xF900) + "C"},
			{Utf8(0x33000) + "x" + Utf8(0x32FFF), "x" + Utf8(0x32FFF)},
			{Utf8(0x2349) + " Prompt glyphs stay", Utf8(0x2349) + " Prompt glyphs stay"},
			{std::string("\xC3\xA9t\xC3\xA9 \xFF"), std::string("\xC3\xA9t\xC3\xA9 \xFF")},
		};
		for (const auto& c : cases)
			EXPECT_EQ(ImGuiManager::RemoveIconGlyphs(c.in), c.out) << c.in;
	}

	// Gives each test a fresh ImGui context at scale 1 with a frame already open, so a test may
	// draw or open windows at once.
	class ImGuiFontsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Comes before Initialize, which is where the fonts are set up.
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
			// ImGui requires a positive frame time once frames follow one another.
			ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
		}

		// gtest calls this even when the ASSERT in SetUp fails, so it also has to cope with a
		// start that did not succeed.
		void TearDown() override { ImGuiManager::Shutdown(true); }

		// Ends the open frame and begins another. Queued font sizes and scale changes take effect
		// across this step, so fonts should be fetched again afterwards, as the tests do.
		void NextFrame()
		{
			ImGui::Render();
			ImGuiManager::NewFrame();
		}

		KorvuConfig::GSOptions m_options;
	};

	// Two sizes are in play: the baked size is the text size asked for, while FontSize is the line
	// advance, ceil(1.25 x size). So 12 gives 15, 20 gives 25 and 30 gives 38 (37.5 rounded up).
	TEST_F(ImGuiFontsTest, FontsAreBakedAtTheirSizeAndLinesAdvanceAQuarterMore)
	{
		ImFont* const standard = ImGuiManager::GetStandardFont();
		ASSERT_NE(standard, nullptr);
		EXPECT_EQ(ImGuiCompat::GetBakedSize(standard), 15.0f);
		EXPECT_EQ(standard->FontSize, 19.0f); // ceil(1.25 x 15)
		EXPECT_EQ(ImGuiCompat::GetBakedSize(ImGuiManager::GetOSDFont()), 12.0f);
		EXPECT_EQ(ImGuiManager::GetOSDFont()->FontSize, 15.0f);
		// ImGui's widgets space their lines the same way.
		EXPECT_EQ(ImGui::GetTextLineHeight(), 19.0f);
		// Two lines of 19 px each; FLT_MAX and 0 leave the text unclipped and unwrapped.
		EXPECT_EQ(ImGuiCompat::CalcTextSize(standard, 15.0f, FLT_MAX, 0.0f, "one\ntwo").y, 38.0f);

		// A size not baked yet: the nearest baked one serves, drawn at scale, until the next frame.
		ImFont* const before = ImGuiCompat::GetFont(standard, 20.0f);
		EXPECT_EQ(ImGuiCompat::GetBakedSize(before), 15.0f);
		// Scaling the 15 px font keeps its rounded-up line: 19 x 20 / 15 is about 25.33, slightly
		// more than the 25 the properly baked font gives below.
		EXPECT_EQ(ImGuiCompat::DrawSize(before, 20.0f), 19.0f * 20.0f / 15.0f);
		EXPECT_TRUE(ImGuiCompat::HasPendingFonts());
		NextFrame();
		EXPECT_FALSE(ImGuiCompat::HasPendingFonts());
		// Asks for the standard font anew rather than reusing the pointer from before the atlas
		// was rebuilt.
		ImFont* const baked = ImGuiCompat::GetFont(ImGuiManager::GetStandardFont(), 20.0f);
		EXPECT_EQ(ImGuiCompat::GetBakedSize(baked), 20.0f);
		EXPECT_EQ(baked->FontSize, 25.0f);
		EXPECT_EQ(ImGuiCompat::DrawSize(baked, 20.0f), 25.0f);
		// The rebuilt atlas waits for the device to make its texture again.
		EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);

		// A scale change bakes the fonts at the new sizes.
		ImGuiManager::WindowResized(640, 480, 2.0f);
		NextFrame();
		EXPECT_EQ(ImGuiCompat::GetBakedSize(ImGuiManager::GetStandardFont()), 30.0f);
		EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 38.0f);
		EXPECT_EQ(ImGuiCompat::GetBakedSize(ImGuiManager::GetOSDFont()), 24.0f);
		// ImGui's current font must follow the rebuild too, or widgets would go on using the font
		// of the old scale.
		EXPECT_EQ(ImGui::GetFont(), ImGuiManager::GetStandardFont());
	}

	TEST_F(ImGuiFontsTest, VariationSelectorsTakeNoRoomAndWidePointsDrawTheReplacementGlyph)
	{
		for (ImFont* font : {ImGuiManager::GetStandardFont(), ImGuiManager::GetFixedFont(), ImGuiManager::GetOSDFont()})
		{
			const auto width = [font](const std::string& text) {
				return ImGuiCompat::CalcTextSize(font, ImGuiCompat::GetBakedSize(font), FLT_MAX, 0.0f, text.c_str()).x;
			};
			for (const uint32_t selector : {0xFE0Eu, 0xFE0Fu})
			{
				// The lookup without fallback returns null for an absent glyph. An ordinary lookup
				// would hide that by handing back the replacement glyph, which has a width and is
				// visible.
				const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(selector));
				ASSERT_NE(glyph, nullptr);
				EXPECT_EQ(glyph->AdvanceX, 0.0f);
				EXPECT_FALSE(glyph->Visible);
				EXPECT_EQ(width("A" + Utf8(selector) + "B"), width("AB"));
			}
			// A code point past U+FFFF is the replacement glyph, which the fonts have.
			EXPECT_NE(font->FindGlyphNoFallback(0xFFFD), nullptr);
			// U+1F525 doesn't fit the 16-bit ImWchar. Cutting it down to 0xF525 would pick an
			// unrelated code point, so its width is compared with that of U+FFFD.
			EXPECT_EQ(width(Utf8(0x1F525)), width(Utf8(0xFFFD)));
			// Guards the comparison above, which would also hold if both widths were 0.
			EXPECT_GT(width(Utf8(0x1F525)), 0.0f);
		}

		// Nothing is drawn for a selector.
		ImDrawList* dl = ImGui::GetBackgroundDrawList();
		// The list may already hold vertices, so the test compares the count before and after
		// instead of expecting 0.
		const int before = dl->VtxBuffer.Size;
		const std::string selectors = Utf8(0xFE0E) + Utf8(0xFE0F);
		ImGuiCompat::AddText(dl, ImGuiManager::GetStandardFont(), 15.0f, ImVec2(0, 0), IM_COL32_WHITE, selectors.c_str());
		EXPECT_EQ(dl->VtxBuffer.Size, before);
	}

	TEST_F(ImGuiFontsTest, PromptsComeFromThePromptFontAndIconsFromTheIconFontAtAFixedAdvance)
	{
		// The text face (the fixed-width one here) has glyphs of its own at some prompt code points
		// (U+2349, U+21D0, U+2605): the prompt font's win. All are 18 px wide at 15 px text.
		const std::vector<uint8_t> prompts = ImGuiTestFonts::Read("promptfont.otf");
		const std::vector<uint8_t> icons = ImGuiTestFonts::Read("fa-solid-900.ttf");
		const struct
		{
			uint32_t cp;
			const std::vector<uint8_t>* source;
		} cases[] = {
			{0x2349, &prompts}, {0x21D0, &prompts}, {0x21E3, &prompts}, {0x2605, &prompts}, {0x23F5, &prompts},
			{0x2460, &prompts}, {0xFF21, &prompts}, {0x237A, &prompts}, {0xF04B, &icons}, {0xF302, &icons},
			{0xF65E, &icons}, {0xF071, &icons},
		};
		for (ImFont* font : {ImGuiManager::GetStandardFont(), ImGuiManager::GetOSDFont()})
		{
			const float size = ImGuiCompat::GetBakedSize(font);
			for (const auto& c : cases)
			{
				SCOPED_TRACE(testing::Message() << std::hex << c.cp << " at " << std::dec << size);
				const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c.cp));
				ASSERT_NE(glyph, nullptr);
				EXPECT_TRUE(glyph->Visible);
				// The advance scales with the text size and is rounded to whole pixels: 18 at 15
				// px, and 14 at 12 px (14.4 rounded).
				EXPECT_EQ(glyph->AdvanceX, std::round(size * 18.0f / 15.0f));
				// The font the code point belongs to is merged into this one.
				bool found = false;
				for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData)
				{
					// Sources merged into a font share its DstFont, so the right one is recognised
					// by its bytes. The sizes are compared first, which keeps memcmp inside both
					// buffers.
					found |= (cfg.DstFont == font && cfg.FontDataSize == static_cast<int>(c.source->size()) &&
							  std::memcmp(cfg.FontData, c.source->data(), c.source->size()) == 0);
				}
				EXPECT_TRUE(found);
			}
			// Plain text stays with the text face.
			EXPECT_EQ(font->FindGlyphNoFallback('A')->AdvanceX, std::round(font->FindGlyphNoFallback('B')->AdvanceX));
			// A text letter is narrower than the fixed icon advance, so the icon width has not
			// been applied to the text face.
			EXPECT_LT(font->FindGlyphNoFallback('A')->AdvanceX, std::round(size * 18.0f / 15.0f));
		}
		// The fixed-width font has no icon sources: its own glyph at U+2605 is no 18 px icon.
		ImFont* const fixed = ImGuiManager::GetFixedFont();
		// The glyph must exist for the width check to mean anything; here it comes from the text
		// face itself.
		const ImFontGlyph* star = fixed->FindGlyphNoFallback(0x2605);
		ASSERT_NE(star, nullptr);
		EXPECT_NE(star->AdvanceX, 18.0f);
	}

	TEST_F(ImGuiFontsTest, StyleColoursByTheirNewerNames)
	{
		const ImGuiStyle& style = ImGui::GetStyle();
		const struct
		{
			// A plain int, because the table mixes the adapter's constants with ImGui's own; both
			// index the same Colors array.
			int colour;
			ImVec4 value;
		} cases[] = {
			{ImGuiCompat::Col_TabSelected, ImVec4(0.27f, 0.32f, 0.38f, 1.00f)},
			{ImGuiCompat::Col_TabDimmed, ImVec4(0.11f, 0.15f, 0.17f, 1.00f)},
			{ImGuiCompat::Col_TabDimmedSelected, ImVec4(0.11f, 0.15f, 0.17f, 1.00f)},
			{ImGuiCompat::Col_NavCursor, ImVec4(0.26f, 0.59f, 0.98f, 0.70f)},
			{ImGuiCol_WindowBg, ImVec4(0.11f, 0.15f, 0.17f, 1.00f)},
			{ImGuiCol_ModalWindowDimBg, ImVec4(0.80f, 0.80f, 0.80f, 0.35f)},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(ImGui::GetStyleColorName(c.colour));
			// Compared channel by channel, so a failure shows which one differs. Exact equality
			// works because the values are stored constants, not results of arithmetic.
			EXPECT_EQ(style.Colors[c.colour].x, c.value.x);
			EXPECT_EQ(style.Colors[c.colour].y, c.value.y);
			EXPECT_EQ(style.Colors[c.colour].z, c.value.z);
			EXPECT_EQ(style.Colors[c.colour].w, c.value.w);
		}
		EXPECT_EQ(style.WindowRounding, 6.0f);
	}

	TEST_F(ImGuiFontsTest, ImagesAreDrawnByNativeHandle)
	{
		int texture = 0; // any address serves as a device's native handle
		ImDrawList* dl = ImGui::GetForegroundDrawList();
		ImGuiCompat::AddImage(dl, &texture, ImVec2(1, 1), ImVec2(9, 9));
		int drawn = 0;
		// Changing the texture can split the draw list into several commands, so the indices are
		// summed over those that carry this handle.
		for (const ImDrawCmd& cmd : dl->CmdBuffer)
		{
			if (cmd.TextureId == static_cast<ImTextureID>(&texture))
				drawn += static_cast<int>(cmd.ElemCount);
		}
		// Six indices are the two triangles of a rectangle.
		EXPECT_EQ(drawn, 6); // one quad
	}

	TEST_F(ImGuiFontsTest, AModalBlocksEveryWindowButItselfAndItsChildren)
	{
		// Asked before any popup is open, to show that null is the answer when nothing blocks.
		EXPECT_EQ(ImGuiCompat::FindBlockingModal(nullptr), nullptr);

		ImGui::Begin("behind");
		ImGuiWindow* const behind = ImGui::GetCurrentWindow();
		ImGui::End();
		// OpenPopup and BeginPopupModal must run at the same level of ImGui's ID stack, as the
		// popup's identity is derived from it. Opening it inside "behind" would leave
		// BeginPopupModal returning false.
		ImGui::OpenPopup("modal");
		// EndPopup may be called only after this returns true; the ASSERT leaves the test before
		// reaching it otherwise.
		ASSERT_TRUE(ImGui::BeginPopupModal("modal"));
		ImGuiWindow* const modal = ImGui::GetCurrentWindow();
		ImGui::BeginChild("inside", ImVec2(10, 10));
		ImGuiWindow* const inside = ImGui::GetCurrentWindow();
		ImGui::EndChild();

		// The queries run between BeginPopupModal and EndPopup, while the modal is open and active
		// in this frame.
		EXPECT_EQ(ImGuiCompat::FindBlockingModal(behind), modal);
		EXPECT_EQ(ImGuiCompat::FindBlockingModal(modal), nullptr);
		EXPECT_EQ(ImGuiCompat::FindBlockingModal(inside), nullptr);
		// Null stands for no particular window, so the open modal counts as blocking; compare the
		// same call at the top of the test.
		EXPECT_EQ(ImGuiCompat::FindBlockingModal(nullptr), modal);
		ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
	}

	TEST(ImGuiResourceFontsMissing, AMissingResourceFontFailsTheStart)
	{
		TestTempDir empty;
		// The resource folder is global state shared with the other tests. Only EXPECT checks
		// stand between here and the restore, because a failing ASSERT would return early and
		// leave the empty folder in place.
		const std::string saved = EmuFolders::Resources;
		EmuFolders::Resources = empty.Path().string();
		ImGuiTestFonts::UseTextFace();
		KorvuConfig::GSOptions options;
		Error error;
		EXPECT_FALSE(ImGuiManager::Initialize(options, 640, 480, 1.0f, &error));
		EXPECT_EQ(error.GetDescription(), "Failed to load font data");
		// The failed start leaves no context behind, so Initialize can be called again without a
		// Shutdown in between.
		EXPECT_FALSE(ImGuiManager::HasContext());
		EmuFolders::Resources = saved;

		// With the files back the next start reads them.
		EXPECT_TRUE(ImGuiManager::Initialize(options, 640, 480, 1.0f, &error));
		// This test doesn't use the fixture, so it has to shut the manager down itself.
		ImGuiManager::Shutdown(true);
	}
} // namespace
