// VU1's XGKICK transfer to GIF path 1 (see VU1XGKick.h).

#include "core/VU/VU1XGKick.h"

#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/VU/VU.h"
#include "core/VU/VUpipeline.h"
#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <algorithm>

namespace
{
	constexpr uint32_t DATA_SIZE = VUMemorySize::VU1Data;
	constexpr uint32_t QUADWORD = 16;
	constexpr uint32_t VU1_RUNNING = 1u << 8;
	constexpr uint32_t END_MARK = 1u << 31;

	// VPU-STAT as VU1 sees it: on the VU1 thread, that thread's own word.
	uint32_t& VpuStat()
	{
		return VU_Thread::IsCurrentThread() ? mtvuThread.m_threadVpuStat : VU0.VI[REG_VPU_STAT].UL;
	}

	// The transfer is over (sent whole, or abandoned): the busy bit falls and a VIF1 that waits for
	// the GIF is let go.
	void EndTransfer(VURegisters& vu)
	{
		vu.xgkickEnable = 0;
		VpuStat() &= ~VU1XGKick::STAT_BUSY;
		// VIF1 belongs to the CPU thread: with the VU1 thread in use it does not wait for PATH1.
		if (VU_Thread::IsCurrentThread())
			return;
		uint32_t& stat = vifStat(1);
		if (stat & VifReg::STAT_VGW)
		{
			stat &= ~VifReg::STAT_VGW;
			eeBus().ScheduleInterrupt(DMAC_VIF1, 8);
		}
	}
} // namespace

bool vu1XGKickMustWait(uint32_t lower_word)
{
	const bool xgkick = (lower_word >> 25) == 0x40 && (lower_word & 0x3F) == 0x3C && ((lower_word >> 6) & 0x1F) == 0x1B;
	return xgkick && !VU_Thread::IsCurrentThread() && (gifUnit.IsPaused() || gifUnit.IsSignalQueued()) &&
		   (VU1.xgkickEnable || gifUnit.gifPath[0].IsBusy());
}

void vu1XGKick()
{
	VURegisters& vu = VU1;
	if (vu.xgkickEnable)
		vu1XGKickTransfer(0, true);

	const uint32_t is = (vu.code >> 11) & 0xF;
	const uint32_t address = (vu.VI[is].UL << 4) & 0x3FF0;
	vu.xgkickAddr = address;
	vu.xgkickDiff = DATA_SIZE - address;
	vu.xgkickSizeRemaining = 0;
	vu.xgkickEndPacket = 0;
	vu.xgkickLastCycle = vu.cycle;
	vu.xgkickCycleCount = 1;
	vu.xgkickEnable = 1;
	VpuStat() |= VU1XGKick::STAT_BUSY;
}

void vu1XGKickTransfer(int32_t cycles, bool flush)
{
	VURegisters& vu = VU1;
	if (!vu.xgkickEnable)
		return;

	vu.xgkickCycleCount += static_cast<uint32_t>(cycles);
	vu.xgkickLastCycle += static_cast<uint64_t>(static_cast<int64_t>(cycles));

	if (flush || vu.xgkickCycleCount >= VU1XGKick::CYCLES_PER_QUADWORD)
	{
		do
		{
			if (vu.xgkickSizeRemaining == 0)
			{
				const uint32_t measured = gifUnit.MeasureGSPacket(0, vu.dataMem, vu.xgkickAddr, 0xFFFFFFFFu, flush);
				vu.xgkickSizeRemaining = measured & 0xFFFF;
				vu.xgkickEndPacket = (measured & END_MARK) ? 1 : 0;
				vu.xgkickDiff = DATA_SIZE - vu.xgkickAddr;
				if (vu.xgkickSizeRemaining == 0)
				{
					// The packet would run past VU1 data memory (the measurement logged it): the
					// transfer is abandoned, and like a finished one it lets go of whoever waits for
					// it, so that VIF1 does not wait for the GIF for ever.
					EndTransfer(vu);
					break;
				}
			}

			vu.xgkickDiff = DATA_SIZE - vu.xgkickAddr;
			uint32_t quadwords = vu.xgkickSizeRemaining / QUADWORD;
			if (!flush)
				quadwords = std::min(quadwords, vu.xgkickCycleCount / VU1XGKick::CYCLES_PER_QUADWORD);
			// No single hand-over crosses the end of VU1 data memory.
			quadwords = std::min(quadwords, vu.xgkickDiff / QUADWORD);
			const uint32_t bytes = quadwords * QUADWORD;

			gifUnit.TransferGSPacket(GIF_TRANS_XGKICK, vu.dataMem + vu.xgkickAddr, bytes, true);
			if (flush && (VpuStat() & VU1_RUNNING))
				vu.cycle += quadwords * VU1XGKick::CYCLES_PER_QUADWORD;

			vu.xgkickCycleCount -= quadwords * VU1XGKick::CYCLES_PER_QUADWORD;
			vu.xgkickAddr = (vu.xgkickAddr + bytes) & (DATA_SIZE - 1);
			vu.xgkickSizeRemaining -= bytes;
			vu.xgkickDiff = DATA_SIZE - vu.xgkickAddr;

			if (vu.xgkickSizeRemaining == 0 && vu.xgkickEndPacket)
				EndTransfer(vu);
		} while (vu.xgkickEnable && (flush || vu.xgkickCycleCount >= VU1XGKick::CYCLES_PER_QUADWORD));
	}

	// What the flush has moved VU1's cycle to retires in the pipelines now; the transfer is over,
	// so the retirement does not come back here.
	if (flush)
		vuRetirePipelines(vu);
}
