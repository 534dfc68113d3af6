// A VM booted from a ROM of our own with a disc of raw 2352-byte sectors: the IOP drives the PS1
// CD-ROM controller through its registers (set location, read, acknowledge, data request), takes
// the first sector through the data register and the next ones through DMA channel 3, then pauses.
// A state saved while the read runs resumes it with the same bytes.

#include "SaveStateTestSupport.h"

#include "core/CDVD/PS1CdRom.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/VM/VMManager.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <cstring>
#include <string>
#include <vector>

namespace PS1CdRomReadTests
{
	using namespace SaveStateTestSupport;

	// The interrupt status of every wait, one word each, from here on.
	constexpr uint32_t STATUSES = 0x1000;
	constexpr uint32_t ISSUED_MARKER = 0x1400;
	constexpr uint32_t DONE_MARKER = 0x1404;
	constexpr uint32_t DONE_VALUE = 0xC0DE;
	constexpr uint32_t BUFFER_REGISTER = 0x10000;
	constexpr uint32_t BUFFER_DMA = 0x11000;
	constexpr uint32_t FIRST_SECTOR = 10; // 00:02:10
	constexpr uint32_t DMA_SECTORS = 24;
	constexpr uint32_t WAITS = 3 + DMA_SECTORS + 2;

	std::string Li(const char* reg, uint32_t value)
	{
		return std::string(" li ") + reg + ", " + std::to_string(value) + "\n";
	}

	// Index 1, then the interrupt status until one is pending; stored at $s4 (which moves on).
	std::string WaitForInterrupt(const std::string& label)
	{
		return label +
			   ":\n"
			   " li $t2, 1\n"
			   " sb $t2, 0x1800($s1)\n"
			   " lbu $t2, 0x1803($s1)\n"
			   " nop\n"
			   " andi $t2, $t2, 7\n"
			   " beq $t2, $0, " +
			   label +
			   "\n"
			   " nop\n"
			   " sw $t2, 0($s4)\n"
			   " addiu $s4, $s4, 4\n"
			   " li $t2, 7\n" // acknowledge (index 1 is selected)
			   " sb $t2, 0x1803($s1)\n"
			   " sw $0, 0x1070($s1)\n";
	}

	std::string Command(uint8_t command, const std::vector<uint8_t>& params)
	{
		std::string s = " sb $0, 0x1800($s1)\n";
		for (const uint8_t p : params)
			s += Li("$t2", p) + " sb $t2, 0x1802($s1)\n";
		return s + Li("$t2", command) + " sb $t2, 0x1801($s1)\n";
	}

	const std::string REQUEST_DATA = " sb $0, 0x1800($s1)\n"
									 " li $t2, 0x80\n"
									 " sb $t2, 0x1803($s1)\n";

	class PS1CdRomReadTest : public SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			if (HasFatalFailure())
				return;
			Base().SetBoolValue("DovOvad", "EnableFastBoot", true);
			m_boot_path = File("ps1disc.bin");
			m_image = TestImages::Convert(TestImages::Iso(), 2352, 0);
			TestImages::WriteBytes(m_boot_path, m_image);
		}

		uint32_t Word(uint32_t address) const
		{
			uint32_t value;
			std::memcpy(&value, iopMem + address, 4);
			return value;
		}

		bool RunUntilWord(uint32_t address, uint32_t value, int frames)
		{
			for (int i = 0; i < frames && Word(address) != value; i++)
				RunFrame();
			return Word(address) == value;
		}

		bool SameAsSector(uint32_t address, uint32_t lsn) const
		{
			return std::memcmp(iopMem + address, m_image.data() + lsn * 2352 + 24, 2048) == 0;
		}

		std::vector<uint8_t> m_image;
	};

	TEST_F(PS1CdRomReadTest, IopReadsSectorsByRegisterAndDmaAndAStateResumesTheRead)
	{
		const std::string source =
			RomBootTestSupport::IopProgramPrologue() +
			" lui $s1, 0x1f80\n" +
			Li("$s4", STATUSES) +
			" lw $t2, 0x10f0($s1)\n" // channel 3 enabled
			" nop\n"
			" ori $t2, $t2, 0x8000\n"
			" sw $t2, 0x10f0($s1)\n" +
			Command(0x02, {0x00, 0x02, 0x10}) + WaitForInterrupt("setloc") + Command(0x06, {}) +
			WaitForInterrupt("readstart") + Li("$t2", 1) + " sw $t2, " + std::to_string(ISSUED_MARKER) + "($0)\n" +
			// The first sector by the data register.
			WaitForInterrupt("first") + REQUEST_DATA + Li("$t3", BUFFER_REGISTER) + Li("$t4", 2048) +
			"copy:\n"
			" lbu $t2, 0x1802($s1)\n"
			" nop\n"
			" sb $t2, 0($t3)\n"
			" addiu $t3, $t3, 1\n"
			" addiu $t4, $t4, -1\n"
			" bne $t4, $0, copy\n"
			" nop\n" +
			// The next ones by DMA.
			Li("$s2", BUFFER_DMA) + Li("$s3", DMA_SECTORS) + "next:\n" + WaitForInterrupt("sector") + REQUEST_DATA +
			" sw $s2, 0x10b0($s1)\n" + Li("$t2", 0x00010200) + " sw $t2, 0x10b4($s1)\n" + Li("$t2", 0x11000000) +
			" sw $t2, 0x10b8($s1)\n"
			" addiu $s2, $s2, 2048\n"
			" addiu $s3, $s3, -1\n"
			" bne $s3, $0, next\n"
			" nop\n" +
			Command(0x09, {}) + WaitForInterrupt("paused") + WaitForInterrupt("pausedone") + Li("$t2", DONE_VALUE) +
			" sw $t2, " + std::to_string(DONE_MARKER) +
			"($0)\n"
			"done:\n"
			" b done\n"
			" nop\n";
		BootRom(AssembleResetCode(source));
		if (HasFatalFailure())
			return;

		// Twenty-five sectors at the single-speed rate take more than a frame.
		ASSERT_TRUE(RunUntilWord(ISSUED_MARKER, 1, 20)) << "the IOP never started its read";
		ASSERT_NE(Word(DONE_MARKER), DONE_VALUE);
		ASSERT_EQ(cdr.reading, 1) << "the state is saved while the read runs";
		const std::string path = SaveArchive("mid_read.p2s");
		ASSERT_FALSE(path.empty());

		ASSERT_TRUE(RunUntilWord(DONE_MARKER, DONE_VALUE, 100)) << "the IOP did not finish";
		std::vector<uint32_t> expected_statuses = {3, 3, 1};
		expected_statuses.insert(expected_statuses.end(), DMA_SECTORS, 1);
		expected_statuses.insert(expected_statuses.end(), {3, 2});
		std::vector<uint32_t> statuses(WAITS);
		std::memcpy(statuses.data(), iopMem + STATUSES, WAITS * 4);
		EXPECT_EQ(statuses, expected_statuses);
		EXPECT_TRUE(SameAsSector(BUFFER_REGISTER, FIRST_SECTOR));
		for (uint32_t i = 0; i < DMA_SECTORS; i++)
			EXPECT_TRUE(SameAsSector(BUFFER_DMA + i * 2048, FIRST_SECTOR + 1 + i)) << "DMA sector " << i;
		const std::vector<uint8_t> ram(iopMem + STATUSES, iopMem + BUFFER_DMA + DMA_SECTORS * 2048);

		// The state saved mid-read resumes it.
		std::memset(iopMem + BUFFER_DMA, 0, DMA_SECTORS * 2048);
		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(cdr.reading, 1);
		ASSERT_TRUE(RunUntilWord(DONE_MARKER, DONE_VALUE, 100)) << "the loaded state did not finish the read";
		EXPECT_EQ(std::vector<uint8_t>(iopMem + STATUSES, iopMem + BUFFER_DMA + DMA_SECTORS * 2048), ram);
		VMManager::Shutdown(false);
	}
} // namespace PS1CdRomReadTests
