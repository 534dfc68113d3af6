#include "core/DebugTools/IOPMemoryInterface.h"

#include "core/SysMemory.h"

#include <cstring>

namespace
{
	uint8_t* IopRamPointer(uint32_t address, uint32_t size)
	{
		if (!IOPmem || !SysMemory::IsAllocated())
			return nullptr;
		const uint64_t physical = address & 0x1FFFFFFFu;
		if (physical + size > SysMemory::GetIOPRAMSize())
			return nullptr;
		return IOPmem + physical;
	}

	template <typename T>
	T IopRead(uint32_t address, bool* valid)
	{
		T value{};
		const uint8_t* p = IopRamPointer(address, sizeof(T));
		if (p)
			std::memcpy(&value, p, sizeof(T));
		if (valid)
			*valid = (p != nullptr);
		return value;
	}

	template <typename T>
	bool IopWrite(uint32_t address, const T& value)
	{
		uint8_t* p = IopRamPointer(address, sizeof(T));
		if (!p)
			return false;
		std::memcpy(p, &value, sizeof(T));
		return true;
	}
} // namespace

uint8_t IOPMemoryInterface::Read8(uint32_t address, bool* valid)
{
	return IopRead<uint8_t>(address, valid);
}

uint16_t IOPMemoryInterface::Read16(uint32_t address, bool* valid)
{
	return IopRead<uint16_t>(address, valid);
}

uint32_t IOPMemoryInterface::Read32(uint32_t address, bool* valid)
{
	return IopRead<uint32_t>(address, valid);
}

uint64_t IOPMemoryInterface::Read64(uint32_t address, bool* valid)
{
	return IopRead<uint64_t>(address, valid);
}

MemoryInterface128 IOPMemoryInterface::Read128(uint32_t address, bool* valid)
{
	return IopRead<MemoryInterface128>(address, valid);
}

bool IOPMemoryInterface::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	const uint8_t* p = IopRamPointer(address, size);
	if (!p)
		return false;
	std::memcpy(dest, p, size);
	return true;
}

bool IOPMemoryInterface::Write8(uint32_t address, uint8_t value)
{
	return IopWrite(address, value);
}

bool IOPMemoryInterface::Write16(uint32_t address, uint16_t value)
{
	return IopWrite(address, value);
}

bool IOPMemoryInterface::Write32(uint32_t address, uint32_t value)
{
	return IopWrite(address, value);
}

bool IOPMemoryInterface::Write64(uint32_t address, uint64_t value)
{
	return IopWrite(address, value);
}

bool IOPMemoryInterface::Write128(uint32_t address, MemoryInterface128 value)
{
	return IopWrite(address, value);
}

bool IOPMemoryInterface::WriteBytes(uint32_t address, const void* src, uint32_t size)
{
	uint8_t* p = IopRamPointer(address, size);
	if (!p)
		return false;
	std::memcpy(p, src, size);
	return true;
}

bool IOPMemoryInterface::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	const uint8_t* p = IopRamPointer(address, size);
	return p && std::memcmp(p, data, size) == 0;
}
