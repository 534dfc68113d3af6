// The EE-side VIF and GIF FIFO windows.

#include "core/EE/dma/EEFifos.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/GS/MTGS.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"

#include <cstring>

namespace
{
	// Carries single quadwords between the EE and the VIF and GIF FIFO windows. Writes to the VIF
	// windows are passed at once to the unit's transfer code, while a GIF write goes either
	// through the GIF FIFO or straight to PATH3. After a VIF1 or GIF write the GIF bus is released
	// if its path has finished, so that another waiting path can run. Reading the VIF1 window
	// fetches GS download data through eeFifoHooks and updates the count of what is left.
	bool ReadGsDownload(uint8_t* mem, uint32_t qwc)
	{
		return MTGS::InitAndReadFIFO(mem, qwc);
	}

	void Words(const r128* value, uint32_t out[4])
	{
		std::memcpy(out, value, 16);
	}

	// VPS after a FIFO write: 1 while a command waits for more data, else 0.
	void UpdateVps(uint32_t index)
	{
		const VifState& vif = vifState(index);
		uint32_t& stat = vifStat(index);
		stat &= ~VifReg::STAT_VPS;
		// All three must hold: a command is active, it still lacks data, and no quadwords are
		// outstanding in QWC.
		if (vif.cmd && vif.done && vifDmaReg(index, VifDma::QWC) == 0)
			stat |= 1;
	}

	bool Vif1Stalled()
	{
		return (vifStat(1) & (VifReg::STAT_VSS | VifReg::STAT_VFS | VifReg::STAT_VIS | VifReg::STAT_INT)) != 0;
	}

	// PATH3 leaves its wait state and gives the bus back when it held it.
	void ReleasePath3()
	{
		GifPath& p3 = gifUnit.gifPath[2];
		if (p3.state == GIF_PATH_WAIT)
			p3.state = GIF_PATH_IDLE;
		if (gifUnit.GetActivePath() == 3)
		{
			psHu32(GifReg::STAT) &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
			// This relies on the wait state having been turned into idle above. The status bits
			// are cleared before Execute so that the bus is free for path 1 or 2.
			if (p3.state == GIF_PATH_IDLE && (gifUnit.gifPath[0].IsBusy() || gifUnit.gifPath[1].IsBusy()))
				gifUnit.Execute(false);
		}
	}
} // namespace

EEFifoHooks eeFifoHooks = {ReadGsDownload};

void WriteFIFO_VIF0(const r128* value)
{
	uint32_t w[4];
	Words(value, w);
	vifDmaReg(0, VifDma::QWC) += 1;
	if (vif0.irqOffset.value != 0 && vif0.stalled.enabled)
		Console::VerboseWarning("Offset on VIF0 FIFO start!");
	vif0Transfer(w, 4, false);
	UpdateVps(0);
}

void WriteFIFO_VIF1(const r128* value)
{
	uint32_t w[4];
	Words(value, w);
	if (vifStat(1) & VifReg::STAT_FDR)
		Console::VerboseWarning("writing to fifo when fdr is set!");
	if (Vif1Stalled())
		Console::VerboseWarning("writing to vif1 fifo when stalled");
	if (vif1.irqOffset.value != 0 && vif1.stalled.enabled)
		Console::VerboseWarning("Offset on VIF1 FIFO start!");
	vif1Transfer(w, 4, false);
	UpdateVps(1);
	// The transfer may have completed a PATH2 packet. If so, the bus and VIF1's wait flag are
	// released before paths 1 and 3 get their turn.
	if (gifUnit.GetActivePath() == 2 && !gifUnit.gifPath[1].IsBusy())
	{
		psHu32(GifReg::STAT) &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
		vifStat(1) &= ~VifReg::STAT_VGW;
		if (gifUnit.gifPath[0].IsBusy() || gifUnit.gifPath[2].IsBusy())
			gifUnit.Execute(false);
	}
}

void WriteFIFO_GIF(const r128* value)
{
	const uint32_t apath = gifUnit.GetActivePath();
	// Data already in the FIFO forces this quadword in behind it, otherwise it would overtake
	// older data on its way to PATH3.
	const bool to_fifo = apath == 1 || apath == 2 || (apath == 0 && gifPath3MaskedIdle()) || gifUnit.IsPaused() ||
						 gifUnit.IsSignalQueued() || gifFifo.fifoSize > 0;
	if (to_fifo)
	{
		gifFifo.Write(reinterpret_cast<const uint8_t*>(value), 1);
		gifFifo.Read();
	}
	else
	{
		// Sampled before the copy and Execute, which can change the path's state; it serves only
		// the warning.
		const bool free = gifUnit.CanDoPath3();
		gifUnit.lastTransferType = GIF_TRANS_FIFO;
		gifUnit.gifPath[2].CopyPacketData(reinterpret_cast<const uint8_t*>(value), 16);
		gifUnit.Execute(false);
		if (!free)
			Console::VerboseWarning("Gif Unit - Path 3 FIFO transfer while !CanDoPath3()");
	}
	ReleasePath3();
}

void ReadFIFO_VIF1(r128* out)
{
	uint32_t& stat = vifStat(1);
	if (Vif1Stalled())
		Console::VerboseWarning("Reading from vif1 fifo when stalled");
	*out = _mm_setzero_si128();
	const uint32_t fqc = (stat & VifReg::STAT_FQC) >> 24;
	if (fqc == 0)
		Assertions::OnAssertFailed("FiFo", __LINE__, "ReadFIFO_VIF1", "FQC = 0 on VIF FIFO READ!");
	// The output is zero already, so a read with the direction bit clear, or with an empty FIFO,
	// returns zeros and consumes nothing.
	if (!(stat & VifReg::STAT_FDR))
		return;
	if (vif1.downloadSize < fqc)
		Console::VerboseWarning("Warning! GS Download size < FIFO count!");
	if (fqc == 0)
		return;
	alignas(16) uint8_t q[16] = {};
	eeFifoHooks.read_gs_download(q, 1);
	std::memcpy(out, q, 16);
	// The size is unsigned, so the test keeps it from wrapping below zero.
	if (vif1.downloadSize > 0)
		vif1.downloadSize--;
	if (vif1.downloadSize <= 16)
		psHu32(GifReg::STAT) &= ~GifReg::STAT_OPH;
	// The FIFO count is capped at 16 quadwords: a download of 20 drops to 19 and reports 16, one
	// of 10 drops to 9 and reports 9.
	const uint32_t left = vif1.downloadSize < 16 ? vif1.downloadSize : 16;
	stat = (stat & ~VifReg::STAT_FQC) | (left << 24);
}
