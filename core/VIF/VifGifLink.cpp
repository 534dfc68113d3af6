#include "core/VIF/VifGifLink.h"

#include "core/GifUnit.h"
#include "core/HwRegisters.h"

namespace
{
	constexpr uint32_t GIF_STAT = 0x10003020;
	constexpr uint32_t GIF_STAT_M3P = 1u << 1;

	uint32_t DirectToPath2Buffer(const uint8_t* data, uint32_t size, bool)
	{
		return gifUnit.gifPath[1].CopyPacketData(data, size) ? size : 0;
	}

	bool NoPathBusy(uint32_t)
	{
		return false;
	}

	uint32_t NoActivePath()
	{
		return 0;
	}

	void MaskPath3Bit(bool masked)
	{
		uint32_t& stat = psHu32(GIF_STAT);
		stat = masked ? (stat | GIF_STAT_M3P) : (stat & ~GIF_STAT_M3P);
	}
} // namespace

VifGifLink vifGifLink = {DirectToPath2Buffer, NoPathBusy, NoActivePath, MaskPath3Bit};

void vifGifLinkReset()
{
	vifGifLink = {DirectToPath2Buffer, NoPathBusy, NoActivePath, MaskPath3Bit};
}

uint32_t vif1DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority)
{
	return vifGifLink.direct_to_path2(data, size, high_priority);
}
