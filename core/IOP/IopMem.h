// The IOP's memory map: RAM (mirrored every RAM size through the first 8 MB), the boot ROM and its
// companions, the hardware page, the CD/DVD registers, the SIF registers shared with the EE, the
// DEV9 expansion bay and the SPU2. RAM and ROM are reached through two tables of host pointers, one
// entry per 64 KB page; everything else by decoding the page.
#pragma once

#include <cstdint>
#include <string>

class SaveStateBase;

// The IOP memory block (in the VM's data reserve): RAM, then the page-0x1F00 area, then the SIF area.
extern uint8_t* iopMem;
static constexpr uint32_t IOP_MEM_PAGE_1F00 = 0x8000000;
static constexpr uint32_t IOP_MEM_SIF = 0x8010000;
static constexpr uint32_t IOP_MEM_SIF_SIZE = 0x100;

// 8192 host pointers each, one per 64 KB page of the 29-bit physical space; null: not memory.
extern uintptr_t* iopMemWriteLut;
extern uintptr_t* iopMemReadLut;

// Allocates the tables and locates the memory block (the VM's memory allocation).
void iopMemAlloc();

// The SIF area's bytes in a save state. Without a memory block the area of a cleared block is
// saved and a loaded one is passed over. False once the state is in error.
bool iopMemFreezeSifArea(SaveStateBase& state);

namespace IopMemory
{
	void ReleaseLookupTables();
	// Fills the tables for the RAM size in force and zeroes RAM, the page-0x1F00 area and the SIF area.
	void ResetLookupTables();
} // namespace IopMemory

uint8_t iopMemRead8(uint32_t address);
uint16_t iopMemRead16(uint32_t address);
uint32_t iopMemRead32(uint32_t address);
void iopMemWrite8(uint32_t address, uint8_t value);
void iopMemWrite16(uint32_t address, uint16_t value);
void iopMemWrite32(uint32_t address, uint32_t value);

// Bulk access without hardware side effects (the debugger, the BIOS emulation). Reads and writes
// stop at the first page that is not memory and answer false, the bytes before it moved.
bool iopMemSafeReadBytes(uint32_t address, void* dst, uint32_t length);
bool iopMemSafeWriteBytes(uint32_t address, const void* src, uint32_t length);
// -1 on a page that is not memory, else the first nonzero memcmp result of a chunk, or 0.
int iopMemSafeCmpBytes(uint32_t address, const void* src, uint32_t length);
// A device's bulk transfer to or from RAM (no lookup tables, no code dropped): the address is taken
// within RAM, and a transfer that reaches RAM's end goes on at its start, as the masked address
// would. At most the RAM size at a time.
void iopMemWriteRamWrapped(uint32_t address, const void* src, uint32_t length);
void iopMemReadRamWrapped(uint32_t address, void* dst, uint32_t length);
// Bytes up to a NUL or max_length characters.
std::string iopMemReadString(uint32_t address, uint32_t max_length);
