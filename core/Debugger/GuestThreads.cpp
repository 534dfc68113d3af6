/*
 * Builds snapshots of the guest kernels' threads and modules for the debugger by reading their
 * records straight from guest memory. The EE's threads sit in a fixed table that is scanned slot
 * by slot, while the IOP's threads and modules are linked lists followed from a head pointer. The
 * table and list addresses come from shared variables set elsewhere, and each walk first checks
 * that a VM exists and the address is known. The returned objects hold copies, so they do not
 * follow later changes in the guest.
 */
#include "core/Debugger/GuestThreads.h"

#include "core/DebugTools/DebugHooks.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EE/memory/vtlb.h"
#include "core/IOP/IopBios.h"
#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"

#include <cstring>

namespace
{
	// Offsets in the EE kernel's thread record.
	constexpr size_t EE_THREAD_STATUS = 8;
	constexpr size_t EE_THREAD_PC = 12;
	constexpr size_t EE_THREAD_CONTEXT = 16;
	constexpr size_t EE_THREAD_PRIORITY = 26;
	constexpr size_t EE_THREAD_WAIT_TYPE = 28;
	constexpr size_t EE_THREAD_WAIT_OBJECT = 32;
	constexpr size_t EE_THREAD_ENTRY = 48;

	// Offsets in the IOP kernel's thread record and saved context.
	constexpr uint32_t IOP_THREAD_TAG_OFFSET = 8;
	constexpr uint32_t IOP_THREAD_TID = 10;
	constexpr uint32_t IOP_THREAD_STATUS = 12;
	constexpr uint32_t IOP_THREAD_PRIORITY = 14;
	constexpr uint32_t IOP_THREAD_CONTEXT = 16;
	constexpr uint32_t IOP_THREAD_WAIT_TYPE = 28;
	constexpr uint32_t IOP_THREAD_WAIT_OBJECT = 32;
	constexpr uint32_t IOP_THREAD_NEXT = 36;
	constexpr uint32_t IOP_THREAD_ENTRY = 56;
	// Relative to the saved context that IOP_THREAD_CONTEXT points to, not to the thread record.
	constexpr uint32_t IOP_CONTEXT_PC = 140;

	// Offsets in the IOP kernel's module record.
	constexpr uint32_t IOP_MODULE_NEXT = 0;
	constexpr uint32_t IOP_MODULE_NAME = 4;
	constexpr uint32_t IOP_MODULE_VERSION = 8;
	constexpr uint32_t IOP_MODULE_ENTRY = 16;
	constexpr uint32_t IOP_MODULE_GP = 20;
	constexpr uint32_t IOP_MODULE_TEXT_ADDRESS = 24;
	constexpr uint32_t IOP_MODULE_TEXT_SIZE = 28;
	constexpr uint32_t IOP_MODULE_DATA_SIZE = 32;
	constexpr uint32_t IOP_MODULE_BSS_SIZE = 36;
	constexpr uint32_t IOP_MODULE_NAME_MAX = 65536;

	// The kernel-table address while the search for it failed.
	constexpr uint32_t EE_THREAD_TABLE_NOT_FOUND = 0xFFFFFFFF;
	// The physical bits of the EE table's address: the kernel keeps it in the low 4 MB.
	constexpr uint32_t EE_THREAD_TABLE_MASK = 0x3FFFFF;

	// The kernel's wait types as the debugger names them.
	uint32_t EEThreadWaitState(uint32_t wait_type)
	{
		// The numbering is swapped, not passed through: kernel type 1 becomes 2 and type 2 becomes
		// 1. Any other value becomes 0.
		switch (wait_type)
		{
			case 2:
				return 1;
			case 1:
				return 2;
			default:
				return 0;
		}
	}

	uint32_t IOPThreadWaitState(uint16_t wait_type)
	{
		// Types 1, 2 and 3 turn into 2, 3 and 1; 4 to 7 keep their number, and unknown types
		// become 0.
		switch (wait_type)
		{
			case 1:
				return 2;
			case 2:
				return 3;
			case 3:
				return 1;
			case 4:
			case 5:
			case 6:
			case 7:
				return wait_type;
			default:
				return 0;
		}
	}
} // namespace

// The caller must supply RECORD_SIZE readable bytes; they are copied, so the pointer is not kept.
EEThread::EEThread(uint32_t index, const uint8_t* record)
	: m_index(index)
{
	std::memcpy(m_record, record, RECORD_SIZE);
}

uint32_t EEThread::Word(size_t offset) const
{
	uint32_t word;
	// memcpy avoids an unaligned or wrongly typed access to the byte array. The offset plus four
	// must stay within RECORD_SIZE.
	std::memcpy(&word, m_record + offset, sizeof(word));
	return word;
}

uint32_t EEThread::Tid() const
{
	// The thread's id is its slot in the kernel table, not a field of the record.
	return m_index;
}

uint32_t EEThread::Pc() const
{
	return Word(EE_THREAD_PC);
}

uint32_t EEThread::RawStatus() const
{
	return Word(EE_THREAD_STATUS);
}

uint32_t EEThread::WaitState() const
{
	return EEThreadWaitState(Word(EE_THREAD_WAIT_TYPE));
}

uint32_t EEThread::WaitObject() const
{
	return Word(EE_THREAD_WAIT_OBJECT);
}

uint32_t EEThread::EntryPoint() const
{
	return Word(EE_THREAD_ENTRY);
}

uint32_t EEThread::Priority() const
{
	int16_t priority;
	std::memcpy(&priority, m_record + EE_THREAD_PRIORITY, sizeof(priority));
	// The 16-bit field is signed and is widened with its sign: a stored 0xFFFF comes back as
	// 0xFFFFFFFF.
	return static_cast<uint32_t>(static_cast<int32_t>(priority));
}

uint32_t EEThread::ContextAddress() const
{
	return Word(EE_THREAD_CONTEXT);
}

// The wait state in these values has already been translated by GetIOPThreadList, unlike EEThread,
// which translates on request.
IOPThread::IOPThread(const Values& values)
	: m_values(values)
{
}

uint32_t IOPThread::Tid() const
{
	return m_values.tid;
}

uint32_t IOPThread::Pc() const
{
	return m_values.pc;
}

uint32_t IOPThread::RawStatus() const
{
	return m_values.status;
}

uint32_t IOPThread::WaitState() const
{
	return m_values.wait_state;
}

uint32_t IOPThread::WaitObject() const
{
	return m_values.wait_object;
}

uint32_t IOPThread::EntryPoint() const
{
	return m_values.entry_point;
}

uint32_t IOPThread::Priority() const
{
	return m_values.priority;
}

uint32_t IOPThread::ContextAddress() const
{
	return m_values.context;
}

std::vector<std::unique_ptr<BiosThread>> GuestThreads::GetEEThreadList()
{
	std::vector<std::unique_ptr<BiosThread>> threads;
	// The failed search leaves no table to read: scanning the masked address would list whatever
	// lies at the top of the first 4 MB as threads.
	if (!DebugHooks::HasValidVM() || biosThreadListAddress == 0 || biosThreadListAddress == EE_THREAD_TABLE_NOT_FOUND)
		return threads;

	// An address with segment bits is reduced to its physical part, for example 0x80012345 to
	// 0x12345.
	const uint32_t table = biosThreadListAddress & EE_THREAD_TABLE_MASK;
	for (uint32_t i = 0; i < EEThread::TABLE_ENTRIES; i++)
	{
		const uint32_t record_address = table + static_cast<uint32_t>(EEThread::RECORD_SIZE) * i;
		// Both ends of the record must be memory (a record may straddle a page).
		const uint8_t* record = static_cast<const uint8_t*>(vtlb_GetPhysPtr(record_address));
		// An unmapped slot is skipped and the scan goes on, since the slots do not depend on each
		// other.
		if (!record || !vtlb_GetPhysPtr(record_address + EEThread::RECORD_SIZE - 1))
			continue;
		uint32_t status;
		std::memcpy(&status, record + EE_THREAD_STATUS, sizeof(status));
		// A status of 0 marks a slot without a thread. Skipping it leaves gaps in the ids, because
		// i still counts it.
		if (status == 0)
			continue;
		threads.push_back(std::make_unique<EEThread>(i, record));
	}
	return threads;
}

// An empty result can mean no VM, no known list, an empty list or a damaged one; callers cannot
// tell these apart.
std::vector<std::unique_ptr<BiosThread>> GuestThreads::GetIOPThreadList()
{
	std::vector<std::unique_ptr<BiosThread>> threads;
	if (!DebugHooks::HasValidVM() || iopThreadListAddress == 0)
		return threads;

	// iopThreadListAddress is where the head pointer is stored, so one read is needed to reach the
	// first record. A zero link ends the list.
	for (uint32_t record = iopMemRead32(iopThreadListAddress); record != 0; record = iopMemRead32(record + IOP_THREAD_NEXT))
	{
		// The tag is checked before any other field is used. The size limit stops a list that
		// loops back on itself; it is tested with a further record at hand, so a list of exactly
		// MAX_IOP_LIST_ENTRIES is still returned. Either failure discards the threads gathered so
		// far.
		if (iopMemRead16(record + IOP_THREAD_TAG_OFFSET) != IOP_THREAD_TAG || threads.size() == MAX_IOP_LIST_ENTRIES)
			return {};

		IOPThread::Values values;
		values.tid = iopMemRead16(record + IOP_THREAD_TID);
		values.status = iopMemRead8(record + IOP_THREAD_STATUS);
		values.priority = iopMemRead16(record + IOP_THREAD_PRIORITY);
		values.context = iopMemRead32(record + IOP_THREAD_CONTEXT);
		values.wait_state = IOPThreadWaitState(iopMemRead16(record + IOP_THREAD_WAIT_TYPE));
		values.wait_object = iopMemRead32(record + IOP_THREAD_WAIT_OBJECT);
		values.entry_point = iopMemRead32(record + IOP_THREAD_ENTRY);
		// Needs the context address read above: with a context at 0x1000 the pc is read from
		// 0x108C.
		values.pc = iopMemRead32(values.context + IOP_CONTEXT_PC);
		threads.push_back(std::make_unique<IOPThread>(values));
	}
	return threads;
}

std::vector<IopModuleInfo> GuestThreads::GetIOPModuleList()
{
	std::vector<IopModuleInfo> modules;
	if (!DebugHooks::HasValidVM() || iopModuleListAddress == 0)
		return modules;

	const uint32_t ram_size = SysMemory::GetIOPRAMSize();
	for (uint32_t module = iopMemRead32(iopModuleListAddress); module != 0; module = iopMemRead32(module + IOP_MODULE_NEXT))
	{
		// Module records are not checked for a tag, so a link outside IOP RAM is what reveals a
		// broken list. As with threads, the result is then empty rather than partial.
		if (module >= ram_size || modules.size() == MAX_IOP_LIST_ENTRIES)
			return {};

		IopModuleInfo info;
		const uint32_t name = iopMemRead32(module + IOP_MODULE_NAME);
		// A module may have no name; the placeholder avoids reading a string from address 0. The
		// limit bounds the read when no terminator turns up.
		info.name = name ? iopMemReadString(name, IOP_MODULE_NAME_MAX) : "(NULL)";
		info.version = iopMemRead16(module + IOP_MODULE_VERSION);
		info.text_address = iopMemRead32(module + IOP_MODULE_TEXT_ADDRESS);
		info.entry_point = iopMemRead32(module + IOP_MODULE_ENTRY);
		info.gp = iopMemRead32(module + IOP_MODULE_GP);
		info.text_size = iopMemRead32(module + IOP_MODULE_TEXT_SIZE);
		info.data_size = iopMemRead32(module + IOP_MODULE_DATA_SIZE);
		info.bss_size = iopMemRead32(module + IOP_MODULE_BSS_SIZE);
		modules.push_back(std::move(info));
	}
	return modules;
}
