// Fast memory, backpatching and code-page protection. A 4 GB host range mirrors the EE virtual space:
// every virtual page whose translation is direct memory gets a 4 KB view of the same data-area page,
// so that generated code reaches guest memory with one host access. Pages without a view fault; the
// page-fault hook rewrites that access into a slow-path call (backpatching). The same hook makes RAM
// pages holding compiled code writable again after their first write and drops their code.
//
// Everything runs on the CPU thread, except the page-fault hook, which runs on the faulting thread
// inside the page-fault handler's lock.
#pragma once

#include "common/HostSys.h"

#include <cstddef>
#include <cstdint>

// One fast-memory access site left by a code generator, so that a fault there can be backpatched.
struct vtlbLoadStoreInfo
{
	uint32_t guest_pc;
	uint32_t gpr_bitmask;
	uint32_t fpr_bitmask;
	uint8_t code_size;
	uint8_t address_register;
	uint8_t data_register;
	uint8_t size_in_bits;
	bool is_signed;
	bool is_load;
	bool is_fpr;
};

// The state of a RAM page that may hold compiled code.
enum vtlbCodePageState : uint32_t
{
	vtlbCodePageUnprotected = 0,
	vtlbCodePageProtected = 1, // read-only in the data area and every view
	vtlbCodePageManual = 2, // written after protection: the recompiler checks its code itself
	vtlbCodePageNotRAM = 3, // answer for an address outside EE RAM; never stored
};

// Rewrites a fast access into a slow-path call (the EE recompiler's backpatcher): code address, code
// length, guest PC, guest address, GPR mask, vector mask, address register, data register, size in
// bits, signed, load, vector.
using vtlbBackpatchFunction = void (*)(uintptr_t code_address, uint32_t code_size, uint32_t guest_pc,
	uint32_t guest_addr, uint32_t gpr_bitmask, uint32_t fpr_bitmask, uint8_t address_register, uint8_t data_register,
	uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr);

bool vtlb_AllocFastmem();
void vtlb_ReleaseFastmem();
// The EE recompiler and fast memory are both switched on, and the area exists.
bool vtlb_IsFastmemInEffect();
// Base of the 4 GB area; null while released.
uint8_t* vtlb_GetFastmemBase();

void vtlb_MapFastmemPage(uint32_t vaddr, uint32_t offset, const PageProtectionMode& mode);
// Views of `count` pages from `vaddr` onto consecutive data-area pages from `offset`, in one host
// mapping where the host allows; each page stays a view of its own (unmapped or remapped alone).
void vtlb_MapFastmemPages(uint32_t vaddr, uint32_t offset, uint32_t count, const PageProtectionMode& mode);
void vtlb_UnmapFastmemPage(uint32_t vaddr);
// The fast-memory side of mapping a virtual range straight to a host buffer: the scratchpad gets its
// views, any other buffer none.
void vtlb_MapFastmemBuffer(uint32_t vaddr, void* buffer, uint32_t size);
void vtlb_UnmapAllFastmemPages();
void vtlb_ResetFastmem();
// Warns when the views now mapped could pass the host's limit on mappings once code pages split them.
void vtlb_CheckFastmemMapLimit();
void vtlb_ClearFastmem();

// Whether a host page lies in memory that can be viewed, and if so its data-area offset, the bytes
// left to the end of its region and the protection its views get. Any out pointer may be null.
bool vtlb_GetDataAreaOffset(const void* host, uint32_t* offset, size_t* bytes_left, PageProtectionMode* mode);
// Changes the protection of every view of the pages of a physical range. False when the host refused.
bool vtlb_ProtectFastmemViews(uint32_t paddr, size_t size, const PageProtectionMode& mode);

void vtlb_AddLoadStoreInfo(uintptr_t code_address, uint32_t code_size, uint32_t guest_pc, uint32_t gpr_bitmask,
	uint32_t fpr_bitmask, uint8_t address_register, uint8_t data_register, uint8_t size_in_bits, bool is_signed,
	bool is_load, bool is_fpr);
bool vtlb_PCHasFastmemFault(uint32_t guest_pc);
void vtlb_ClearLoadStoreInfo();
bool vtlb_BackpatchLoadStore(uintptr_t code_address, uintptr_t fault_address);
// The EE recompiler installs its backpatcher; without one no access can be backpatched.
void vtlb_SetBackpatchFunction(vtlbBackpatchFunction function);

// The page-fault hook: 0 when the fault was handled, 1 to pass it on.
int vtlb_HandlePageFault(uintptr_t code_address, uintptr_t fault_address, bool is_write);

vtlbCodePageState vtlb_GetCodePageState(uint32_t paddr);
void vtlb_ProtectCodePage(uint32_t vaddr);
void vtlb_ResetCodePageProtection();
// Drops, on the CPU thread, the code of pages that another thread's writes unprotected.
void vtlb_ProcessPendingCodeClears();
