/*
 * Walks a serialised progress block chunk by chunk, comparing the bytes present with what a header
 * or payload needs before stepping over it.
 */
#include "core/Achievements/Client/AchievementsProgressBlock.h"

#include <cstring>

namespace
{
	uint32_t ReadProgressWord(const uint8_t* p)
	{
		return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
			   (static_cast<uint32_t>(p[3]) << 24);
	}
} // namespace

bool AchievementsProgressBlock::Fits(const uint8_t* data, size_t size)
{
	if (!data || size < 4 || ReadProgressWord(data) != MARKER)
		return false;

	// Held in 64 bits, so adding a 32-bit chunk size near 4 GiB cannot wrap round and pass the
	// check.
	uint64_t offset = 4;
	for (;;)
	{
		if (offset + 8 > size)
			return false;
		const uint32_t type = ReadProgressWord(data + offset);
		const uint64_t chunk_size = ReadProgressWord(data + offset + 4);
		offset += 8;
		if (offset + chunk_size > size)
			return false;
		if (type == CHUNK_DONE)
			return chunk_size == DIGEST_SIZE;
		offset += chunk_size;
	}
}
