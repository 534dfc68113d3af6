// The x86 side of the register cache, the constant stores and the host-data operands.

#include "core/x86/iCore.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/Config.h"
#include "core/R5900.h"
#include "core/VU/VU.h"

#include <cstdlib>

using namespace x86Emitter;

// Decides at translation time which guest value sits in which host general register, and emits the
// moves that keep registers and homes in step. A request first looks for a slot that already holds
// the value. Otherwise _getFreeX86reg supplies a register, evicting and storing an older value if
// it must, and the new slot is loaded from the XMM copy, a known constant or the home. A constant
// is pending while its bit is set in the known mask and clear in the flushed mask. The needed
// flags shield the registers of the current instruction from eviction until _clearNeededX86regs
// lifts them.
x86RegSlot x86regs[16];
// Use stamp handed to slots by GprStamp. It wraps to 0 after 65535, so comparing stamps gives only
// an estimate of age; the needed flag is what protects a register.
uint16_t x86AllocCounter = 0;
// Where the next search for a free register starts, kept in 0 to 15.
uint32_t x86RoundRobin = 0;

EEInstInfo* recCurInstInfo = nullptr;

uint64_t recConstValues[32];
uint32_t recConstMask = 0;
// A set bit means the constant is in its home or that a dirty slot has taken over the duty to
// store it. It has meaning only while the same bit of recConstMask is set: writes here clear the
// known bit and leave this one.
uint32_t recConstFlushedMask = 0;

uint32_t psxConstValues[32];
uint32_t psxConstMask = 0;
uint32_t psxConstFlushedMask = 0;

namespace
{
	// Homes of the IOP slot types until the IOP recompiler gives its register file.
	uint32_t s_iop_gpr_placeholder[32];
	uint32_t s_iop_pc_placeholder;

	// A 64-bit store can carry only a sign-extended 32-bit immediate. -1 fits, but 0x80000000 does
	// not, because it would be stored as 0xFFFFFFFF80000000.
	bool GprFitsS32(int64_t value)
	{
		return value >= INT32_MIN && value <= INT32_MAX;
	}

	RegOperand GprR64(int reg) { return RegOperand{8, reg}; }
	RegOperand GprR32(int reg) { return RegOperand{4, reg}; }
	RegOperand GprR16(int reg) { return RegOperand{2, reg}; }

	void GprStamp(x86RegSlot& slot)
	{
		slot.counter = x86AllocCounter++;
	}

	// True when the register is used and the last-use flag is clear. Without an analysis record,
	// or for a number outside the array, the answer is no.
	bool GprUsedLater(const uint8_t* usage, int reg, int count)
	{
		return recCurInstInfo && reg >= 0 && reg < count && (usage[reg] & (EEInfoUsed | EEInfoLastUse)) == EEInfoUsed;
	}

	// Reads nothing but the slot's type, so it may be called after inuse and mode were cleared, as
	// long as the type is still the old one.
	void GprNotifyGone(const x86RegSlot& slot, int x86reg)
	{
		if (slot.type == X86SlotVuInt)
			mVUMacro_ClearGPRMapping(x86reg);
	}

	[[noreturn]] void GprFatal(const char* message)
	{
		GSR_FAIL(message);
		// GSR_FAIL can return, as its other callers here rely on, so abort keeps the noreturn
		// promise.
		std::abort();
	}

	// Stores a known 64-bit value into a GPR's home.
	void GprStoreConstant(int gpr, uint64_t value)
	{
		void* const home = recGPRHome(gpr);
		const int64_t v = static_cast<int64_t>(value);
		if (GprFitsS32(v))
		{
			EmitMOV_MI(recHostMem(home, 8), static_cast<int32_t>(v));
			return;
		}
		EmitMOV64_RI(rax, v);
		// The value occupies rax, so the address must use rcx if it needs a scratch register.
		EmitMOV_MR(recHostMem(home, 8, rcx), rax);
	}
} // namespace

uint32_t* recIopGPRHome = s_iop_gpr_placeholder;
uint32_t* recIopPcWritebackHome = &s_iop_pc_placeholder;

void* recGPRHome(int gpr)
{
	// Homes are 16 bytes apart because an EE register is 128 bits wide: HI, number 32, lies at
	// offset 512. This relies on the registers being at the very start of cpuRegs.
	return reinterpret_cast<uint8_t*>(&cpuRegs) + 16 * gpr;
}

IndirectOperand recHostMem(const void* ptr, int size, RegOperand scratch)
{
	// Building the operand may itself load scratch with the address, so scratch must not hold a
	// live value at that point.
	return IndirectOperand::FromAddressInfo(AddressFromHostPointer(scratch, ptr, AddressInfo{})).WithSize(size);
}

bool recFastmemInUse()
{
	return EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem;
}

void _initX86regs()
{
	// Slots are dropped without a store, so dirty values must have reached their homes before this
	// is called.
	for (x86RegSlot& slot : x86regs)
		slot = {};
	x86AllocCounter = 0;
	x86RoundRobin = 0;
}

bool _isAllocatableX86reg(int reg)
{
	// Number 4 is rsp. Registers 5 and 8 trade places: with fast memory in use rbp is withheld and
	// r8 can be given out, without it the reverse, so the number of usable registers stays the
	// same.
	switch (reg)
	{
		case 0: case 1: case 2: case 4:
			return false;
		case 3:
			return GetBaseDataPtr() == nullptr;
		case 5:
			return !recFastmemInUse();
		case 8:
			return recFastmemInUse();
		default:
			return reg >= 0 && reg < 16;
	}
}

namespace
{
	bool GprAcceptable(int reg, int mode)
	{
		if (!_isAllocatableX86reg(reg))
			return false;
		// r8 to r11 are volatile in the Windows x64 convention, while rsi and rdi (6 and 7) are
		// preserved there and therefore pass.
		if ((mode & SlotModeCalleeSaved) && reg >= 8 && reg <= 11)
			return false;
		if ((mode & SlotModeAvoidMicroVU) && mVUIsReservedX86reg(reg))
			return false;
		return true;
	}
} // namespace

// Returns a register whose slot is marked free, or -1 if every acceptable one is needed. The
// caller has to fill the slot. An eviction emits a store, which may use rax for the address.
int _getFreeX86reg(int mode)
{
	for (uint32_t i = 0; i < 16; i++)
	{
		// Starting at 14, the search tries 14, 15, 0, 1 and so on, which spreads allocations and
		// leaves recently freed registers alone for a while.
		const int reg = static_cast<int>((x86RoundRobin + i) % 16);
		if (!x86regs[reg].inuse && GprAcceptable(reg, mode))
		{
			x86RoundRobin = static_cast<uint32_t>(reg + 1) % 16;
			return reg;
		}
	}

	int chosen = -1;
	// The first search failed, so each acceptable register is in use here. Numbers 0 to 2 are
	// never acceptable and are skipped.
	for (int reg = 3; reg < 16; reg++)
	{
		const x86RegSlot& slot = x86regs[reg];
		if (!GprAcceptable(reg, mode) || slot.needed)
			continue;
		// A temporary has no home, so giving it up costs no store; the first one found ends the
		// search.
		if (slot.type == X86SlotTemp)
		{
			chosen = reg;
			break;
		}
		if (chosen < 0 || slot.counter < x86regs[chosen].counter)
			chosen = reg;
	}
	if (chosen < 0)
	{
		GSR_FAIL("x86 register allocation error");
		return -1;
	}

	x86RegSlot& slot = x86regs[chosen];
	if (slot.inuse && (slot.mode & SlotModeWrite))
	{
		_writebackX86reg(chosen);
		slot.mode &= ~SlotModeWrite;
	}
	slot.inuse = 0;
	GprNotifyGone(slot, chosen);
	return chosen;
}

int _allocX86reg(int type, int reg, int mode)
{
	// The lookup also stamps the XMM copy and marks it needed. Mode 0 leaves its read and write
	// bits alone.
	const int xmm = (type == X86SlotEEGpr) ? _checkXMMreg(XmmSlotEEGpr, reg, 0) : -1;
	const uint8_t stored_mode = static_cast<uint8_t>(mode & ~SlotModeCalleeSaved);

	// Temporaries and microVU's negative numbers do not identify a value, so such requests always
	// get a fresh register.
	if (type != X86SlotTemp && !(type == X86SlotVuInt && reg < 0))
	{
		for (int i = 0; i < 16; i++)
		{
			x86RegSlot& slot = x86regs[i];
			if (!slot.inuse || slot.type != type || slot.reg != reg)
				continue;
			if (mode & SlotModeWrite)
			{
				if (type == X86SlotEEGpr)
				{
					if (reg < 32)
						recConstMask &= ~(1u << reg);
					// The XMM copy holds the upper half: it reaches the home before the x86
					// copy takes over the lower.
					if (xmm >= 0)
						_releaseXMMreg(xmm);
				}
				else if (type == X86SlotIopGpr && reg < 32)
					psxConstMask &= ~(1u << reg);
			}
			GprStamp(slot);
			slot.mode |= stored_mode;
			slot.needed = 1;
			return i;
		}
	}

	const int x86reg = _getFreeX86reg(mode);
	if (x86reg < 0)
		return -1;
	x86RegSlot& slot = x86regs[x86reg];
	// From here the slot describes the new value, although the code that loads it is emitted
	// further down.
	slot.type = static_cast<uint8_t>(type);
	slot.reg = static_cast<int8_t>(reg);
	slot.mode = stored_mode;
	GprStamp(slot);
	slot.needed = 1;
	slot.inuse = 1;

	if (mode & SlotModeRead)
	{
		switch (type)
		{
			// Sources are tried from newest to oldest: r0 is zero by definition, then the XMM
			// copy, then a known constant, then the home. The 32-bit XOR clears the upper half
			// too.
			case X86SlotEEGpr:
				if (reg == 0)
					EmitGroup1_RR(ALU::XOR, GprR32(x86reg), GprR32(x86reg));
				else if (xmm >= 0)
				{
					EmitMOVQ_RX(GprR64(x86reg), RegOperand{16, xmm});
					// A dirty XMM copy is stored and dropped, so the new x86 copy can start out
					// clean.
					if (xmmregs[xmm].mode & SlotModeWrite)
						_releaseXMMreg(xmm);
				}
				else if (reg <= 31 && (recConstMask & (1u << reg)))
				{
					EmitMOV64_RI(GprR64(x86reg), static_cast<int64_t>(recConstValues[reg]));
					// The slot now owes the store: the flushed bit keeps the constant from being
					// stored separately, and the write bit makes a later eviction store it.
					recConstFlushedMask |= 1u << reg;
					slot.mode |= SlotModeWrite;
				}
				else
					EmitMOV_RM(GprR64(x86reg), recHostMem(recGPRHome(reg), 8));
				break;
			case X86SlotFpuControl:
				EmitMOV_RM(GprR32(x86reg), recHostMem(&eeFpuRegs.FCR[reg], 4));
				break;
			case X86SlotVuInt:
				EmitMOVX16_RM(false, GprR32(x86reg), recHostMem(&VU0.VI[reg], 2));
				break;
			case X86SlotIopGpr:
				if (reg == 0)
					EmitGroup1_RR(ALU::XOR, GprR32(x86reg), GprR32(x86reg));
				else if (reg <= 31 && (psxConstMask & (1u << reg)))
				{
					EmitMOV_RI(GprR32(x86reg), psxConstValues[reg]);
					psxConstFlushedMask |= 1u << reg;
					slot.mode |= SlotModeWrite;
				}
				else
					EmitMOV_RM(GprR32(x86reg), recHostMem(&recIopGPRHome[reg], 4));
				break;
			default:
				GprFatal("Loading an x86 register slot of a type without a guest value");
		}
	}

	// This must follow the load. Were the known bit cleared first, a read-write request for a
	// constant not yet stored would load an outdated home.
	if (mode & SlotModeWrite)
	{
		if (type == X86SlotEEGpr)
		{
			if (reg <= 31)
				recConstMask &= ~(1u << reg);
			// HI and LO too: their XMM copy holds the upper half.
			if (xmm >= 0)
				_releaseXMMreg(xmm);
		}
		else if (type == X86SlotIopGpr && reg <= 31)
			psxConstMask &= ~(1u << reg);
	}
	return x86reg;
}

// Returns -1 when no slot holds the value and never allocates a new one. A hit is stamped and
// marked needed.
int _checkX86reg(int type, int reg, int mode)
{
	for (int i = 0; i < 16; i++)
	{
		x86RegSlot& slot = x86regs[i];
		if (!slot.inuse || slot.reg != reg || slot.type != type)
			continue;
		// A slot allocated for writing alone gains its read bit in _clearNeededX86regs, so reading
		// it back within the same instruction is reported here.
		if ((type == X86SlotEEGpr || type == X86SlotIopGpr) && (mode & SlotModeRead) && !(slot.mode & SlotModeRead))
			GSR_FAIL("Somehow ended up with an allocated x86 without mode");
		if (mode & SlotModeWrite)
		{
			// The allocator finds this same slot again and also drops the constant and the XMM
			// copy.
			if (type == X86SlotEEGpr)
				return _allocX86reg(X86SlotEEGpr, reg, mode);
			if (type == X86SlotIopGpr && reg < 32)
				psxConstMask &= ~(1u << reg);
		}
		slot.mode |= static_cast<uint8_t>(mode);
		GprStamp(slot);
		slot.needed = 1;
		return i;
	}
	return -1;
}

// A pure query that leaves stamp and needed flag alone. With required_mode 0 it asks only for
// presence.
bool _hasX86reg(int type, int reg, int required_mode)
{
	for (const x86RegSlot& slot : x86regs)
		if (slot.inuse && slot.type == type && slot.reg == reg && (slot.mode & required_mode) == required_mode)
			return true;
	return false;
}

// A register is spent on a value not yet cached only if the analysis says it is used again; -1
// tells the caller to work without one. The 34 covers 32 GPRs, HI and LO.
int _checkOrAllocGPRtoX86reg(int gpr, int mode)
{
	const int reg = _checkX86reg(X86SlotEEGpr, gpr, mode);
	if (reg >= 0)
		return reg;
	return (recCurInstInfo && GprUsedLater(recCurInstInfo->gpr, gpr, 34)) ? _allocX86reg(X86SlotEEGpr, gpr, mode) : -1;
}

int _checkOrAllocVItoX86reg(int vi, int mode)
{
	const int reg = _checkX86reg(X86SlotVuInt, vi, mode);
	if (reg >= 0)
		return reg;
	return (recCurInstInfo && GprUsedLater(recCurInstInfo->vi, vi, 16)) ?
			   _allocX86reg(X86SlotVuInt, vi, mode | SlotModeAvoidMicroVU) :
			   -1;
}

void _markNeededGPRtoX86reg(int gpr)
{
	for (x86RegSlot& slot : x86regs)
	{
		if (slot.inuse && slot.type == X86SlotEEGpr && slot.reg == gpr)
		{
			GprStamp(slot);
			slot.needed = 1;
			return;
		}
	}
}

void _markNeededPSXtoX86reg(int gpr)
{
	for (x86RegSlot& slot : x86regs)
	{
		if (slot.inuse && slot.type == X86SlotIopGpr && slot.reg == gpr)
		{
			GprStamp(slot);
			slot.needed = 1;
			return;
		}
	}
}

// Goes through all slots instead of stopping at the first, since several temporaries can share one
// type and number.
void _markNeededX86reg(int type, int reg)
{
	for (x86RegSlot& slot : x86regs)
	{
		if (slot.inuse && slot.type == type && slot.reg == reg)
		{
			GprStamp(slot);
			slot.needed = 1;
		}
	}
}

// Emits the store and leaves the slot as it was, so the caller must clear the write bit. For an EE
// register only the lower 8 bytes of the home change. A type without a home aborts.
void _writebackX86reg(int x86reg)
{
	const x86RegSlot& slot = x86regs[x86reg];
	switch (slot.type)
	{
		case X86SlotEEGpr:
			EmitMOV_MR(recHostMem(recGPRHome(slot.reg), 8), GprR64(x86reg));
			break;
		case X86SlotFpuControl:
			EmitMOV_MR(recHostMem(&eeFpuRegs.FCR[slot.reg], 4), GprR32(x86reg));
			break;
		case X86SlotVuInt:
			EmitMOV_MR(recHostMem(&VU0.VI[slot.reg], 2), GprR16(x86reg));
			break;
		case X86SlotEEPcWriteback:
			EmitMOV_MR(recHostMem(&cpuRegs.jumpTargetWriteback, 4), GprR32(x86reg));
			break;
		case X86SlotIopGpr:
			EmitMOV_MR(recHostMem(&recIopGPRHome[slot.reg], 4), GprR32(x86reg));
			break;
		case X86SlotIopPcWriteback:
			EmitMOV_MR(recHostMem(recIopPcWritebackHome, 4), GprR32(x86reg));
			break;
		default:
			GprFatal("Writing back an x86 register slot without a home");
	}
}

void _releaseX86reg(int x86reg)
{
	x86RegSlot& slot = x86regs[x86reg];
	if (!slot.inuse)
		return;
	if (slot.mode & SlotModeWrite)
	{
		_writebackX86reg(x86reg);
		slot.mode &= ~SlotModeWrite;
	}
	slot.inuse = 0;
	GprNotifyGone(slot, x86reg);
}

void _releaseX86regOperand(const RegOperand& reg)
{
	_releaseX86reg(reg.id);
}

// Drops the value unwritten. This is right only when a newer copy exists elsewhere, as when
// _allocGPRtoXMMreg takes over the register.
void _discardX86reg(int x86reg)
{
	x86RegSlot& slot = x86regs[x86reg];
	if (!slot.inuse)
		return;
	slot.inuse = 0;
	slot.mode = 0;
	GprNotifyGone(slot, x86reg);
}

namespace
{
	// Both callers pass EE or IOP types, for which GprNotifyGone does nothing, so slots are
	// emptied here without it.
	void GprReleaseByKind(int type, int gpr, int kind)
	{
		for (int i = 0; i < 16; i++)
		{
			x86RegSlot& slot = x86regs[i];
			if (!slot.inuse || slot.type != type || slot.reg != gpr)
				continue;
			switch (kind)
			{
				case SlotReleaseFree:
					_releaseX86reg(i);
					break;
				case SlotReleaseFlush:
				case SlotReleaseFlushAndFree:
					if (slot.mode & SlotModeWrite)
					{
						_writebackX86reg(i);
						// The value stays cached as clean: mode 3 (read and write) becomes 1.
						// Request bits such as SlotModeAvoidMicroVU survive.
						slot.mode = static_cast<uint8_t>((slot.mode & ~(SlotModeRead | SlotModeWrite)) | SlotModeRead);
					}
					if (kind == SlotReleaseFlushAndFree)
						slot.inuse = 0;
					break;
				case SlotReleaseDiscard:
					slot.inuse = 0;
					slot.mode = 0;
					break;
				default:
					break;
			}
			return;
		}
	}
} // namespace

void _releaseGPRtoX86reg(int gpr, int kind)
{
	GprReleaseByKind(X86SlotEEGpr, gpr, kind);
}

void _releasePSXtoX86reg(int gpr, int kind)
{
	GprReleaseByKind(X86SlotIopGpr, gpr, kind);
}

void _writebackAllX86regs()
{
	for (int i = 0; i < 16; i++)
	{
		x86RegSlot& slot = x86regs[i];
		if (slot.inuse && (slot.mode & SlotModeWrite))
		{
			_writebackX86reg(i);
			slot.mode = static_cast<uint8_t>((slot.mode & ~SlotModeWrite) | SlotModeRead);
		}
	}
}

// Ends the protection of the finished instruction's registers. A value it wrote can be read from
// now on, hence the added read bit.
void _clearNeededX86regs()
{
	for (x86RegSlot& slot : x86regs)
	{
		if (!slot.needed)
			continue;
		if (slot.inuse && (slot.mode & SlotModeWrite))
			slot.mode |= SlotModeRead;
		slot.needed = 0;
	}
}

// Stores a pending constant once and keeps it known. HI and LO have no bit in the masks and are
// ignored.
void _flushConstReg(int gpr)
{
	if (gpr < 0 || gpr > 31)
		return;
	const uint32_t bit = 1u << gpr;
	if (!(recConstMask & bit) || (recConstFlushedMask & bit))
		return;
	GprStoreConstant(gpr, recConstValues[gpr]);
	recConstFlushedMask |= bit;
	if (gpr == 0)
		Console::VerboseWarning("Flushing r0!");
}

void _writebackConstRegs(bool forget)
{
	// A snapshot, so the loops below are not disturbed when done changes the masks.
	const uint32_t pending = recConstMask & ~recConstFlushedMask;
	int zeros = 0, ones = 0;
	for (int i = 0; i < 32; i++)
	{
		if (!(pending & (1u << i)))
			continue;
		zeros += recConstValues[i] == 0;
		ones += recConstValues[i] == ~0ull;
	}

	const auto done = [forget](int i) {
		recConstFlushedMask |= 1u << i;
		if (forget)
			recConstMask &= ~(1u << i);
	};
	// Expects the value in rax and keeps it there across the stores, with addresses going through
	// rcx.
	const auto store_shared = [&](uint64_t value) {
		for (int i = 0; i < 32; i++)
		{
			if ((pending & (1u << i)) && recConstValues[i] == value)
			{
				EmitMOV_MR(recHostMem(recGPRHome(i), 8, rcx), rax);
				done(i);
			}
		}
	};

	// Sharing pays from two equal values on. With r4 and r5 zero and r6 all ones, one XOR serves
	// two stores, and r6 is left to the last loop as an immediate store.
	if (zeros >= 2)
	{
		EmitGroup1_RR(ALU::XOR, eax, eax);
		store_shared(0);
	}
	if (ones >= 2)
	{
		// After the zero stores rax is still 0, so NOT turns it into all ones without a 64-bit
		// immediate.
		if (zeros >= 2)
			EmitGroup3_R(ALU::NOT, rax);
		else
			EmitMOV64_RI(rax, -1);
		store_shared(~0ull);
	}
	for (int i = 0; i < 32; i++)
	{
		const uint32_t bit = 1u << i;
		if (!(pending & bit) || (recConstFlushedMask & bit))
			continue;
		GprStoreConstant(i, recConstValues[i]);
		done(i);
	}
}
