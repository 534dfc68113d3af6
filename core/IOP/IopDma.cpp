// The IOP's DMA channels and interrupt raising.

#include "core/IOP/IopDma.h"

#include "common/Console.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstring>

uint32_t iopPgifCtrl = 0;

namespace
{
	uint32_t RamMask()
	{
		return SysMemory::GetIOPRAMSize() - 1;
	}

	// Clears the channel's busy bit; true when it was set (the end is flagged only then).
	bool EndChannel(uint32_t n)
	{
		IopDmaChannel& ch = iopDmaChannel(n);
		if (!(ch.chcr & IopDmaBits::CHCR_BUSY))
			return false;
		ch.chcr &= ~IopDmaBits::CHCR_BUSY;
		return true;
	}

	void Spu2Dma(uint32_t channel, uint32_t madr, uint32_t bcr, uint32_t chcr)
	{
		iopDevices.spu2_catch_up();
		const uint32_t n = (bcr >> 16) * (bcr & 0xFFFF);
		const uint32_t halfwords = n * 2;
		uint32_t address = madr & RamMask();
		// A transfer never runs past the end of RAM.
		const uint32_t room = (SysMemory::GetIOPRAMSize() - address) / 2;
		const uint32_t count = halfwords < room ? halfwords : room;
		uint16_t* memory = reinterpret_cast<uint16_t*>(iopMem + (address & ~1u));
		if (chcr == 0x01000200)
		{
			(channel == 4 ? iopDevices.spu2_read_dma4 : iopDevices.spu2_read_dma7)(memory, count);
			if (iopActiveCpu)
				iopActiveCpu->Clear(madr, n);
		}
		else if (chcr == 0x01000201)
		{
			(channel == 4 ? iopDevices.spu2_write_dma4 : iopDevices.spu2_write_dma7)(memory, count);
		}
		else
		{
			Console::Error("*** DMA %d - SPU unknown *** %x addr = %x size = %x", channel, chcr, madr, bcr);
		}
	}

	void RaiseDicr(uint32_t reg, uint32_t k)
	{
		uint32_t& dicr = iopHwWord(reg);
		dicr |= 1u << (24 + k);
		if (dicr & 0x800000)
			dicr |= 0x80000000;
		iopIntcIrq(3);
	}

	// One step of a long SIO2 transfer: whole blocks, as many as fit in a step (one when a block is
	// larger), the block count in BCR counting down and MADR moving on. The next step follows after
	// the cycles this one took (at least one), the channel's end after the last.
	template <typename MoveBytes>
	void StepSio2Dma(uint32_t n, IopEventId step_event, IopEventId end_event, uint32_t words_per_cycle,
		MoveBytes move)
	{
		IopDmaChannel& ch = iopDmaChannel(n);
		if (!(ch.chcr & IopDmaBits::CHCR_BUSY))
			return;
		const uint32_t size = ch.bcr & 0xFFFF;
		uint32_t blocks = ch.bcr >> 16;
		const uint32_t per_step = size ? std::max<uint32_t>(1, IopSio2Dma::STEP_BYTES / (size * 4)) : blocks;
		const uint32_t moved = std::min(blocks, per_step);
		uint32_t madr = ch.madr;
		move(madr, size * 4 * moved);
		blocks -= moved;
		ch.madr = madr;
		ch.bcr = (blocks << 16) | size;
		const int32_t cycles = static_cast<int32_t>((size * moved) / words_per_cycle);
		if (blocks)
			psxScheduleEvent(step_event, std::max(cycles, 1));
		else
			psxScheduleEvent(end_event, cycles);
	}
} // namespace

IopDmaChannel& iopDmaChannel(uint32_t n)
{
	const uint32_t base = (n < 7) ? 0x1080 + 0x10 * n : 0x1500 + 0x10 * (n - 7);
	return *reinterpret_cast<IopDmaChannel*>(&iopHwPage[base]);
}

void psxDma4(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	Spu2Dma(4, madr, bcr, chcr);
}

void psxDma7(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	Spu2Dma(7, madr, bcr, chcr);
}

void psxDma6(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	if (chcr == 0x11000002 && iopMem)
	{
		// Every word's address is taken within RAM, so a long count wraps inside it instead of
		// walking below it; a count of 0 writes nothing.
		// A count beyond RAM's words writes every word more than once; only the last round stays,
		// so the earlier rounds are skipped.
		const uint32_t mask = RamMask() & ~3u;
		const uint32_t ram_words = SysMemory::GetIOPRAMSize() / 4;
		const uint32_t words = bcr < ram_words ? bcr : ram_words;
		uint32_t address = madr - 4 * (bcr - words);
		for (uint32_t i = words; i > 0; i--, address -= 4)
		{
			const uint32_t value = (i == 1) ? 0xFFFFFF : ((address - 4) & 0xFFFFFF);
			std::memcpy(iopMem + (address & mask), &value, 4);
		}
		if (iopActiveCpu && words)
			iopActiveCpu->Clear((madr - 4 * (bcr - 1)) & 0x1FFFFFFC, words);
	}
	iopDmaChannel(6).chcr &= ~IopDmaBits::CHCR_BUSY;
	psxDmaInterrupt(6);
}

void psxDma8(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	const uint32_t address = madr & RamMask();
	// The device is handed twice the byte count; the bytes themselves stay inside RAM.
	uint64_t bytes = static_cast<uint64_t>(bcr & 0xFFFF) * (bcr >> 16) * 8;
	const uint64_t room = SysMemory::GetIOPRAMSize() - address;
	if (bytes / 2 > room)
	{
		Console::Error("IOP DMA8: transfer of %llx bytes at %x passes the end of IOP memory, cut to %llx",
			static_cast<unsigned long long>(bytes / 2), address, static_cast<unsigned long long>(room));
		bytes = room * 2;
	}
	switch (chcr & 0x01000201)
	{
		case 0x01000200:
			iopDevices.dev9_read_dma8(iopMem + address, static_cast<int32_t>(bytes));
			break;
		case 0x01000201:
			iopDevices.dev9_write_dma8(iopMem + address, static_cast<int32_t>(bytes));
			break;
		default:
			break;
	}
}

void psxDma9(uint32_t, uint32_t, uint32_t)
{
	iopDevices.sif0_transfer();
}

void psxDma10(uint32_t, uint32_t, uint32_t)
{
	iopDevices.sif1_transfer();
}

void psxDma11(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	const uint32_t size = bcr & 0xFFFF;
	const uint32_t blocks = bcr >> 16;
	iopDevices.sio2_set_dma_block_size(size * 4);
	if (chcr != 0x01000201)
	{
		psxScheduleEvent(IopEvt_Dma11, static_cast<int32_t>((size * blocks) / 4));
		return;
	}
	// A transfer that fits in one step runs at once and ends after a cycle per four words; a longer
	// one moves whole blocks step by step, its block count in BCR counting down.
	if (static_cast<uint64_t>(size) * 4 * blocks <= IopSio2Dma::STEP_BYTES)
	{
		for (uint32_t b = 0; b < blocks; b++)
		{
			for (uint32_t i = 0; i < size * 4; i++)
				iopDevices.sio2_write(iopMemRead8(madr++));
		}
		iopDmaChannel(11).madr = madr;
		psxScheduleEvent(IopEvt_Dma11, static_cast<int32_t>((size * blocks) / 4));
		return;
	}
	psxDma11Step();
}

void psxDma11Step()
{
	// A cycle per four words, as the transfer that runs at once.
	StepSio2Dma(11, IopEvt_Sio2InStep, IopEvt_Dma11, 4, [](uint32_t& madr, uint32_t bytes) {
		for (uint32_t i = 0; i < bytes; i++)
			iopDevices.sio2_write(iopMemRead8(madr++));
	});
}

void psxDma12(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	const uint64_t bytes = static_cast<uint64_t>(bcr & 0xFFFF) * 4 * (bcr >> 16);
	if (chcr != 0x41000200)
	{
		psxScheduleEvent(IopEvt_Dma12, static_cast<int32_t>(std::min<uint64_t>(bytes / 4, INT32_MAX)));
		return;
	}
	// As channel 11: at once when it fits in one step, otherwise block by block.
	if (bytes <= IopSio2Dma::STEP_BYTES)
	{
		for (uint32_t i = 0; i < bytes; i++)
			iopMemWrite8(madr++, iopDevices.sio2_read());
		iopDmaChannel(12).madr = madr;
		psxScheduleEvent(IopEvt_Dma12, static_cast<int32_t>(bytes / 4));
		return;
	}
	psxDma12Step();
}

void psxDma12Step()
{
	// A cycle per word, as the transfer that runs at once.
	StepSio2Dma(12, IopEvt_Sio2OutStep, IopEvt_Dma12, 1, [](uint32_t& madr, uint32_t bytes) {
		for (uint32_t i = 0; i < bytes; i++)
			iopMemWrite8(madr++, iopDevices.sio2_read());
	});
}

void psxDma4Interrupt()
{
	if (!EndChannel(4))
		return;
	iopDevices.spu2_interrupt_dma4();
	psxDmaInterrupt(4);
}

void psxDma7Interrupt()
{
	if (!EndChannel(7))
		return;
	iopDevices.spu2_interrupt_dma7();
	psxDmaInterrupt2(0);
}

void psxDma8Interrupt()
{
	if (EndChannel(8))
		psxDmaInterrupt2(1);
}

void psxDma11Interrupt()
{
	if (EndChannel(11))
		psxDmaInterrupt2(4);
}

void psxDma12Interrupt()
{
	if (EndChannel(12))
		psxDmaInterrupt2(5);
}

void psxDmaInterrupt(uint32_t k)
{
	uint32_t& dicr = iopHwWord(IopHwReg::DICR);
	if (k == 33)
	{
		if (!((dicr >> 8) & dicr & 0x3F0000))
			return;
		if (dicr & 0x800000)
			dicr |= 0x80000000;
		iopRegs.cop0[IopCop0::Cause] &= ~0x7Cu;
		iopIntcIrq(3);
		return;
	}
	if (k > 6 || !(dicr & (1u << (16 + k))))
		return;
	RaiseDicr(IopHwReg::DICR, k);
}

void psxDmaInterrupt2(uint32_t k)
{
	uint32_t& dicr2 = iopHwWord(IopHwReg::DICR2);
	if (k == 33)
	{
		const uint32_t armed = (dicr2 >> 8) & dicr2;
		const bool proceed = (armed & (0x3u << 16)) || (dicr2 & (0x3u << 26)) || (armed & (0x3u << 20));
		if (!proceed)
			return;
		if (dicr2 & 0x800000)
			dicr2 |= 0x80000000;
		iopIntcIrq(3);
		return;
	}
	if (k > 6)
		return;
	if (k != 2 && k != 3 && !(dicr2 & (1u << (16 + k))))
		return;
	RaiseDicr(IopHwReg::DICR2, k);
}

void iopIntcIrq(uint32_t n)
{
	iopHwWord(IopHwReg::ISTAT) |= 1u << n;
	iopCheckInterruptLine();
}

void iopSpu2Irq()
{
	iopIntcIrq(9);
}

void iopFireWireIrq()
{
	iopIntcIrq(24);
}

void iopScheduleDev9Irq(int32_t cycles)
{
	psxScheduleEvent(IopEvt_DEV9, cycles);
}

void iopScheduleUsbIrq(int32_t cycles)
{
	psxScheduleEvent(IopEvt_USB, cycles);
}

void iopDev9IrqEvent()
{
	if (iopDevices.dev9_irq_handler() == 1)
		iopIntcIrq(13);
}

void iopUsbIrqEvent()
{
	iopIntcIrq(22);
}
