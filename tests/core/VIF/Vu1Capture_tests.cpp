// The VU1 program and PATH1 captures: off without their environment variables, in the record
// format with them.
#include "VifTestSupport.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Vu1Capture.h"
#include "tests/TestTempDir.h"
#include "tests/core/VU/VUTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace VifTest;

namespace
{
	class Vu1CaptureTest : public VifFixture
	{
	protected:
		void SetUp() override
		{
			VifFixture::SetUp();
			m_saved_logs = EmuFolders::Logs;
			m_saved_environment = EmuConfig.GS.Environment;
			EmuFolders::Logs = m_dir.Path().string();
			unsetenv("OXLE_CMP_MSCAL");
			unsetenv("OXLE_CMP_PATH1");
			EmuConfig.GS.Environment.Read();
			Vu1Capture::Reset();
		}

		void TearDown() override
		{
			unsetenv("OXLE_CMP_MSCAL");
			unsetenv("OXLE_CMP_PATH1");
			Vu1Capture::Reset();
			EmuConfig.GS.Environment = m_saved_environment;
			EmuFolders::Logs = m_saved_logs;
			VifFixture::TearDown();
		}

		// Sets a variable and builds the options' environment values again, as loading them does.
		static void SetVariable(const char* name, const char* value)
		{
			setenv(name, value, 1);
			EmuConfig.GS.Environment.Read();
		}

		// Runs `count` MSCALs through VIF1, each program ending at once.
		void RunPrograms(uint32_t count)
		{
			using namespace VUTest;
			const uint32_t end[4] = {LOWER_NOP, UPPER_NOP | EBIT, LOWER_NOP, UPPER_NOP};
			std::memcpy(VU1.microMem, end, sizeof(end));
			for (uint32_t i = 0; i < count; i++)
			{
				VU1.microMem[0x100] = static_cast<uint8_t>(i + 1); // marks the memory of program i + 1
				ASSERT_TRUE(Transfer(1, {Code(Cmd::MSCAL, 0, 0)}));
			}
		}

		size_t FileCount() const
		{
			return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}));
		}

		TestTempDir m_dir{"vif_capture"};
		std::string m_saved_logs;
		KorvuConfig::GSOptions::EnvironmentOptions m_saved_environment;
	};
} // namespace

TEST_F(Vu1CaptureTest, ParsesTheSettings)
{
	using V = std::vector<uint32_t>;
	EXPECT_EQ(Vu1Capture::ParseMscalDumpList("3,7"), (V{3, 7}));
	EXPECT_EQ(Vu1Capture::ParseMscalDumpList("3,,12"), (V{3, 12}));
	EXPECT_EQ(Vu1Capture::ParseMscalDumpList("3x7"), (V{3}));
	EXPECT_EQ(Vu1Capture::ParseMscalDumpList(""), V{});
	EXPECT_EQ(Vu1Capture::ParsePath1Limit("1,100"), 100u);
	EXPECT_EQ(Vu1Capture::ParsePath1Limit("100"), 0u);
	EXPECT_EQ(Vu1Capture::ParsePath1Limit("1,"), 0u);
}

TEST_F(Vu1CaptureTest, NothingIsWrittenWithoutTheVariables)
{
	RunPrograms(3);
	const uint8_t packet[16] = {};
	CaptureXgkickPacket(packet, sizeof(packet));
	EXPECT_EQ(Vu1Capture::ProgramCount(), 3u);
	EXPECT_EQ(FileCount(), 0u);
}

// The captures follow the options: a variable set after they were built is not seen, and options
// that carry a setting capture without the variable.
TEST_F(Vu1CaptureTest, SettingsComeFromTheOptions)
{
	setenv("OXLE_CMP_MSCAL", "1", 1);
	RunPrograms(1);
	EXPECT_EQ(FileCount(), 0u);

	unsetenv("OXLE_CMP_MSCAL");
	Vu1Capture::Reset();
	EmuConfig.GS.Environment.Vu1DumpList = "1";
	RunPrograms(1);
	EXPECT_EQ(FileCount(), 1u);
}

TEST_F(Vu1CaptureTest, DumpsTheListedProgramsMicroMemory)
{
	SetVariable("OXLE_CMP_MSCAL", "2,3");
	RunPrograms(4);
	EXPECT_EQ(FileCount(), 2u);
	for (uint32_t n : {2u, 3u})
	{
		std::ifstream f(m_dir.File("host_vu1_" + std::to_string(n) + ".bin"), std::ios::binary);
		const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
		ASSERT_EQ(bytes.size(), 0x4000u);
		EXPECT_EQ(static_cast<uint8_t>(bytes[0x100]), n);
	}
}

TEST_F(Vu1CaptureTest, RecordsPath1PacketsUpToTheLastProgram)
{
	SetVariable("OXLE_CMP_PATH1", "0,1");
	const uint8_t a[4] = {1, 2, 3, 4}, b[8] = {5, 6, 7, 8, 9, 10, 11, 12}, c[4] = {};
	CaptureXgkickPacket(a, sizeof(a)); // program 0
	RunPrograms(1);
	CaptureXgkickPacket(b, sizeof(b)); // program 1
	RunPrograms(1);
	CaptureXgkickPacket(c, sizeof(c)); // program 2: beyond the last
	Vu1Capture::Reset(); // closes the file

	std::ifstream f(m_dir.File("host_path1.bin"), std::ios::binary);
	const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
	const std::vector<uint8_t> want = {0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 8, 0, 0, 0, 5, 6, 7, 8, 9, 10,
		11, 12};
	EXPECT_EQ(bytes, want);
}

TEST_F(Vu1CaptureTest, XgkickPacketsAreCapturedWhereTheGifUnitAdmitsThem)
{
	SetVariable("OXLE_CMP_PATH1", "0,1");
	// A GIF tag alone (NLOOP 0, EOP) handed to PATH1 as an XGKICK would.
	const uint32_t tag[4] = {0x8000, 0, 0, 0};
	EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_XGKICK, reinterpret_cast<const uint8_t*>(tag), sizeof(tag)),
		static_cast<uint32_t>(sizeof(tag)));
	Vu1Capture::Reset();

	std::ifstream f(m_dir.File("host_path1.bin"), std::ios::binary);
	const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
	ASSERT_EQ(bytes.size(), 8u + sizeof(tag));
	EXPECT_EQ(bytes[4], sizeof(tag));
	EXPECT_EQ(bytes[8 + 1], 0x80);
}
