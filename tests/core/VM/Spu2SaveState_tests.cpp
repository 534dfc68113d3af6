// The sound processor in a ROM-booted VM: the IOP program moves two ADPCM blocks into sound RAM by
// DMA on channel 4 and plays them on voice 0; a state saved while the voice plays loads back to the
// same sound RAM and registers, and the samples that follow a load are those the saved state holds.

#include "SaveStateTestSupport.h"

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"
#include "core/IOP/R3000A.h"

#include <vector>

namespace
{
	using namespace SaveStateTestSupport;

	std::string Spu2ResetSource()
	{
		return RomBootTestSupport::IopProgramPrologue() +
			   " lui $t0, 0x1f80\n"
			   " lui $t1, 0x1f90\n"
			   " lui $t2, 0x0001\n" // the blocks at IOP address 0x10000
			   " li $t3, 0x73510400\n" // block 0: shift 0, filter 0, loop start
			   " sw $t3, 0($t2)\n"
			   " li $t4, 0x8ace3579\n"
			   " sw $t4, 4($t2)\n"
			   " sw $t4, 8($t2)\n"
			   " sw $t4, 12($t2)\n"
			   " li $t3, 0x73510312\n" // block 1: shift 2, filter 1, loop end and repeat
			   " sw $t3, 16($t2)\n"
			   " sw $t4, 20($t2)\n"
			   " sw $t4, 24($t2)\n"
			   " sw $t4, 28($t2)\n"
			   " sh $0, 0x1a8($t1)\n" // TSA 0x5000
			   " li $t3, 0x5000\n"
			   " sh $t3, 0x1aa($t1)\n"
			   " lui $t3, 0x8\n" // DPCR: channel 4 enabled
			   " sw $t3, 0x10f0($t0)\n"
			   " sw $t2, 0x10c0($t0)\n" // MADR
			   " li $t3, 0x00010008\n" // one block of 8 words
			   " sw $t3, 0x10c4($t0)\n"
			   " li $t3, 0x01000201\n" // to the SPU2, start
			   " sw $t3, 0x10c8($t0)\n"
			   " li $t3, 0x5000\n"
			   " sh $0, 0x1c0($t1)\n" // voice 0 start address
			   " sh $t3, 0x1c2($t1)\n"
			   " li $t3, 0x0c00\n"
			   " sh $t3, 0x004($t1)\n" // pitch
			   " li $t3, 0x000f\n"
			   " sh $t3, 0x006($t1)\n" // ADSR1: fast attack, sustain at the top
			   " sh $0, 0x008($t1)\n"
			   " li $t3, 0x3fff\n"
			   " sh $t3, 0x000($t1)\n"
			   " sh $t3, 0x002($t1)\n"
			   " sh $t3, 0x760($t1)\n"
			   " sh $t3, 0x762($t1)\n"
			   " sh $t3, 0x788($t1)\n"
			   " sh $t3, 0x78a($t1)\n"
			   " li $t3, 1\n"
			   " sh $t3, 0x1a0($t1)\n" // key on voice 0
			   "loop:\n"
			   " addiu $s0, $s0, 1\n"
			   " b loop\n"
			   " nop\n";
	}

	std::vector<uint16_t> SoundRam()
	{
		return std::vector<uint16_t>(SPU2::g_state.Ram, SPU2::g_state.Ram + SPU2::RAM_HALFWORDS);
	}

	std::vector<uint16_t> Registers()
	{
		std::vector<uint16_t> regs;
		for (uint32_t r = 0; r < 0x800; r += 2)
			regs.push_back(SPU2::ReadRegister16(0x1F900000 + r));
		return regs;
	}

	class Spu2SaveStateTest : public SaveStateVMTest
	{
	};

	TEST_F(Spu2SaveStateTest, VoicePlayedThroughIopDmaSavesAndLoadsBack)
	{
		BootRom(AssembleResetCode(Spu2ResetSource()));
		if (HasFatalFailure())
			return;
		EXPECT_EQ(SPU2::GetOutputVolume(), 100u) << "a stream exists, at the configured volume";
		for (int i = 0; i < 4; i++)
			RunFrame();
		ASSERT_GT(iopRegs.gpr[16], 0u) << "the IOP program reached its loop";
		const SPU2::Voice& voice = SPU2::g_state.Cores[0].Voices[0];
		ASSERT_EQ(SPU2::g_state.Ram[0x5000], 0x0400) << "the blocks came in by DMA";
		ASSERT_EQ(SPU2::g_state.Ram[0x5008], 0x0312);
		ASSERT_NE(voice.EnvPhase, SPU2::ENV_OFF) << "voice 0 plays";
		ASSERT_NE(SPU2::g_state.Cores[0].ENDX & 1, 0u) << "and has looped";

		const std::string path = SaveArchive("spu2.p2s");
		ASSERT_FALSE(path.empty());
		const std::vector<uint16_t> saved_ram = SoundRam();
		const std::vector<uint16_t> saved_regs = Registers();

		std::vector<uint16_t> following[2];
		for (std::vector<uint16_t>& after : following)
		{
			RunFrame();
			SPU2::WriteRegister16(0x1F9001A4, 1); // key off and write over the blocks
			SPU2::g_state.Ram[0x5003] = 0;
			RunFrame();
			Error error;
			ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
			EXPECT_TRUE(SoundRam() == saved_ram);
			EXPECT_EQ(Registers(), saved_regs);
			EXPECT_NE(voice.EnvPhase, SPU2::ENV_OFF);
			for (int i = 0; i < 2; i++)
				RunFrame();
			after = SoundRam();
		}
		VMManager::Shutdown(false);
		EXPECT_EQ(SPU2::GetOutputVolume(), 0u) << "the stream goes with the VM";
		EXPECT_FALSE(following[0] == saved_ram) << "the voice went on playing";
		EXPECT_TRUE(following[0] == following[1]) << "the same samples follow each load";
	}
} // namespace
