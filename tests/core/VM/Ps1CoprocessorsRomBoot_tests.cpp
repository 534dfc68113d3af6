// A VM booted from a ROM of our own whose IOP code projects a point through the PS1 geometry engine
// and decodes a macroblock through the motion decoder's ports and DMA channels, on the IOP
// interpreter and on the recompiler: the VM puts both behind the IOP.

#include "RomBootTestSupport.h"

#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/VM/VMManager.h"
#include "core/x86/iR3000A.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
	constexpr uint32_t PS1COP_DONE_RAM = 0x1000;
	constexpr uint32_t PS1COP_DONE_VALUE = 0x600D;
	constexpr uint32_t PS1COP_SXY_RAM = 0x1100; // SXY2 through MFC2, SZ3 through SWC2
	constexpr uint32_t PS1COP_CHCR_RAM = 0x1108; // channel 1's control word after the transfer
	constexpr uint32_t PS1COP_PIXELS_RAM = 0x2000;

	std::string Ps1CopWord(uint32_t word)
	{
		char text[32];
		std::snprintf(text, sizeof(text), " .word 0x%08X\n", word);
		return text;
	}

	// COP2 moves: rs 0 MFC2, 4 MTC2, 6 CTC2.
	std::string Ps1CopMove(uint32_t rs, uint32_t rt, uint32_t rd)
	{
		return Ps1CopWord((0x12u << 26) | (rs << 21) | (rt << 16) | (rd << 11));
	}

	std::string Ps1CopStore(uint32_t offset, uint32_t reg)
	{
		return " lui $t1, " + std::to_string(reg >> 16) + "\n ori $t1, $t1, " + std::to_string(reg & 0xFFFF) +
			"\n sw $t1, " + std::to_string(offset) + "($t4)\n";
	}

	std::string Ps1CopSource()
	{
		std::string s = RomBootTestSupport::IopProgramPrologue();
		// Identity rotation, H = 0x100, V0 = (0x10, 0x20, 0x100); RTPS.
		s += " li $t1, 0x1000\n";
		s += Ps1CopMove(6, 9, 0) + Ps1CopMove(6, 9, 2) + Ps1CopMove(6, 9, 4);
		s += " li $t1, 0x100\n";
		s += Ps1CopMove(6, 9, 26) + Ps1CopMove(4, 9, 1);
		s += " lui $t1, 0x20\n ori $t1, $t1, 0x10\n";
		s += Ps1CopMove(4, 9, 0);
		s += Ps1CopWord(0x4A000001); // RTPS
		s += Ps1CopMove(0, 10, 14); // MFC2 $t2, SXY2
		s += " sw $t2, " + std::to_string(PS1COP_SXY_RAM) + "($0)\n";
		s += Ps1CopWord((0x3Au << 26) | (19u << 16) | (PS1COP_SXY_RAM + 4)); // SWC2 SZ3

		// Tables from the ROM's data through channel 0, then one macroblock's codes, then the pixels.
		s += " lui $t4, 0x1f80\n";
		s += Ps1CopStore(0x1820, 0x40000001);
		s += Ps1CopStore(0x1080, 0xBFC00800) + Ps1CopStore(0x1084, (1u << 16) | 32) + Ps1CopStore(0x1088, 0x01000201);
		s += Ps1CopStore(0x1820, 0x30000000);
		s += Ps1CopStore(0x1080, 0xBFC00880) + Ps1CopStore(0x1084, (1u << 16) | 6) + Ps1CopStore(0x1088, 0x01000201);
		s += Ps1CopStore(0x1090, PS1COP_PIXELS_RAM) + Ps1CopStore(0x1094, (1u << 16) | 192) + Ps1CopStore(0x1098, 0x01000200);
		s += " lw $t1, 0x1098($t4)\n sw $t1, " + std::to_string(PS1COP_CHCR_RAM) + "($0)\n";
		s += " li $k1, " + std::to_string(PS1COP_DONE_VALUE) + "\n"
			 " sw $k1, " + std::to_string(PS1COP_DONE_RAM) + "($0)\n"
			 "iop_idle:\n"
			 " b iop_idle\n"
			 " nop\n";
		return s;
	}

	// At ROM offset 0x800: the tables (DC entries 4, the rest 1), at 0x880 the codes of a macroblock
	// whose chrominance is 0 and whose luminance quarters have DC levels 10 to 13.
	RomBootTestSupport::Bytes Ps1CopData()
	{
		RomBootTestSupport::Bytes data(0x80 + 24, 1);
		data[0] = 4;
		data[64] = 4;
		const uint16_t codes[12] = {0x0400, 0xFE00, 0x0400, 0xFE00, 0x040A, 0xFE00, 0x040B, 0xFE00, 0x040C, 0xFE00, 0x040D, 0xFE00};
		std::memcpy(data.data() + 0x80, codes, sizeof(codes));
		return data;
	}

	class Ps1CoprocessorsRomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void Run(bool recompiler)
		{
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableIOP", recompiler);
			VMManager::ApplySettings();
			BootRom(RomBootTestSupport::AssembleResetCode(Ps1CopSource()), Ps1CopData());
			if (HasFatalFailure())
				return;
			ASSERT_EQ(iopActiveCpu, recompiler ? &iopRecompiler : &iopInterpreter);
			uint32_t done = 0;
			for (int frames = 0; frames < 10 && done != PS1COP_DONE_VALUE; frames++)
			{
				VMManager::FrameAdvance(1);
				VMManager::Execute();
				std::memcpy(&done, iopMem + PS1COP_DONE_RAM, sizeof(done));
			}
			ASSERT_EQ(done, PS1COP_DONE_VALUE) << "the IOP did not finish its program";

			// q = 0x100 x 65536 / 0x100: the screen point is (0x10, 0x20), the depth 0x100.
			EXPECT_EQ(Ram32(PS1COP_SXY_RAM), 0x00200010u);
			EXPECT_EQ(Ram32(PS1COP_SXY_RAM + 4), 0x100u);
			EXPECT_EQ(Ram32(PS1COP_CHCR_RAM), 0x00000200u);
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 16; x++)
				{
					const int level = 10 + (y >= 8) * 2 + (x >= 8);
					const int want = 128 + ((level * 16) >> 5); // table[0] = 4 x 16384 >> 12
					for (int i = 0; i < 3; i++)
						ASSERT_EQ(iopMem[PS1COP_PIXELS_RAM + (y * 16 + x) * 3 + i], want) << x << "," << y;
				}
			VMManager::Shutdown(false);
		}

		static uint32_t Ram32(uint32_t offset)
		{
			uint32_t v;
			std::memcpy(&v, iopMem + offset, 4);
			return v;
		}
	};

	TEST_F(Ps1CoprocessorsRomBootTest, TheInterpreterReachesTheEngineAndTheDecoder)
	{
		Run(false);
	}

	TEST_F(Ps1CoprocessorsRomBootTest, TheRecompilerReachesTheEngineAndTheDecoder)
	{
		Run(true);
	}
} // namespace
