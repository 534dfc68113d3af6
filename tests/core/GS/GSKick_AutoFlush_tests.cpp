// The auto-flush test: textured primitives that read what their draw has written end the draw first.
// Texel coordinates are given in UV form, in whole texels.

#include "GSKickTest.h"

#include "common/Console.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
	constexpr uint64_t TEXTURED_UV = 0x10 | 0x100; // PRIM.TME and PRIM.FST

	constexpr uint64_t Tex0Value(uint32_t tbp0, uint32_t tbw, uint32_t psm)
	{
		return tbp0 | (static_cast<uint64_t>(tbw) << 14) | (static_cast<uint64_t>(psm) << 20) | (10ull << 26) | (10ull << 30);
	}

	constexpr uint64_t FrameValue(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (static_cast<uint64_t>(fbw) << 16) | (static_cast<uint64_t>(psm) << 24) | (static_cast<uint64_t>(fbmsk) << 32);
	}
} // namespace

class GSKickAutoFlushTest : public GSKickTest
{
protected:
	// A 32-bit frame and texture at block 0, 640 pixels wide, with the given PRIM (textured, UV).
	void BeginTextured(uint32_t prim, uint64_t tex0 = Tex0Value(0, 10, PSMCT32), uint64_t frame = FrameValue(0, 10, PSMCT32))
	{
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, frame},
			{GIF_A_D_REG_TEX0_1, tex0}, {GIF_A_D_REG_PRIM, prim | TEXTURED_UV}});
	}

	// A kicking vertex at pixel (x, y) reading texel (u, v).
	void TV(uint32_t x, uint32_t y, uint32_t u, uint32_t v)
	{
		WriteRegs({{GIF_A_D_REG_UV, (16 * u) | (static_cast<uint64_t>(16 * v) << 16)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(16 * x, 16 * y, 0)}});
	}
	// Texel equal to the pixel.
	void TV(uint32_t x, uint32_t y) { TV(x, y, x, y); }

	// Three textured lines: draw rectangle (0, 0, 111, 51).
	void ThreeLines(uint32_t second_y = 50)
	{
		TV(0, 0), TV(50, 0);
		TV(90, second_y), TV(110, second_y);
		TV(10, 8), TV(40, 8);
	}

	size_t AutoFlushes() const
	{
		size_t n = 0;
		for (const auto& d : gs->draws)
			n += (d.reason == GSFlushReason::AUTOFLUSH) ? 1 : 0;
		return n;
	}
};

TEST_F(GSKickAutoFlushTest, LineReadingAnEarlierLineEndsTheDraw)
{
	BeginTextured(GS_LINELIST);
	ThreeLines();
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 111, 51}));
	TV(100, 40);
	EXPECT_TRUE(gs->draws.empty());
	TV(100, 60);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::AUTOFLUSH);
	EXPECT_EQ(gs->draws[0].indices.size(), 6u);
	// The new line is the first primitive of the next draw; its first vertex was carried over.
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{1600, 1600}));
	EXPECT_EQ(gs->m_draw_rect, (GSRect{100, 40, 101, 61}));

	// With the second line at y = 70 no earlier line meets the new one's texels.
	Reopen();
	BeginTextured(GS_LINELIST);
	ThreeLines(70);
	TV(100, 40), TV(100, 60);
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_EQ(Indices().size(), 8u);
}

TEST_F(GSKickAutoFlushTest, ConditionsThatKeepTheDraw)
{
	struct Case
	{
		const char* what;
		std::vector<std::pair<uint32_t, uint64_t>> regs; // written after BeginTextured
		uint8_t level;
		bool flush;
		bool mip = false; // texels read at level 1
	};
	const Case cases[] = {
		{"reference", {}, 0, true},
		{"level 2", {}, 2, true},
		{"level 1: sprites only", {}, 1, false},
		{"untextured", {{GIF_A_D_REG_PRIM, GS_LINELIST | 0x100}}, 0, false},
		{"texture elsewhere", {{GIF_A_D_REG_TEX0_1, Tex0Value(0x100, 10, PSMCT32)}}, 0, false},
		{"frame writes no channel", {{GIF_A_D_REG_FRAME_1, FrameValue(0, 10, PSMCT32, 0xFFFFFFFF)}}, 0, false},
		{"24-bit texture, alpha-only frame",
			{{GIF_A_D_REG_TEX0_1, Tex0Value(0, 10, PSMCT24)}, {GIF_A_D_REG_FRAME_1, FrameValue(0, 10, PSMCT32, 0x00FFFFFF)}}, 0,
			false},
		{"alpha test writes depth only", {{GIF_A_D_REG_TEST_1, 0x2001}}, 0, false},
		{"texture at a masked depth buffer",
			{{GIF_A_D_REG_FRAME_1, FrameValue(8, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, 1ull << 32}}, 0, false},
		{"frame narrower in pages than a 16-bit texture",
			{{GIF_A_D_REG_TEX0_1, Tex0Value(0, 20, PSMCT16)}}, 0, true},
		{"mip level 1 inside the level-of-detail range",
			{{GIF_A_D_REG_TEX1_1, 1 | (1 << 2) | (2 << 6) | (16ull << 32)}, {GIF_A_D_REG_MIPTBP1_1, 10ull << 14}}, 0, true, true},
		{"mip level 1 outside the level-of-detail range",
			{{GIF_A_D_REG_TEX1_1, 1 | (1 << 2) | (2 << 6) | (32ull << 32)}, {GIF_A_D_REG_MIPTBP1_1, 10ull << 14}}, 0, false, true},
	};
	for (const Case& c : cases)
	{
		options.UserHacks_AutoFlushLevel = c.level;
		Reopen();
		BeginTextured(GS_LINELIST);
		for (const auto& [addr, value] : c.regs)
			WriteRegs({{addr, value}});
		ThreeLines();
		// At level 1 texel coordinates are halved: the same texels as the other cases' new line.
		if (c.mip)
			TV(200, 100), TV(200, 120);
		else
			TV(100, 40), TV(100, 60);
		EXPECT_EQ(AutoFlushes(), c.flush ? 1u : 0u) << c.what;
	}
}

TEST_F(GSKickAutoFlushTest, PagesAndTexflush)
{
	// The new line starts in the texture page that the previous line ended in: no flush.
	BeginTextured(GS_LINELIST);
	ThreeLines();
	TV(45, 10), TV(45, 20);
	EXPECT_TRUE(gs->draws.empty());

	// After a TEXFLUSH the same line ends the draw whatever the pages.
	WriteRegs({{GIF_A_D_REG_TEXFLUSH, 0}});
	EXPECT_TRUE(gs->m_texflush_seen);
	TV(45, 10), TV(45, 20);
	ASSERT_EQ(AutoFlushes(), 1u);
	EXPECT_FALSE(gs->m_texflush_seen); // cleared by the textured flush
}

TEST_F(GSKickAutoFlushTest, StripsTestOnlyAtAnEvenIndexCount)
{
	// Zigzag strip with texels equal to pixels; a lone triangle first makes the strip's own
	// triangles start at an odd index count.
	auto strip = [this](bool texflush) {
		Reopen();
		BeginTextured(GS_TRIANGLESTRIP);
		TV(0, 0), TV(100, 8), TV(0, 16);
		WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP | TEXTURED_UV}});
		for (uint32_t i = 0; i < 4; i++)
			TV((i & 1) * 100, 8 * i);
		// Four vertices in: triangles at index counts 3 and 6 (tested, same page).
		EXPECT_TRUE(gs->draws.empty());
		if (texflush)
			WriteRegs({{GIF_A_D_REG_TEXFLUSH, 0}});
		TV(0, 32); // index count 9: tested only after a TEXFLUSH
		return gs->draws.size();
	};
	EXPECT_EQ(strip(false), 0u);
	EXPECT_EQ(strip(true), 1u);

	// Without TEXFLUSH the next triangle, at an even count, is tested and ends the draw.
	strip(false);
	TV(100, 40);
	EXPECT_EQ(AutoFlushes(), 1u);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(GSKickAutoFlushTest, SpriteIsCompletedInTheNewDraw)
{
	BeginTextured(GS_SPRITE);
	TV(0, 0, 100, 0), TV(32, 32, 132, 32);
	TV(0, 0, 0, 0), TV(32, 32, 32, 32);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::AUTOFLUSH);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{0, 512}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].U, 0);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 32, 32}));

	// Sprites are tested at level 1 too.
	options.UserHacks_AutoFlushLevel = 1;
	Reopen();
	BeginTextured(GS_SPRITE);
	TV(0, 0, 100, 0), TV(32, 32, 132, 32);
	TV(0, 0, 0, 0), TV(32, 32, 32, 32);
	EXPECT_EQ(AutoFlushes(), 1u);
}

TEST_F(GSKickAutoFlushTest, SpriteExemptions)
{
	struct Case
	{
		const char* what;
		uint64_t tex0, frame;
		// The draw's sprites before the new one: corners (x, y, u, v), in 1/16 units.
		std::vector<std::array<uint32_t, 4>> earlier;
		std::array<uint32_t, 4> corner, staged;
		bool flush;
	};
	const uint64_t tex16 = Tex0Value(0, 10, PSMCT16);
	const uint64_t frame16 = FrameValue(0, 10, PSMCT16);
	const uint64_t tex16_for32 = Tex0Value(0, 10, PSMCT16);
	const uint64_t alpha_only = FrameValue(0, 10, PSMCT32, 0x00FFFFFF);
	const uint64_t tex8 = Tex0Value(0, 20, PSMT8);
	const uint64_t frame32 = FrameValue(0, 10, PSMCT32);
	// The first sprite 8 by 8 pixels and texels; then a large one whose last texel is in another page.
	auto eight = [](uint32_t u0) {
		return std::vector<std::array<uint32_t, 4>>{{0, 0, u0, 0}, {128, 128, u0 + 128, 128}, {0, 0, 0, 0}, {2048, 512, 128, 128}};
	};
	auto t8 = [](uint32_t dx, uint32_t dy, uint32_t right) {
		return std::vector<std::array<uint32_t, 4>>{{0, 0, 0, 0}, {dx, dy, 256, 256}, {0, 0, 0, 0}, {right, 1024, 128, 1600}};
	};
	const Case cases[] = {
		// 16-bit frame and texture: the same offset from texel to position as the first corner.
		{"16/16 same offset", tex16, frame16, {{0, 0, 1280, 0}, {512, 512, 1792, 512}}, {0, 0, 0, 0}, {512, 512, 1792, 512}, false},
		{"16/16 other offset", tex16, frame16, {{0, 0, 1280, 0}, {512, 512, 1792, 512}}, {0, 0, 0, 0}, {512, 512, 512, 512}, true},
		// 32-bit alpha-only frame reading a 16-bit texture through an 8 x 8 first sprite.
		{"32/16 bit 7 clear", tex16_for32, alpha_only, eight(256), {1024, 0, 1024, 0}, {1152, 128, 1152, 128}, false},
		{"32/16 bit 7 set", tex16_for32, alpha_only, eight(128), {1024, 0, 1024, 0}, {1152, 128, 1152, 128}, true},
		{"32/16 all channels", tex16_for32, frame32, eight(256), {1024, 0, 1024, 0}, {1152, 128, 1152, 128}, true},
		// 8-bit texture: decided by the first sprite's size while the draw is at most 64 pixels wide.
		{"T8 8.5 pixels wide", tex8, frame32, t8(136, 48, 1024), {0, 0, 0, 0}, {128, 128, 128, 128}, false},
		{"T8 9 by 3 pixels", tex8, frame32, t8(144, 48, 1024), {0, 0, 0, 0}, {128, 128, 128, 128}, true},
		{"T8 draw 65 pixels wide", tex8, frame32, t8(136, 48, 1040), {0, 0, 0, 0}, {128, 128, 128, 128}, true},
	};
	for (const Case& c : cases)
	{
		Reopen();
		BeginTextured(GS_SPRITE, c.tex0, c.frame);
		auto vertex = [this](const std::array<uint32_t, 4>& p) {
			WriteRegs({{GIF_A_D_REG_UV, p[2] | (static_cast<uint64_t>(p[3]) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(p[0], p[1], 0)}});
		};
		for (const auto& p : c.earlier)
			vertex(p);
		ASSERT_TRUE(gs->draws.empty()) << c.what;
		vertex(c.corner);
		vertex(c.staged);
		EXPECT_EQ(AutoFlushes(), c.flush ? 1u : 0u) << c.what;
	}
}

TEST_F(GSKickAutoFlushTest, InvalidMipLevelIsReportedOncePerDraw)
{
	const std::string log = ::testing::TempDir() + "gs_autoflush_lod.log";
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log));

	// Mipmapping with MXL 7: the search reaches the level that MIPTBP1 and MIPTBP2 do not describe.
	const uint64_t mip = 0x100 | (0x100ull << 20) | (0x100ull << 40);
	BeginTextured(GS_LINELIST, Tex0Value(0x100, 10, PSMCT32));
	WriteRegs({{GIF_A_D_REG_TEX1_1, (7 << 2) | (2 << 6)}, {GIF_A_D_REG_MIPTBP1_1, mip}, {GIF_A_D_REG_MIPTBP2_1, mip}});
	for (int draw = 0; draw < 2; draw++)
	{
		for (uint32_t i = 0; i < 20; i++)
			TV(i, 0), TV(i, 10);
		gs->Flush(GSFlushReason::UNKNOWN);
	}
	EXPECT_EQ(gs->draws.size(), 2u);

	Console::SetFileOutputLevel(Console::LogLevel::None, {});
	std::ifstream in(log);
	std::stringstream text;
	text << in.rdbuf();
	in.close();
	std::remove(log.c_str());

	const std::string s = text.str();
	const std::string message = "GS: Invalid guest lod setting. Please report: ";
	size_t count = 0;
	for (size_t at = s.find(message); at != std::string::npos; at = s.find(message, at + 1))
		count++;
	EXPECT_EQ(count, 2u) << s;
}
