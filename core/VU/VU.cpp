// The vector units' register files, their memories in the VM's data area and their save state.

#include "core/VU/VU.h"

#include "common/Console.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "core/VU/VUThread.h"

#include <cstring>

alignas(16) VURegisters vuRegs[2];

void vuMemoryReserve()
{
	uint8_t* block = SysMemory::GetDataPtr(HostMemoryMap::VUmemOffset);
	VU0.microMem = block + VUMemorySize::VU0MicroOffset;
	VU0.dataMem = block + VUMemorySize::VU0DataOffset;
	VU1.microMem = block + VUMemorySize::VU1MicroOffset;
	VU1.dataMem = block + VUMemorySize::VU1DataOffset;
}

void vuMemoryRelease()
{
	VU0.microMem = VU0.dataMem = nullptr;
	VU1.microMem = VU1.dataMem = nullptr;
}

void vuMemoryReset()
{
	for (VURegisters& vu : vuRegs)
	{
		std::memset(vu.VF, 0, sizeof(vu.VF));
		std::memset(vu.VI, 0, sizeof(vu.VI));
		std::memset(&vu.ACC, 0, sizeof(vu.ACC));
		vu.VF[0].UL[3] = 0x3F800000;
	}
}

namespace
{
	template <typename T>
	void FreezeField(SaveStateBase& state, T& value)
	{
		state.FreezeMem(&value, sizeof(value));
	}

	// One unit's fields in save-state order, packed without alignment.
	void FreezeUnit(SaveStateBase& state, VURegisters& vu, bool vu1)
	{
		FreezeField(state, vu.ACC);
		FreezeField(state, vu.VF);
		FreezeField(state, vu.VI);
		FreezeField(state, vu.qResult);
		if (vu1)
			FreezeField(state, vu.pResult);
		FreezeField(state, vu.cycle);
		FreezeField(state, vu.flags);
		FreezeField(state, vu.code);
		FreezeField(state, vu.startPC);
		FreezeField(state, vu.branch);
		FreezeField(state, vu.branchPC);
		FreezeField(state, vu.delayBranchPC);
		// One byte whatever the host's bool is; loaded as 0 or 1.
		uint8_t take_delay = vu.takeDelayBranch ? 1 : 0;
		FreezeField(state, take_delay);
		vu.takeDelayBranch = (take_delay != 0);
		FreezeField(state, vu.ebit);
		FreezeField(state, vu.reservedQ);
		FreezeField(state, vu.reservedP);
		FreezeField(state, vu.microMacFlags);
		FreezeField(state, vu.microClipFlags);
		FreezeField(state, vu.microStatusFlags);
		FreezeField(state, vu.macFlag);
		FreezeField(state, vu.statusFlag);
		FreezeField(state, vu.clipFlag);
		FreezeField(state, vu.nextBlockCycles);
		if (vu1)
		{
			FreezeField(state, vu.xgkickAddr);
			FreezeField(state, vu.xgkickDiff);
			FreezeField(state, vu.xgkickSizeRemaining);
			FreezeField(state, vu.xgkickLastCycle);
			FreezeField(state, vu.xgkickCycleCount);
			FreezeField(state, vu.xgkickEnable);
			FreezeField(state, vu.xgkickEndPacket);
		}
		FreezeField(state, vu.viBackupCycles);
		FreezeField(state, vu.viOldValue);
		FreezeField(state, vu.viRegNumber);
		FreezeField(state, vu.fmac);
		FreezeField(state, vu.fmacReadPos);
		FreezeField(state, vu.fmacWritePos);
		FreezeField(state, vu.fmacCount);
		FreezeField(state, vu.fdiv);
		FreezeField(state, vu.efu);
		FreezeField(state, vu.ialu);
		FreezeField(state, vu.ialuReadPos);
		FreezeField(state, vu.ialuWritePos);
		FreezeField(state, vu.ialuCount);
	}

	// Whether a loaded unit can be run: the ring positions and counts index the four-entry rings,
	// and VU1's transfer address and remaining size are whole quadwords inside its data memory.
	bool IsUsable(const VURegisters& vu, bool vu1)
	{
		if (vu.fmacReadPos > 3 || vu.fmacWritePos > 3 || vu.fmacCount > 4)
			return false;
		if (vu.ialuReadPos > 3 || vu.ialuWritePos > 3 || vu.ialuCount > 4)
			return false;
		// A transfer moves whole quadwords inside VU1 data memory.
		if (vu1 && (vu.xgkickAddr >= VUMemorySize::VU1Data || (vu.xgkickAddr & 15) != 0 ||
					   vu.xgkickSizeRemaining >= VUMemorySize::VU1Data || (vu.xgkickSizeRemaining & 15) != 0))
			return false;
		return true;
	}
} // namespace

bool vuMicroFreeze(SaveStateBase& state)
{
	// VU1's record is the VU1 thread's while it has work: it is drained first.
	if (vuIsVU1ThreadInUse())
		mtvuThread.WaitUntilIdle();
	if (!state.FreezeTag("vuMicroRegs"))
		return false;

	if (state.IsSaving())
	{
		FreezeUnit(state, VU0, false);
		FreezeUnit(state, VU1, true);
		return state.IsOkay();
	}

	// Loaded into copies first: the units change only when the whole section is good.
	VURegisters loaded[2] = {VU0, VU1};
	FreezeUnit(state, loaded[0], false);
	FreezeUnit(state, loaded[1], true);
	if (!state.IsOkay())
		return false;
	if (!IsUsable(loaded[0], false) || !IsUsable(loaded[1], true))
	{
		Console::Error("Savestate data corruption detected in section vuMicroRegs: pipeline or transfer state out of range");
		state.SetError();
		return false;
	}
	VU0 = loaded[0];
	VU1 = loaded[1];
	return true;
}
