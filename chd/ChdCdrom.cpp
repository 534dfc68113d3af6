#include "chd/ChdCdrom.h"

#include <array>

const uint8_t ChdCdSyncHeader[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

namespace
{
	// Multiplication by 2 in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1, and the inverse
	// of multiplication by 3.
	struct ChdEccTables
	{
		std::array<uint8_t, 256> forward{};
		std::array<uint8_t, 256> backward{};

		ChdEccTables()
		{
			for (uint32_t i = 0; i < 256; i++)
			{
				const uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11d : 0);
				forward[i] = static_cast<uint8_t>(doubled);
				backward[i ^ doubled] = static_cast<uint8_t>(i);
			}
		}
	};

	const ChdEccTables s_eccTables;

	constexpr uint32_t kEccDataOffset = 12;
	constexpr uint32_t kEccPOffset = 2076;
	constexpr uint32_t kEccQOffset = 2248;
	constexpr uint32_t kModeOffset = 15;

	// One parity layer over the bytes from offset 12 on: `majorCount` vectors of `minorCount` bytes,
	// the vector's bytes `minorInc` apart (wrapping at the layer's size), its parity pair written to
	// dest[major] and dest[major + majorCount].
	void ChdEccComputeBlock(const uint8_t* src, uint32_t majorCount, uint32_t minorCount, uint32_t majorMult,
		uint32_t minorInc, bool zeroHeader, uint8_t* dest)
	{
		const uint32_t size = majorCount * minorCount;
		for (uint32_t major = 0; major < majorCount; major++)
		{
			uint32_t index = (major >> 1) * majorMult + (major & 1);
			uint8_t a = 0;
			uint8_t b = 0;
			for (uint32_t minor = 0; minor < minorCount; minor++)
			{
				const uint8_t value = (zeroHeader && index < 4) ? 0 : src[index];
				index += minorInc;
				if (index >= size)
					index -= size;
				a ^= value;
				b ^= value;
				a = s_eccTables.forward[a];
			}
			a = s_eccTables.backward[s_eccTables.forward[a] ^ b];
			dest[major] = a;
			dest[major + majorCount] = a ^ b;
		}
	}
} // namespace

void ChdCdGenerateEcc(uint8_t* sector)
{
	const bool mode2 = sector[kModeOffset] == 2;
	ChdEccComputeBlock(sector + kEccDataOffset, 86, 24, 2, 86, mode2, sector + kEccPOffset);
	ChdEccComputeBlock(sector + kEccDataOffset, 52, 43, 86, 88, mode2, sector + kEccQOffset);
}
