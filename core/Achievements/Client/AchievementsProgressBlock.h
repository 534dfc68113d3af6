// AchievementsProgressBlock: the framing of the runtime's serialised progress. The runtime reads a
// block with no length of its own, so a block from outside (a save state) is walked against the
// bytes actually present before the runtime sees it: a marker, then chunks of (type, size, payload)
// that each lie within the block, up to the closing chunk with its 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace AchievementsProgressBlock
{
	// "RAP\n" and "DONE", read as little-endian words.
	inline constexpr uint32_t MARKER = 0x0A504152u;
	inline constexpr uint32_t CHUNK_DONE = 0x454E4F44u;
	inline constexpr uint32_t DIGEST_SIZE = 16;

	// True when `data` starts with the marker and every chunk up to and including the closing one
	// lies within `size` bytes. Bytes after the closing chunk are allowed.
	bool Fits(const uint8_t* data, size_t size);
} // namespace AchievementsProgressBlock
