#include "core/DebugTools/EEMemoryInterface.h"

#include "core/SysMemory.h"

#include <atomic>
#include <cstring>

namespace
{
	std::atomic<bool> s_installed{false};
	EEMemoryAccess::Table s_table;

	// Plain main RAM: the host address of `size` bytes at an EE address, or null.
	uint8_t* RamPointer(uint32_t address, uint32_t size)
	{
		if (!EEmem || !SysMemory::IsAllocated())
			return nullptr;
		const uint64_t physical = address & 0x1FFFFFFFu;
		if (physical + size > SysMemory::GetEERAMSize())
			return nullptr;
		return EEmem + physical;
	}

	template <typename T>
	T RamRead(uint32_t address)
	{
		T value = 0;
		if (const uint8_t* p = RamPointer(address, sizeof(T)))
			std::memcpy(&value, p, sizeof(T));
		return value;
	}

	template <typename T>
	void RamWrite(uint32_t address, T value)
	{
		if (uint8_t* p = RamPointer(address, sizeof(T)))
			std::memcpy(p, &value, sizeof(T));
	}

	const EEMemoryAccess::Table* Installed()
	{
		return s_installed.load(std::memory_order_acquire) ? &s_table : nullptr;
	}
} // namespace

void EEMemoryAccess::Install(const Table& table)
{
	s_installed.store(false, std::memory_order_release);
	s_table = table;
	s_installed.store(true, std::memory_order_release);
}

void EEMemoryAccess::Clear()
{
	s_installed.store(false, std::memory_order_release);
	s_table = Table();
}

uint8_t EEMemoryAccess::Read8(uint32_t address)
{
	const Table* t = Installed();
	return t ? t->read8(address) : RamRead<uint8_t>(address);
}

uint16_t EEMemoryAccess::Read16(uint32_t address)
{
	const Table* t = Installed();
	return t ? t->read16(address) : RamRead<uint16_t>(address);
}

uint32_t EEMemoryAccess::Read32(uint32_t address)
{
	const Table* t = Installed();
	return t ? t->read32(address) : RamRead<uint32_t>(address);
}

uint64_t EEMemoryAccess::Read64(uint32_t address)
{
	const Table* t = Installed();
	return t ? t->read64(address) : RamRead<uint64_t>(address);
}

void EEMemoryAccess::Write8(uint32_t address, uint8_t value)
{
	if (const Table* t = Installed())
		t->write8(address, value);
	else
		RamWrite(address, value);
}

void EEMemoryAccess::Write16(uint32_t address, uint16_t value)
{
	if (const Table* t = Installed())
		t->write16(address, value);
	else
		RamWrite(address, value);
}

void EEMemoryAccess::Write32(uint32_t address, uint32_t value)
{
	if (const Table* t = Installed())
		t->write32(address, value);
	else
		RamWrite(address, value);
}

void EEMemoryAccess::Write64(uint32_t address, uint64_t value)
{
	if (const Table* t = Installed())
		t->write64(address, value);
	else
		RamWrite(address, value);
}

uint8_t* EEMemoryAccess::GetPhysPtr(uint32_t physical_address)
{
	if (const Table* t = Installed())
		return t->get_phys_ptr(physical_address);
	if (physical_address >= 0x20000000u)
		return nullptr;
	return RamPointer(physical_address, 1);
}

void EEMemoryAccess::BuildVirtToPhysTable()
{
	if (const Table* t = Installed(); t && t->build_virt_to_phys_table)
		t->build_virt_to_phys_table();
}

// --- EEMemoryInterface ---------------------------------------------------------------------------

namespace
{
	void SetValid(bool* valid)
	{
		if (valid)
			*valid = true;
	}
} // namespace

uint8_t EEMemoryInterface::Read8(uint32_t address, bool* valid)
{
	SetValid(valid);
	return EEMemoryAccess::Read8(address);
}

uint16_t EEMemoryInterface::Read16(uint32_t address, bool* valid)
{
	SetValid(valid);
	return EEMemoryAccess::Read16(address);
}

uint32_t EEMemoryInterface::Read32(uint32_t address, bool* valid)
{
	SetValid(valid);
	return EEMemoryAccess::Read32(address);
}

uint64_t EEMemoryInterface::Read64(uint32_t address, bool* valid)
{
	SetValid(valid);
	return EEMemoryAccess::Read64(address);
}

MemoryInterface128 EEMemoryInterface::Read128(uint32_t address, bool* valid)
{
	SetValid(valid);
	return {EEMemoryAccess::Read64(address), EEMemoryAccess::Read64(address + 8)};
}

bool EEMemoryInterface::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	uint8_t* out = static_cast<uint8_t*>(dest);
	for (uint32_t i = 0; i < size; i++)
		out[i] = EEMemoryAccess::Read8(address + i);
	return true;
}

bool EEMemoryInterface::Write8(uint32_t address, uint8_t value)
{
	EEMemoryAccess::Write8(address, value);
	return true;
}

bool EEMemoryInterface::Write16(uint32_t address, uint16_t value)
{
	EEMemoryAccess::Write16(address, value);
	return true;
}

bool EEMemoryInterface::Write32(uint32_t address, uint32_t value)
{
	EEMemoryAccess::Write32(address, value);
	return true;
}

bool EEMemoryInterface::Write64(uint32_t address, uint64_t value)
{
	EEMemoryAccess::Write64(address, value);
	return true;
}

bool EEMemoryInterface::Write128(uint32_t address, MemoryInterface128 value)
{
	EEMemoryAccess::Write64(address, value.lo);
	EEMemoryAccess::Write64(address + 8, value.hi);
	return true;
}

bool EEMemoryInterface::WriteBytes(uint32_t address, const void* src, uint32_t size)
{
	const uint8_t* in = static_cast<const uint8_t*>(src);
	for (uint32_t i = 0; i < size; i++)
		EEMemoryAccess::Write8(address + i, in[i]);
	return true;
}

bool EEMemoryInterface::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	const uint8_t* in = static_cast<const uint8_t*>(data);
	for (uint32_t i = 0; i < size; i++)
	{
		if (EEMemoryAccess::Read8(address + i) != in[i])
			return false;
	}
	return true;
}
