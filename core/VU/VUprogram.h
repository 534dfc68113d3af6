// Starting, catching up and finishing micro programs against the EE clock. Both units count time
// in EE cycles: a started unit runs in slices for the cycles it lags behind the EE, and the finish
// operations run it to the end of its program when the EE must see its final state. Everything
// here runs on the CPU thread and drives a unit only through its current core (vu0Provider,
// vu1Provider).
//
// While the VU1 thread is in use (VUThread.h), VU1's start goes to that thread as a command, and
// its finish waits for the thread.
#pragma once

#include <cstdint>

class BaseVUmicroCPU;

namespace VUProgram
{
	// The shortest slice a lagging unit is run for.
	static constexpr uint32_t MIN_SLICE = 16;
	// The longest a finish operation runs a program before it stops the unit.
	static constexpr uint32_t RUN_LIMIT = 3000000;
	// Start address that resumes at the unit's current TPC.
	static constexpr uint32_t RESUME = 0xFFFFFFFF;
} // namespace VUProgram

// Starts a micro program at `address` (in doublewords, masked to the unit's micro memory; RESUME
// keeps TPC). A program still running is run to its end first without charging the EE.
void vu0ExecMicro(uint32_t address);
void vu1ExecMicro(uint32_t address);

// Catch-up from translated COP2 code: runs VU0 for the cycles it is behind the EE; `interlocked`
// runs exactly that many, otherwise at least the minimum slice.
void vu0RunElapsed(BaseVUmicroCPU* core, bool interlocked);
// Runs VU0 to the end of its program, moves the EE clock up to VU0's cycle (never back), then
// catches VU1 up.
void vu0Finish();
// Runs VU0 to the end of its program; the EE clock is not changed.
void vu0WaitMicro();
// Runs VU0 until its program ends, it reaches an M-bit instruction or it catches up with the EE;
// the EE clock moves up by what VU0 ran ahead (never back).
void vu0WaitInterlock();
// Runs VU0 once for the cycles it is behind the EE, charging nothing.
void vu0CatchUp();
// Brings VU1 to the end of its program; `add_cycles` charges the EE the cycles VU1 ran. With the
// VU1 thread in use: waits for the thread when `add_cycles` or "vu1Instant" is set, then applies
// the thread's events.
void vu1Finish(bool add_cycles);
// Clears VU1's half of VPU-STAT.
void vu1ClearBusy();
// Clears VU0's half of VPU-STAT and FBRST and VIF0's wait-for-VU bit.
void vu0ClearRunState();
// Clears VU1's half of VPU-STAT and FBRST and VIF1's wait-for-VU bit.
void vu1ClearRunState();

// Entry points of translated COP2 code, with its calling convention: the interlocked wait of QMTC2
// and CTC2 (vu0WaitInterlock), VCALLMS and VCALLMSR (cop2VCALLMS, cop2VCALLMSR) and the reset of
// VU0's run state that FBRST bit 1 asks for (vu0ClearRunState).
#define VU_GENERATED_CODE_CALL __attribute__((ms_abi))
void VU_GENERATED_CODE_CALL vu0FinishMBitSync();
void VU_GENERATED_CODE_CALL vu0CallMS();
void VU_GENERATED_CODE_CALL vu0CallMSR();
void VU_GENERATED_CODE_CALL vu0ResetRegs();

// The vector units' part of the EE event test, after the event slots: VU0 and then VU1 are run for
// the cycles they lag behind (BaseVUmicroCPU::RunBlock). The VU1-busy slot's handler is
// vu1ClearBusy. The EE library installs both into its event test (eeInstallHooks).
void vuRunBlocks();
