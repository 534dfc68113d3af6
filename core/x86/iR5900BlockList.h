// RecBlockList: the translated blocks of one CPU recompiler, sorted by their physical start address,
// and every direct jump between blocks, so that a block is found from any address inside it and a
// jump always targets either real code or the recompiler's compile stub. The EE recompiler owns one
// (eeBlockList); the IOP recompiler uses the same type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct RecBlockRecord
{
	uintptr_t code; // host code of the block
	uint32_t start; // physical start address
	uint32_t size; // guest instructions; 0 until the block is finished
	uint32_t codeSize; // host code bytes
};

class RecBlockList
{
public:
	explicit RecBlockList(uint32_t initial_capacity = 0x4000);

	// The index of the last record whose start is not above pc; -1 when the list is empty. With
	// records present this is 0 even when every start lies above pc: callers check the range.
	int FindIndex(uint32_t pc) const;

	// Points every jump linked to pc at code, then inserts a record for (pc, code) and returns it.
	// The returned pointer is valid until the next insertion or removal.
	RecBlockRecord* LinkBlock(uint32_t pc, uintptr_t code);
	// Inserts a record for (pc, code) after any record with the same start.
	RecBlockRecord* InsertRecord(uint32_t pc, uintptr_t code);
	// site: the host address of the rel32 displacement of a JMP or Jcc that targets pc. It is pointed
	// at the block that starts at pc, or at the compile stub, and remembered.
	void LinkJump(uint32_t pc, uintptr_t site);
	// Points the jumps linked to the starts of records first..last (inclusive) at the compile stub and
	// erases those records. The links stay: a block created later at the same address takes them.
	void RemoveRange(int first, int last);
	// Forgets every record and every link.
	void Reset();
	// Reset, and the storage given back.
	void Release();

	void SetCompileTarget(uintptr_t target) { m_compile_target = target; }

	int GetCount() const { return static_cast<int>(m_count); }
	uint32_t GetCapacity() const { return m_capacity; }
	RecBlockRecord* Get(int index) { return &m_records[static_cast<size_t>(index)]; }
	const RecBlockRecord* Get(int index) const { return &m_records[static_cast<size_t>(index)]; }

	// Writes the displacement of the jump whose rel32 field is at site so that it reaches target.
	static void PatchJump(uintptr_t site, uintptr_t target);

private:
	void LinkTo(uint32_t pc, uintptr_t target);

	std::multimap<uint32_t, uintptr_t> m_links;
	uintptr_t m_compile_target = 0;
	std::vector<RecBlockRecord> m_records; // m_capacity elements, m_count of them in use
	uint32_t m_capacity = 0;
	uint32_t m_count = 0;
	uint32_t m_initial_capacity;
};
