/*
 * Keeps one process-wide area as three shared pointers and a reset counter; none of these
 * functions takes the lock, so callers hold it themselves.
 */
#include "core/GS/Renderers/SW/GSCodeArea.h"

#include "core/SysMemory.h"

#include <atomic>

namespace
{
	uint8_t* s_start = nullptr;
	uint8_t* s_end = nullptr;
	uint8_t* s_pos = nullptr;
	std::atomic<uint64_t> s_generation{0};
	std::mutex s_lock;
} // namespace

void GSCodeArea::Reset()
{
	s_start = SysMemory::GetCodePtr(HostMemoryMap::SWrecOffset);
	s_end = s_start ? SysMemory::GetCodePtr(HostMemoryMap::CodeSize) : nullptr;
	s_pos = s_start;
	s_generation++;
}

size_t GSCodeArea::UsedBytes()
{
	return static_cast<size_t>(s_pos - s_start);
}

uint8_t* GSCodeArea::Reserve(size_t size)
{
	// Before the first reset the position is null, which callers see as a full area.
	if (!s_pos || static_cast<size_t>(s_end - s_pos) < size)
		return nullptr;
	return s_pos;
}

void GSCodeArea::Commit(size_t size)
{
	s_pos += size;
}

uint64_t GSCodeArea::GetGeneration()
{
	return s_generation;
}

std::mutex& GSCodeArea::GetLock()
{
	return s_lock;
}
