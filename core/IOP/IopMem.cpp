// The IOP's memory map.

#include "core/IOP/IopMem.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/EEBus.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

uint8_t* iopMem = nullptr;
uintptr_t* iopMemWriteLut = nullptr;
uintptr_t* iopMemReadLut = nullptr;

namespace
{
	constexpr uint32_t PAGE_COUNT = 0x2000;
	constexpr uint32_t LUT_BYTES = 2 * PAGE_COUNT * sizeof(uintptr_t);
	static_assert(LUT_BYTES == 0x20000);

	constexpr uint32_t SIF_MSCOM = 0x1000F200;
	constexpr uint32_t SIF_SMCOM = 0x1000F210;
	constexpr uint32_t SIF_MSFLG = 0x1000F220;
	constexpr uint32_t SIF_SMFLG = 0x1000F230;
	constexpr uint32_t SIF_CTRL = 0x1000F240;
	constexpr uint32_t SIF_F260 = 0x1000F260;

	// The byte offset of an access within its 64 KB page. Addresses are not aligned: a misaligned
	// halfword or word is made of the bytes at its own addresses, as the recompiler's direct RAM
	// reads take them.
	constexpr uint32_t PageOffset(uint32_t address)
	{
		return address & 0xFFFF;
	}

	// Whether an access of T at the address runs past the end of its page; such an access is made
	// byte by byte, each byte decoded at its own address.
	template <typename T>
	constexpr bool CrossesPage(uint32_t address)
	{
		return sizeof(T) > 1 && PageOffset(address) > 0x10000 - sizeof(T);
	}

	template <typename T>
	T LoadHost(uintptr_t base, uint32_t offset)
	{
		T value;
		std::memcpy(&value, reinterpret_cast<const uint8_t*>(base) + offset, sizeof(T));
		return value;
	}

	template <typename T>
	void StoreHost(uintptr_t base, uint32_t offset, T value)
	{
		std::memcpy(reinterpret_cast<uint8_t*>(base) + offset, &value, sizeof(T));
	}

	uint8_t* SifArea()
	{
		return iopMem + IOP_MEM_SIF;
	}

	template <typename T>
	void StoreSif(uint32_t address, T value)
	{
		std::memcpy(SifArea() + (address & 0xFF & ~static_cast<uint32_t>(sizeof(T) - 1)), &value, sizeof(T));
	}

	bool CacheIsolated()
	{
		return (iopRegs.cop0[IopCop0::Status] & 0x10000) != 0;
	}

	// Drops the compiled code of every word a store of T at a touches (two for a misaligned one
	// that runs into the next word).
	template <typename T>
	void ClearCode(uint32_t a)
	{
		if (iopActiveCpu)
			iopActiveCpu->Clear(a & 0x1FFFFFFC, static_cast<uint32_t>(((a & 3) + sizeof(T) + 3) >> 2));
	}

	// The control word after a write of v (mask: the bits of c a 16-bit write keeps).
	uint32_t SifControl(uint32_t c, uint32_t v, bool halfword)
	{
		const uint32_t t = v & 0xF0;
		if (v & 0xA0)
			c = (halfword ? (c & 0xFFF) : (c & 0xFFFF0FFF)) | 0x2000;
		if (c & t)
			c &= ~t;
		else
			c |= t;
		return c;
	}

	uint32_t SifRead32(uint32_t address)
	{
		const uint32_t index = (address >> 4) & 0x8F;
		if (index <= 3)
			return eeBus().Hu32(SIF_MSCOM + index * 0x10);
		if (index == 4)
			return eeBus().Hu32(SIF_CTRL) | 0xF0000002;
		if (index == 6)
			return 0;
		return iopHwRead<uint32_t>(address);
	}

	uint16_t SifRead16(uint32_t address)
	{
		const uint32_t index = (address >> 4) & 0xF;
		if (index <= 1)
			return static_cast<uint16_t>(eeBus().Hu32(SIF_MSCOM + index * 0x10));
		if (index == 4)
			return static_cast<uint16_t>(eeBus().Hu32(SIF_CTRL) | 2);
		if (index == 6)
			return 0;
		return iopHwRead<uint16_t>(address);
	}

	void SifWrite32(uint32_t address, uint32_t value)
	{
		switch ((address >> 4) & 0x8F)
		{
			case 0:
				return;
			case 1:
				eeBus().Hu32(SIF_SMCOM) = value;
				return;
			case 2:
				eeBus().Hu32(SIF_MSFLG) &= ~value;
				return;
			case 3:
				eeBus().Hu32(SIF_SMFLG) |= value;
				return;
			case 4:
				eeBus().Hu32(SIF_CTRL) = SifControl(eeBus().Hu32(SIF_CTRL), value, false);
				return;
			case 6:
				eeBus().Hu32(SIF_F260) = 0;
				return;
			default:
				StoreSif(address, value);
				return;
		}
	}

	void SifWrite16(uint32_t address, uint16_t value)
	{
		switch (address & 0x8F0)
		{
			case 0x10:
				eeBus().Hu32(SIF_SMCOM) = (eeBus().Hu32(SIF_SMCOM) & 0xFFFF0000) | value;
				return;
			case 0x40:
			{
				const uint32_t c = eeBus().Hu32(SIF_CTRL);
				const uint32_t low = SifControl(c & 0xFFFF, value, true);
				eeBus().Hu32(SIF_CTRL) = (c & 0xFFFF0000) | (low & 0xFFFF);
				return;
			}
			case 0x60:
				eeBus().Hu32(SIF_F260) = 0;
				return;
			default:
				StoreSif(address, value);
				return;
		}
	}

	template <typename T>
	T ReadSpecial(uint32_t a)
	{
		switch (a >> 16)
		{
			case 0x1D00:
				if constexpr (sizeof(T) == 4)
					return SifRead32(a);
				else if constexpr (sizeof(T) == 2)
					return SifRead16(a);
				else
					return 0; // bytes of the SIF page come from the table
			case 0x1000:
				if constexpr (sizeof(T) == 4)
					return iopDevices.dev9_read32(a);
				else if constexpr (sizeof(T) == 2)
					return iopDevices.dev9_read16(a);
				else
					return iopDevices.dev9_read8(a);
			case 0x1F90:
				if constexpr (sizeof(T) == 2)
				{
					iopDevices.spu2_catch_up();
					return iopDevices.spu2_read16(a);
				}
				else
					return 0;
			default:
				return 0;
		}
	}

	template <typename T>
	void WriteSpecial(uint32_t a, T value)
	{
		switch (a >> 16)
		{
			case 0x1D00:
				if constexpr (sizeof(T) == 4)
					SifWrite32(a, value);
				else if constexpr (sizeof(T) == 2)
					SifWrite16(a, value);
				else
				{
					Console::WriteLn("sw8 [0x%08X]=0x%08X", a, static_cast<uint32_t>(value));
					StoreSif(a, value);
				}
				return;
			case 0x1000:
				if constexpr (sizeof(T) == 4)
					iopDevices.dev9_write32(a, value);
				else if constexpr (sizeof(T) == 2)
					iopDevices.dev9_write16(a, value);
				else
					iopDevices.dev9_write8(a, value);
				return;
			case 0x1F90:
				if constexpr (sizeof(T) == 2)
				{
					iopDevices.spu2_catch_up();
					iopDevices.spu2_write16(a, value);
				}
				return;
			default:
				return;
		}
	}

	template <typename T>
	T Read(uint32_t address);
	template <typename T>
	void Write(uint32_t address, T value);

	// A halfword or word that runs past the end of its page: the bytes at its own addresses.
	template <typename T>
	__attribute__((noinline)) T ReadAcrossPage(uint32_t a)
	{
		T value = 0;
		for (uint32_t i = 0; i < sizeof(T); i++)
			value |= static_cast<T>(static_cast<T>(Read<uint8_t>(a + i)) << (8 * i));
		return value;
	}

	template <typename T>
	__attribute__((noinline)) void WriteAcrossPage(uint32_t a, T value)
	{
		for (uint32_t i = 0; i < sizeof(T); i++)
			Write<uint8_t>(a + i, static_cast<uint8_t>(value >> (8 * i)));
	}

	template <typename T>
	T Read(uint32_t address)
	{
		const uint32_t a = address & 0x1FFFFFFF;
		const uint32_t page = a >> 16;
		if constexpr (sizeof(T) == 1)
		{
			if (page == 0x1F40)
				return iopDevices.cdvd_read(a);
		}
		else if (page == 0x1F40)
		{
			return 0;
		}
		if (page == 0x1F80)
			return iopHwPageRead<T>(a);
		// The SIF page's table entry serves bytes only: its halfwords and words are the registers.
		if constexpr (sizeof(T) > 1)
		{
			if (page == 0x1D00)
				return ReadSpecial<T>(a);
		}
		if (iopMemReadLut)
		{
			if (const uintptr_t base = iopMemReadLut[page])
			{
				if (CrossesPage<T>(a)) [[unlikely]]
					return ReadAcrossPage<T>(a);
				return LoadHost<T>(base, PageOffset(a));
			}
		}
		return ReadSpecial<T>(a);
	}

	template <typename T>
	void Write(uint32_t address, T value)
	{
		const uint32_t a = address & 0x1FFFFFFF;
		const uint32_t page = a >> 16;
		if (page == 0x1F40)
		{
			if constexpr (sizeof(T) == 1)
				iopDevices.cdvd_write(a, value);
			return;
		}
		if (page == 0x1F80)
		{
			iopHwPageWrite<T>(a, value);
			return;
		}
		if (iopMemWriteLut && !CacheIsolated())
		{
			if (const uintptr_t base = iopMemWriteLut[page])
			{
				if (CrossesPage<T>(a)) [[unlikely]]
				{
					WriteAcrossPage<T>(a, value);
					return;
				}
				StoreHost<T>(base, PageOffset(a), value);
				ClearCode<T>(a);
				return;
			}
		}
		WriteSpecial<T>(a, value);
	}

	// Runs op(host pointer, length) over [address, address + length) in chunks that never cross a
	// 4 KB boundary; false at the first page the table does not map.
	template <typename Op>
	int ForEachChunk(const uintptr_t* lut, uint32_t address, uint32_t length, Op op)
	{
		if (!lut)
			return length ? -1 : 0;
		while (length > 0)
		{
			const uintptr_t base = lut[(address >> 16) & 0x1FFF];
			if (!base)
				return -1;
			const uint32_t chunk = std::min<uint32_t>(length, 0x1000 - (address & 0xFFF));
			const int r = op(reinterpret_cast<uint8_t*>(base) + (address & 0xFFFF), chunk);
			if (r != 0)
				return r;
			address += chunk;
			length -= chunk;
		}
		return 0;
	}
} // namespace

void iopMemAlloc()
{
	if (!iopMemWriteLut)
	{
		void* tables = std::aligned_alloc(16, LUT_BYTES);
		if (!tables)
			Assertions::OnAssertFailed(__FILE__, __LINE__, __func__, "Failed to allocate IOP memory lookup table");
		iopMemWriteLut = static_cast<uintptr_t*>(tables);
		iopMemReadLut = iopMemWriteLut ? iopMemWriteLut + PAGE_COUNT : nullptr;
		if (iopMemWriteLut)
			std::memset(iopMemWriteLut, 0, LUT_BYTES);
	}
	iopMem = IOPmem;
}

bool iopMemFreezeSifArea(SaveStateBase& state)
{
	if (iopMem)
		return state.FreezeMem(iopMem + IOP_MEM_SIF, IOP_MEM_SIF_SIZE);
	alignas(16) uint8_t cleared[IOP_MEM_SIF_SIZE] = {};
	return state.FreezeMem(cleared, sizeof(cleared));
}

void IopMemory::ReleaseLookupTables()
{
	std::free(iopMemWriteLut);
	iopMemWriteLut = nullptr;
	iopMemReadLut = nullptr;
	iopMem = nullptr;
}

void IopMemory::ResetLookupTables()
{
	if (!iopMemWriteLut || !iopMem)
		return;

	const uint32_t ram_size = SysMemory::GetIOPRAMSize();
	// Only the RAM in use is ever reached: the rest of the RAM area is left untouched (and so never
	// committed by the host). Cleared pages go back to the host rather than being written.
	SysMemory::ClearData(iopMem, ram_size);
	SysMemory::ClearData(iopMem + IOP_MEM_PAGE_1F00, IOP_MEM_SIF + IOP_MEM_SIF_SIZE - IOP_MEM_PAGE_1F00);
	std::memset(iopMemWriteLut, 0, LUT_BYTES);

	const uint32_t ram_pages = ram_size >> 16;
	for (uint32_t i = 0; i < 0x80; i++)
	{
		const uintptr_t p = reinterpret_cast<uintptr_t>(iopMem + ((i & (ram_pages - 1)) << 16));
		iopMemReadLut[i] = p;
		iopMemWriteLut[i] = p;
	}

	iopMemReadLut[0x1D00] = reinterpret_cast<uintptr_t>(iopMem + IOP_MEM_SIF);

	if (EEMemoryBlock* ee = SysMemory::GetEEMemoryBlock())
	{
		for (uint32_t i = 0; i < 0x40; i++)
		{
			iopMemReadLut[0x1E00 + i] = reinterpret_cast<uintptr_t>(ee->ROM1 + (i << 16));
			iopMemReadLut[0x1E40 + i] = reinterpret_cast<uintptr_t>(ee->ROM2 + (i << 16));
			iopMemReadLut[0x1FC0 + i] = reinterpret_cast<uintptr_t>(ee->ROM + (i << 16));
		}
	}

	iopMemReadLut[0x1F00] = iopMemWriteLut[0x1F00] = reinterpret_cast<uintptr_t>(iopMem + IOP_MEM_PAGE_1F00);
	iopMemReadLut[0x1F80] = iopMemWriteLut[0x1F80] = reinterpret_cast<uintptr_t>(iopHwPage);
}

uint8_t iopMemRead8(uint32_t address)
{
	return Read<uint8_t>(address);
}

uint16_t iopMemRead16(uint32_t address)
{
	return Read<uint16_t>(address);
}

uint32_t iopMemRead32(uint32_t address)
{
	return Read<uint32_t>(address);
}

void iopMemWrite8(uint32_t address, uint8_t value)
{
	Write<uint8_t>(address, value);
}

void iopMemWrite16(uint32_t address, uint16_t value)
{
	Write<uint16_t>(address, value);
}

void iopMemWrite32(uint32_t address, uint32_t value)
{
	Write<uint32_t>(address, value);
}

bool iopMemSafeReadBytes(uint32_t address, void* dst, uint32_t length)
{
	uint8_t* out = static_cast<uint8_t*>(dst);
	return ForEachChunk(iopMemReadLut, address, length, [&out](uint8_t* p, uint32_t n) {
		std::memcpy(out, p, n);
		out += n;
		return 0;
	}) == 0;
}

bool iopMemSafeWriteBytes(uint32_t address, const void* src, uint32_t length)
{
	const uint8_t* in = static_cast<const uint8_t*>(src);
	return ForEachChunk(iopMemWriteLut, address, length, [&in](uint8_t* p, uint32_t n) {
		std::memcpy(p, in, n);
		in += n;
		return 0;
	}) == 0;
}

int iopMemSafeCmpBytes(uint32_t address, const void* src, uint32_t length)
{
	const uint8_t* in = static_cast<const uint8_t*>(src);
	return ForEachChunk(iopMemWriteLut, address, length, [&in](uint8_t* p, uint32_t n) {
		const int r = std::memcmp(in, p, n);
		in += n;
		return r;
	});
}

namespace
{
	// Calls piece(offset in RAM, offset in the caller's bytes, bytes) for the one or two pieces of a
	// transfer at a RAM-masked address.
	template <typename Piece>
	void ForEachRamPiece(uint32_t address, uint32_t length, Piece&& piece)
	{
		const uint32_t ram = SysMemory::GetIOPRAMSize();
		address &= ram - 1;
		const uint32_t first = std::min(length, ram - address);
		piece(address, 0, first);
		if (first < length)
			piece(0, first, length - first);
	}
} // namespace

void iopMemWriteRamWrapped(uint32_t address, const void* src, uint32_t length)
{
	const uint8_t* in = static_cast<const uint8_t*>(src);
	ForEachRamPiece(address, length, [in](uint32_t at, uint32_t from, uint32_t n) { std::memcpy(iopMem + at, in + from, n); });
}

void iopMemReadRamWrapped(uint32_t address, void* dst, uint32_t length)
{
	uint8_t* out = static_cast<uint8_t*>(dst);
	ForEachRamPiece(address, length, [out](uint32_t at, uint32_t to, uint32_t n) { std::memcpy(out + to, iopMem + at, n); });
}

std::string iopMemReadString(uint32_t address, uint32_t max_length)
{
	// Reads one byte past the last character kept, as the guest's own string walk does.
	std::string out;
	for (uint32_t i = 0;; i++)
	{
		const uint8_t c = iopMemRead8(address + i);
		if (c == 0 || i >= max_length)
			break;
		out.push_back(static_cast<char>(c));
	}
	return out;
}
