#include "core/DebugTools/ElfMemoryReader.h"

#include "ccc/elf.h"

#include <cstring>

ElfMemoryReader::ElfMemoryReader(const ccc::ElfFile& elf)
	: m_elf(elf)
{
}

template <typename T>
T ElfMemoryReader::ReadValue(uint32_t address, bool* valid) const
{
	T value;
	const std::optional<std::span<const uint8_t>> bytes = m_elf.bytes_at_virtual_address(address, sizeof(T));
	if (bytes)
		std::memcpy(static_cast<void*>(&value), bytes->data(), sizeof(T));
	else
		std::memset(static_cast<void*>(&value), 0xFF, sizeof(T));
	if (valid)
		*valid = bytes.has_value();
	return value;
}

uint8_t ElfMemoryReader::Read8(uint32_t address, bool* valid)
{
	return ReadValue<uint8_t>(address, valid);
}

uint16_t ElfMemoryReader::Read16(uint32_t address, bool* valid)
{
	return ReadValue<uint16_t>(address, valid);
}

uint32_t ElfMemoryReader::Read32(uint32_t address, bool* valid)
{
	return ReadValue<uint32_t>(address, valid);
}

uint64_t ElfMemoryReader::Read64(uint32_t address, bool* valid)
{
	return ReadValue<uint64_t>(address, valid);
}

MemoryInterface128 ElfMemoryReader::Read128(uint32_t address, bool* valid)
{
	return ReadValue<MemoryInterface128>(address, valid);
}

bool ElfMemoryReader::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	const std::optional<std::span<const uint8_t>> bytes = m_elf.bytes_at_virtual_address(address, size);
	if (!bytes)
		return false;
	if (size > 0)
		std::memcpy(dest, bytes->data(), size);
	return true;
}

bool ElfMemoryReader::Write8(uint32_t, uint8_t)
{
	return false;
}

bool ElfMemoryReader::Write16(uint32_t, uint16_t)
{
	return false;
}

bool ElfMemoryReader::Write32(uint32_t, uint32_t)
{
	return false;
}

bool ElfMemoryReader::Write64(uint32_t, uint64_t)
{
	return false;
}

bool ElfMemoryReader::Write128(uint32_t, MemoryInterface128)
{
	return false;
}

bool ElfMemoryReader::WriteBytes(uint32_t, const void*, uint32_t)
{
	return false;
}

bool ElfMemoryReader::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	const std::optional<std::span<const uint8_t>> bytes = m_elf.bytes_at_virtual_address(address, size);
	return bytes && (size == 0 || std::memcmp(bytes->data(), data, size) == 0);
}
