// The guest kernels' threads and the IOP kernel's modules, read from the kernels' own records in
// emulated memory at the moment of the call. A list whose records do not look like the kernel's
// (a wrong tag, a pointer outside RAM, more entries than a kernel keeps) comes back empty rather
// than partly read. CPU thread only.
#pragma once

#include "core/DebugTools/BiosThread.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One EE thread: a copy of the kernel's 76-byte record, taken when the list was built.
class EEThread final : public BiosThread
{
public:
	static constexpr size_t RECORD_SIZE = 76;
	static constexpr uint32_t TABLE_ENTRIES = 256;

	EEThread(uint32_t index, const uint8_t* record);

	uint32_t Tid() const override;
	uint32_t Pc() const override;
	uint32_t RawStatus() const override;
	uint32_t WaitState() const override;
	uint32_t WaitObject() const override;
	uint32_t EntryPoint() const override;
	uint32_t Priority() const override;
	uint32_t ContextAddress() const override;

private:
	uint32_t Word(size_t offset) const;

	uint32_t m_index;
	uint8_t m_record[RECORD_SIZE];
};

// One IOP thread: the values read from the kernel's record (and its saved context's pc) when the
// list was built.
class IOPThread final : public BiosThread
{
public:
	struct Values
	{
		uint32_t tid = 0;
		uint32_t pc = 0;
		uint32_t status = 0;
		uint32_t wait_state = 0;
		uint32_t wait_object = 0;
		uint32_t entry_point = 0;
		uint32_t priority = 0;
		uint32_t context = 0;
	};

	explicit IOPThread(const Values& values);

	uint32_t Tid() const override;
	uint32_t Pc() const override;
	uint32_t RawStatus() const override;
	uint32_t WaitState() const override;
	uint32_t WaitObject() const override;
	uint32_t EntryPoint() const override;
	uint32_t Priority() const override;
	uint32_t ContextAddress() const override;

private:
	Values m_values;
};

namespace GuestThreads
{
	// The tag of a live IOP thread record.
	static constexpr uint16_t IOP_THREAD_TAG = 0x7F01;
	// The most records a kernel list may have; a longer list is taken as corrupt.
	static constexpr size_t MAX_IOP_LIST_ENTRIES = 1001;

	// Empty without a valid VM or before the EE kernel's thread table was found (or when the search
	// for it failed).
	std::vector<std::unique_ptr<BiosThread>> GetEEThreadList();
	// Empty without a valid VM or before the IOP thread manager registered.
	std::vector<std::unique_ptr<BiosThread>> GetIOPThreadList();
	// Empty without a valid VM or before the IOP thread manager registered.
	std::vector<IopModuleInfo> GetIOPModuleList();
} // namespace GuestThreads
