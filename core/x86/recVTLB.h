// Memory accesses of translated EE code through the virtual TLB: the fast-memory form (one host
// access relative to the fast-memory base, rewritten into a slow-path call on its first fault), the
// page-table lookup with the TLB dispatcher stubs for handler pages, and constant addresses resolved
// at compile time. Slow paths take the guest address in ECX and a store's value in RDX (XMM1 for
// 128 bits); results come back in RAX (XMM0 for 128 bits).
#pragma once

#include "common/emitter/x86emitter.h"

#include <cstdint>

namespace RecVTLB
{
	static constexpr uint32_t DISPATCHER_SIZE = 640;
	static constexpr uint32_t STUB_SPACING = 0x20;
	static constexpr uint32_t SIGNED_READ_OFFSET = 0xA0;
	static constexpr uint32_t WRITE_OFFSET = 0x100;
	// A patchable access is at least as long as a 32-bit JMP.
	static constexpr uint32_t MIN_ACCESS_SIZE = 5;
} // namespace RecVTLB

// Where the TLB dispatcher block starts (valid from the recompiler's reset on).
extern uint8_t* vtlbDispatcherBase;

// The register to load into (general or XMM), normally allocated in the register cache; negative for
// a quadword that should stay in XMM0.
using vtlbDestination = int (*)();

void vtlb_GenerateDispatchers();
// The stubs by width index (0-4 for 8 to 128 bits).
const void* vtlb_GetReadDispatcher(int width_index, bool sign);
const void* vtlb_GetWriteDispatcher(int width_index);

int vtlb_EmitLoadDynamic(int bits, bool sign, bool fpr, int address_reg, vtlbDestination dest = nullptr);
int vtlb_EmitLoadConst(int bits, bool sign, bool fpr, uint32_t address, vtlbDestination dest = nullptr);
int vtlb_EmitLoadQuadDynamic(int bits, int address_reg, vtlbDestination dest = nullptr);
int vtlb_EmitLoadQuadConst(int bits, uint32_t address, vtlbDestination dest = nullptr);
void vtlb_EmitStoreDynamic(int bits, bool fpr, int address_reg, int value_reg);
void vtlb_EmitStoreConst(int bits, bool fpr, uint32_t address, int value_reg);
void vtlb_EmitPrepRegs(int address_reg, int value_reg, int bits, bool fpr);
void vtlb_EmitDirectRead(int bits, bool sign);
void vtlb_EmitDirectWrite(int bits);
// ECX (virtual) to EAX (physical); ECX and RDX are clobbered.
void vtlb_EmitVirtToPhys();

// The backpatcher the virtual TLB calls for a faulting fast access.
void vtlb_DynBackpatchLoadStore(uintptr_t code_address, uint32_t code_size, uint32_t guest_pc, uint32_t guest_addr,
	uint32_t gpr_bitmask, uint32_t fpr_bitmask, uint8_t address_register, uint8_t data_register, uint8_t size_in_bits,
	bool is_signed, bool is_load, bool is_fpr);
