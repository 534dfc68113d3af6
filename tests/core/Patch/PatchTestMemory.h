// A memory interface over a sparse byte map for the patch tests: every write is recorded, and
// addresses from 0x40000000 up cannot be read or written.
#pragma once

#include "core/DebugTools/MemoryInterface.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// The overrides of the typed reads and writes check the range, and the writes also log a record.
// Byte, Get and Set go straight to the map, so a test can prepare or inspect memory without
// either.
class PatchTestMemory final : public MemoryInterface
{
public:
	static constexpr uint32_t INVALID_START = 0x40000000;

	struct WriteRecord
	{
		uint32_t width; // bytes; 0 for a block write
		uint32_t address;

		bool operator==(const WriteRecord&) const = default;
	};

	// An address that was never written reads as 0, and the lookup does not insert an entry for
	// it.
	uint8_t Byte(uint32_t address) const
	{
		const auto it = m_bytes.find(address);
		return (it != m_bytes.end()) ? it->second : 0;
	}

	template <typename T>
	T Get(uint32_t address) const
	{
		T value;
		uint8_t raw[sizeof(T)];
		for (uint32_t i = 0; i < sizeof(T); i++)
			raw[i] = Byte(address + i);
		// Copying raw bytes avoids alignment trouble and keeps the byte order of the machine
		// running the tests, the same one Set uses, so T must be trivially copyable.
		std::memcpy(&value, raw, sizeof(T));
		return value;
	}

	// Leaves no entry in Writes(), so seeding memory does not disturb a later check of what the
	// tested code wrote.
	template <typename T>
	void Set(uint32_t address, T value)
	{
		uint8_t raw[sizeof(T)];
		std::memcpy(raw, &value, sizeof(T));
		for (uint32_t i = 0; i < sizeof(T); i++)
			m_bytes[address + i] = raw[i];
	}

	const std::vector<WriteRecord>& Writes() const { return m_writes; }
	void ClearWrites() { m_writes.clear(); }

	uint8_t Read8(uint32_t address, bool* valid = nullptr) override { return Read<uint8_t>(address, valid); }
	uint16_t Read16(uint32_t address, bool* valid = nullptr) override { return Read<uint16_t>(address, valid); }
	uint32_t Read32(uint32_t address, bool* valid = nullptr) override { return Read<uint32_t>(address, valid); }
	uint64_t Read64(uint32_t address, bool* valid = nullptr) override { return Read<uint64_t>(address, valid); }
	MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) override
	{
		// Braced initialisers run left to right, so the flag ends up with the result for the upper
		// half. At 0x3FFFFFF8 the lower half is readable, the upper half starts at 0x40000000 and
		// yields 0, and the flag ends false.
		return {Read<uint64_t>(address, valid), Read<uint64_t>(address + 8, valid)};
	}
	bool ReadBytes(uint32_t address, void* dest, uint32_t size) override
	{
		if (!Valid(address, size))
			return false;
		for (uint32_t i = 0; i < size; i++)
			static_cast<uint8_t*>(dest)[i] = Byte(address + i);
		return true;
	}

	bool Write8(uint32_t address, uint8_t value) override { return Write(address, value); }
	bool Write16(uint32_t address, uint16_t value) override { return Write(address, value); }
	bool Write32(uint32_t address, uint32_t value) override { return Write(address, value); }
	bool Write64(uint32_t address, uint64_t value) override { return Write(address, value); }
	bool Write128(uint32_t address, MemoryInterface128 value) override { return Write(address, value); }
	bool WriteBytes(uint32_t address, const void* src, uint32_t size) override
	{
		if (!Valid(address, size))
			return false;
		// Recorded only after the range check, so a refused write leaves neither a record nor
		// changed bytes.
		m_writes.push_back({0, address});
		for (uint32_t i = 0; i < size; i++)
			m_bytes[address + i] = static_cast<const uint8_t*>(src)[i];
		return true;
	}

	bool CompareBytes(uint32_t address, const void* data, uint32_t size) override
	{
		for (uint32_t i = 0; i < size; i++)
		{
			if (Byte(address + i) != static_cast<const uint8_t*>(data)[i])
				return false;
		}
		return true;
	}

private:
	static bool Valid(uint32_t address, uint32_t size)
	{
		// The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFFF + 4 would become 3 in 32
		// bits and pass. The end is exclusive, so a 4-byte access at 0x3FFFFFFC is the last one
		// that fits.
		return static_cast<uint64_t>(address) + size <= INVALID_START;
	}

	template <typename T>
	T Read(uint32_t address, bool* valid)
	{
		const bool ok = Valid(address, sizeof(T));
		if (valid)
			*valid = ok;
		// A failed read gives a zero value, which only the valid flag tells apart from memory that
		// holds zero.
		return ok ? Get<T>(address) : T{};
	}

	template <typename T>
	bool Write(uint32_t address, T value)
	{
		if (!Valid(address, sizeof(T)))
			return false;
		m_writes.push_back({static_cast<uint32_t>(sizeof(T)), address});
		Set(address, value);
		return true;
	}

	std::unordered_map<uint32_t, uint8_t> m_bytes;
	std::vector<WriteRecord> m_writes;
};
