// A VM booted from a ROM of our own for the debugger's tests: the reset code gives each processor a
// register value to find and idles, and the debug hooks name the two debug interfaces, with the VM
// manager answering whether a VM is valid. The kernels' anchors are cleared after each test.
#pragma once

#include "tests/core/VM/RomBootTestSupport.h"

#include "core/DebugTools/DebugHooks.h"
#include "core/Debugger/R3000DebugInterface.h"
#include "core/Debugger/R5900DebugInterface.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/IOP/IopBios.h"
#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"
#include "core/VM/VMManager.h"

#include <cstring>

namespace DebuggerTest
{
	using Bytes = std::vector<uint8_t>;

	// Where in IOP RAM the IOP's reset code leaves its mark once it reached its idle loop.
	constexpr uint32_t DONE_RAM = 0x1000;
	constexpr uint32_t DONE_VALUE = 0x600D;
	// What the reset code puts in t0 of each processor.
	constexpr uint32_t EE_T0 = 0x12345678;
	constexpr uint32_t IOP_T0 = 0x0BADF00D;


	class BootedVMTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void SetUp() override
		{
			RomBootVMTest::SetUp();
			DebugHooks::Table hooks;
			hooks.ee_cpu = &r5900Debug;
			hooks.iop_cpu = &r3000Debug;
			hooks.has_valid_vm = &VMManager::HasValidVM;
			DebugHooks::Install(hooks);
		}

		void TearDown() override
		{
			DebugHooks::Clear();
			biosThreadListAddress = 0;
			iopThreadListAddress = 0;
			iopModuleListAddress = 0;
			RomBootVMTest::TearDown();
		}

		// Boots the ROM: the EE maps the scratchpad, sets t0 and idles, the IOP sets its t0, marks IOP
		// RAM and idles. With `run`, frames are run until the IOP's mark is there.
		void BootIdleRom(bool run)
		{
			m_reset_code = RomBootTestSupport::AssembleResetCode(
				" mfc0 $k0, $15\n"
				" nop\n"
				" sltiu $k1, $k0, 0x20\n"
				" bne $k1, $0, iop\n"
				" nop\n"
				// As the kernel does: TLB entry 0 maps the 16 KB scratchpad at 0x70000000.
				" mtc0 $0, $0\n"
				" li $t1, 0x6000\n"
				" mtc0 $t1, $5\n"
				" lui $t1, 0x7000\n"
				" mtc0 $t1, $10\n"
				" lui $t1, 0x8000\n"
				" ori $t1, $t1, 0x7\n"
				" mtc0 $t1, $2\n"
				" li $t1, 0x1\n"
				" mtc0 $t1, $3\n"
				" sync.p\n"
				" tlbwi\n"
				" sync.p\n"
				" lui $t0, 0x1234\n"
				" ori $t0, $t0, 0x5678\n"
				"ee_idle:\n"
				" b ee_idle\n"
				" nop\n"
				"iop:\n"
				" lui $t0, 0x0bad\n"
				" ori $t0, $t0, 0xf00d\n"
				" li $t1, " +
				std::to_string(DONE_VALUE) +
				"\n"
				" sw $t1, " +
				std::to_string(DONE_RAM) +
				"($0)\n"
				"iop_idle:\n"
				" b iop_idle\n"
				" nop\n");
			BootRom(m_reset_code);
			if (::testing::Test::HasFatalFailure() || !run)
				return;
			uint32_t done = 0;
			for (int frames = 0; frames < 10 && done != DONE_VALUE; frames++)
			{
				VMManager::FrameAdvance(1);
				VMManager::Execute();
				std::memcpy(&done, iopMem + DONE_RAM, sizeof(done));
			}
			ASSERT_EQ(done, DONE_VALUE) << "the IOP did not reach its idle loop";
		}

		static uint8_t* EERam() { return SysMemory::GetEEMemoryBlock()->Main; }
		static uint8_t* IOPRam() { return iopMem; }

		static void PutWord(uint8_t* memory, uint32_t offset, uint32_t value)
		{
			std::memcpy(memory + offset, &value, sizeof(value));
		}
		static void PutHalf(uint8_t* memory, uint32_t offset, uint16_t value)
		{
			std::memcpy(memory + offset, &value, sizeof(value));
		}
		static uint32_t GetWord(const uint8_t* memory, uint32_t offset)
		{
			uint32_t value;
			std::memcpy(&value, memory + offset, sizeof(value));
			return value;
		}

		Bytes m_reset_code;
	};
} // namespace DebuggerTest
