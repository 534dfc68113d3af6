// The custom OSD font: a small TrueType font built here is taken; files that are no font, or whose
// tables lie outside them, are refused with the reason and the OSD uses the fixed-width face.

#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Error.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <map>
#include <string>

namespace
{
	void PutBE16(std::string* out, uint32_t v)
	{
		out->push_back(static_cast<char>((v >> 8) & 0xff));
		out->push_back(static_cast<char>(v & 0xff));
	}

	void PutBE32(std::string* out, uint32_t v)
	{
		PutBE16(out, v >> 16);
		PutBE16(out, v & 0xffff);
	}

	// The tables of a font with three glyphs (an empty one, a square for 'A' and an empty space),
	// by tag.
	std::map<std::string, std::string> SmallFontTables()
	{
		std::map<std::string, std::string> t;
		std::string& head = t["head"];
		PutBE32(&head, 0x00010000); // version
		PutBE32(&head, 0x00010000); // revision
		PutBE32(&head, 0); // checksum adjustment
		PutBE32(&head, 0x5F0F3CF5); // magic
		PutBE16(&head, 0); // flags
		PutBE16(&head, 1000); // units per em
		head.append(16, '\0'); // created, modified
		PutBE16(&head, 0); // x min
		PutBE16(&head, 0); // y min
		PutBE16(&head, 600); // x max
		PutBE16(&head, 700); // y max
		PutBE16(&head, 0); // mac style
		PutBE16(&head, 8); // lowest readable size
		PutBE16(&head, 2); // direction hint
		PutBE16(&head, 0); // short glyph locations
		PutBE16(&head, 0); // glyph data format

		std::string& hhea = t["hhea"];
		PutBE32(&hhea, 0x00010000);
		PutBE16(&hhea, 800); // ascender
		PutBE16(&hhea, static_cast<uint16_t>(-200)); // descender
		PutBE16(&hhea, 0); // line gap
		PutBE16(&hhea, 600); // advance max
		hhea.append(22, '\0');
		PutBE16(&hhea, 3); // horizontal metrics

		std::string& maxp = t["maxp"];
		PutBE32(&maxp, 0x00005000);
		PutBE16(&maxp, 3); // glyphs

		std::string& hmtx = t["hmtx"];
		for (int g = 0; g < 3; g++)
		{
			PutBE16(&hmtx, 600);
			PutBE16(&hmtx, 0);
		}

		// Glyph 1: one contour, a square.
		std::string& glyf = t["glyf"];
		PutBE16(&glyf, 1); // contours
		PutBE16(&glyf, 0);
		PutBE16(&glyf, 0);
		PutBE16(&glyf, 500);
		PutBE16(&glyf, 700);
		PutBE16(&glyf, 3); // last point of the contour
		PutBE16(&glyf, 0); // no instructions
		glyf.append(4, '\x01'); // on-curve points, long coordinates
		for (int v : {0, 500, 0, -500}) // x deltas
			PutBE16(&glyf, static_cast<uint16_t>(v));
		for (int v : {0, 0, 700, 0}) // y deltas
			PutBE16(&glyf, static_cast<uint16_t>(v));

		std::string& loca = t["loca"];
		for (uint32_t offset : {0u, 0u, static_cast<uint32_t>(glyf.size()), static_cast<uint32_t>(glyf.size())})
			PutBE16(&loca, offset / 2);
		if (glyf.size() % 2)
			glyf.push_back('\0');

		// One format 4 map: 'A' (0x41) to glyph 1, space to glyph 2, and the closing segment.
		std::string sub;
		const uint32_t segs = 3;
		PutBE16(&sub, 4);
		PutBE16(&sub, 16 + segs * 8);
		PutBE16(&sub, 0);
		PutBE16(&sub, segs * 2);
		PutBE16(&sub, 4);
		PutBE16(&sub, 1);
		PutBE16(&sub, 2);
		for (uint32_t end : {0x20u, 0x41u, 0xFFFFu})
			PutBE16(&sub, end);
		PutBE16(&sub, 0);
		for (uint32_t start : {0x20u, 0x41u, 0xFFFFu})
			PutBE16(&sub, start);
		for (uint32_t delta : {(2u - 0x20u) & 0xffff, (1u - 0x41u) & 0xffff, 1u})
			PutBE16(&sub, delta);
		for (int i = 0; i < 3; i++)
			PutBE16(&sub, 0);
		std::string& cmap = t["cmap"];
		PutBE16(&cmap, 0);
		PutBE16(&cmap, 1);
		PutBE16(&cmap, 3);
		PutBE16(&cmap, 1);
		PutBE32(&cmap, 12);
		cmap += sub;
		return t;
	}

	// The font file: directory, then the tables in tag order, each on a 4-byte boundary.
	std::string FontFile(const std::map<std::string, std::string>& tables)
	{
		std::string out;
		PutBE32(&out, 0x00010000);
		PutBE16(&out, static_cast<uint32_t>(tables.size()));
		out.append(6, '\0');
		uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
		std::string data;
		for (const auto& [tag, bytes] : tables)
		{
			out += tag;
			PutBE32(&out, 0);
			PutBE32(&out, offset + static_cast<uint32_t>(data.size()));
			PutBE32(&out, static_cast<uint32_t>(bytes.size()));
			data += bytes;
			data.append((4 - data.size() % 4) % 4, '\0');
		}
		return out + data;
	}

	std::string Check(const std::string& bytes)
	{
		Error error;
		if (ImGuiManager::CheckFontData(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &error))
			return "";
		return error.GetDescription();
	}

	TEST(ImGuiFontCheck, DamagedFontsAreRefusedWithTheirReason)
	{
		const std::string good = FontFile(SmallFontTables());
		EXPECT_EQ(Check(good), "");

		const auto with = [](auto change) {
			std::map<std::string, std::string> tables = SmallFontTables();
			change(tables);
			return FontFile(tables);
		};
		const struct
		{
			const char* what;
			std::string bytes;
			const char* reason;
		} cases[] = {
			{"text", "This is not a font at all.", "it is not a TrueType or OpenType font (it starts with 54686973)"},
			{"too short", good.substr(0, 8), "8 bytes are too short for a font"},
			{"directory cut", good.substr(0, 40), "its table directory of 7 tables runs past the end of the file"},
			{"last table cut", good.substr(0, good.size() - 40), "lies outside the"},
			{"no character map", with([](auto& t) { t.erase("cmap"); }), "it has no 'cmap' table"},
			{"no glyph locations", with([](auto& t) { t.erase("loca"); }), "it has no 'loca' table"},
			{"short metrics", with([](auto& t) { t["hmtx"].resize(8); }), "its 'hmtx' table holds 8 bytes, not the 12 its glyphs need"},
			{"glyph past its table", with([](auto& t) { t["loca"][7] = '\x7f'; }), "glyph 2 lies outside the 'glyf' table"},
			{"character map past its table", with([](auto& t) { t["cmap"][11] = '\x40'; }),
				"character map 0 lies outside the 'cmap' table"},
			{"glyph array past the map",
				with([](auto& t) {
					std::string& cmap = t["cmap"];
					cmap[12 + 35] = '\x20'; // the first segment's range offset, past the 40-byte map
				}),
				"segment 0 of character map 0 points past the subtable"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_NE(Check(c.bytes).find(c.reason), std::string::npos) << Check(c.bytes);
		}
	}

	class ImGuiCustomFontTest : public ::testing::Test
	{
	protected:
		void TearDown() override { ImGuiManager::Shutdown(true); }

		// Starts the layer with this file as the OSD font; true when it was used.
		bool StartWith(const std::string& bytes)
		{
			{
				std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
				out << bytes;
			}
			m_options.OsdFontPath = m_path;
			ImGuiTestFonts::UseTextFace();
			EXPECT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
			const ImFont* font = ImGuiManager::GetOSDFont();
			return font && font->ConfigData && font->ConfigData->FontDataSize == static_cast<int>(bytes.size());
		}

		TestTempDir m_dir;
		std::string m_path = m_dir.File("osd.ttf");
		KorvuConfig::GSOptions m_options;
	};

	TEST_F(ImGuiCustomFontTest, UsableFontIsTakenAndOthersFallBackToTheFixedWidthFace)
	{
		{
			TestLogCapture log;
			EXPECT_TRUE(StartWith(FontFile(SmallFontTables())));
			EXPECT_TRUE(log.Contains("Using custom OSD font '" + m_path + "'."));
			ImGuiManager::Shutdown(true);
		}
		const std::string good = FontFile(SmallFontTables());
		for (const std::string& bad : {std::string("This is not a font at all."), good.substr(0, good.size() - 40)})
		{
			TestLogCapture log;
			EXPECT_FALSE(StartWith(bad));
			EXPECT_NE(ImGuiManager::GetOSDFont(), nullptr);
			EXPECT_TRUE(log.Contains("Failed to load custom OSD font '" + m_path + "': ")) << log.Text();
			ImGuiManager::Shutdown(true);
		}
	}
} // namespace
