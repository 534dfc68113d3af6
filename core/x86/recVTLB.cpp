// EE memory accesses of translated code through the virtual TLB, the TLB dispatcher stubs and the
// backpatcher that turns a faulting fast access into a jump to a slow-path thunk.

#include "core/x86/recVTLB.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/EE/HwRegisters.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900.h"
#include "core/x86/iR5900Compile.h"

#include <cstring>

using namespace x86Emitter;

// Start of the stub block. Plain reads, signed reads and writes each have their own offset from
// it, with one stub per width index, so vtlb_GenerateDispatchers has to set it before either
// getter is used.
uint8_t* vtlbDispatcherBase = nullptr;

namespace
{
	int WidthIndex(int bits)
	{
		switch (bits)
		{
			case 8: return 0;
			case 16: return 1;
			case 32: return 2;
			case 64: return 3;
			default: return 4;
		}
	}

	RegOperand Gpr(int reg, int size) { return RegOperand{size, reg}; }
	RegOperand Xmm(int reg) { return RegOperand{16, reg}; }

	// The byte form of a register: SPL, BPL, SIL and DIL for 4 to 7.
	RegOperand Byte(int reg) { return (reg >= 4 && reg <= 7) ? RegOperand{1, reg + 16} : RegOperand{1, reg}; }

	IndirectOperand FastmemOperand(int address_reg, int size)
	{
		// RBP has to hold the fastmem base. The index is the full 64-bit register, so the upper
		// half of the guest address must be zero.
		return IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rbp, Gpr(address_reg, 8))).WithSize(size);
	}

	// Bit i is set while host register i is allocated. The mask is recorded with each fast access
	// to tell the backpatcher which registers its thunk has to preserve.
	uint32_t SlotMask(bool xmm)
	{
		uint32_t mask = 0;
		for (int i = 0; i < 16; i++)
			if (xmm ? xmmregs[i].inuse : x86regs[i].inuse)
				mask |= 1u << i;
		return mask;
	}

	int DefaultDestination(bool xmm)
	{
		if (xmm)
			_releaseXMMreg(0);
		else
			_releaseX86regOperand(rax);
		return 0;
	}

	int Destination(vtlbDestination dest, bool xmm)
	{
		return dest ? dest() : DefaultDestination(xmm);
	}

	bool UseFastmem()
	{
		// An instruction that has already faulted is compiled with the lookup path instead, so it
		// doesn't fault and get patched again.
		return recFastmemInUse() && vtlb_GetFastmemBase() && !vtlb_PCHasFastmemFault(recCompilePC);
	}

	// A load of the given width from mem into d, with the extension the load asks for.
	void EmitLoad(const IndirectOperand& mem, int bits, bool sign, bool fpr, int d)
	{
		// The 128-bit case is tested before fpr because both use an XMM register. Signed integer
		// loads fill all 64 bits; unsigned ones write the 32-bit register, which clears the upper
		// half by the x86-64 rules.
		if (bits == 128)
			EmitSIMDMove_RM(SIMD::MOVAPS, Xmm(d), mem.WithSize(16));
		else if (fpr)
			EmitMOVSS_RM(Xmm(d), mem.WithSize(4));
		else if (bits == 8)
			EmitMOVX8_RM(sign, sign ? Gpr(d, 8) : Gpr(d, 4), mem.WithSize(1));
		else if (bits == 16)
			EmitMOVX16_RM(sign, sign ? Gpr(d, 8) : Gpr(d, 4), mem.WithSize(2));
		else if (bits == 32)
		{
			if (sign)
				EmitMOVSXD_RM(Gpr(d, 8), mem.WithSize(4));
			else
				EmitMOV_RM(Gpr(d, 4), mem.WithSize(4));
		}
		else
			EmitMOV_RM(Gpr(d, 8), mem.WithSize(8));
	}

	void EmitStore(const IndirectOperand& mem, int bits, bool fpr, int v)
	{
		if (bits == 128)
			EmitSIMDMove_MR(SIMD::MOVAPS, mem.WithSize(16), Xmm(v));
		else if (fpr)
			EmitMOVSS_MR(mem.WithSize(4), Xmm(v));
		else if (bits == 8)
			EmitMOV_MR(mem.WithSize(1), Byte(v));
		else
			EmitMOV_MR(mem.WithSize(bits / 8), Gpr(v, bits / 8));
	}

	void PadToPatchable(const uint8_t* start)
	{
		// The backpatcher later writes a jump over this access, so a short instruction is
		// stretched with NOPs to leave room for it.
		while (GetCodePtr() - start < static_cast<ptrdiff_t>(RecVTLB::MIN_ACCESS_SIZE))
			EmitNOP();
	}

	// Moves a handler's or stub's result (RAX or XMM0) into d.
	void MoveResult(int bits, bool sign, bool fpr, int d, bool extend)
	{
		if (bits == 128)
		{
			// Nothing is moved for 0, where the result already is, nor for a negative d, which
			// means that the caller wants no destination.
			if (d > 0)
				EmitSIMDMove_RR(SIMD::MOVAPS, Xmm(d), xmm0);
			return;
		}
		if (fpr)
		{
			EmitMOVQ_XR(Xmm(d), eax);
			return;
		}
		if (!extend)
		{
			if (d != 0)
				EmitMOV_RR(Gpr(d, 8), rax);
			return;
		}
		switch (bits)
		{
			case 8: EmitMOVX8_RR(sign, sign ? Gpr(d, 8) : Gpr(d, 4), al); break;
			case 16: EmitMOVX16_RR(sign, sign ? Gpr(d, 8) : Gpr(d, 4), ax); break;
			case 32:
				if (sign)
					EmitMOVSXD_RR(Gpr(d, 8), eax);
				else
					EmitMOV_RR(Gpr(d, 4), eax);
				break;
			default:
				if (d != 0)
					EmitMOV_RR(Gpr(d, 8), rax);
				break;
		}
	}

	// On entry RAX holds the map entry, whose low byte is the handler id, and ECX the guest
	// address plus that entry. Subtracting the id leaves the physical address as the handler's
	// argument. The 40 bytes are 32 of shadow space plus 8 to realign RSP after the return
	// address.
	void EmitStub(int w, bool read, bool sign)
	{
		void* const table = &vtlbHandlerTables[w][read ? 0 : 128];
		EmitGroup1_RI(ALU::SUB, rsp, 40);
		EmitMOVX8_RR(false, eax, al);
		EmitGroup1_RR(ALU::SUB, ecx, eax);
		EmitBranchIndirectMem(true, IndirectOperand::FromAddressInfo(AddressFromHostPointer(r8, table, AddressInfo::FromScaledIndex(rax, 8))));
		// Narrow results are widened here, so code that calls a stub can copy RAX as it is, just
		// as after a direct read.
		if (read)
		{
			if (w == 0)
				EmitMOVX8_RR(sign, rax, al);
			else if (w == 1)
				EmitMOVX16_RR(sign, rax, ax);
			else if (w == 2 && sign)
				EmitCDQE();
		}
		EmitGroup1_RI(ALU::ADD, rsp, 40);
		EmitRET();
	}

	// The lookup path: direct access through RCX for plain memory, the dispatcher otherwise.
	void EmitLookupLoad(int bits, bool sign)
	{
		// The jump tests the sign flag left by the final ADD of vtlb_EmitPrepRegs, so nothing that
		// changes flags may be emitted between the two. A negative sum means a handler page,
		// otherwise RCX is a host pointer.
		ForwardJump slow(1, Cond::S);
		vtlb_EmitDirectRead(bits, bits == 128 ? false : sign);
		ForwardJump end(1);
		slow.SetTarget(1);
		// Signed stubs exist for 8, 16 and 32 bits only; a 64-bit read has nothing to extend and
		// uses the plain one.
		EmitFastCall(vtlb_GetReadDispatcher(WidthIndex(bits), sign && bits <= 32));
		end.SetTarget(1);
	}

	void EmitLookupStore(int bits)
	{
		ForwardJump slow(1, Cond::S);
		vtlb_EmitDirectWrite(bits);
		ForwardJump end(1);
		slow.SetTarget(1);
		EmitFastCall(vtlb_GetWriteDispatcher(WidthIndex(bits)));
		end.SetTarget(1);
	}

	void* HandlerOf(int w, bool read, uint32_t id)
	{
		return vtlbHandlerTables[w][(read ? 0 : 128) + (id & 0x7F)];
	}
} // namespace

void vtlb_GenerateDispatchers()
{
	vtlbDispatcherBase = GetCodePtr();
	// 0xCC is INT3, so a stray jump into a gap between stubs traps at once instead of running
	// leftover bytes.
	std::memset(vtlbDispatcherBase, 0xCC, RecVTLB::DISPATCHER_SIZE);
	for (int w = 0; w < 5; w++)
	{
		// Each stub is emitted at the address that the getter computes, so its code has to fit
		// within STUB_SPACING.
		SetCodePtr(const_cast<void*>(vtlb_GetReadDispatcher(w, false)));
		EmitStub(w, true, false);
	}
	for (int w = 0; w < 3; w++)
	{
		SetCodePtr(const_cast<void*>(vtlb_GetReadDispatcher(w, true)));
		EmitStub(w, true, true);
	}
	for (int w = 0; w < 5; w++)
	{
		SetCodePtr(const_cast<void*>(vtlb_GetWriteDispatcher(w)));
		EmitStub(w, false, false);
	}
	SetCodePtr(vtlbDispatcherBase + RecVTLB::DISPATCHER_SIZE);
}

const void* vtlb_GetReadDispatcher(int width_index, bool sign)
{
	return vtlbDispatcherBase + (sign ? RecVTLB::SIGNED_READ_OFFSET : 0) + RecVTLB::STUB_SPACING * width_index;
}

const void* vtlb_GetWriteDispatcher(int width_index)
{
	return vtlbDispatcherBase + RecVTLB::WRITE_OFFSET + RecVTLB::STUB_SPACING * width_index;
}

// Sets up the registers that the direct access and the stubs share: RCX for the guest address plus
// its map entry, RAX for the entry alone, and RDX or XMM1 for a stored value. A negative value_reg
// means a load. R8 is used as scratch for the table address.
void vtlb_EmitPrepRegs(int address_reg, int value_reg, int bits, bool fpr)
{
	_releaseX86regOperand(rcx);
	if (address_reg != 1)
		EmitMOV_RR(ecx, Gpr(address_reg, 4));
	if (value_reg >= 0)
	{
		if (bits == 128)
		{
			_releaseXMMreg(1);
			EmitSIMDMove_RR(SIMD::MOVAPS, xmm1, Xmm(value_reg));
		}
		else
		{
			_releaseX86regOperand(rdx);
			if (fpr)
				EmitMOVQ_RX(edx, Xmm(value_reg));
			else if (value_reg != 2)
				EmitMOV_RR(rdx, Gpr(value_reg, 8));
		}
	}
	EmitMOV_RR(eax, ecx);
	// The page number picks an 8-byte entry: address 0x00123456 reads entry 0x123. The entry is
	// added to the whole address, offset included, so for plain memory it is the distance from
	// guest to host address.
	EmitGroup2_RI(ALU::SHR, eax, 12);
	EmitMOV_RM(rax, IndirectOperand::FromAddressInfo(AddressFromHostPointer(r8, vtlbVirtualMap, AddressInfo::FromScaledIndex(rax, 8))));
	EmitGroup1_RR(ALU::ADD, rcx, rax);
}

void vtlb_EmitDirectRead(int bits, bool sign)
{
	const IndirectOperand mem = Mem(rcx);
	switch (bits)
	{
		case 8: EmitMOVX8_RM(sign, rax, mem.WithSize(1)); break;
		case 16: EmitMOVX16_RM(sign, rax, mem.WithSize(2)); break;
		case 32:
			if (sign)
				EmitMOVSXD_RM(rax, mem.WithSize(4));
			else
				EmitMOV_RM(eax, mem.WithSize(4));
			break;
		case 64: EmitMOV_RM(rax, mem.WithSize(8)); break;
		default: EmitSIMDMove_RM(SIMD::MOVAPS, xmm0, mem.WithSize(16)); break;
	}
}

void vtlb_EmitDirectWrite(int bits)
{
	const IndirectOperand mem = Mem(rcx);
	switch (bits)
	{
		case 8: EmitMOV_MR(mem.WithSize(1), dl); break;
		case 16: EmitMOV_MR(mem.WithSize(2), dx); break;
		case 32: EmitMOV_MR(mem.WithSize(4), edx); break;
		case 64: EmitMOV_MR(mem.WithSize(8), rdx); break;
		default: EmitSIMDMove_MR(SIMD::MOVAPS, mem.WithSize(16), xmm1); break;
	}
}

int vtlb_EmitLoadDynamic(int bits, bool sign, bool fpr, int address_reg, vtlbDestination dest)
{
	if (UseFastmem())
	{
		// The destination is chosen before start is taken, because freeing a register can emit
		// code, and that code must stay outside the range that the backpatcher overwrites.
		const int d = Destination(dest, fpr);
		uint8_t* const start = GetCodePtr();
		EmitLoad(FastmemOperand(address_reg, 0), bits, sign, fpr, d);
		PadToPatchable(start);
		vtlb_AddLoadStoreInfo(reinterpret_cast<uintptr_t>(start), static_cast<uint32_t>(GetCodePtr() - start), recCompilePC,
			SlotMask(false), SlotMask(true), static_cast<uint8_t>(address_reg), static_cast<uint8_t>(d),
			static_cast<uint8_t>(bits), sign, true, fpr);
		return d;
	}
	recFlushForCall(0);
	vtlb_EmitPrepRegs(address_reg, -1, bits, fpr);
	EmitLookupLoad(bits, sign);
	const int d = Destination(dest, fpr);
	// No extension is needed, since both the direct read and the stub have already widened the
	// value in RAX.
	MoveResult(bits, sign, fpr, d, false);
	return d;
}

int vtlb_EmitLoadQuadDynamic(int bits, int address_reg, vtlbDestination dest)
{
	(void)address_reg;
	if (UseFastmem())
	{
		const int d = Destination(dest, true);
		// A negative d means that the value is discarded. The load is still emitted, into XMM0, so
		// that the access itself takes place.
		const int target = d >= 0 ? d : 0;
		uint8_t* const start = GetCodePtr();
		EmitLoad(FastmemOperand(1, 0), bits, false, true, target);
		PadToPatchable(start);
		vtlb_AddLoadStoreInfo(reinterpret_cast<uintptr_t>(start), static_cast<uint32_t>(GetCodePtr() - start), recCompilePC,
			SlotMask(false), SlotMask(true), 1, static_cast<uint8_t>(target), static_cast<uint8_t>(bits), false, true, true);
		return d;
	}
	recFlushForCall(0);
	vtlb_EmitPrepRegs(1, -1, bits, true);
	EmitLookupLoad(bits, false);
	const int d = Destination(dest, true);
	MoveResult(bits, false, true, d, false);
	return d;
}

int vtlb_EmitLoadConst(int bits, bool sign, bool fpr, uint32_t address, vtlbDestination dest)
{
	const int64_t e = vtlbVirtualMap[address >> VTLB::PAGE_BITS];
	const int64_t p = vtlbTranslate(e, address);
	// The address is known while compiling, so the map is consulted now and no lookup is emitted.
	// A result of zero or more is a host pointer that the code can use directly.
	if (p >= 0)
	{
		const int d = Destination(dest, fpr);
		const RegOperand scratch = fpr ? rax : Gpr(d, 8);
		EmitLoad(recHostMem(reinterpret_cast<const void*>(p), 0, scratch), bits, sign, fpr, d);
		return d;
	}
	// The handler id is the entry's low byte and is still included in the translated value. If the
	// low half of p is 0x1000F005 and the id is 5, the physical address is 0x1000F000.
	const uint32_t id = static_cast<uint32_t>(e & 0xFF);
	const uint32_t paddr = static_cast<uint32_t>(p) - id;
	// Unless the speedhack is on, this register is read straight from its backing memory, which
	// saves the flush and the handler call.
	if (bits == 32 && paddr == HwReg::INTC_STAT && !EmuConfig.Speedhacks.IntcStat)
	{
		const int d = Destination(dest, fpr);
		const void* const host = &psHu32(HwReg::INTC_STAT);
		if (fpr)
			EmitMOVD_XM(Xmm(d), recHostMem(host, 4));
		else if (sign)
			EmitMOVSXD_RM(Gpr(d, 8), recHostMem(host, 4, Gpr(d, 8)));
		else
			EmitMOV_RM(Gpr(d, 4), recHostMem(host, 4, Gpr(d, 8)));
		return d;
	}
	recFlushForCall(0);
	EmitMOV_RI(ecx, paddr);
	EmitFastCall(HandlerOf(WidthIndex(bits), true, id));
	const int d = Destination(dest, fpr);
	// The handler was called directly, without a stub to widen its result, so the extension is
	// done here.
	MoveResult(bits, sign, fpr, d, true);
	return d;
}

int vtlb_EmitLoadQuadConst(int bits, uint32_t address, vtlbDestination dest)
{
	const int64_t e = vtlbVirtualMap[address >> VTLB::PAGE_BITS];
	const int64_t p = vtlbTranslate(e, address);
	if (p >= 0)
	{
		const int d = Destination(dest, true);
		// With no destination a read of plain memory emits nothing. The handler path below still
		// makes its call, since a hardware read can have side effects.
		if (d >= 0)
			EmitLoad(recHostMem(reinterpret_cast<const void*>(p), 16), bits, false, true, d);
		return d;
	}
	const uint32_t id = static_cast<uint32_t>(e & 0xFF);
	recFlushForCall(0);
	EmitMOV_RI(ecx, static_cast<uint32_t>(p) - id);
	EmitFastCall(HandlerOf(4, true, id));
	const int d = Destination(dest, true);
	MoveResult(128, false, true, d, false);
	return d;
}

void vtlb_EmitStoreDynamic(int bits, bool fpr, int address_reg, int value_reg)
{
	if (UseFastmem())
	{
		uint8_t* const start = GetCodePtr();
		EmitStore(FastmemOperand(bits == 128 ? 1 : address_reg, 0), bits, fpr, value_reg);
		PadToPatchable(start);
		// A 128-bit store is recorded as fpr too, so that its value register isn't taken for a
		// general one.
		vtlb_AddLoadStoreInfo(reinterpret_cast<uintptr_t>(start), static_cast<uint32_t>(GetCodePtr() - start), recCompilePC,
			SlotMask(false), SlotMask(true), static_cast<uint8_t>(bits == 128 ? 1 : address_reg),
			static_cast<uint8_t>(value_reg), static_cast<uint8_t>(bits), false, false, fpr || bits == 128);
		return;
	}
	recFlushForCall(0);
	vtlb_EmitPrepRegs(address_reg, value_reg, bits, fpr);
	EmitLookupStore(bits);
}

void vtlb_EmitStoreConst(int bits, bool fpr, uint32_t address, int value_reg)
{
	const int64_t e = vtlbVirtualMap[address >> VTLB::PAGE_BITS];
	const int64_t p = vtlbTranslate(e, address);
	if (p >= 0)
	{
		EmitStore(recHostMem(reinterpret_cast<const void*>(p), 0, rax), bits, fpr, value_reg);
		return;
	}
	const uint32_t id = static_cast<uint32_t>(e & 0xFF);
	recFlushForCall(0);
	_releaseX86regOperand(rcx);
	EmitMOV_RI(ecx, static_cast<uint32_t>(p) - id);
	// The value goes where vtlb_EmitPrepRegs would put it, RDX or XMM1, because this is the same
	// handler that a write stub would call.
	if (bits < 128)
	{
		_releaseX86regOperand(rdx);
		if (fpr)
			EmitMOVQ_RX(edx, Xmm(value_reg));
		else if (value_reg != 2)
			EmitMOV_RR(rdx, Gpr(value_reg, 8));
	}
	else
	{
		_releaseXMMreg(1);
		EmitSIMDMove_RR(SIMD::MOVAPS, xmm1, Xmm(value_reg));
	}
	EmitFastCall(HandlerOf(WidthIndex(bits), false, id));
}

// Takes the address in ECX and leaves the physical one in EAX, overwriting ECX and RDX. For
// 0x00012345 the offset is 0x345 and the page index 0x12; an entry of 0x00034000 gives 0x00034345.
// The OR relies on entries having their low 12 bits clear.
void vtlb_EmitVirtToPhys()
{
	EmitMOV_RR(eax, ecx);
	EmitGroup1_RI(ALU::AND, ecx, 0xFFF);
	EmitGroup2_RI(ALU::SHR, eax, 12);
	EmitMOV_RM(eax, IndirectOperand::FromAddressInfo(AddressFromHostPointer(rdx, vtlbVirtToPhysMap, AddressInfo::FromScaledIndex(rax, 4))).WithSize(4));
	EmitGroup1_RR(ALU::OR, eax, ecx);
}

// --- Backpatching -------------------------------------------------------------------------------

void vtlb_DynBackpatchLoadStore(uintptr_t code_address, uint32_t code_size, uint32_t guest_pc, uint32_t guest_addr,
	uint32_t gpr_bitmask, uint32_t fpr_bitmask, uint8_t address_register, uint8_t data_register, uint8_t size_in_bits,
	bool is_signed, bool is_load, bool is_fpr)
{
	(void)guest_pc;
	(void)guest_addr;
	recBeginAuxCode();
	uint8_t* const thunk = GetCodePtr();

	// Caller-saved registers that hold something, but not the one the load fills.
	int saved_xmm[16], xmm_count = 0, saved_gpr[16], gpr_count = 0;
	for (int i = 0; i < 6; i++)
	{
		// The register that a load fills is left out, as restoring it at the end would overwrite
		// the value just read.
		if ((fpr_bitmask & (1u << i)) && !(is_load && is_fpr && i == data_register))
			saved_xmm[xmm_count++] = i;
	}
	for (const int i : {0, 1, 2, 8, 9, 10, 11})
	{
		if ((gpr_bitmask & (1u << i)) && !(is_load && !is_fpr && i == data_register))
			saved_gpr[gpr_count++] = i;
	}
	// The general registers take 8 bytes each, rounded up to an even number to keep RSP aligned:
	// two XMMs and three general registers need 32 + 32 + 32 = 96. The XMMs are stored first, so
	// their offsets stay multiples of 16 for MOVAPS.
	const int frame = 32 + 16 * xmm_count + 16 * ((gpr_count + 1) / 2);

	EmitGroup1_RI(ALU::SUB, rsp, frame);
	int offset = 32;
	for (int k = 0; k < xmm_count; k++, offset += 16)
		EmitSIMDMove_MR(SIMD::MOVAPS, Mem(rsp, offset, 16), Xmm(saved_xmm[k]));
	for (int k = 0; k < gpr_count; k++, offset += 8)
		EmitMOV_MR(Mem(rsp, offset, 8), Gpr(saved_gpr[k], 8));

	if (is_load)
	{
		vtlb_EmitPrepRegs(address_register, -1, size_in_bits, is_fpr);
		EmitLookupLoad(size_in_bits, is_signed);
		// The result has to leave RAX or XMM0 before the restores below, which may reload those
		// registers with their old contents.
		if (size_in_bits == 128)
		{
			if (data_register != 0)
				EmitSIMDMove_RR(SIMD::MOVAPS, Xmm(data_register), xmm0);
		}
		else if (is_fpr)
			EmitMOVQ_XR(Xmm(data_register), eax);
		else if (data_register != 0)
			EmitMOV_RR(Gpr(data_register, 8), rax);
	}
	else
	{
		vtlb_EmitPrepRegs(address_register, data_register, size_in_bits, is_fpr);
		EmitLookupStore(size_in_bits);
	}

	// The restore walks the same lists from the same offset as the save, so both have to keep one
	// order.
	offset = 32;
	for (int k = 0; k < xmm_count; k++, offset += 16)
		EmitSIMDMove_RM(SIMD::MOVAPS, Xmm(saved_xmm[k]), Mem(rsp, offset, 16));
	for (int k = 0; k < gpr_count; k++, offset += 8)
		EmitMOV_RM(Gpr(saved_gpr[k], 8), Mem(rsp, offset, 8));
	EmitGroup1_RI(ALU::ADD, rsp, frame);
	EmitJumpToAddress(Cond::Always, reinterpret_cast<const void*>(code_address + code_size));
	recEndAuxCode();

	// The thunk is complete before the faulting access is replaced, so the jump written here leads
	// to finished code.
	SetCodePtr(reinterpret_cast<void*>(code_address));
	EmitJumpToAddress(Cond::Always, thunk);
	const uint32_t written = static_cast<uint32_t>(GetCodePtr() - reinterpret_cast<uint8_t*>(code_address));
	if (written > code_size)
	{
		GSR_ASSERT_MSG(false, "Overflowed when backpatching");
		return;
	}
	// The thunk returns to the end of the old access, so these bytes are just filler. An 8-byte
	// access replaced by a 5-byte jump gets three of them.
	while (GetCodePtr() < reinterpret_cast<uint8_t*>(code_address + code_size))
		EmitByte(0x90);
}
