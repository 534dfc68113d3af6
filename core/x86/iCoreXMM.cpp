// The XMM side of the register cache: whole 128-bit EE GPRs, COP1 registers and accumulator, VU0
// vector registers and temporaries. A GPR held in an x86 slot and an XMM slot at once is clean in
// both; a write on either side ends the other copy.

#include "core/x86/iCore.h"

#include "common/Assertions.h"
#include "core/R5900.h"
#include "core/VU/VU.h"

using namespace x86Emitter;

// Assigns XMM registers to guest values while code is translated and emits the 128-bit or
// single-float moves to and from their homes. Allocators search for a matching slot first; on a
// miss they take an emptied register from _getFreeXMMreg, fill in its slot and emit the load.
// XmmEmpty stores a dirty value before dropping it, while _discardXMMreg drops it unwritten
// because another copy has replaced it. EE registers also involve the x86 slots and the constant
// masks, since the newest lower half may be there. Registers marked needed are not evicted until
// _clearNeededXMMregs runs.
xmmRegSlot xmmregs[16];
// Separate from the x86 counter, so stamps of the two tables cannot be compared. It wraps to 0
// after 65535.
uint16_t xmmAllocCounter = 0;

namespace
{
	RegOperand XmmX(int reg) { return RegOperand{16, reg}; }

	void XmmStamp(xmmRegSlot& slot)
	{
		slot.counter = xmmAllocCounter++;
	}

	bool XmmReadLater(const uint8_t* usage, int reg, int count)
	{
		return recCurInstInfo && reg >= 0 && reg < count && (usage[reg] & (EEInfoUsed | EEInfoLastUse)) == EEInfoUsed;
	}

	void XmmNotifyGone(const xmmRegSlot& slot, int xmmreg)
	{
		if (slot.type == XmmSlotVuVector)
			mVUMacro_ClearXMMMapping(xmmreg);
	}

	// The aligned move faults on an address that is not a multiple of 16, so homes must be
	// aligned. The integer flag picks MOVDQA or MOVAPS; both move the same 128 bits.
	void XmmLoad128(int xmmreg, const void* home, bool integer)
	{
		EmitSIMDImplMem(integer ? SIMD::MOVDQA.aligned_load : SIMD::MOVAPS.aligned_load, XmmX(xmmreg), XmmX(xmmreg),
			recHostMem(home, 16), 0);
	}

	void XmmStore128(int xmmreg, const void* home, bool integer)
	{
		EmitSIMDImplMem(integer ? SIMD::MOVDQA.aligned_store : SIMD::MOVAPS.aligned_store, XmmX(xmmreg), XmmX(xmmreg),
			recHostMem(home, 16), 0);
	}

	// Empties an in-use slot: written back when dirty, microVU told about its registers.
	void XmmEmpty(int xmmreg)
	{
		xmmRegSlot& slot = xmmregs[xmmreg];
		if (!slot.inuse)
			return;
		if (slot.mode & SlotModeWrite)
			_writebackXMMreg(xmmreg);
		// The type stays in place because XmmNotifyGone reads it next.
		slot.mode = 0;
		slot.inuse = 0;
		XmmNotifyGone(slot, xmmreg);
	}

	int XmmFindSlot(int type, int reg)
	{
		for (int i = 0; i < 16; i++)
			if (xmmregs[i].inuse && xmmregs[i].type == type && xmmregs[i].reg == reg)
				return i;
		return -1;
	}

	void XmmFailAllocation()
	{
		GSR_FAIL("*KORVU*: XMM Reg Allocation Error in _getFreeXMMreg()!");
	}
} // namespace

// Forgets the slots without storing dirty ones.
void _initXMMregs()
{
	for (xmmRegSlot& slot : xmmregs)
		slot = {};
	xmmAllocCounter = 0;
}

// Only registers below limit are considered: 15 keeps XMM15 out, values above 16 are cut to 16,
// and 0 fails. The returned register holds nothing that still needs saving; the caller must claim
// the slot.
int _getFreeXMMreg(uint32_t limit)
{
	if (limit == 0)
	{
		XmmFailAllocation();
		return -1;
	}
	limit = (limit > 16) ? 16 : limit;

	for (uint32_t i = 0; i < limit; i++)
		if (!xmmregs[i].inuse)
			return static_cast<int>(i);

	// Least recently stamped, sparing registers that are read again later; then any.
	int chosen = -1;
	// One more than the largest 16-bit stamp, so even a slot stamped 65535 can be chosen.
	uint32_t best = 0x10000;
	for (uint32_t i = 0; i < limit; i++)
	{
		const xmmRegSlot& slot = xmmregs[i];
		if (slot.needed)
			continue;
		// Temporaries and the COP1 accumulator are never counted as read later, so they compete by
		// age alone in the first pass.
		bool later = false;
		if (recCurInstInfo)
		{
			if (slot.type == XmmSlotEEGpr)
				later = XmmReadLater(recCurInstInfo->gpr, slot.reg, 34);
			else if (slot.type == XmmSlotFpuReg)
				later = XmmReadLater(recCurInstInfo->fpr, slot.reg, 33);
			else if (slot.type == XmmSlotVuVector)
				later = XmmReadLater(recCurInstInfo->vf, slot.reg, 34);
		}
		if (later)
			continue;
		if (slot.counter < best)
		{
			best = slot.counter;
			chosen = static_cast<int>(i);
		}
	}
	if (chosen < 0)
	{
		// Every candidate is read again later, so the second pass goes by age only. Needed
		// registers remain excluded.
		best = 0x10000;
		for (uint32_t i = 0; i < limit; i++)
		{
			const xmmRegSlot& slot = xmmregs[i];
			if (!slot.needed && slot.counter < best)
			{
				best = slot.counter;
				chosen = static_cast<int>(i);
			}
		}
	}
	if (chosen < 0)
	{
		XmmFailAllocation();
		return -1;
	}
	// Stores the old value if dirty, before the caller overwrites the register.
	XmmEmpty(chosen);
	return chosen;
}

// The register is protected until the needed flags are cleared; after that it can be evicted
// without a store, as its mode is 0.
int _allocTempXMMreg()
{
	const int xmmreg = _getFreeXMMreg(16);
	if (xmmreg < 0)
		return -1;
	xmmRegSlot& slot = xmmregs[xmmreg];
	slot.inuse = 1;
	slot.type = XmmSlotTemp;
	slot.reg = 0;
	slot.mode = 0;
	slot.needed = 1;
	XmmStamp(slot);
	return xmmreg;
}

// Never loads a value that is absent: a miss gives -1. A hit is stamped and marked needed even
// with mode 0, which _allocX86reg uses to look up the XMM copy.
int _checkXMMreg(int type, int reg, int mode)
{
	const int xmmreg = XmmFindSlot(type, reg);
	if (xmmreg < 0)
		return -1;
	xmmRegSlot& slot = xmmregs[xmmreg];
	if (type == XmmSlotEEGpr)
	{
		// Either bit is enough here, since a dirty register holds a valid value too.
		if ((mode & SlotModeRead) && !(slot.mode & (SlotModeRead | SlotModeWrite)))
			GSR_FAIL("Somehow ended up with an allocated xmm without mode");
		// A write must also end the x86 copy and the known constant, which the allocator does on
		// its path for an existing slot.
		if (mode & SlotModeWrite)
			return _allocGPRtoXMMreg(reg, mode);
	}
	slot.mode |= static_cast<uint8_t>(mode);
	XmmStamp(slot);
	slot.needed = 1;
	return xmmreg;
}

bool _hasXMMreg(int type, int reg, int required_mode)
{
	const int xmmreg = XmmFindSlot(type, reg);
	return xmmreg >= 0 && (xmmregs[xmmreg].mode & required_mode) == required_mode;
}

int _allocGPRtoXMMreg(int gpr, int mode)
{
	// Looked up before any XMM register is chosen. The call also marks the x86 copy needed.
	const int x86reg = _checkX86reg(X86SlotEEGpr, gpr, SlotModeRead);
	// Zero for HI and LO, which makes the mask updates below do nothing and avoids a shift by 32
	// or more.
	const uint32_t bit = (gpr >= 0 && gpr < 32) ? (1u << gpr) : 0;

	const int found = XmmFindSlot(XmmSlotEEGpr, gpr);
	if (found >= 0)
	{
		xmmRegSlot& slot = xmmregs[found];
		if ((mode & SlotModeRead) && !(slot.mode & (SlotModeRead | SlotModeWrite)))
			GSR_FAIL("Somehow ended up with an allocated register without mode");
		if (mode & SlotModeWrite)
		{
			// The write replaces all 128 bits, so the x86 copy of the lower half is outdated and
			// is dropped without a store.
			if (x86reg >= 0)
				_discardX86reg(x86reg);
			recConstMask &= ~bit;
		}
		XmmStamp(slot);
		slot.needed = 1;
		slot.mode |= static_cast<uint8_t>(mode);
		return found;
	}

	const int xmmreg = _getFreeXMMreg(16);
	if (xmmreg < 0)
		return -1;
	xmmRegSlot& slot = xmmregs[xmmreg];
	slot.inuse = 1;
	slot.type = XmmSlotEEGpr;
	slot.reg = static_cast<int8_t>(gpr);
	slot.mode = static_cast<uint8_t>(mode);
	slot.needed = 1;
	XmmStamp(slot);

	if (mode & SlotModeRead)
	{
		// r0 is produced by XORing the register with itself, without touching memory.
		if (gpr == 0)
			SIMD::PXOR.Emit3(XmmX(xmmreg), XmmX(xmmreg), XmmX(xmmreg));
		else if (bit && (recConstMask & bit))
		{
			// The upper half from memory, the known lower half as an immediate.
			XmmLoad128(xmmreg, recGPRHome(gpr), true);
			// Has to come after the load, whose address may have gone through rax.
			EmitMOV64_RI(rax, static_cast<int64_t>(recConstValues[gpr]));
			EmitPINSRQ(XmmX(xmmreg), XmmX(xmmreg), rax, 0);
			// The home may still lack the constant, so the XMM slot becomes dirty and takes over
			// the store; the flushed bit prevents a second one.
			slot.mode |= SlotModeWrite;
			recConstFlushedMask |= bit;
			if (x86reg >= 0)
				_discardX86reg(x86reg);
		}
		else if (x86reg >= 0)
		{
			// The upper half exists only in memory. If the x86 copy is dirty, its 64 bits replace
			// element 0 and the duty to store moves to the XMM slot. If it is clean, memory is
			// current and both copies stay.
			XmmLoad128(xmmreg, recGPRHome(gpr), true);
			if (x86regs[x86reg].mode & SlotModeWrite)
			{
				EmitPINSRQ(XmmX(xmmreg), XmmX(xmmreg), RegOperand{8, x86reg}, 0);
				_discardX86reg(x86reg);
				slot.mode |= SlotModeWrite;
			}
		}
		else
			XmmLoad128(xmmreg, recGPRHome(gpr), true);
	}

	// Done after the load, which still needs the constant and the x86 copy when the request both
	// reads and writes.
	if (mode & SlotModeWrite)
	{
		recConstMask &= ~bit;
		if (x86reg >= 0)
			_discardX86reg(x86reg);
	}
	return xmmreg;
}

namespace
{
	// There is one accumulator, so the number is ignored for that type.
	const void* XmmFpuHome(int type, int reg)
	{
		return (type == XmmSlotFpuAcc) ? static_cast<const void*>(&eeFpuRegs.ACC) : static_cast<const void*>(&eeFpuRegs.FPR[reg]);
	}

	int XmmAllocFpu(int type, int reg, int mode)
	{
		int xmmreg = XmmFindSlot(type, reg);
		if (xmmreg >= 0)
		{
			xmmRegSlot& slot = xmmregs[xmmreg];
			if ((mode & SlotModeRead) && !(slot.mode & SlotModeRead))
			{
				EmitMOVSS_RM(XmmX(xmmreg), recHostMem(XmmFpuHome(type, reg), 4));
				slot.mode |= SlotModeRead;
			}
			XmmStamp(slot);
			slot.needed = 1;
			slot.mode |= static_cast<uint8_t>(mode);
			return xmmreg;
		}
		xmmreg = _getFreeXMMreg(16);
		if (xmmreg < 0)
			return -1;
		xmmRegSlot& slot = xmmregs[xmmreg];
		slot.inuse = 1;
		slot.type = static_cast<uint8_t>(type);
		slot.reg = static_cast<int8_t>(reg);
		slot.mode = static_cast<uint8_t>(mode);
		slot.needed = 1;
		XmmStamp(slot);
		// Only 4 bytes are loaded, and a write-only request emits no load.
		if (mode & SlotModeRead)
			EmitMOVSS_RM(XmmX(xmmreg), recHostMem(XmmFpuHome(type, reg), 4));
		return xmmreg;
	}
} // namespace

int _allocFPtoXMMreg(int fpr, int mode)
{
	return XmmAllocFpu(XmmSlotFpuReg, fpr, mode);
}

int _allocFPACCtoXMMreg(int mode)
{
	return XmmAllocFpu(XmmSlotFpuAcc, 0, mode);
}

int _allocVFtoXMMreg(int vf, int mode)
{
	// Mode 0 skips the search, so such a request gets a new register even if the same number is
	// cached.
	if (mode != 0)
	{
		const int found = XmmFindSlot(XmmSlotVuVector, vf);
		if (found >= 0)
		{
			XmmStamp(xmmregs[found]);
			xmmregs[found].mode |= static_cast<uint8_t>(mode);
			return found;
		}
	}
	// XMM15 is never given to a VU register.
	const int xmmreg = _getFreeXMMreg(15);
	if (xmmreg < 0)
		return -1;
	xmmRegSlot& slot = xmmregs[xmmreg];
	slot.inuse = 1;
	slot.type = XmmSlotVuVector;
	XmmStamp(slot);
	slot.needed = 1;
	slot.reg = static_cast<int8_t>(vf);
	slot.mode = static_cast<uint8_t>(mode);
	if (mode & SlotModeRead)
	{
		if (vf == 32)
			XmmLoad128(xmmreg, &VU0.ACC, false);
		else if (vf == 33)
			EmitMOVSS_RM(XmmX(xmmreg), recHostMem(&VU0.VI[REG_I], 4));
		else if (vf >= 0 && vf < 32)
			XmmLoad128(xmmreg, &VU0.VF[vf], false);
	}
	return xmmreg;
}

int _checkOrAllocGPRtoXMMreg(int gpr, int mode)
{
	const int xmmreg = _checkXMMreg(XmmSlotEEGpr, gpr, mode);
	if (xmmreg >= 0)
		return xmmreg;
	// Being used again is not enough: the analysis must also flag the register with EEInfoXMM.
	// Otherwise -1 sends the caller another way.
	if (recCurInstInfo && gpr >= 0 && gpr < 34 && XmmReadLater(recCurInstInfo->gpr, gpr, 34) && (recCurInstInfo->gpr[gpr] & EEInfoXMM))
		return _allocGPRtoXMMreg(gpr, mode);
	return -1;
}

int _checkOrAllocFPtoXMMreg(int fpr, int mode)
{
	const int xmmreg = _checkXMMreg(XmmSlotFpuReg, fpr, mode);
	if (xmmreg >= 0)
		return xmmreg;
	return (recCurInstInfo && XmmReadLater(recCurInstInfo->fpr, fpr, 33)) ? _allocFPtoXMMreg(fpr, mode) : -1;
}

// Only relabels the slot and emits no load. With free_first false the old contents are forgotten
// without a store, so the caller must have dealt with them. The stamp is left as it was.
void _assignXMMslot(int xmmreg, int type, int reg, int mode, bool free_first)
{
	if (free_first)
		XmmEmpty(xmmreg);
	xmmRegSlot& slot = xmmregs[xmmreg];
	slot.inuse = 1;
	slot.type = static_cast<uint8_t>(type);
	slot.reg = static_cast<int8_t>(reg);
	slot.mode = static_cast<uint8_t>(mode);
	slot.needed = 1;
}

namespace
{
	void XmmMarkNeeded(int type, int reg)
	{
		const int xmmreg = XmmFindSlot(type, reg);
		if (xmmreg < 0)
			return;
		XmmStamp(xmmregs[xmmreg]);
		xmmregs[xmmreg].needed = 1;
	}
} // namespace

void _markNeededGPRtoXMMreg(int gpr)
{
	XmmMarkNeeded(XmmSlotEEGpr, gpr);
}

void _markNeededFPtoXMMreg(int fpr)
{
	XmmMarkNeeded(XmmSlotFpuReg, fpr);
}

void _markNeededFPACCtoXMMreg()
{
	XmmMarkNeeded(XmmSlotFpuAcc, 0);
}

// Leaves the slot's mode to the caller. Temporaries have no home and are passed over silently,
// unlike on the x86 side, where that aborts.
void _writebackXMMreg(int xmmreg)
{
	const xmmRegSlot& slot = xmmregs[xmmreg];
	switch (slot.type)
	{
		case XmmSlotEEGpr:
			XmmStore128(xmmreg, recGPRHome(slot.reg), true);
			break;
		case XmmSlotFpuReg:
		case XmmSlotFpuAcc:
			EmitMOVSS_MR(recHostMem(XmmFpuHome(slot.type, slot.reg), 4), XmmX(xmmreg));
			break;
		case XmmSlotVuVector:
			// VF0 is constant; negative and larger numbers are microVU's scratch registers.
			if (slot.reg == 32)
				XmmStore128(xmmreg, &VU0.ACC, false);
			else if (slot.reg == 33)
				EmitMOVSS_MR(recHostMem(&VU0.VI[REG_I], 4), XmmX(xmmreg));
			else if (slot.reg > 0 && slot.reg < 32)
				XmmStore128(xmmreg, &VU0.VF[slot.reg], false);
			break;
		default:
			break;
	}
}

// Stores a dirty value but keeps it cached as clean, so later reads need no load.
void _flushXMMreg(int xmmreg)
{
	xmmRegSlot& slot = xmmregs[xmmreg];
	if (!slot.inuse || !(slot.mode & SlotModeWrite))
		return;
	_writebackXMMreg(xmmreg);
	slot.mode = static_cast<uint8_t>((slot.mode & ~(SlotModeRead | SlotModeWrite)) | SlotModeRead);
}

void _writebackAllXMMregs()
{
	for (int i = 0; i < 16; i++)
		_flushXMMreg(i);
}

void _releaseXMMreg(int xmmreg)
{
	XmmEmpty(xmmreg);
}

void _discardXMMreg(int xmmreg)
{
	xmmRegSlot& slot = xmmregs[xmmreg];
	if (!slot.inuse)
		return;
	slot.mode = 0;
	slot.inuse = 0;
	XmmNotifyGone(slot, xmmreg);
}

// Frees just the VU vector slots, storing the dirty ones; other types keep their registers.
void _releaseVFXMMregs()
{
	for (int i = 0; i < 16; i++)
		if (xmmregs[i].inuse && xmmregs[i].type == XmmSlotVuVector)
			XmmEmpty(i);
}

namespace
{
	void XmmReleaseByKind(int type, int reg, int kind)
	{
		const int xmmreg = XmmFindSlot(type, reg);
		if (xmmreg < 0)
			return;
		xmmRegSlot& slot = xmmregs[xmmreg];
		switch (kind)
		{
			case SlotReleaseFree:
				XmmEmpty(xmmreg);
				break;
			case SlotReleaseFlush:
			case SlotReleaseFlushAndFree:
				_flushXMMreg(xmmreg);
				// The flush has already stored a dirty value, so the slot can simply be cleared.
				if (kind == SlotReleaseFlushAndFree)
				{
					slot.inuse = 0;
					slot.mode = 0;
				}
				break;
			// Loses the value on purpose. Only EE and COP1 registers come through here, so microVU
			// need not be told.
			case SlotReleaseDiscard:
				slot.inuse = 0;
				slot.mode = 0;
				break;
			default:
				break;
		}
	}
} // namespace

void _releaseGPRtoXMMreg(int gpr, int kind)
{
	XmmReleaseByKind(XmmSlotEEGpr, gpr, kind);
}

void _releaseFPtoXMMreg(int fpr, int kind)
{
	XmmReleaseByKind(XmmSlotFpuReg, fpr, kind);
}

void _clearNeededXMMregs()
{
	for (xmmRegSlot& slot : xmmregs)
	{
		if (!slot.needed)
			continue;
		// What the finished instruction wrote is a valid source for the next one.
		if (slot.inuse && (slot.mode & SlotModeWrite))
			slot.mode |= SlotModeRead;
		slot.needed = 0;
	}
}
