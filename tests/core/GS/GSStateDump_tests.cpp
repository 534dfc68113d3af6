/*
 * Runs uploads and single-point draws through the recording renderer with dumping enabled, then
 * inspects the files left in a temporary folder. File names carry the draw counter GSState::s_n,
 * so each check looks for the files of the latest draw. The tests cover a normal draw, a draw that
 * is skipped, a draw without uploads and a folder that cannot be written.
 */
#include "GSStateTestRenderer.h"

#include "tests/TestTempDir.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
	// A file that cannot be opened gives an empty string, so a missing dump fails the text
	// comparison instead of throwing.
	std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	class GSStateDumpTest : public GSStateTest
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			// The options are filled in before the base SetUp, which builds the renderer from
			// them.
			options.DumpGSData = true;
			options.SaveInfo = true;
			options.SWDumpDirectory = m_dir.Path().string();
			options.HWDumpDirectory = m_dir.Path().string();
			GSStateTest::SetUp();
			// The offset 0x8000 is 2048 pixels in sixteenths, so a point sent at 0x8010 lands on
			// pixel 1.
			WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, 10ull << 16},
				{GIF_A_D_REG_XYOFFSET_1, 0x8000ull | (0x8000ull << 32)}});
		}

		// A PSMT8 upload of 64x32 pixels to block 0x1A40, buffer width 4.
		void Upload()
		{
			// Destination block, width and format occupy the upper half of the register.
			const uint64_t bitbltbuf = (0x1A40ull << 32) | (4ull << 48) | (uint64_t{PSMT8} << 56);
			const uint64_t trxreg = 64ull | (32ull << 32);
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_BITBLTBUF, bitbltbuf}, {GIF_A_D_REG_TRXPOS, 0}, {GIF_A_D_REG_TRXREG, trxreg},
				{GIF_A_D_REG_TRXDIR, 0}});
			// At one byte per pixel the image is 2048 bytes, or 128 quadwords.
			b.Tag(64 * 32 / 16, GIF_FLG_IMAGE, {});
			for (int i = 0; i < 64 * 32 / 16; i++)
				b.Raw(0x0706050403020100ull + i, 0x0F0E0D0C0B0A0908ull);
			Send(b);
		}

		// One point at (x, y) in 1/16 pixels (before XYOFFSET), flushed.
		void DrawPoint(uint32_t x, uint32_t y)
		{
			// The color bytes run from red upwards: 0x10, 0x20, 0x30, 0x40, seen as 16, 32, 48, 64
			// in the vertex dump.
			WriteRegs({{GIF_A_D_REG_PRIM, GS_POINTLIST}, {GIF_A_D_REG_RGBAQ, 0x40302010ull},
				{GIF_A_D_REG_XYZ2, XYZ2Value(x, y, 7)}});
			gs->Flush(GSFlushReason::GSTRANSFER);
		}

		std::string DumpFile(const char* format) const
		{
			// The counter is read at the time of the call, so ask for the name after the draw and
			// before the next one. The pattern arrives as a parameter, hence the runtime format.
			return m_dir.File(fmt::format(fmt::runtime(format), static_cast<long long>(GSState::s_n)));
		}

		TestTempDir m_dir{"gsr_dump"};
	};
} // namespace

TEST_F(GSStateDumpTest, DrawWritesContextVerticesAndTransfers)
{
	// TEX1.K of 0xFFF is -1/16; DM00 of 7 is -1; ALPHA (Cs - Cd) * As + Cd.
	WriteRegs({{GIF_A_D_REG_TEX1_1, 0xFFFull << 32}, {GIF_A_D_REG_DIMX, 7}, {GIF_A_D_REG_ALPHA_1, 0x44}});
	Upload();
	DrawPoint(0x8010, 0x8020);
	ASSERT_EQ(gs->draws.size(), 1u);

	EXPECT_EQ(ReadFile(DumpFile("{:05}_transfers.txt")),
		"- type: EE_to_GS\n"
		"  BITBLTBUF: {DBP: 0x1a40, DBW: 4, DPSM: 0x13} # P_8\n"
		"  rect: [0, 0, 64, 32]\n");

	const std::string context = ReadFile(DumpFile("{:05}_context.txt"));
	// Searching backwards from position 0 can only match at the start, so this tests the beginning
	// of the file.
	EXPECT_EQ(context.rfind("PRIM:\n    PRIM: 0 # ", 0), 0u) << context;
	EXPECT_NE(context.find("    K: -0.0625\n"), std::string::npos) << context;
	EXPECT_NE(context.find("    DM00: -1\n"), std::string::npos) << context;
	EXPECT_NE(context.find("    DM01: 0\n"), std::string::npos) << context;
	EXPECT_NE(context.find("    # => (Cs - Cd) * As + Cd\n"), std::string::npos) << context;
	EXPECT_NE(context.find("XYOFFSET:\n    OFX: 2048.0000\n    OFY: 2048.0000\n"), std::string::npos) << context;
	EXPECT_NE(context.find("FRAME:\n    FBP: 0x0 # (*32)\n    FBW: 10\n"), std::string::npos) << context;
	// The environment comes first, then the context.
	EXPECT_LT(context.find("TRXREG:"), context.find("XYOFFSET:"));

	const std::string vertices = ReadFile(DumpFile("{:05}_vertex.txt"));
	EXPECT_EQ(vertices.rfind("flush_reason: \"GS TRANSFER", 0), 0u) << vertices;
	EXPECT_NE(vertices.find("vertex: # POINT\n  - {X:     1.0000, Y:     2.0000, Z:          7, R:  16, G:  32, B:  48, A:  64} # 0\n"),
		std::string::npos) << vertices;
	EXPECT_NE(vertices.find("vertex_trace:\n"), std::string::npos) << vertices;
	// A single vertex equals itself in every component, so all flags are 1.
	EXPECT_NE(vertices.find("  eq_xyz:   {X: 1, Y: 1, Z: 1}\n"), std::string::npos) << vertices;
}

TEST_F(GSStateDumpTest, SkippedDrawWritesOnlyTheTransferList)
{
	WriteRegs({{GIF_A_D_REG_TEST_1, 1ull << 16}}); // ZTE on, ZTST NEVER
	Upload();
	// The depth test can never pass, so the draw is dropped, yet the upload before it must still
	// be listed.
	DrawPoint(0x8010, 0x8010);
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_TRUE(std::filesystem::exists(DumpFile("{:05}_transfers.txt")));
	EXPECT_FALSE(std::filesystem::exists(DumpFile("{:05}_context.txt")));
	EXPECT_FALSE(std::filesystem::exists(DumpFile("{:05}_vertex.txt")));
}

TEST_F(GSStateDumpTest, NoTransferMeansNoTransferListAndTransferImagesAreNamedByRecord)
{
	// This draw comes before any upload, so it has a context but no transfers to list.
	DrawPoint(0x8010, 0x8010);
	EXPECT_TRUE(std::filesystem::exists(DumpFile("{:05}_context.txt")));
	EXPECT_FALSE(std::filesystem::exists(DumpFile("{:05}_transfers.txt")));

	options.SaveTransferImages = true;
	Upload();
	DrawPoint(0x8010, 0x8010);
	// The writer turns the name's ending into its own suffixes; something of the name must exist.
	const std::string stem = fmt::format("{:05}_transfer00_EE_to_GS_1a40_4_P_8_0_0_64_32", GSState::s_n);
	bool found = false;
	for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
		found |= entry.path().filename().string().rfind(stem, 0) == 0;
	EXPECT_TRUE(found) << stem;
}

TEST_F(GSStateDumpTest, UnwritableFolderIsSkippedSilently)
{
	// The parent folder does not exist, so no dump file can be created there; the draw must still
	// reach the renderer.
	options.SWDumpDirectory = m_dir.File("missing/folder");
	options.HWDumpDirectory = options.SWDumpDirectory;
	Upload();
	DrawPoint(0x8010, 0x8010);
	EXPECT_EQ(gs->draws.size(), 1u);
}
