// The EE memory map and its region handlers.

#include "core/EE/memory/EEMemory.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/R5900Exceptions.h"
#include "core/EE/bios/BiosImage.h"
#include "core/Dve.h"
#include "core/EE/memory/Devices.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/Hw.h"
#include "core/GS/GSPrivRegs.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"

#include <cstring>

namespace
{
	// Marks the id of page 0x1000F000 as not registered yet. ReassignHandlers compares against it
	// and casts back to vtlbHandler only when the stored value differs.
	constexpr int64_t NO_HANDLER = -1;

	// The ids that tie registration to mapping: RegisterHandlers fills them, then MapPhysicalSpace
	// and MapVUMemory point address ranges at them. They mean something only after a ResetMap has
	// registered the handlers, and each reset overwrites them, so an id must not be kept elsewhere
	// across resets.
	struct RegionHandlers
	{
		vtlbHandler null_region;
		vtlbHandler cdvd;
		vtlbHandler window_18;
		vtlbHandler dve;
		vtlbHandler dev9;
		vtlbHandler spu2;
		vtlbHandler iop_window;
		vtlbHandler vu0_micro;
		vtlbHandler vu1_micro;
		vtlbHandler vu1_data;
		vtlbHandler iop_hw;
		vtlbHandler iop_page1;
		vtlbHandler iop_page3;
		vtlbHandler iop_page8;
		// Indexed by the 4 KB page inside 0x10000000-0x1000FFFF, so an access to 0x10003010 goes
		// to ee_hw[3]. Entry 15 is filled apart from the others because its callbacks depend on a
		// setting.
		vtlbHandler ee_hw[16];
		vtlbHandler gs;
		vtlbHandler gs_page0;
		vtlbHandler gs_page1;
	} s_ids;

	// Page 0x1000F000's id once a reset has registered it.
	int64_t s_hw_page_f = NO_HANDLER;

	// Going through memcpy keeps the access valid for any T and any alignment of the host pointer,
	// where a pointer cast would break the aliasing rules.
	template <typename T>
	T LoadAt(const uint8_t* p)
	{
		T value;
		std::memcpy(&value, p, sizeof(T));
		return value;
	}

	template <typename T>
	void StoreAt(uint8_t* p, T value)
	{
		std::memcpy(p, &value, sizeof(T));
	}

	// The accessed bytes inside a block of `size` bytes: accesses are aligned to their width.
	template <typename T>
	uint32_t Offset(uint32_t address, uint32_t size)
	{
		// The size must be a power of two for the mask to work, and a block smaller than its
		// mapped window repeats inside it. For a 32-bit access to 0x11008007 in a 0x4000-byte
		// block, the size mask gives 0x0007 and the width mask then gives 0x0004.
		return address & (size - 1) & ~static_cast<uint32_t>(sizeof(T) - 1);
	}

	// --- Unsupported widths ----------------------------------------------------------------------

	template <typename T>
	VTLB_CALL T memUnsupportedRead(uint32_t address)
	{
		// An access of a width the device does not take ends as a TLB miss at the guest address.
		// The delay-slot flag is passed along because the exception code needs to know whether the
		// current instruction sits behind a branch. Loads pass 8 here and stores pass 12.
		cpuTlbMiss(address, cpuRegs.delaySlotActive, 8);
		// The callback must still return a value of its width, so the load gets zero. r128 has no
		// conversion from 0, hence the separate branch.
		if constexpr (sizeof(T) == 16)
			return r128_zero();
		else
			return 0;
	}

	// The value is left unnamed because it is dropped: nothing reaches the device.
	template <typename T>
	VTLB_CALL void memUnsupportedWrite(uint32_t address, T)
	{
		cpuTlbMiss(address, cpuRegs.delaySlotActive, 12);
	}

// vtlb_CreateHandler takes ten callbacks: reads of 8, 16, 32, 64 and 128 bits, then writes in the
// same order. Each of these macros fills the rest of one half from the named width upwards.
// FROM_32 gives three entries, so a device with its own 8-bit and 16-bit callbacks reaches the
// five it needs.
#define UNSUPPORTED_READS_FROM_16 memUnsupportedRead<uint16_t>, memUnsupportedRead<uint32_t>, memUnsupportedRead<uint64_t>, memUnsupportedRead<r128>
#define UNSUPPORTED_READS_FROM_32 memUnsupportedRead<uint32_t>, memUnsupportedRead<uint64_t>, memUnsupportedRead<r128>
#define UNSUPPORTED_READS_FROM_64 memUnsupportedRead<uint64_t>, memUnsupportedRead<r128>
#define UNSUPPORTED_WRITES_FROM_16 memUnsupportedWrite<uint16_t>, memUnsupportedWrite<uint32_t>, memUnsupportedWrite<uint64_t>, memUnsupportedWrite<r128>
#define UNSUPPORTED_WRITES_FROM_32 memUnsupportedWrite<uint32_t>, memUnsupportedWrite<uint64_t>, memUnsupportedWrite<r128>
#define UNSUPPORTED_WRITES_FROM_64 memUnsupportedWrite<uint64_t>, memUnsupportedWrite<r128>

	// --- CD/DVD, DEV9, SPU2 ----------------------------------------------------------------------

	VTLB_CALL uint8_t memCdvdRead8(uint32_t address)
	{
		return cdvdReadRegister(address);
	}

	VTLB_CALL void memCdvdWrite8(uint32_t address, uint8_t value)
	{
		cdvdWriteRegister(address, value);
	}

	// Turns the EE-side window address into the IOP-side one that the DEV9 functions expect, by
	// clearing the bits in which the two differ: 0x14000010 & 0x5BFFFFFF = 0x10000010.
	constexpr uint32_t DEV9_MASK = 0x5BFFFFFF;

	VTLB_CALL uint8_t memDev9Read8(uint32_t address)
	{
		address &= DEV9_MASK;
		// The register is read exactly once and the value kept for both the log line and the
		// return. A second read just for the log could disturb a register that reacts to being
		// read.
		const uint8_t value = DEV9read8(address);
		// The casts to unsigned long match the "l" in the format. Without them the variadic call
		// would pass a type other than the one the format names.
		Console::WriteLn("DEV9 read8 %8.8lx: %2.2lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	VTLB_CALL uint16_t memDev9Read16(uint32_t address)
	{
		address &= DEV9_MASK;
		const uint16_t value = DEV9read16(address);
		Console::WriteLn("DEV9 read16 %8.8lx: %4.4lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	VTLB_CALL uint32_t memDev9Read32(uint32_t address)
	{
		address &= DEV9_MASK;
		const uint32_t value = DEV9read32(address);
		Console::WriteLn("DEV9 read32 %8.8lx: %8.8lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	VTLB_CALL void memDev9Write8(uint32_t address, uint8_t value)
	{
		address &= DEV9_MASK;
		DEV9write8(address, value);
		Console::WriteLn("DEV9 write8 %8.8lx: %2.2lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	VTLB_CALL void memDev9Write16(uint32_t address, uint16_t value)
	{
		address &= DEV9_MASK;
		DEV9write16(address, value);
		Console::WriteLn("DEV9 write16 %8.8lx: %4.4lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	VTLB_CALL void memDev9Write32(uint32_t address, uint32_t value)
	{
		address &= DEV9_MASK;
		DEV9write32(address, value);
		Console::WriteLn("DEV9 write32 %8.8lx: %8.8lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	VTLB_CALL uint16_t memSpu2Read16(uint32_t address)
	{
		return SPU2::ReadRegister16(address);
	}

	VTLB_CALL void memSpu2Write16(uint32_t address, uint16_t value)
	{
		SPU2::WriteRegister16(address, value);
	}

	// --- IOP window ------------------------------------------------------------------------------

	constexpr uint32_t IOP_MASK = 0xE3FFFFFF;

	// The mask takes the window base 0x1C000000 off and leaves the IOP's own address: 0x1C000100 &
	// 0xE3FFFFFF = 0x00000100. The other widths of this window translate in the same way.
	VTLB_CALL uint8_t memIopRead8(uint32_t address)
	{
		return iopMemRead8(address & IOP_MASK);
	}

	VTLB_CALL uint16_t memIopRead16(uint32_t address)
	{
		return iopMemRead16(address & IOP_MASK);
	}

	VTLB_CALL uint32_t memIopRead32(uint32_t address)
	{
		return iopMemRead32(address & IOP_MASK);
	}

	VTLB_CALL uint64_t memIopRead64(uint32_t address)
	{
		// The IOP side is reached in 32-bit units, so the word at the lower address becomes bits
		// 0-31 and the one at address + 4 becomes bits 32-63. The mask is applied after the
		// addition, on each word's own address.
		return static_cast<uint64_t>(iopMemRead32(address & IOP_MASK)) |
			   (static_cast<uint64_t>(iopMemRead32((address + 4) & IOP_MASK)) << 32);
	}

	VTLB_CALL r128 memIopRead128(uint32_t address)
	{
		// _mm_setr_epi32 puts its first argument in the lowest lane, so the word at the given
		// address lands in bits 0-31, matching the little-endian layout of a guest quadword.
		return _mm_setr_epi32(static_cast<int>(iopMemRead32(address & IOP_MASK)), static_cast<int>(iopMemRead32((address + 4) & IOP_MASK)),
			static_cast<int>(iopMemRead32((address + 8) & IOP_MASK)), static_cast<int>(iopMemRead32((address + 12) & IOP_MASK)));
	}

	VTLB_CALL void memIopWrite8(uint32_t address, uint8_t value)
	{
		iopMemWrite8(address & IOP_MASK, value);
	}

	VTLB_CALL void memIopWrite16(uint32_t address, uint16_t value)
	{
		iopMemWrite16(address & IOP_MASK, value);
	}

	VTLB_CALL void memIopWrite32(uint32_t address, uint32_t value)
	{
		iopMemWrite32(address & IOP_MASK, value);
	}

	VTLB_CALL void memIopWrite64(uint32_t address, uint64_t value)
	{
		// The low word is written before the high one, so an IOP register pair sees its stores in
		// ascending address order.
		iopMemWrite32(address & IOP_MASK, static_cast<uint32_t>(value));
		iopMemWrite32((address + 4) & IOP_MASK, static_cast<uint32_t>(value >> 32));
	}

	VTLB_CALL void memIopWrite128(uint32_t address, r128 value)
	{
		// _mm_store_si128 requires a 16-byte aligned target and may fault without it, so the
		// alignas must stay. words[0] receives bits 0-31, which go to the lowest address.
		alignas(16) uint32_t words[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(words), value);
		for (uint32_t i = 0; i < 4; i++)
			iopMemWrite32((address + i * 4) & IOP_MASK, words[i]);
	}

	// --- IOP hardware registers ------------------------------------------------------------------

	VTLB_CALL uint8_t iopHwShadowRead8(uint32_t address) { return IopHw::ShadowRead8(address); }
	VTLB_CALL uint16_t iopHwShadowRead16(uint32_t address) { return IopHw::ShadowRead16(address); }
	VTLB_CALL uint32_t iopHwShadowRead32(uint32_t address) { return IopHw::ShadowRead32(address); }
	VTLB_CALL void iopHwShadowWrite8(uint32_t address, uint8_t value) { IopHw::ShadowWrite8(address, value); }
	VTLB_CALL void iopHwShadowWrite16(uint32_t address, uint16_t value) { IopHw::ShadowWrite16(address, value); }
	VTLB_CALL void iopHwShadowWrite32(uint32_t address, uint32_t value) { IopHw::ShadowWrite32(address, value); }
	// The 16-bit shadow store for a 32-bit write: only the low halfword is kept.
	VTLB_CALL void iopHwShadowWrite16Of32(uint32_t address, uint32_t value)
	{
		IopHw::ShadowWrite16(address, static_cast<uint16_t>(value));
	}

	// A callback receives only the address, so the page number is made a template argument. Each
	// instantiation is a separate function that can be registered for its own page.
	template <uint32_t page>
	VTLB_CALL uint8_t iopHwPageRead8(uint32_t address)
	{
		return IopHw::PageRead8(page, address);
	}
	template <uint32_t page>
	VTLB_CALL uint16_t iopHwPageRead16(uint32_t address)
	{
		return IopHw::PageRead16(page, address);
	}
	template <uint32_t page>
	VTLB_CALL uint32_t iopHwPageRead32(uint32_t address)
	{
		return IopHw::PageRead32(page, address);
	}
	template <uint32_t page>
	VTLB_CALL void iopHwPageWrite8(uint32_t address, uint8_t value)
	{
		IopHw::PageWrite8(page, address, value);
	}
	template <uint32_t page>
	VTLB_CALL void iopHwPageWrite16(uint32_t address, uint16_t value)
	{
		IopHw::PageWrite16(page, address, value);
	}
	template <uint32_t page>
	VTLB_CALL void iopHwPageWrite32(uint32_t address, uint32_t value)
	{
		IopHw::PageWrite32(page, address, value);
	}

	// --- VU memories -----------------------------------------------------------------------------

	uint8_t* VUBlock(uint32_t offset)
	{
		return VUmem + offset;
	}

	// VU1's memories belong to the VU1 thread while it is in use: reads wait until it has carried
	// out everything queued, writes are queued behind its other commands.
	template <uint32_t offset>
	constexpr bool IsVU1Memory()
	{
		return offset == VUMemorySize::VU1MicroOffset || offset == VUMemorySize::VU1DataOffset;
	}

	// Shared by all widths and by three of the VU memories. The offset picks the block within
	// VUmem and the size is the wrap length of the address, so both must come from the same
	// VUMemorySize pair.
	template <typename T, uint32_t offset, uint32_t size>
	VTLB_CALL T vuMemRead(uint32_t address)
	{
		// Decided at compile time, so the VU0 instantiations contain no thread check at all.
		if constexpr (IsVU1Memory<offset>())
		{
			if (vuIsVU1ThreadInUse())
				mtvuThread.WaitUntilIdle();
		}
		return LoadAt<T>(VUBlock(offset) + Offset<T>(address, size));
	}

	// Micro memory: a changed value first drops the compiled programs that cover it. With the VU1
	// thread in use VU1's writes go to that thread as they are (it drops the programs itself).
	template <typename T, uint32_t offset, uint32_t size, uint32_t unit>
	VTLB_CALL void vuMicroWrite(uint32_t address, T value)
	{
		// This test has to come before the comparison below: while the VU1 thread is in use it may
		// still have writes queued, so the bytes in memory may not be the latest ones.
		if (unit == 1 && vuIsVU1ThreadInUse())
		{
			// The thread gets the offset inside micro memory, not the guest address: a 64-bit
			// write to 0x11008010 is queued for offset 0x10.
			mtvuThread.WriteMicroMem(Offset<T>(address, size), &value, sizeof(T));
			return;
		}
		uint8_t* p = VUBlock(offset) + Offset<T>(address, size);
		// A game that uploads the same microprogram again changes no byte, so its compiled
		// programs are kept. Removing this test would keep the results right but recompile after
		// each such upload.
		if (std::memcmp(p, &value, sizeof(T)) == 0)
			return;
		// The provider depends on the unit because each VU has its own compiled programs. A null
		// provider has nothing to drop, and the store below happens all the same.
		if (BaseVUmicroCPU* provider = unit ? vu1Provider : vu0Provider)
			provider->Clear(Offset<T>(address, size), sizeof(T) == 16 ? 16 : 8);
		StoreAt(p, value);
	}

	// Data memory holds no microcode, so unlike vuMicroWrite there is nothing to compare or clear.
	// Only the hand-over to the VU1 thread makes a handler necessary here.
	template <typename T>
	VTLB_CALL void vu1DataWrite(uint32_t address, T value)
	{
		if (vuIsVU1ThreadInUse())
		{
			mtvuThread.WriteDataMem(Offset<T>(address, VUMemorySize::VU1Data), &value, sizeof(T));
			return;
		}
		StoreAt(VUBlock(VUMemorySize::VU1DataOffset) + Offset<T>(address, VUMemorySize::VU1Data), value);
	}

	using namespace VUMemorySize;

	// --- GS privileged registers -----------------------------------------------------------------

	VTLB_CALL uint8_t gsPrivRead8(uint32_t address) { return gsRead8(address); }
	VTLB_CALL uint16_t gsPrivRead16(uint32_t address) { return gsRead16(address); }
	VTLB_CALL uint32_t gsPrivRead32(uint32_t address) { return gsRead32(address); }
	VTLB_CALL uint64_t gsPrivRead64(uint32_t address) { return gsRead64(address); }
	// Reads the register bytes directly instead of going through the gsRead functions. The mask
	// keeps bit 12 and the low ten bits and then drops the last four: 0x12001018 gives 0x1018,
	// then 0x1010.
	VTLB_CALL r128 gsPrivRead128(uint32_t address)
	{
		// The 16 bytes at the address, no redirection to CSR.
		return _mm_loadu_si128(reinterpret_cast<const __m128i*>(gsPrivRegs.bytes + (address & 0x13FF & ~0xFu)));
	}
	VTLB_CALL void gsPrivWrite8(uint32_t address, uint8_t value) { gsWrite8(address, value); }
	VTLB_CALL void gsPrivWrite16(uint32_t address, uint16_t value) { gsWrite16(address, value); }
	VTLB_CALL void gsPrivWrite32(uint32_t address, uint32_t value) { gsWrite32(address, value); }
	VTLB_CALL void gsPrivWrite64(uint32_t address, uint64_t value) { gsWrite64_generic(address, value); }
	VTLB_CALL void gsPrivWrite64Page0(uint32_t address, uint64_t value) { gsWrite64_page_00(address, value); }
	VTLB_CALL void gsPrivWrite64Page1(uint32_t address, uint64_t value) { gsWrite64_page_01(address, value); }
	VTLB_CALL void gsPrivWrite128(uint32_t address, r128 value)
	{
		// The GS write functions take the quadword as two 64-bit halves: words[0] is bits 0-63,
		// the half at the lower address. The buffer must be 16-byte aligned for _mm_store_si128.
		alignas(16) uint64_t words[2];
		_mm_store_si128(reinterpret_cast<__m128i*>(words), value);
		gsWrite128_generic(address, words);
	}
	VTLB_CALL void gsPrivWrite128Page1(uint32_t address, r128 value)
	{
		alignas(16) uint64_t words[2];
		_mm_store_si128(reinterpret_cast<__m128i*>(words), value);
		gsWrite128_page_01(address, words);
	}

	// --- EE hardware pages -----------------------------------------------------------------------

	template <auto fn>
	VTLB_CALL auto HwRead(uint32_t address)
	{
		// Wraps a hardware read function, given as a template argument, in the calling form the
		// handler table needs. The auto return type takes over the width of fn, so one template
		// serves all five read widths.
		return fn(address);
	}

	template <typename T, auto fn>
	VTLB_CALL void HwWrite(uint32_t address, T value)
	{
		fn(address, value);
	}

	// Builds one handler from the page's ten width-specific functions. Those functions are
	// templates on the page number, so the page must be known at compile time and cannot come from
	// an ordinary loop.
	template <uint32_t page>
	vtlbHandler RegisterHwPage()
	{
		return vtlb_CreateHandler(HwRead<hwRead8<page>>, HwRead<hwRead16<page>>, HwRead<hwRead32<page>>,
			HwRead<hwRead64<page>>, HwRead<hwRead128<page>>, HwWrite<uint8_t, hwWrite8<page>>,
			HwWrite<uint16_t, hwWrite16<page>>, HwWrite<uint32_t, hwWrite32<page>>, HwWrite<uint64_t, hwWrite64<page>>,
			HwWrite<r128, hwWrite128<page>>);
	}

	// The fold expression stands in for a loop over compile-time page numbers. Its comma operator
	// runs the registrations from left to right, so handlers are created in ascending page order.
	template <uint32_t... pages>
	void RegisterHwPages(std::integer_sequence<uint32_t, pages...>)
	{
		((s_ids.ee_hw[pages] = RegisterHwPage<pages>()), ...);
	}

	// Replaces the callbacks behind an id that already exists. Pages mapped to that id therefore
	// need no new mapping, which is what lets ReassignHandlers work between resets.
	void AssignHwPageF(vtlbHandler id)
	{
		constexpr uint32_t F = 0xF;
		if (EmuConfig.Speedhacks.IntcStat)
		{
			// With the setting on, only the 16-bit and 32-bit reads differ from the plain variant
			// below. A change to any other callback of this page has to be made in both calls.
			vtlb_ReassignHandler(id, HwRead<hwRead8<F>>, HwRead<hwRead16IntcSpin>, HwRead<hwRead32IntcSpin>,
				HwRead<hwRead64<F>>, HwRead<hwRead128<F>>, HwWrite<uint8_t, hwWrite8<F>>, HwWrite<uint16_t, hwWrite16<F>>,
				HwWrite<uint32_t, hwWrite32<F>>, HwWrite<uint64_t, hwWrite64<F>>, HwWrite<r128, hwWrite128<F>>);
		}
		else
		{
			vtlb_ReassignHandler(id, HwRead<hwRead8<F>>, HwRead<hwRead16<F>>, HwRead<hwRead32<F>>, HwRead<hwRead64<F>>,
				HwRead<hwRead128<F>>, HwWrite<uint8_t, hwWrite8<F>>, HwWrite<uint16_t, hwWrite16<F>>,
				HwWrite<uint32_t, hwWrite32<F>>, HwWrite<uint64_t, hwWrite64<F>>, HwWrite<r128, hwWrite128<F>>);
		}
	}

	// --- Registration ----------------------------------------------------------------------------

	void RegisterHandlers()
	{
		s_ids.null_region = vtlb_CreateHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
		// The drive's registers are handled as bytes only; all wider accesses end as TLB misses.
		s_ids.cdvd = vtlb_CreateHandler(memCdvdRead8, UNSUPPORTED_READS_FROM_16, memCdvdWrite8, UNSUPPORTED_WRITES_FROM_16);
		s_ids.window_18 = vtlb_CreateHandler(memUnsupportedRead<uint8_t>, nullptr, UNSUPPORTED_READS_FROM_32,
			memUnsupportedWrite<uint8_t>, UNSUPPORTED_WRITES_FROM_16);
		s_ids.dve = vtlb_CreateHandler(memUnsupportedRead<uint8_t>, dveRead16, UNSUPPORTED_READS_FROM_32,
			memUnsupportedWrite<uint8_t>, dveWrite16, UNSUPPORTED_WRITES_FROM_32);
		s_ids.dev9 = vtlb_CreateHandler(memDev9Read8, memDev9Read16, memDev9Read32, UNSUPPORTED_READS_FROM_64, memDev9Write8,
			memDev9Write16, memDev9Write32, UNSUPPORTED_WRITES_FROM_64);
		s_ids.spu2 = vtlb_CreateHandler(memUnsupportedRead<uint8_t>, memSpu2Read16, UNSUPPORTED_READS_FROM_32,
			memUnsupportedWrite<uint8_t>, memSpu2Write16, UNSUPPORTED_WRITES_FROM_32);
		s_ids.iop_window = vtlb_CreateHandler(memIopRead8, memIopRead16, memIopRead32, memIopRead64, memIopRead128,
			memIopWrite8, memIopWrite16, memIopWrite32, memIopWrite64, memIopWrite128);
		s_ids.vu0_micro = vtlb_CreateHandler(vuMemRead<uint8_t, VU0MicroOffset, VU0Micro>,
			vuMemRead<uint16_t, VU0MicroOffset, VU0Micro>, vuMemRead<uint32_t, VU0MicroOffset, VU0Micro>,
			vuMemRead<uint64_t, VU0MicroOffset, VU0Micro>, vuMemRead<r128, VU0MicroOffset, VU0Micro>,
			vuMicroWrite<uint8_t, VU0MicroOffset, VU0Micro, 0>, vuMicroWrite<uint16_t, VU0MicroOffset, VU0Micro, 0>,
			vuMicroWrite<uint32_t, VU0MicroOffset, VU0Micro, 0>, vuMicroWrite<uint64_t, VU0MicroOffset, VU0Micro, 0>,
			vuMicroWrite<r128, VU0MicroOffset, VU0Micro, 0>);
		s_ids.vu1_micro = vtlb_CreateHandler(vuMemRead<uint8_t, VU1MicroOffset, VU1Micro>,
			vuMemRead<uint16_t, VU1MicroOffset, VU1Micro>, vuMemRead<uint32_t, VU1MicroOffset, VU1Micro>,
			vuMemRead<uint64_t, VU1MicroOffset, VU1Micro>, vuMemRead<r128, VU1MicroOffset, VU1Micro>,
			vuMicroWrite<uint8_t, VU1MicroOffset, VU1Micro, 1>, vuMicroWrite<uint16_t, VU1MicroOffset, VU1Micro, 1>,
			vuMicroWrite<uint32_t, VU1MicroOffset, VU1Micro, 1>, vuMicroWrite<uint64_t, VU1MicroOffset, VU1Micro, 1>,
			vuMicroWrite<r128, VU1MicroOffset, VU1Micro, 1>);
		s_ids.vu1_data = vtlb_CreateHandler(vuMemRead<uint8_t, VU1DataOffset, VU1Data>,
			vuMemRead<uint16_t, VU1DataOffset, VU1Data>, vuMemRead<uint32_t, VU1DataOffset, VU1Data>,
			vuMemRead<uint64_t, VU1DataOffset, VU1Data>, vuMemRead<r128, VU1DataOffset, VU1Data>, vu1DataWrite<uint8_t>,
			vu1DataWrite<uint16_t>, vu1DataWrite<uint32_t>, vu1DataWrite<uint64_t>, vu1DataWrite<r128>);
		s_ids.iop_hw = vtlb_CreateHandler(iopHwShadowRead8, iopHwShadowRead16, iopHwShadowRead32, UNSUPPORTED_READS_FROM_64,
			iopHwShadowWrite8, iopHwShadowWrite16, iopHwShadowWrite32, UNSUPPORTED_WRITES_FROM_64);
		s_ids.iop_page1 = vtlb_CreateHandler(iopHwPageRead8<1>, iopHwPageRead16<1>, iopHwPageRead32<1>, UNSUPPORTED_READS_FROM_64,
			iopHwPageWrite8<1>, iopHwPageWrite16<1>, iopHwPageWrite32<1>, UNSUPPORTED_WRITES_FROM_64);
		// Byte accesses and reads go through the page's own functions, but wider writes go to the
		// shadow store. A 32-bit write keeps just its low halfword: 0x12345678 stores 0x5678.
		s_ids.iop_page3 = vtlb_CreateHandler(iopHwPageRead8<3>, iopHwPageRead16<3>, iopHwPageRead32<3>, UNSUPPORTED_READS_FROM_64,
			iopHwPageWrite8<3>, iopHwShadowWrite16, iopHwShadowWrite16Of32, UNSUPPORTED_WRITES_FROM_64);
		// Differs from page 3 in its 32-bit write, which goes through the page's own function. The
		// 16-bit write still goes to the shadow store.
		s_ids.iop_page8 = vtlb_CreateHandler(iopHwPageRead8<8>, iopHwPageRead16<8>, iopHwPageRead32<8>, UNSUPPORTED_READS_FROM_64,
			iopHwPageWrite8<8>, iopHwShadowWrite16, iopHwPageWrite32<8>, UNSUPPORTED_WRITES_FROM_64);

		// The sequence covers 0 to 14. Page 15 is left out because its callbacks are chosen at run
		// time by AssignHwPageF.
		RegisterHwPages(std::make_integer_sequence<uint32_t, 15>());
		// Page 15 gets a bare id first and its callbacks two lines later. The id is also stored in
		// s_hw_page_f, which from then on allows ReassignHandlers to act.
		s_ids.ee_hw[0xF] = vtlb_NewHandlerId();
		s_hw_page_f = s_ids.ee_hw[0xF];
		AssignHwPageF(s_ids.ee_hw[0xF]);

		s_ids.gs = vtlb_CreateHandler(gsPrivRead8, gsPrivRead16, gsPrivRead32, gsPrivRead64, gsPrivRead128, gsPrivWrite8,
			gsPrivWrite16, gsPrivWrite32, gsPrivWrite64, gsPrivWrite128);
		// Page 0 differs from the general GS handler only in its 64-bit write.
		s_ids.gs_page0 = vtlb_CreateHandler(gsPrivRead8, gsPrivRead16, gsPrivRead32, gsPrivRead64, gsPrivRead128,
			gsPrivWrite8, gsPrivWrite16, gsPrivWrite32, gsPrivWrite64Page0, gsPrivWrite128);
		// Page 1 has its own 64-bit and 128-bit writes; the narrower writes and all reads are the
		// general ones.
		s_ids.gs_page1 = vtlb_CreateHandler(gsPrivRead8, gsPrivRead16, gsPrivRead32, gsPrivRead64, gsPrivRead128,
			gsPrivWrite8, gsPrivWrite16, gsPrivWrite32, gsPrivWrite64Page1, gsPrivWrite128Page1);
	}

	void MapVUMemory()
	{
		vtlb_MapHandlerRange(s_ids.vu0_micro, 0x11000000, 0x4000);
		vtlb_MapHandlerRange(s_ids.vu1_micro, 0x11008000, 0x4000);
		// VU0's data memory is mapped as plain memory, the only one of the four without a handler:
		// it holds no compiled code and is not handed to the VU1 thread. The last argument is the
		// size of the block behind the 0x4000-byte window.
		vtlb_MapMemoryRange(VUBlock(VU0DataOffset), 0x11004000, 0x4000, VU0Data);
		vtlb_MapHandlerRange(s_ids.vu1_data, 0x1100C000, 0x4000);
	}

	void MapVirtualSpace()
	{
		// The first 512 MB of physical space appear three times, so 0x80001000, 0xA0001000 and
		// 0x00001000 all lead to physical 0x1000.
		vtlb_MapVirtualRange(0x80000000, 0, 0x20000000);
		vtlb_MapVirtualRange(0xA0000000, 0, 0x20000000);
		vtlb_MapVirtualRange(0x00000000, 0, 0x20000000);
		// Covers 0x20000000 up to 0x7FFFFFFF, since 0x20000000 + 0x60000000 = 0x80000000.
		// Addresses from 0xC0000000 up are not touched here and keep what vtlb_ResetTables left.
		vtlb_UnmapVirtualRange(0x20000000, 0x60000000);
	}
} // namespace

VTLB_CALL uint16_t dveRead16(uint32_t address)
{
	return Dve::Read16(address);
}

VTLB_CALL void dveWrite16(uint32_t address, uint16_t value)
{
	Dve::Write16(address, value);
}

// Only hands the callbacks over; nothing is allocated or mapped until SysMemory calls them.
// ResetMap does its work only between the allocate and release hooks, because they set and clear
// vtlbVirtualMap.
void EEMemory::InstallSysMemoryHooks()
{
	SysMemory::MapHooks hooks;
	// The IOP's memory lies in the same reserve: its lookup tables come and go with it.
	hooks.allocate = [] {
		// The hook's result is that of the fast-memory allocation alone, so a failure there is
		// what SysMemory gets to see.
		iopMemAlloc();
		return vtlb_AllocFastmem();
	};
	hooks.release = [] {
		IopMemory::ReleaseLookupTables();
		vtlb_ReleaseFastmem();
	};
	hooks.reset = [] {
		EEMemory::ResetMap();
		IopMemory::ResetLookupTables();
	};
	hooks.fill_roms = &CopyBIOSToMemory;
	SysMemory::SetMapHooks(hooks);
}

// The order matters. Emptying the tables discards the old mappings, registration then produces the
// ids, and only after that can ranges be pointed at them. The limit check comes last because it
// counts the fast-memory views that exist by then; it warns and changes nothing.
void EEMemory::ResetMap()
{
	// The pointer is null before the fast-memory area has been allocated and after its release,
	// and then there are no tables to fill.
	if (!vtlbVirtualMap)
		return;
	vtlb_ResetTables();
	RegisterHandlers();
	MapPhysicalSpace();
	MapVUMemory();
	MapVirtualSpace();
	vtlb_CheckFastmemMapLimit();
}

// Needs the EE memory block to be allocated and s_ids to be filled, as it uses both without a
// check.
void EEMemory::MapPhysicalSpace()
{
	EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
	const uint32_t ram_size = SysMemory::GetEERAMSize();

	vtlb_MapMemoryRange(block->Main, 0, ram_size);
	// Fills the gap between the end of RAM and the hardware registers. With 32 MB of RAM it starts
	// at 0x02000000 and is 0x0E000000 bytes long. The RAM size must stay below 0x10000000, or the
	// subtraction would leave nothing or wrap.
	vtlb_MapHandlerRange(s_ids.null_region, ram_size, 0x10000000 - ram_size);
	vtlb_MapMemoryRange(block->ROM, 0x1FC00000, ConsoleMemorySize::Rom);
	vtlb_MapMemoryRange(block->ROM1, 0x1E000000, ConsoleMemorySize::Rom1);
	vtlb_MapMemoryRange(block->ROM2, 0x1E400000, ConsoleMemorySize::Rom2);
	vtlb_MapHandlerRange(s_ids.iop_window, 0x1C000000, 0x800000);

	vtlb_MapHandlerRange(s_ids.dev9, 0x14000000, 0x10000);
	vtlb_MapHandlerRange(s_ids.window_18, 0x18000000, 0x10000);
	vtlb_MapHandlerRange(s_ids.dve, 0x1A000000, 0x10000);
	// Maps the whole 64 KB range to the general handler first; its first two pages are replaced
	// further down.
	vtlb_MapHandlerRange(s_ids.gs, 0x12000000, 0x10000);
	vtlb_MapHandlerRange(s_ids.spu2, 0x1F000000, 0x10000);
	vtlb_MapHandlerRange(s_ids.cdvd, 0x1F400000, 0x10000);
	vtlb_MapHandlerRange(s_ids.iop_hw, 0x1F800000, 0x10000);
	vtlb_MapHandlerRange(s_ids.spu2, 0x1F900000, 0x10000);

	// Each page gets its own handler: page 15 lands at 0x10000000 + 0xF000 = 0x1000F000, the one
	// ReassignHandlers refills.
	for (uint32_t page = 0; page < 16; page++)
		vtlb_MapHandlerRange(s_ids.ee_hw[page], 0x10000000 + page * 0x1000, 0x1000);

	// These single pages lie inside ranges mapped above and replace their handlers, so they must
	// come after them. Mapped earlier, they would be overwritten by the general GS and IOP
	// register handlers.
	vtlb_MapHandlerRange(s_ids.gs_page0, 0x12000000, 0x1000);
	vtlb_MapHandlerRange(s_ids.gs_page1, 0x12001000, 0x1000);
	vtlb_MapHandlerRange(s_ids.iop_page1, 0x1F801000, 0x1000);
	vtlb_MapHandlerRange(s_ids.iop_page3, 0x1F803000, 0x1000);
	vtlb_MapHandlerRange(s_ids.iop_page8, 0x1F808000, 0x1000);
}

void EEMemory::ReassignHandlers()
{
	// Before the first reset there is no id to refill, and nothing is lost by returning:
	// registration reads the setting itself.
	if (s_hw_page_f != NO_HANDLER)
		AssignHwPageF(static_cast<vtlbHandler>(s_hw_page_f));
}

void EEMemory::MapVirtualPage(uint32_t vaddr, uint32_t paddr)
{
	// Both addresses are rounded down to their page, so callers may pass any address inside it:
	// 0x70001234 maps the page at 0x70001000. The offset within the page is the same on both
	// sides.
	vtlb_MapVirtualRange(vaddr & ~VTLB::PAGE_MASK, paddr & ~VTLB::PAGE_MASK, VTLB::PAGE_SIZE);
}

void EEMemory::UnmapVirtualPage(uint32_t vaddr)
{
	vtlb_UnmapVirtualRange(vaddr & ~VTLB::PAGE_MASK, VTLB::PAGE_SIZE);
}
