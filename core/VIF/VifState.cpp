/*
 * Holds the two VIF records and serves the EE's reads and writes of their registers, the hardware
 * reset and the save-state sections. Row and column registers live in the VifState records, so
 * reads and writes of them bypass the register block, while the other offsets use the block. A
 * write handler applies its side effects and returns true when the caller must still store the
 * value. Control writes reach the DMA side by cancelling or scheduling interrupts on the VIF's
 * channel. When the VU1 thread is in use, it holds its own copy of VIF1's rows and columns, which
 * writes here update and reads wait for.
 */
#include "core/VIF/VifState.h"

#include "core/VIF/VifGifLink.h"
#include "core/VIF/VifUnpack.h"

#include "common/Console.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/SaveStateBase.h"

#include <cstring>

alignas(16) VifState vif0;
alignas(16) VifState vif1;
int32_t vif0Cycles = 0;
int32_t vif1Cycles = 0;

namespace
{
	// The GIF unit's A+D writes of the transfer registers, and the download size TRXDIR sets, land
	// in VIF1's record from the start.
	[[maybe_unused]] const bool s_transfer_mirror_set = [] {
		// These pointers stay valid for the whole run because resets and state loads overwrite
		// vif1 in place.
		GifSetTransferMirror({&vif1.BITBLTBUF, &vif1.TRXPOS, &vif1.TRXREG, &vif1.downloadSize});
		return true;
	}();
} // namespace

namespace
{
	constexpr uint32_t GIF_STAT = 0x10003020;
	constexpr uint32_t GIF_STAT_M3P = 1u << 1;
	// The FIFO window of VIF0 (one quadword).
	constexpr uint32_t VIF0_FIFO = 0x10004000;

	uint32_t BlockOffset(uint32_t address)
	{
		return address & 0x3FF;
	}

	// The ROW (0-3) or COL (4-7) word an aligned offset 0x100-0x170 names, else -1.
	int RowColIndex(uint32_t offset)
	{
		if (offset < VifReg::R0 || offset > VifReg::C0 + 0x30 || (offset & 0xF))
			return -1;
		// Registers sit 16 bytes apart: offset 0x150 gives 0x50 >> 4 = 5, which callers turn into
		// MaskCol[5 - 4].
		return static_cast<int>((offset - VifReg::R0) >> 4);
	}

	uint32_t ReadRowCol(const VifState& vif, uint32_t address)
	{
		const uint32_t offset = BlockOffset(address);
		const int rc = RowColIndex(offset);
		if (rc < 0)
			return eeBus().Hu32(address);
		return rc < 4 ? vif.MaskRow[rc] : vif.MaskCol[rc - 4];
	}

	// Clears the record except the rows and columns.
	void ClearKeepingRowCol(VifState& vif)
	{
		uint32_t row[4], col[4];
		std::memcpy(row, vif.MaskRow, sizeof(row));
		std::memcpy(col, vif.MaskCol, sizeof(col));
		std::memset(&vif, 0, sizeof(vif));
		std::memcpy(vif.MaskRow, row, sizeof(row));
		std::memcpy(vif.MaskCol, col, sizeof(col));
	}

	uint32_t Vif1DrainSlot()
	{
		// VIF1 resumes through a different interrupt slot when D_CTRL bits 2-3 hold 2, which
		// routes the memory FIFO to it.
		return ((eeBus().Hu32(HwReg::D_CTRL) >> 2) & 3) == 2 ? DMAC_MFIFO_VIF : DMAC_VIF1;
	}

	// Unlike a reset through FBRST, this also zeroes the rows and columns and resets the unpack
	// context.
	void Reset(uint32_t index)
	{
		std::memset(&vifState(index), 0, sizeof(VifState));
		std::memset(&vifReg(index, 0), 0, VifReg::RESET_SIZE);
		vifUnpackContextReset(index);
	}

	// The largest remaining data size a command in progress can still expect, in words.
	bool RemainingSizeFits(const VifState& vif)
	{
		if (vif.cmd == 0)
			return vif.pass == 0;
		if (vif.pass > 1)
			return false;
		const uint32_t cmd = vif.cmd & 0x7F;
		if (vif.pass == 0)
			return true;
		// UNPACK: at most 256 vectors of four words.
		if ((cmd & 0x60) == 0x60)
			return vif.tag.size <= 1024;
		switch (cmd)
		{
			case 0x20: // STMASK
				return vif.tag.size <= 1;
			case 0x30: // STROW
			case 0x31: // STCOL
				// The address test comes first because 4 - addr is unsigned and would wrap for 5
				// or more. A STROW interrupted after one word has addr 1 and must expect exactly
				// 3.
				return vif.tag.addr <= 4 && vif.tag.size == 4 - vif.tag.addr;
			case 0x4A: // MPG
				// At most 256 micro instructions of two words each.
				return vif.tag.size <= 512;
			case 0x50: // DIRECT
			case 0x51: // DIRECTHL
				// At most 65536 quadwords, so 65536 * 4 = 0x40000 words.
				return vif.tag.size <= 0x40000;
			default:
				return true;
		}
	}

	// Saving and loading must handle the fields in the same order. Only the bytes in use of the
	// partial input are written, so the section's length varies.
	[[nodiscard]] bool SaveStateSection(SaveStateBase& state, uint32_t index, const char* tag)
	{
		if (!state.FreezeTag(tag))
			return false;
		int32_t& cycles = index ? vif1Cycles : vif0Cycles;
		VifUnpackContext& ctx = vifUnpackContext[index];
		if (state.IsSaving())
		{
			state.Freeze(cycles);
			state.FreezeMem(&vifState(index), sizeof(VifState));
			state.Freeze(ctx.partialBytes);
			state.FreezeMem(ctx.partial, ctx.partialBytes);
			return state.IsOkay();
		}

		int32_t new_cycles = 0;
		// Everything is read into locals first, so a failed or refused load leaves the running VIF
		// untouched.
		alignas(16) VifState loaded;
		uint32_t partial_bytes = 0;
		state.Freeze(new_cycles);
		state.FreezeMem(&loaded, sizeof(loaded));
		state.Freeze(partial_bytes);
		if (!state.IsOkay())
			return false;
		// The unpack code indexes its tables with the USN bit and the write-cycle position.
		const bool unpack_fields_fit = loaded.usn <= 1 && loaded.cl >= 0 && loaded.cl <= 255;
		// The byte count must be checked before it sizes the read into the fixed buffer below. The
		// held offset counts words within a quadword, hence 0 to 3.
		if (partial_bytes > VifUnpackContext::PARTIAL_SIZE || loaded.irqOffset.value > 3 || !unpack_fields_fit ||
			!RemainingSizeFits(loaded))
		{
			Console::Error("VIF%u: refusing a saved state with a damaged command state", index);
			state.SetError();
			return false;
		}
		alignas(16) uint8_t partial[VifUnpackContext::PARTIAL_SIZE];
		if (!state.FreezeMem(partial, partial_bytes))
			return false;
		cycles = new_cycles;
		vifState(index) = loaded;
		ctx.partialBytes = partial_bytes;
		std::memcpy(ctx.partial, partial, partial_bytes);
		return true;
	}
} // namespace

uint32_t vif0Read32(uint32_t address)
{
	return ReadRowCol(vif0, address);
}

uint32_t vif1Read32(uint32_t address)
{
	if (vifVU1ThreadInUse() && RowColIndex(BlockOffset(address)) >= 0)
	{
		// The VU1 thread's copy is the current one (MODE 2 and 3 unpacks there change ROW).
		mtvuThread.WaitUntilIdle();
		return ReadRowCol(*std::launder(reinterpret_cast<const VifState*>(mtvuThread.m_vif)), address);
	}
	return ReadRowCol(vif1, address);
}

bool vif0Write32(uint32_t address, uint32_t value)
{
	const uint32_t offset = BlockOffset(address);
	uint32_t& stat = vifStat(0);
	switch (offset)
	{
		case VifReg::STAT:
			return false;
		case VifReg::FBRST:
			// The FBRST bits are tested in turn, not as alternatives, so one write can apply
			// several, with RST acting last.
			if (value & VifReg::FBRST_FBK)
			{
				eeBus().CancelInterrupt(DMAC_VIF0);
				stat = (stat | VifReg::STAT_VFS) & ~VifReg::STAT_VPS;
				Console::WriteLn("vif0 force break");
			}
			if (value & VifReg::FBRST_STP)
			{
				stat = (stat | VifReg::STAT_VSS) & ~VifReg::STAT_VPS;
				vifStall(0, VifFlags::STALL_STOP);
			}
			if (value & VifReg::FBRST_STC)
			{
				// Sampled before the stall bits are cleared; only a VIF that was stopped gets its
				// DMA service rescheduled.
				const bool stopped = (stat & VifReg::STAT_STOPPED) != 0;
				stat &= ~0x3F00u;
				if (stopped)
				{
					vif0Cycles = 0;
					if (vifDmaRunning(0))
						eeBus().ScheduleInterrupt(DMAC_VIF0, 0);
				}
			}
			if (value & VifReg::FBRST_RST)
			{
				ClearKeepingRowCol(vif0);
				// Must follow the clear, which would set it back to false.
				vif0.done = true;
				vifReg(0, VifReg::ERR) = 0;
				eeBus().CancelInterrupt(DMAC_VIF0);
				std::memset(&eeBus().Hu32(VIF0_FIFO), 0, 16);
				// Ends the channel's transfer: with no quadwords left and STR off,
				// vifDmaRunning(0) turns false.
				vifDmaReg(0, VifDma::QWC) = 0;
				vifDmaReg(0, 0) &= ~VifDma::CHCR_STR;
				stat &= ~(0x3u | 0xF00u | 0x0F000000u);
			}
			return false;
		case VifReg::MARK:
			stat &= ~VifReg::STAT_MRK;
			return true;
		default:
			break;
	}
	const int rc = RowColIndex(offset);
	// Other registers have no copy in the record, so the caller stores them.
	if (rc < 0)
		return true;
	(rc < 4 ? vif0.MaskRow[rc] : vif0.MaskCol[rc - 4]) = value;
	return false;
}

bool vif1Write32(uint32_t address, uint32_t value)
{
	const uint32_t offset = BlockOffset(address);
	uint32_t& stat = vifStat(1);
	switch (offset)
	{
		case VifReg::STAT:
		{
			// Only a change of the FDR direction bit has an effect; other bits written to STAT are
			// ignored.
			if ((stat ^ value) & VifReg::STAT_FDR)
			{
				const bool idle = (stat & (VifReg::STAT_STOPPED | VifReg::STAT_INT)) == 0;
				if (idle || vifDmaReg(1, VifDma::QWC) != 0)
				{
					if (vifDmaRunning(1))
					{
						// A transfer still running in the old direction is dropped and its channel
						// reported finished.
						vifDmaReg(1, VifDma::QWC) = 0;
						eeBus().RaiseDmac(1);
						vifDmaReg(1, 0) &= ~VifDma::CHCR_STR;
					}
					eeBus().CancelInterrupt(DMAC_VIF1);
					eeBus().CancelInterrupt(DMAC_MFIFO_VIF);
				}
				stat &= ~(VifReg::STAT_FDR | VifReg::STAT_FQC);
				if (value & VifReg::STAT_FDR)
				{
					// The FIFO count shows at most 16 quadwords: a download of 40 gives 16 << 24 =
					// 0x10000000.
					const uint32_t fqc = vif1.downloadSize < 16 ? vif1.downloadSize : 16;
					stat |= VifReg::STAT_FDR | (fqc << 24);
				}
				else if (vifDmaRunning(1))
				{
					// Reached only if the channel was not ended above, that is, when the VIF was
					// stopped or interrupted with QWC at 0.
					eeBus().ScheduleInterrupt(DMAC_VIF1, 0);
				}
			}
			return false;
		}
		case VifReg::FBRST:
			if (value & VifReg::FBRST_FBK)
			{
				stat = (stat | VifReg::STAT_VFS) & ~VifReg::STAT_VPS;
				eeBus().CancelInterrupt(DMAC_VIF1);
				eeBus().CancelInterrupt(DMAC_MFIFO_VIF);
				vifStall(1, VifFlags::STALL_STOP);
				Console::WriteLn("vif1 force break");
			}
			if (value & VifReg::FBRST_STP)
			{
				stat = (stat | VifReg::STAT_VSS) & ~VifReg::STAT_VPS;
				vifStall(1, VifFlags::STALL_STOP);
			}
			if (value & VifReg::FBRST_STC)
			{
				const bool stopped = (stat & VifReg::STAT_STOPPED) != 0;
				stat &= ~0x3F00u;
				if (stopped)
				{
					vif1Cycles = 0;
					// While FDR is set the channel is not restarted here.
					if (!(stat & VifReg::STAT_FDR) && vifDmaRunning(1))
						eeBus().ScheduleInterrupt(Vif1DrainSlot(), 0);
				}
			}
			if (value & VifReg::FBRST_RST)
			{
				// The empty-MFIFO flag is carried over the clear; the other progress bits are
				// dropped.
				const uint8_t mfifo_empty = vif1.inProgress & VifFlags::IN_PROGRESS_MFIFO_EMPTY;
				ClearKeepingRowCol(vif1);
				vif1.inProgress = mfifo_empty;
				// The PATH3 mask is kept in two places, this register and GIF_STAT.M3P, and both
				// must be cleared together.
				vifReg(1, VifReg::MSKPATH3) = 0;
				eeBus().Hu32(GIF_STAT) &= ~GIF_STAT_M3P;
				vifReg(1, VifReg::ERR) = 0;
				stat = 0;
			}
			return false;
		case VifReg::MARK:
			stat &= ~VifReg::STAT_MRK;
			return true;
		default:
			break;
	}
	const int rc = RowColIndex(offset);
	if (rc < 0)
		return true;
	(rc < 4 ? vif1.MaskRow[rc] : vif1.MaskCol[rc - 4]) = value;
	// Without this, vif1Read32, which reads the thread's copy, would return the old value.
	if (vifVU1ThreadInUse())
	{
		if (rc < 4)
			mtvuThread.WriteRow(vif1.MaskRow);
		else
			mtvuThread.WriteCol(vif1.MaskCol);
	}
	return false;
}

void vif0Reset()
{
	Reset(0);
}

void vif1Reset()
{
	Reset(1);
}

bool vif0SaveStateSection(SaveStateBase& state)
{
	return SaveStateSection(state, 0, "VIF0dma");
}

bool vif1SaveStateSection(SaveStateBase& state)
{
	return SaveStateSection(state, 1, "VIF1dma");
}
