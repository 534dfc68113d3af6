// GSCodeArea: the stretch of the code reservation that holds every generated set-up and scanline
// function. Space is handed out from a write position that only grows until the whole area is
// reset. Normally used by the one thread that sets up draws; GetLock serialises
// any others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace GSCodeArea
{
	// Start, end and write position from the code reservation; the write position goes to the start.
	void Reset();
	// Bytes committed since the last reset.
	size_t UsedBytes();
	// The write position when at least `size` bytes remain before the end, else null. Does not move.
	uint8_t* Reserve(size_t size);
	// Advances the write position by `size` bytes (at most what was reserved).
	void Commit(size_t size);
	// Resets counted since process start; a function handed out before a later reset is gone.
	uint64_t GetGeneration();

	// Held around a reserve-emit-commit sequence and around a reset, so that two renderers made on
	// different threads never hand out the same space.
	std::mutex& GetLock();
} // namespace GSCodeArea
