// SysMemory: the VM's one host memory reservation, which holds the emulated memories and the code
// areas of the code generators.
//
// The reservation starts with the data area, a view of one shared-memory object, so that any page
// of the emulated memories can be mapped a second time elsewhere: an offset into the data area is
// also the offset into the object. The code area follows, private read/write/execute memory.
#pragma once

#include "common/HostSys.h"

#include <cstddef>
#include <cstdint>

class Error;
class SaveStateBase;

namespace ConsoleMemorySize
{
	static constexpr uint32_t MainRam = 0x2000000; // 32 MB
	static constexpr uint32_t ExtraRam = 0x8000000; // 128 MB
	static constexpr uint32_t IopRam = 0x200000; // 2 MB
	static constexpr uint32_t ExtraIopRam = 0x800000; // 8 MB
	static constexpr uint32_t Scratch = 0x4000;
	static constexpr uint32_t Rom = 0x400000;
	static constexpr uint32_t Rom1 = 0x400000;
	static constexpr uint32_t Rom2 = 0x400000;
	static constexpr uint32_t ZeroReadFiller = 0x100000;
	static constexpr uint32_t WriteFiller = 0x100000;
} // namespace ConsoleMemorySize

// The EE memory block at the start of the data area.
struct EEMemoryBlock
{
	uint8_t Main[ConsoleMemorySize::ExtraRam];
	uint8_t Scratch[ConsoleMemorySize::Scratch];
	uint8_t ROM[ConsoleMemorySize::Rom];
	uint8_t ROM1[ConsoleMemorySize::Rom1];
	uint8_t ROM2[ConsoleMemorySize::Rom2];
	uint8_t ZeroRead[ConsoleMemorySize::ZeroReadFiller]; // DMA reads from addresses without memory
	uint8_t ZeroWrite[ConsoleMemorySize::WriteFiller]; // DMA writes to addresses without memory
};
static_assert(offsetof(EEMemoryBlock, Scratch) == 0x8000000);
static_assert(offsetof(EEMemoryBlock, ROM) == 0x8004000);
static_assert(offsetof(EEMemoryBlock, ROM1) == 0x8404000);
static_assert(offsetof(EEMemoryBlock, ROM2) == 0x8804000);
static_assert(offsetof(EEMemoryBlock, ZeroRead) == 0x8C04000);
static_assert(offsetof(EEMemoryBlock, ZeroWrite) == 0x8D04000);
static_assert(sizeof(EEMemoryBlock) == 0x8E04000);

namespace HostMemoryMap
{
	// Data area: offsets from the data pointer, also offsets into the shared-memory object.
	static constexpr uint32_t EEmemOffset = 0x00000000;
	static constexpr uint32_t EEmemSize = 0x08F00000;
	static constexpr uint32_t IOPmemOffset = 0x08F00000;
	static constexpr uint32_t IOPmemSize = 0x08100000;
	static constexpr uint32_t VUmemOffset = 0x11000000;
	static constexpr uint32_t VUmemSize = 0x00100000;
	static constexpr uint32_t VTLBVirtMapOffset = 0x11100000;
	static constexpr uint32_t VTLBVirtMapSize = 0x00800000;
	static constexpr uint32_t VTLBAddrMapOffset = 0x11900000;
	static constexpr uint32_t VTLBAddrMapSize = 0x00400000;
	static constexpr uint32_t MainSize = 0x11D00000;

	// Code area: offsets from the code pointer.
	static constexpr uint32_t EErecOffset = 0x00000000;
	static constexpr uint32_t EErecSize = 0x04000000;
	static constexpr uint32_t IOPrecOffset = 0x04000000;
	static constexpr uint32_t IOPrecSize = 0x02000000;
	static constexpr uint32_t VIF0recOffset = 0x06000000;
	static constexpr uint32_t VIF0recSize = 0x00800000;
	static constexpr uint32_t VIF1recOffset = 0x06800000;
	static constexpr uint32_t VIF1recSize = 0x00800000;
	static constexpr uint32_t mVU0recOffset = 0x07000000;
	static constexpr uint32_t mVU0recSize = 0x04000000;
	static constexpr uint32_t mVU1recOffset = 0x0B000000;
	static constexpr uint32_t mVU1recSize = 0x04000000;
	static constexpr uint32_t VIFUnpackRecOffset = 0x0F000000;
	static constexpr uint32_t VIFUnpackRecSize = 0x00100000;
	static constexpr uint32_t SWrecOffset = 0x0F100000;
	static constexpr uint32_t SWrecSize = 0x04000000;
	static constexpr uint32_t CodeSize = 0x13100000;

	static constexpr size_t ReservationSize = static_cast<size_t>(MainSize) + CodeSize;

	static_assert(EEmemOffset + EEmemSize == IOPmemOffset);
	static_assert(IOPmemOffset + IOPmemSize == VUmemOffset);
	static_assert(VUmemOffset + VUmemSize == VTLBVirtMapOffset);
	static_assert(VTLBVirtMapOffset + VTLBVirtMapSize == VTLBAddrMapOffset);
	static_assert(VTLBAddrMapOffset + VTLBAddrMapSize == MainSize);
	static_assert(sizeof(EEMemoryBlock) <= EEmemSize);
	static_assert(EErecOffset + EErecSize == IOPrecOffset);
	static_assert(IOPrecOffset + IOPrecSize == VIF0recOffset);
	static_assert(VIF0recOffset + VIF0recSize == VIF1recOffset);
	static_assert(VIF1recOffset + VIF1recSize == mVU0recOffset);
	static_assert(mVU0recOffset + mVU0recSize == mVU1recOffset);
	static_assert(mVU1recOffset + mVU1recSize == VIFUnpackRecOffset);
	static_assert(VIFUnpackRecOffset + VIFUnpackRecSize == SWrecOffset);
	static_assert(SWrecOffset + SWrecSize == CodeSize);
	static_assert(ReservationSize == 0x24E00000);
} // namespace HostMemoryMap

// The emulated memories, for outside readers (exported from the program).
extern "C" {
extern uint8_t* EEmem;
extern uint8_t* IOPmem;
extern uint8_t* VUmem;
}

namespace SysMemory
{
	// What the EE memory map (a layer above) adds to the memory's life cycle; installed by it, empty
	// entries do nothing.
	struct MapHooks
	{
		// Last step of Allocate (the fast-memory area and the page-fault hook); its result is
		// Allocate's.
		bool (*allocate)() = nullptr;
		// First step of Release.
		void (*release)() = nullptr;
		// Reset: rebuild the virtual TLB tables and the memory map.
		void (*reset)() = nullptr;
		// Last step of Reset, after the memories were cleared: the BIOS images into the ROM areas.
		void (*fill_roms)() = nullptr;
	};
	void SetMapHooks(const MapHooks& hooks);

	// Reserves and maps the VM's host memory; false after a reported failure (nothing is then held).
	bool Allocate();
	// Undoes Allocate; safe when nothing is allocated.
	void Release();
	// Unmaps the data area and closes the shared-memory object. The reservation and its code area
	// stay for the life of the process: code generators outside a VM use them too.
	void ReleaseReservation();
	// Clears the emulated memories and maps the address space again.
	void Reset();

	// Host addresses in the data area (unchecked; valid while allocated).
	uint8_t* GetDataPtr(size_t offset);
	// The host address of an offset into the code area (offset <= HostMemoryMap::CodeSize). The
	// reservation and the code area are made on first need, by Allocate or here (also outside a VM:
	// tests, benchmarks), and kept until the process ends. Null when the host refused them (reported).
	uint8_t* GetCodePtr(size_t offset);
	HostSys::SharedMemoryHandle GetDataFileHandle();
	EEMemoryBlock* GetEEMemoryBlock();
	// Zeroes [ptr, ptr + size) of the data area: its whole pages are given back to the host (they read
	// as zero and take no memory until written again), the rest is written; all of it is written
	// where the host refuses.
	void ClearData(uint8_t* ptr, size_t size);

	// Selects the 32 MB (false) or 128 MB (true) EE RAM layout, with the matching IOP RAM size.
	void SetRAMExtended(bool extended);
	bool IsRAMExtended();
	uint32_t GetEERAMSize();
	uint32_t GetIOPRAMSize();
	bool IsAllocated();

	// The memory-configuration entry of a save state: the RAM layout. A state made with the other
	// layout is refused (the VM's layout never changes here).
	[[nodiscard]] bool Freeze(SaveStateBase& state, Error* error = nullptr);
} // namespace SysMemory
