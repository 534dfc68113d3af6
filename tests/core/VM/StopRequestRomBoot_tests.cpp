// A stop request (what a stop signal or a closed window makes) ends a VM's execution whatever the
// guest does: a busy loop on the EE or the IOP, on the interpreters or the recompilers, or DMA that
// the guest set going and that never finishes.

#include "RomBootTestSupport.h"

#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VM/VMManager.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
	using RomBootTestSupport::AssembleResetCode;

	// The word the guest sets (in EE RAM, or IOP RAM for the IOP's loop) once it is about to loop.
	constexpr uint32_t MARK_RAM = 0x1000;
	constexpr uint32_t MARK_VALUE = 0x600D;

	std::string MarkEE()
	{
		return " lui $t7, 0xa000\n li $t6, " + std::to_string(MARK_VALUE) + "\n sw $t6, " + std::to_string(MARK_RAM) +
			   "($t7)\n";
	}

	// A loop that is no idle loop: it counts and stores (at $t7 + 0x1004).
	std::string BusyLoop()
	{
		return "busy:\n addiu $t0, $t0, 1\n sw $t0, 0x1004($t7)\n b busy\n nop\n";
	}

	// The EE writes one quadword tag at 0x100000 (its two words given) and starts a channel on it.
	std::string EEChannel(uint32_t tag_lo, uint32_t tag_hi, uint32_t base, uint32_t chcr, uint32_t qwc, bool tadr)
	{
		std::string s = " lui $t1, 0xa010\n"
						" li $t2, " + std::to_string(tag_lo) + "\n sw $t2, 0($t1)\n"
						" li $t2, " + std::to_string(tag_hi) + "\n sw $t2, 4($t1)\n"
						" lui $t4, 0xb000\n ori $t4, $t4, 0xe000\n li $t5, 1\n sw $t5, 0($t4)\n" // D_CTRL: DMA on
						" lui $t4, 0xb000\n ori $t4, $t4, " + std::to_string(base) + "\n"
						" lui $t5, 0x0010\n sw $t5, 0x10($t4)\n"; // MADR
		if (tadr)
			s += " sw $t5, 0x30($t4)\n"; // TADR: the tag
		s += " li $t5, " + std::to_string(qwc) + "\n sw $t5, 0x20($t4)\n" // QWC
			 " sw $0, 0x80($t4)\n" // SADR (the scratchpad channels)
			 + MarkEE() + " li $t5, " + std::to_string(chcr) + "\n sw $t5, 0($t4)\n";
		return s;
	}

	struct StopCase
	{
		const char* what;
		bool ee_recompiler;
		bool iop_recompiler;
		std::string source;
		bool mark_in_iop_ram = false;
	};

	std::vector<StopCase> Cases()
	{
		const std::string ee_loop = MarkEE() + BusyLoop();
		const std::string iop_loop = RomBootTestSupport::IopProgramPrologue() + " li $t6, " + std::to_string(MARK_VALUE) +
									 "\n sw $t6, " + std::to_string(MARK_RAM) + "($0)\n li $t7, 0\n" + BusyLoop();
		// A GIF chain whose next tag is itself with no data; the same on VIF1 and SPR1; SPR0 over a
		// zeroed scratchpad; a GIF transfer into PATH3 masked by GIF_MODE.
		const std::string gif_self = EEChannel(0x20000000, 0x00100000, 0xA000, 0x105, 0, true) + "idle:\n b idle\n nop\n";
		const std::string vif1_self = EEChannel(0x20000000, 0x00100000, 0x9000, 0x105, 0, true) + "idle:\n b idle\n nop\n";
		const std::string spr1_self = EEChannel(0x20000000, 0x00100000, 0xD400, 0x105, 0, true) + "idle:\n b idle\n nop\n";
		const std::string spr0_zero = EEChannel(0, 0, 0xD000, 0x104, 0, false) + "idle:\n b idle\n nop\n";
		const std::string gif_masked = " lui $t4, 0xb000\n ori $t4, $t4, 0x3010\n li $t5, 1\n sw $t5, 0($t4)\n" + // GIF_MODE.M3R
									   EEChannel(0, 0, 0xA000, 0x101, 8, false) + "idle:\n b idle\n nop\n";
		return {
			{"EE loop, interpreter", false, false, ee_loop},
			{"EE loop, recompiler", true, false, ee_loop},
			{"IOP loop, interpreter", false, false, iop_loop, true},
			{"IOP loop, recompiler", false, true, iop_loop, true},
			{"GIF chain to itself, interpreter", false, false, gif_self},
			{"GIF chain to itself, recompiler", true, true, gif_self},
			{"VIF1 chain to itself", false, false, vif1_self},
			{"SPR1 chain to itself", false, false, spr1_self},
			{"SPR0 chain over a zeroed scratchpad", true, false, spr0_zero},
			{"GIF transfer into a masked PATH3", false, false, gif_masked},
		};
	}

	class StopRequestRomBootTest : public RomBootTestSupport::RomBootVMTest, public testing::WithParamInterface<size_t>
	{
	};
} // namespace

TEST_P(StopRequestRomBootTest, AStopRequestEndsExecutionWhateverTheGuestDoes)
{
	{
		const StopCase c = Cases()[GetParam()];
		SCOPED_TRACE(c.what);
		Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", c.ee_recompiler);
		Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableIOP", c.iop_recompiler);
		VMManager::ApplySettings();
		BootRom(AssembleResetCode(c.source));
		if (HasFatalFailure())
			return;
		uint8_t* const mark_memory = c.mark_in_iop_ram ? iopMem : SysMemory::GetEEMemoryBlock()->Main;

		// The stop comes from another thread once the guest is at its loop (or its DMA), as the
		// program's main thread sends it. The watchdog turns a run that never stops into a failure
		// that names the case instead of a hung test.
		std::mutex mutex;
		std::condition_variable returned_cv;
		bool returned = false;
		std::atomic<uint64_t> cycle_at_stop{0};
		std::thread stopper([&] {
			const auto mark = [&] {
				return std::atomic_ref(*reinterpret_cast<uint32_t*>(mark_memory + MARK_RAM)).load(std::memory_order_relaxed);
			};
			std::unique_lock lock(mutex);
			const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
			while (!returned && mark() != MARK_VALUE && std::chrono::steady_clock::now() < give_up)
				returned_cv.wait_for(lock, std::chrono::milliseconds(5));
			if (returned)
				return;
			// A little while for the guest to settle into what it does.
			returned_cv.wait_for(lock, std::chrono::milliseconds(200));
			VMManager::SetState(VMState::Stopping);
			if (!returned_cv.wait_for(lock, std::chrono::minutes(2), [&] { return returned; }))
			{
				std::fprintf(stderr, "A stop request did not end the run: %s\n", c.what);
				std::abort();
			}
		});

		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		{
			std::lock_guard lock(mutex);
			returned = true;
		}
		returned_cv.notify_all();
		stopper.join();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		uint32_t mark;
		std::memcpy(&mark, mark_memory + MARK_RAM, sizeof(mark));
		EXPECT_EQ(mark, MARK_VALUE) << "the guest never reached its loop";
		VMManager::Shutdown(false);
		MTGS::CloseGS();
	}
}

INSTANTIATE_TEST_SUITE_P(Guests, StopRequestRomBootTest, testing::Range<size_t>(0, Cases().size()),
	[](const testing::TestParamInfo<size_t>& info) {
		std::string name;
		for (const char ch : std::string(Cases()[info.param].what))
			if (std::isalnum(static_cast<unsigned char>(ch)))
				name += ch;
		return name;
	});
