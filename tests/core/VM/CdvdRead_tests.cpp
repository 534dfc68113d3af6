// A VM booted from a ROM of our own with a genisoimage disc: the IOP waits for the drive, reads
// sectors through the CD read command and DMA channel 3, times each command with root counter 5
// (IOP cycles) and keeps the counts and error codes in its RAM.

#include "SaveStateTestSupport.h"

#include "core/CDVD/Cdvd.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/VM/VMManager.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using namespace SaveStateTestSupport;

	// Where the IOP program keeps its results: one record of three words (counter, error, status)
	// per command, and the marker written once the first read was issued.
	constexpr uint32_t RESULTS = 0x1000;
	constexpr uint32_t ISSUED_MARKER = 0x1100;
	constexpr uint32_t DONE_MARKER = 0x1104;
	constexpr uint32_t DONE_VALUE = 0xC0DE;
	constexpr uint32_t BUFFER_A = 0x10000;
	constexpr uint32_t BUFFER_C = 0x20000;
	constexpr uint32_t BUFFER_D = 0x21000;
	constexpr uint32_t BUFFER_F = 0x22000;

	struct Read
	{
		uint32_t sector;
		uint32_t count;
		uint32_t buffer;
	};

	std::string Li(const char* reg, uint32_t value)
	{
		return std::string(" li ") + reg + ", " + std::to_string(value) + "\n";
	}

	// Issues N-command `command` with its parameter bytes, waits for the drive's interrupt and
	// stores the counter, the error register and the status register in record `slot`.
	std::string Command(int slot, uint8_t command, const std::vector<uint8_t>& params, bool mark_issued = false)
	{
		std::string s;
		for (const uint8_t b : params)
			s += Li("$t2", b) + " sb $t2, 5($s0)\n";
		s += " sw $0, 0x14a4($s1)\n" // counter 5: every IOP cycle, from 0
			 " sw $0, 0x14a0($s1)\n" +
			 Li("$t2", command) + " sb $t2, 4($s0)\n";
		if (mark_issued)
			s += Li("$t2", 1) + " sw $t2, " + std::to_string(ISSUED_MARKER) + "($0)\n";
		const std::string wait = "wait" + std::to_string(slot);
		s += wait + ":\n"
					" lw $t2, 0x1070($s1)\n"
					" nop\n"
					" andi $t2, $t2, 4\n"
					" beq $t2, $0, " +
			 wait +
			 "\n"
			 " nop\n"
			 " lw $t3, 0x14a0($s1)\n"
			 " nop\n"
			 " sw $t3, " +
			 std::to_string(RESULTS + slot * 12) +
			 "($0)\n"
			 " lbu $t3, 6($s0)\n"
			 " nop\n"
			 " sw $t3, " +
			 std::to_string(RESULTS + slot * 12 + 4) +
			 "($0)\n"
			 " lbu $t3, 5($s0)\n"
			 " nop\n"
			 " sw $t3, " +
			 std::to_string(RESULTS + slot * 12 + 8) +
			 "($0)\n"
			 " sw $0, 0x1070($s1)\n" // acknowledge the IOP's interrupts
			 " li $t2, 0xff\n"
			 " sb $t2, 8($s0)\n"; // and the drive's
		return s;
	}

	std::vector<uint8_t> ReadParams(uint32_t sector, uint32_t count)
	{
		std::vector<uint8_t> p(11, 0);
		std::memcpy(p.data(), &sector, 4);
		std::memcpy(p.data() + 4, &count, 4);
		return p;
	}

	// Channel 3 set up for `count` 2048-byte sectors into `buffer`, then the CD read.
	std::string CdRead(int slot, const Read& read, bool mark_issued = false)
	{
		return Li("$t2", read.buffer) + " sw $t2, 0x10b0($s1)\n" + Li("$t2", (read.count << 16) | 512) +
			   " sw $t2, 0x10b4($s1)\n" + Li("$t2", 0x41000200) + " sw $t2, 0x10b8($s1)\n" +
			   Command(slot, 0x06, ReadParams(read.sector, read.count), mark_issued);
	}

	class CdvdReadTest : public SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			if (HasFatalFailure())
				return;
			// Fast boot: the disc counts as loaded at reset, so the tray does not take its five seconds.
			Base().SetBoolValue("DovOvad", "EnableFastBoot", true);
			m_boot_path = File("disc.iso");
			TestImages::WriteBytes(m_boot_path, TestImages::Iso());
		}

		uint32_t Word(uint32_t address) const
		{
			uint32_t value;
			std::memcpy(&value, iopMem + address, 4);
			return value;
		}

		// Runs frames until the IOP's word reaches the value; false after the limit.
		bool RunUntilWord(uint32_t address, uint32_t value, int frames)
		{
			for (int i = 0; i < frames && Word(address) != value; i++)
				RunFrame();
			return Word(address) == value;
		}
	};

	TEST_F(CdvdReadTest, IopReadsSectorsThroughDmaWithTheDrivesDelays)
	{
		const std::vector<uint8_t>& iso = TestImages::Iso();
		const uint32_t sectors = TestImages::IsoSectors();
		const Read a{20, 4, BUFFER_A};
		const Read c{28, 1, BUFFER_C};
		const Read d{300, 1, BUFFER_D};
		const Read f{sectors - 1, 2, BUFFER_F};
		const std::string source =
			RomBootTestSupport::IopProgramPrologue() +
			" lui $s0, 0x1f40\n"
			" ori $s0, $s0, 0x2000\n"
			" lui $s1, 0x1f80\n"
			// The tray settles before the drive takes commands.
			"ready:\n"
			" lbu $t2, 5($s0)\n"
			" nop\n"
			" andi $t2, $t2, 0x40\n"
			" beq $t2, $0, ready\n"
			" nop\n"
			" lw $t2, 0x10f0($s1)\n" // channel 3 enabled
			" nop\n"
			" ori $t2, $t2, 0x8000\n"
			" sw $t2, 0x10f0($s1)\n" +
			CdRead(0, a, true) +
			Command(1, 0x05, {27, 0, 0, 0}) + // a seek of three sectors: half a rotation
			CdRead(2, c) + // the next sector: half a rotation, one sector and its transfer
			CdRead(3, d) + // a seek of 271 sectors
			CdRead(4, {sectors, 1, BUFFER_F}) + // starts past the end
			CdRead(5, f) + // runs past the end
			Li("$t2", DONE_VALUE) + " sw $t2, " + std::to_string(DONE_MARKER) +
			"($0)\n"
			"done:\n"
			" b done\n"
			" nop\n";
		BootRom(AssembleResetCode(source));
		if (HasFatalFailure())
			return;
		EXPECT_EQ(iopActiveCpu, &iopInterpreter);

		// The first read takes more than a frame.
		ASSERT_TRUE(RunUntilWord(ISSUED_MARKER, 1, 20)) << "the IOP never issued its first read";
		ASSERT_EQ(cdvd.sectorCount, 4) << "the state is saved while the read runs";
		const std::string path = SaveArchive("mid_read.p2s");
		ASSERT_FALSE(path.empty());

		ASSERT_TRUE(RunUntilWord(DONE_MARKER, DONE_VALUE, 100)) << "the IOP did not finish its commands";
		std::vector<uint8_t> results(iopMem + RESULTS, iopMem + RESULTS + 6 * 12);
		std::vector<uint8_t> ram(iopMem + BUFFER_A, iopMem + BUFFER_F + 2048);

		// The sectors are the image's, in IOP memory where channel 3 put them.
		EXPECT_EQ(std::memcmp(iopMem + BUFFER_A, iso.data() + a.sector * 2048, a.count * 2048), 0);
		EXPECT_EQ(std::memcmp(iopMem + BUFFER_C, iso.data() + c.sector * 2048, 2048), 0);
		EXPECT_EQ(std::memcmp(iopMem + BUFFER_D, iso.data() + d.sector * 2048, 2048), 0);
		EXPECT_EQ(std::memcmp(iopMem + BUFFER_F, iso.data() + f.sector * 2048, 2048), 0);

		// The delays, in IOP cycles: a CD read at 24x (CLV, capped at 10.3x).
		const int32_t sector_time = static_cast<int32_t>(36864000.0f / (10.3f * 75.0f));
		const auto half_rotation_at = [](uint32_t sector) {
			const float rpm = 10.3f * 497.0f * ((static_cast<float>(sector) / 360000.0f) * -0.6f + 1.0f + 0.4f);
			return static_cast<int32_t>(static_cast<int64_t>(36864.0f * (1000.0f / (rpm / 60.0f))) >> 1);
		};
		const float end_rpm = 10.3f * 497.0f * ((static_cast<float>(sectors) / 360000.0f) * -0.6f + 1.0f + 0.4f);
		const int32_t end_rotation = static_cast<int32_t>(36864.0f * (1000.0f / (end_rpm / 60.0f)));
		struct Expected
		{
			const char* what;
			int64_t cycles; // -1: not checked
			uint32_t error;
			uint32_t status;
		};
		const Expected expected[] = {
			{"four sectors after a seek of 20", -1, 0, 0x4C},
			{"seek of three sectors", half_rotation_at(27), 0, 0x4C},
			{"read of the next sector", half_rotation_at(28) + sector_time + 6144, 0, 0x4C},
			{"read after a seek of 271 sectors", 1105920, 0, 0x4C},
			{"read starting past the end", end_rotation, 0x30, 0x4D},
			{"read running past the end", -1, 0x32, 0x4D},
		};
		for (int i = 0; i < 6; i++)
		{
			uint32_t counter, error, status;
			std::memcpy(&counter, results.data() + i * 12, 4);
			std::memcpy(&error, results.data() + i * 12 + 4, 4);
			std::memcpy(&status, results.data() + i * 12 + 8, 4);
			const Expected& e = expected[i];
			if (e.cycles >= 0)
			{
				// The counter starts a few instructions before the command and is read a few after.
				EXPECT_GE(counter, e.cycles) << e.what;
				EXPECT_LE(counter, e.cycles + 64) << e.what;
			}
			EXPECT_EQ(error, e.error) << e.what;
			EXPECT_EQ(status, e.status) << e.what;
		}
		// The first read: the seek, then a sector every sector time and transfer.
		uint32_t first;
		std::memcpy(&first, results.data(), 4);
		EXPECT_GE(first, 1105920u + 3u * static_cast<uint32_t>(sector_time));

		// The state saved during the first read resumes it: the same bytes and the same counts.
		std::memset(iopMem + BUFFER_A, 0, a.count * 2048);
		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(cdvd.sectorCount, 4);
		ASSERT_TRUE(RunUntilWord(DONE_MARKER, DONE_VALUE, 100)) << "the loaded state did not finish the commands";
		EXPECT_EQ(std::vector<uint8_t>(iopMem + RESULTS, iopMem + RESULTS + 6 * 12), results);
		EXPECT_EQ(std::vector<uint8_t>(iopMem + BUFFER_A, iopMem + BUFFER_F + 2048), ram);
		VMManager::Shutdown(false);
	}
} // namespace
