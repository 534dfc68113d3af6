#include "core/VIF/VifGifLink.h"

#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"

namespace
{
	constexpr uint32_t GIF_STAT = 0x10003020;
	constexpr uint32_t GIF_STAT_M3P = 1u << 1;

	class GifUnitLink final : public VifGifLink
	{
	public:
		uint32_t DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority) override
		{
			return gifUnit.TransferGSPacket(high_priority ? GIF_TRANS_DIRECTHL : GIF_TRANS_DIRECT, data, size);
		}

		bool PathBusy(uint32_t path) override { return path < 3 && gifUnit.gifPath[path].IsBusy(); }

		uint32_t ActivePath() override { return gifUnit.GetActivePath(); }

		void MaskPath3(bool masked) override
		{
			uint32_t& stat = eeBus().Hu32(GIF_STAT);
			stat = masked ? (stat | GIF_STAT_M3P) : (stat & ~GIF_STAT_M3P);
			// Unmasked: PATH3 data already in its buffer may take the bus now, and the GIF DMA
			// channel (with its FIFO) restarts at once.
			if (!masked && gifUnit.gifPath[2].IsBusy())
				gifUnit.Execute(false);
			if (!masked)
				gifPath3Unmasked();
		}
	};

	VifGifLink* s_link = nullptr;
} // namespace

VifGifLink& vifGifUnitLink()
{
	static GifUnitLink s_gif_unit_link;
	return s_gif_unit_link;
}

void vifSetGifLink(VifGifLink* link)
{
	s_link = link;
}

VifGifLink& vifGifLink()
{
	return *s_link;
}
