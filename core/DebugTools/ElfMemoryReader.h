// ElfMemoryReader: guest memory as the loaded segments of a parsed ELF file describe it, for
// analysing a program's symbols before it is in guest memory. Read-only: every write fails. A read
// is valid only when one segment's file bytes hold all of its bytes; otherwise the value is all ones.
// The reader does not own the file, which must outlive it; it may be used on any thread.
#pragma once

#include "core/DebugTools/MemoryInterface.h"

namespace ccc
{
	struct ElfFile;
}

class ElfMemoryReader final : public MemoryInterface
{
public:
	explicit ElfMemoryReader(const ccc::ElfFile& elf);

	uint8_t Read8(uint32_t address, bool* valid = nullptr) override;
	uint16_t Read16(uint32_t address, bool* valid = nullptr) override;
	uint32_t Read32(uint32_t address, bool* valid = nullptr) override;
	uint64_t Read64(uint32_t address, bool* valid = nullptr) override;
	MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(uint32_t address, void* dest, uint32_t size) override;

	bool Write8(uint32_t address, uint8_t value) override;
	bool Write16(uint32_t address, uint16_t value) override;
	bool Write32(uint32_t address, uint32_t value) override;
	bool Write64(uint32_t address, uint64_t value) override;
	bool Write128(uint32_t address, MemoryInterface128 value) override;
	bool WriteBytes(uint32_t address, const void* src, uint32_t size) override;

	bool CompareBytes(uint32_t address, const void* data, uint32_t size) override;

private:
	template <typename T>
	T ReadValue(uint32_t address, bool* valid) const;

	const ccc::ElfFile& m_elf;
};
