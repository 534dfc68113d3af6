// A ROM-booted VM runs the same IOP program on the recompiler and on the interpreter: a state saved
// midway on either provider loads on the other, and the program ends with the same registers and
// memory.

#include "SaveStateTestSupport.h"

#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/VM/VMManager.h"
#include "core/x86/iR3000A.h"

#include <array>
#include <cstring>
#include <vector>

namespace
{
	using namespace SaveStateTestSupport;

	constexpr uint32_t IOPREC_VM_DONE = 0x1000;
	// The program builds this address with lui $s3, 0x0001, and its 0x3FC mask keeps each word
	// offset within the 0x400 bytes, so the constants and the assembly must change together.
	constexpr uint32_t IOPREC_VM_BUFFER = 0x10000;
	constexpr uint32_t IOPREC_VM_BUFFER_SIZE = 0x400;

	// The EE idles; the IOP mixes loads, stores, multiplies and divides over a 1 KB buffer for
	// 60,000 rounds (several frames), then writes its done word and idles.
	std::string IopRecMixResetSource()
	{
		// $s0 is both round counter and byte offset: it steps by 4 up to 0x3A980 = 240,000, which
		// makes 60,000 rounds, and the mask wraps it every 256 words. The divisor $s0 + 7 is never
		// zero. The sb replaces the top byte of the word just stored, so later rounds read back a
		// mix of both stores.
		return RomBootTestSupport::IopProgramPrologue() +
			   " lui $s3, 0x0001\n"
			   " li $s0, 0\n"
			   " lui $s1, 0x1234\n"
			   " ori $s1, $s1, 0x5678\n"
			   " lui $s4, 0x0003\n"
			   " ori $s4, $s4, 0xA980\n" // 60,000 rounds of 4
			   "mix:\n"
			   " andi $t0, $s0, 0x3FC\n"
			   " addu $t1, $s3, $t0\n"
			   " lw $t2, 0($t1)\n"
			   " addu $t2, $t2, $s1\n"
			   " sw $t2, 0($t1)\n"
			   " multu $s1, $t2\n"
			   " mflo $t3\n"
			   " mfhi $t4\n"
			   " xor $s1, $s1, $t3\n"
			   " addiu $t5, $s0, 7\n"
			   " divu $0, $s1, $t5\n"
			   " mfhi $t6\n"
			   " addu $s1, $s1, $t6\n"
			   " sltu $t7, $s1, $t2\n"
			   " addu $s2, $s2, $t7\n"
			   " sb $t4, 3($t1)\n"
			   " addiu $s0, $s0, 4\n"
			   " bne $s0, $s4, mix\n"
			   " nop\n"
			   " li $t0, 0x600D\n"
			   " sw $t0, 0x1000($0)\n"
			   "iop_done:\n"
			   " b iop_done\n"
			   " nop\n";
	}

	struct IopRecVMOutcome
	{
		// RunToDone copies sizeof(iopRegs.gpr) bytes in here, so the array must be at least that
		// large.
		std::array<uint32_t, 34> gpr{};
		std::vector<uint8_t> buffer;
	};

	class IopRecompilerRomBootTest : public SaveStateVMTest
	{
	protected:
		void BootWith(bool recompiler)
		{
			// The setting has to be applied before the boot; the check after it proves that the
			// requested provider really runs.
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableIOP", recompiler);
			VMManager::ApplySettings();
			BootRom(AssembleResetCode(IopRecMixResetSource()));
			if (!HasFatalFailure())
			{
				EXPECT_EQ(iopActiveCpu, recompiler ? &iopRecompiler : &iopInterpreter);
			}
		}

		static uint32_t DoneWord()
		{
			uint32_t v;
			std::memcpy(&v, iopMem + IOPREC_VM_DONE, sizeof(v));
			return v;
		}

		IopRecVMOutcome RunToDone()
		{
			// The program spins after its done word, so the rest of the last frame leaves the
			// compared registers and buffer alone.
			for (int frames = 0; frames < 600 && DoneWord() != 0x600D; frames++)
				RunFrame();
			// ASSERT_EQ needs a void function, so a timeout is recorded here and the outcome is
			// still returned.
			EXPECT_EQ(DoneWord(), 0x600Du) << "the IOP program did not finish";
			IopRecVMOutcome o;
			std::memcpy(o.gpr.data(), iopRegs.gpr, sizeof(iopRegs.gpr));
			o.buffer.assign(iopMem + IOPREC_VM_BUFFER, iopMem + IOPREC_VM_BUFFER + IOPREC_VM_BUFFER_SIZE);
			return o;
		}
	};

	TEST_F(IopRecompilerRomBootTest, StatesMoveBetweenProvidersAndBothFinishAlike)
	{
		for (const bool save_on_recompiler : {true, false})
		{
			SCOPED_TRACE(save_on_recompiler ? "saved on the recompiler" : "saved on the interpreter");
			BootWith(save_on_recompiler);
			if (HasFatalFailure())
				return;
			for (int i = 0; i < 2; i++)
				RunFrame();
			ASSERT_NE(DoneWord(), 0x600Du) << "the program should still run when the state is saved";
			// Register 16 is $s0, which is nonzero once a round has finished.
			ASSERT_GT(iopRegs.gpr[16], 0u) << "the IOP runs its loop";
			const std::string path = SaveArchive(save_on_recompiler ? "rec.p2s" : "int.p2s");
			ASSERT_FALSE(path.empty());
			const IopRecVMOutcome straight = RunToDone();
			VMManager::Shutdown(false);

			BootWith(!save_on_recompiler);
			if (HasFatalFailure())
				return;
			Error error;
			ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
			// If the done word were already set, RunToDone would run no frame and the other
			// provider would go untested.
			ASSERT_NE(DoneWord(), 0x600Du);
			const IopRecVMOutcome moved = RunToDone();
			VMManager::Shutdown(false);

			// Register 0 is hardwired to zero, so the comparison starts at 1.
			for (int r = 1; r < 34; r++)
				EXPECT_EQ(moved.gpr[r], straight.gpr[r]) << "r" << r;
			EXPECT_EQ(moved.buffer, straight.buffer);
		}
	}
} // namespace
