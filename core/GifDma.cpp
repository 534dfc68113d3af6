// GIF DMA's path check. Stand-in for the channel itself: no transfer runs, the FIFO is always
// empty, so the channel's own rescheduling never happens here.

#include "core/GifDma.h"

#include "core/GifUnit.h"
#include "core/HwRegisters.h"
#include "core/R5900.h"
#include "core/R5900Events.h"

namespace
{
	constexpr uint32_t GIF_CHCR = 0x1000A000;
	constexpr uint32_t CHCR_STR = 1u << 8;
	constexpr uint32_t VIF1_STAT = 0x10003C00;
	constexpr uint32_t VIF1_STAT_VGW = 1u << 3;
} // namespace

void gifCheckPathStatus(bool called_from_gif)
{
	GifPath& path3 = gifUnit.gifPath[2];
	uint32_t& stat = psHu32(GifReg::STAT);

	// A running channel continues from its own service (nothing to do while the FIFO is not full).
	if (called_from_gif && (psHu32(GIF_CHCR) & CHCR_STR))
		return;

	if (path3.state == GIF_PATH_WAIT)
		path3.state = GIF_PATH_IDLE;

	if (gifUnit.GetActivePath() == 3)
	{
		stat &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
		if (!called_from_gif)
		{
			if (path3.state == GIF_PATH_IDLE && (gifUnit.gifPath[0].IsBusy() || gifUnit.gifPath[1].IsBusy()))
				gifUnit.Execute(false);
			return;
		}
	}

	if (called_from_gif && path3.state == GIF_PATH_IDLE && (psHu32(VIF1_STAT) & VIF1_STAT_VGW) &&
		!(cpuRegs.pendingEvents & (1u << DMAC_VIF1)))
	{
		cpuScheduleInterrupt(DMAC_VIF1, 1);
	}
}
