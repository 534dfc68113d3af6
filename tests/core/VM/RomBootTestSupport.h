// A VM booted from a ROM image of our own: the interpreter runs the reset code from the BIOS ROM and
// the software renderer draws. Shared by the tests that boot such a ROM.
#pragma once

#include "VMManagerTestSupport.h"

#include "tests/support/TestHostVM.h"
#include "tests/TestTempDir.h"
#include "tools/romimage/RomImage.h"

#include "core/EE/bios/BiosImage.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GIF/GifUnit.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace RomBootTestSupport
{
	using Bytes = std::vector<uint8_t>;

	// Assembles R5900 code into raw words (the system cross assembler, at test time).
	inline Bytes AssembleResetCode(const std::string& source)
	{
		TestTempDir dir("rom_asm");
		{
			std::ofstream out(dir.File("reset.s"));
			out << ".set noreorder\n.set noat\n.text\n" << source << "\n";
		}
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("reset.o") + "' '" +
									dir.File("reset.s") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("reset.o") + "' '" + dir.File("reset.bin") + "'";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "the assembler (binutils-mipsel-linux-gnu) is needed: " << command;
			return {};
		}
		std::ifstream in(dir.File("reset.bin"), std::ios::binary);
		return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	// The start of reset code that runs a program on the IOP: both processors start in the ROM, and
	// PRid (0x1F on the IOP, the R5900's implementation number 0x2E on the EE) keeps the EE idling
	// while the IOP goes on at the label "iop", with the code that follows.
	inline std::string IopProgramPrologue()
	{
		return " mfc0 $k0, $15\n"
			   " nop\n"
			   " sltiu $k1, $k0, 0x20\n"
			   " bne $k1, $0, iop\n"
			   " nop\n"
			   "ee_idle:\n"
			   " b ee_idle\n"
			   " nop\n"
			   "iop:\n";
	}

	// Sends a GIF packet that sets up a local-to-host transfer of `bytes` through PATH3 and reads
	// the transfer's data back through the GS's download FIFO.
	inline Bytes ReadThroughDownloadFifo(const Bytes& packet, size_t bytes)
	{
		MTGS::WaitGS(false);
		GifPath& path = gifUnit.gifPath[2];
		EXPECT_TRUE(path.CopyPacketData(packet.data(), static_cast<uint32_t>(packet.size())));
		GSPacket gs_packet;
		gs_packet.offset = path.curOffset;
		gs_packet.size = static_cast<uint32_t>(packet.size());
		path.curOffset += gs_packet.size;
		MTGS::SendCompletedGSPacket(gs_packet, 2);
		Bytes data(bytes);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(data.data(), static_cast<uint32_t>(data.size() / 16)));
		MTGS::WaitGS(false);
		gifUnit.Reset();
		return data;
	}

	// The CPU thread's start-up (the test's thread stands for it) with the interpreter, the
	// software renderer and the BIOS "synthetic.bin" in the test's "bios" folder; BootRom writes the
	// ROM and boots it.
	class RomBootVMTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			Base().SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::SW));
			Base().SetIntValue("DovOvad/GS", "extrathreads", 0);
			for (const char* key : {"EnableEE", "EnableIOP", "EnableVU0", "EnableVU1", "EnableEECache"})
				Base().SetBoolValue("DovOvad/CPU/Recompiler", key, false);
			Base().SetBoolValue("DovOvad/Speedhacks", "WaitLoop", true);
			Base().SetBoolValue("DovOvad/Speedhacks", "vuThread", false);
			Base().SetStringValue("Filenames", "BIOS", "synthetic.bin");
			// The sound goes nowhere: the tests never depend on the host's sound server.
			Base().SetStringValue("SPU2/Output", "Backend", "Null");
			ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		}

		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			VMManager::Internal::CPUThreadShutdown();
			TestHost::Reset();
		}

		// Writes the ROM with the reset code (and `data` after it at `data_offset`) and boots it.
		void BootRom(Bytes reset_code, const Bytes& data = {}, uint32_t data_offset = 0x800)
		{
			ASSERT_FALSE(reset_code.empty());
			RomImage::Options rom;
			if (!data.empty())
			{
				ASSERT_LE(reset_code.size(), data_offset);
				reset_code.resize(data_offset, 0);
				reset_code.insert(reset_code.end(), data.begin(), data.end());
			}
			rom.reset_code = std::move(reset_code);
			rom.romver = "0230AC20080220";
			std::filesystem::create_directories(EmuFolders::Bios);
			Error error;
			ASSERT_TRUE(RomImage::Write(Path::Combine(EmuFolders::Bios, "synthetic.bin"), rom, &error))
				<< error.GetDescription();
			VMBootParameters params;
			params.boot_path = m_boot_path;
			params.unlimited_speed = true;
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
		}

		// A disc image to boot with the ROM; none when empty.
		std::string m_boot_path;
	};
} // namespace RomBootTestSupport
