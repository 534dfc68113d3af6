// The PS1 graphics interface: its two FIFOs, the GPU-read latch, the EE-side registers and the PGPU
// DMA engine of IOP channel 2.

#include "core/IOP/Pgif.h"
#include "core/IOP/PgifInternal.h"

#include "common/Console.h"
#include "core/EEBus.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/TraceLog.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>

namespace PGIF::Internal
{
	// Carries GP1 words from the IOP to the EE: GpuWrite pushes them and an EE read of slot 0xC
	// pops them.
	PgifRing<COMMAND_FIFO_SIZE> s_command_fifo;
	// Shared by both directions. GP0 writes and the fill loop push words for the EE, and EE writes
	// push words that GpuRead or DrainFromGpu takes out on the IOP side.
	PgifRing<DATA_FIFO_SIZE> s_data_fifo;
	// Answer to the last information request. PopDataWord hands it out while the data FIFO is
	// empty, and reading does not clear it.
	uint32_t s_latch = 0;
} // namespace PGIF::Internal

using PGIF::Internal::s_command_fifo;
using PGIF::Internal::s_data_fifo;
using PGIF::Internal::s_latch;

namespace
{

	// The channel-2 engine: which transfer runs, the linked list's position, a block transfer's.
	struct PgpuDma
	{
		bool linked_list;
		bool to_gpu;
		bool from_gpu;
		uint32_t list_address; // next word of the current node
		uint32_t node_size; // words of the current node
		uint32_t node_count; // words of it already sent
		// Address of the next header, or LIST_END once the current node is the last.
		uint32_t next_node;
		// Words moved so far in a block transfer, which ends when this reaches total.
		uint32_t counter;
		// The transfer's own position, advanced in step with MADR but kept apart from it, so
		// rewriting MADR midway does not redirect the words still to come.
		uint32_t address;
		uint32_t total;
	};
	PgpuDma s_dma = {};

	// A list of nodes without words that leads back to itself would keep the fill loop on one list
	// forever: after this many headers in a row without a word moved, the loop leaves the list where
	// it is (still running) and returns to the EE.
	constexpr uint32_t EMPTY_NODE_LIMIT = 0x10000;
	// Headers read since the last word was pushed. FillLoop restarts the count on entry.
	uint32_t s_empty_nodes = 0;

	constexpr uint32_t LIST_END = 0xFFFFFF;
	constexpr uint32_t GP0_PORT = 0x1F801810;
	constexpr uint32_t GP1_PORT = 0x1F801814;
	constexpr uint32_t DMA_BASE = 0x1F8010A0;
	constexpr uint32_t CHCR_FROM_RAM = 1u << 0;
	// Only logged when set: addresses go up by 4 per word either way.
	constexpr uint32_t CHCR_BACKWARD = 1u << 1;

	void PgifTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void PgifTrace(const char* format, ...)
	{
		// No setting switches the source, so it stays off unless code turns it on.
		if (!TraceLog::PGIFout.IsEnabled())
			return;
		va_list ap;
		va_start(ap, format);
		TraceLog::PGIFout.WriteV(TraceLog::PGIFout.GetColour(), format, ap);
		va_end(ap);
	}

	// A reference into the EE's register storage, so bits changed here are the ones the EE reads
	// and writes at slot 0.
	uint32_t& Status()
	{
		return eeBus().Hu32(PGIF::GPU_STATUS);
	}

	uint32_t& Control()
	{
		return eeBus().Hu32(PGIF::CONTROL_STORE);
	}

	IopDmaChannel& Channel2()
	{
		return iopDmaChannel(2);
	}

	// The DMA steps stop one entry short of the FIFO's capacity.
	bool DataFifoHasRoom()
	{
		return s_data_fifo.count < PGIF::DATA_FIFO_SIZE - 1;
	}

	// A word handed to the IOP or the EE from the data FIFO: a top byte of 0x1F (the GPU's interrupt
	// request command) sets status bit 24 and raises IOP interrupt 1.
	uint32_t PopDataWord()
	{
		// The latch is returned as it is, without the interrupt test below. DrainFromGpu pops the
		// FIFO itself, so words going to RAM by DMA skip that test too.
		if (s_data_fifo.Empty())
			return s_latch;
		const uint32_t word = s_data_fifo.Pop();
		if ((word >> 24) == 0x1F)
		{
			Status() |= 1u << 24;
			iopIntcIrq(1);
		}
		return word;
	}

	// Counts one word of a block transfer: MADR and the address advance, and each whole block
	// takes one from the block count.
	void AdvanceBlockWord()
	{
		IopDmaChannel& ch = Channel2();
		ch.madr += 4;
		s_dma.address += 4;
		s_dma.counter++;
		// With BCR 0x00020004 the block count drops to 1 after word 4 and to 0 after word 8. A
		// starting count of 0 wraps to 0xFFFF at the first whole block, which fits its meaning of
		// 0x10000 blocks. The zero test keeps the modulo from dividing by zero if BCR is rewritten
		// during a transfer.
		const uint32_t block_size = ch.bcr & 0xFFFF;
		if (block_size != 0 && (s_dma.counter % block_size) == 0)
			ch.bcr -= 0x10000;
	}

	// Does one thing per call: sends a word of the current node, ends the list, or loads the next
	// header.
	void LinkedListStep()
	{
		if (!s_dma.linked_list || !DataFifoHasRoom())
			return;
		IopDmaChannel& ch = Channel2();
		if (ch.chcr & CHCR_BACKWARD)
			Console::VerboseError("Unimplemented backward memory step on PGPU DMA Linked List");

		// Tested before the end of the list, because a last node already has LIST_END in next_node
		// while its own words still have to go out.
		if (s_dma.node_count < s_dma.node_size)
		{
			const uint32_t word = iopMemRead32(s_dma.list_address);
			PgifTrace("PGPU LL DMA data= %08X  addr %08X ", word, s_dma.list_address);
			s_data_fifo.Push(word);
			s_dma.list_address += 4;
			s_dma.node_count++;
			s_empty_nodes = 0;
			return;
		}

		if (s_dma.next_node == LIST_END)
		{
			s_dma.linked_list = false;
			ch.madr = LIST_END;
			ch.chcr &= ~IopDmaBits::CHCR_BUSY;
			psxDmaInterrupt(2);
			PgifTrace("PGPU DMA Linked List Finished");
			return;
		}
		// The top byte is the node's word count and the low 24 bits the next header's address. A
		// header 0x03001000 at 0x800 sends the words at 0x804, 0x808 and 0x80C, then goes on at
		// 0x1000.
		const uint32_t header = iopMemRead32(s_dma.next_node);
		PgifTrace("Next PGPU LL DMA header= %08X  ", header);
		ch.madr = header & 0xFFFFFF;
		// Must come before next_node is overwritten, since the node's words follow the header just
		// read.
		s_dma.list_address = s_dma.next_node + 4;
		s_dma.node_size = header >> 24;
		s_dma.node_count = 0;
		s_dma.next_node = header & 0xFFFFFF;
		s_empty_nodes++;
	}

	void BlockToGpuStep()
	{
		if (!s_dma.to_gpu || !DataFifoHasRoom())
			return;
		IopDmaChannel& ch = Channel2();
		if (s_dma.counter < s_dma.total)
		{
			const uint32_t word = iopMemRead32(s_dma.address);
			PgifTrace("To GPU Normal DMA data= %08X  addr %08X ", word, s_dma.address);
			s_data_fifo.Push(word);
			if (ch.chcr & CHCR_BACKWARD)
				Console::VerboseError("Unimplemented backward memory step on TO GPU DMA");
			AdvanceBlockWord();
		}
		// Tested again after the move, so the step that sends the last word also ends the
		// transfer. A total of 0 ends here without a word sent.
		if (s_dma.counter >= s_dma.total)
		{
			ch.chcr &= ~IopDmaBits::CHCR_BUSY;
			s_dma.to_gpu = false;
			PgifTrace("To GPU DMA Normal FINISHED");
		}
	}

	void FillLoop()
	{
		// Each call gets a fresh allowance, so a list left at the limit resumes from the same node
		// the next time the EE asks.
		s_empty_nodes = 0;
		while (DataFifoHasRoom() && (s_dma.linked_list || s_dma.to_gpu))
		{
			LinkedListStep();
			BlockToGpuStep();
			if (s_empty_nodes >= EMPTY_NODE_LIMIT)
				break;
		}
	}

	// The fill loop the EE asks for with control bit 3; the request ends while a transfer to the
	// GPU still runs and none from it.
	void FillOnRequest()
	{
		if (!(Control() & PGIF::CONTROL_DATA_REQUEST))
			return;
		FillLoop();
		// If the transfer finished during the fill, the request bit stays set, and the next
		// transfer to start is filled at once from StartTransfer.
		if ((s_dma.linked_list || s_dma.to_gpu) && !s_dma.from_gpu)
			Control() &= ~PGIF::CONTROL_DATA_REQUEST;
	}

	// Runs when a transfer from the GPU starts and after the EE pushes data. If the FIFO empties
	// first, the transfer stays open and continues with the next push.
	void DrainFromGpu()
	{
		IopDmaChannel& ch = Channel2();
		while (s_dma.from_gpu && !s_data_fifo.Empty())
		{
			if (s_dma.counter < s_dma.total)
			{
				const uint32_t word = s_data_fifo.Pop();
				iopMemWrite32(s_dma.address, word);
				if (ch.chcr & CHCR_BACKWARD)
					Console::VerboseError("Unimplemented backward memory step on FROM GPU DMA");
				AdvanceBlockWord();
				PgifTrace("GPU->IOP ba: %x , cw: %x , tw: %x", ch.bcr >> 16, s_dma.counter, s_dma.total);
			}
			if (s_dma.counter >= s_dma.total)
			{
				// Ends the loop as well, leaving any surplus words in the FIFO.
				s_dma.from_gpu = false;
				ch.chcr &= ~IopDmaBits::CHCR_BUSY;
				psxDmaInterrupt(2);
			}
		}
	}

	void StartTransfer()
	{
		IopDmaChannel& ch = Channel2();
		const uint32_t sync_mode = (ch.chcr >> 9) & 3;
		// Modes 0, 1 and 3 all take the block branch below; only mode 2 walks a list. For mode 3
		// the register is rewritten to show mode 1.
		if (sync_mode == 0)
		{
			Console::Error("SyncMode 0 on GPU DMA!");
		}
		else if (sync_mode == 3)
		{
			Console::Warning("SyncMode 3! Assuming SyncMode 1");
			ch.chcr = (ch.chcr & ~0x600u) | 0x200u;
		}
		PgifTrace("Starting GPU DMA! CHCR %08X  BCR %08X  MADR %08X ", ch.chcr, ch.bcr, ch.madr);

		if (sync_mode == 2)
		{
			if (!(ch.chcr & CHCR_FROM_RAM))
			{
				Console::Error("Error: Linked list from GPU DMA!");
				return;
			}
			s_dma.linked_list = true;
			s_dma.next_node = ch.madr & 0xFFFFFF;
			// Equal size and count make the first step read a header, the one at MADR.
			s_dma.node_size = 0;
			s_dma.node_count = 0;
			PgifTrace("LL DMA FILL");
		}
		else
		{
			s_dma.counter = 0;
			s_dma.address = ch.madr & 0x1FFFFFFF;
			// A block count of 0 means 0x10000. BCR 0x00100020 gives 16 * 32 = 512 words, and
			// 0x00000020 gives 65536 * 32 = 2097152. The largest product, 0xFFFF0000, still fits
			// 32 bits.
			const uint32_t blocks = (ch.bcr < 0x10000) ? 0x10000 : (ch.bcr >> 16);
			s_dma.total = blocks * (ch.bcr & 0xFFFF);
			if (!(ch.chcr & CHCR_FROM_RAM))
			{
				PgifTrace("NORMAL DMA FROM GPU");
				s_dma.from_gpu = true;
				// Takes words the EE has already pushed, without waiting for the control request
				// bit that a transfer to the GPU needs.
				DrainFromGpu();
				return;
			}
			PgifTrace("NORMAL DMA TO GPU");
			s_dma.to_gpu = true;
		}
		FillOnRequest();
	}

	// A popped GP1 word: the DMA-direction command (4) sets status bits 29-30 and works out bit 25
	// again; the acknowledge command (2) clears bit 24.
	void CommandPopped(uint32_t word)
	{
		uint32_t& status = Status();
		// The command's top two bits are ignored, so 0x44 acts as 4.
		switch ((word >> 24) & 0x3F)
		{
			case 4:
			{
				const uint32_t direction = word & 3;
				status = (status & ~(3u << 29)) | (direction << 29);
				bool ready = false;
				// Bit 25 follows FIFO room for direction 1, bit 28 for 2 and bit 27 for 3;
				// direction 0 clears it.
				switch (direction)
				{
					case 1: ready = DataFifoHasRoom(); break;
					case 2:
						ready = (status & (1u << 28)) != 0;
						// Moves the list on by a single step, whether or not the EE has set the
						// request bit.
						LinkedListStep();
						break;
					case 3: ready = (status & (1u << 27)) != 0; break;
					default: break;
				}
				status = ready ? (status | (1u << 25)) : (status & ~(1u << 25));
				break;
			}
			case 2:
				status &= ~(1u << 24);
				break;
			default:
				break;
		}
	}
} // namespace

void PGIF::Reset()
{
	s_command_fifo.Clear();
	s_data_fifo.Clear();
	Status() = 0;
	Control() = 0;
	s_latch = 0;
	IopDmaChannel& ch = Channel2();
	ch.madr = ch.bcr = ch.chcr = 0;
	// Drops a running transfer without raising its interrupt.
	s_dma = {};
	s_empty_nodes = 0;
}

void PGIF::GpuWrite(uint32_t address, uint32_t value)
{
	switch (address & 0x1FFFFFFF)
	{
		case GP0_PORT:
			s_data_fifo.Push(value);
			return;
		case GP1_PORT:
			// Matches command bytes such as 0x10 to 0x1F. The request is answered here and never
			// reaches the command FIFO: 0x10000003 latches the low 19 bits of GPU_INFO3. Indices
			// 0, 1, 6 and 7 leave the latch as it was.
			if ((value & 0x30000000) == 0x10000000)
			{
				// An information request: its answer waits in the latch.
				switch (value & 7)
				{
					case 2: s_latch = eeBus().Hu32(GPU_INFO2) & 0xFFFFF; break;
					case 3: s_latch = eeBus().Hu32(GPU_INFO3) & 0x7FFFF; break;
					case 4: s_latch = eeBus().Hu32(GPU_INFO4) & 0x7FFFF; break;
					case 5: s_latch = eeBus().Hu32(GPU_INFO5) & 0x3FFFFF; break;
					default: break;
				}
				return;
			}
			eeBus().RaiseIntc(15);
			eeBus().ScheduleEventTestNow();
			s_command_fifo.Push(value);
			return;
		default:
			return;
	}
}

uint32_t PGIF::GpuRead(uint32_t address)
{
	switch (address & 0x1FFFFFFF)
	{
		case GP1_PORT:
		{
			uint32_t& status = Status();
			// Copies control bit 4 into status bit 27 (4 + 23). The result is stored, so direction
			// 3 in CommandPopped sees the value of the last read here.
			status = (status & 0xF7FFFFFF) | ((Control() & 0x10) << 23);
			return status;
		}
		case GP0_PORT:
			return PopDataWord();
		default:
			return 0;
	}
}

uint32_t PGIF::DmaRegisterRead(uint32_t address)
{
	const uint32_t masked = address & 0x1FFFFFFF;
	const IopDmaChannel& ch = Channel2();
	uint32_t value = 0;
	switch (masked)
	{
		case DMA_BASE + 0x0: value = ch.madr; break;
		case DMA_BASE + 0x4: value = ch.bcr; break;
		case DMA_BASE + 0x8: return ch.chcr;
		case DMA_BASE + 0xC:
			Console::Error("PGPU DMA read TADR!");
			value = ch.tadr;
			break;
		default:
			Console::Error("Unknown PGPU DMA read 0x%08X", address);
			return 0;
	}
	PgifTrace("PGPU DMA read  0x%08X = 0x%08X", address, value);
	return value;
}

void PGIF::DmaRegisterWrite(uint32_t address, uint32_t value)
{
	const uint32_t masked = address & 0x1FFFFFFF;
	IopDmaChannel& ch = Channel2();
	switch (masked)
	{
		case DMA_BASE + 0x0:
			PgifTrace("PGPU DMA write 0x%08X = 0x%08X", address, value);
			ch.madr = value & 0xFFFFFF;
			return;
		case DMA_BASE + 0x4:
			PgifTrace("PGPU DMA write 0x%08X = 0x%08X", address, value);
			ch.bcr = value;
			return;
		case DMA_BASE + 0x8:
			PgifTrace("PGPU DMA write 0x%08X = 0x%08X", address, value);
			// Stored first because StartTransfer reads the direction and sync mode from the
			// register. MADR and BCR must already be set by then.
			ch.chcr = value;
			if (value & IopDmaBits::CHCR_BUSY)
				StartTransfer();
			return;
		case DMA_BASE + 0xC:
			PgifTrace("PGPU DMA write 0x%08X = 0x%08X", address, value);
			Console::Error("PGPU DMA write TADR! ");
			ch.tadr = value;
			return;
		default:
			Console::Error("Unknown PGPU DMA write 0x%08X = 0x%08X", address, value);
			return;
	}
}

void PGIF::WriteRegister32(uint32_t address, uint32_t value)
{
	// Registers lie 0x10 apart, so address bits 4-7 choose one: an address ending in 0x80 is slot
	// 8.
	const uint32_t slot = (address >> 4) & 0xF;
	switch (slot)
	{
		case 0: case 1: case 2: case 3: case 4:
			eeBus().Hu32(GPU_STATUS + slot * 0x10) = value;
			return;
		case 8:
			Control() = value;
			// A write that sets the request bit fills the FIFO before returning, and the stored
			// bit may already be clear again afterwards.
			FillOnRequest();
			return;
		case 0xC:
			Console::Error("PGIF CMD FIFO write by EE (SHOULDN'T HAPPEN) 0x%08X = 0x%08X", address, value);
			return;
		case 0xE:
			s_data_fifo.Push(value);
			// A waiting transfer to RAM takes the word at once; otherwise it stays queued for the
			// IOP to read.
			DrainFromGpu();
			return;
		default:
			Console::VerboseError("PGIF write to unknown location 0x%08X , data: %x", address, value);
			return;
	}
}

uint32_t PGIF::ReadRegister32(uint32_t address)
{
	const uint32_t slot = (address >> 4) & 0xF;
	switch (slot)
	{
		case 0: case 1: case 2: case 3: case 4:
			return eeBus().Hu32(GPU_STATUS + slot * 0x10);
		case 8:
		{
			uint32_t& control = Control();
			// The data count has five bits (8-12) and is capped at 31; the command count has three
			// (16-18). Five data words and two commands read as 0x20500 in these fields.
			const uint32_t data = std::min<uint32_t>(s_data_fifo.count, 31);
			control = (control & ~0x71F00u) | (data << 8) | ((s_command_fifo.count & 7) << 16);
			return control;
		}
		case 0xC:
		{
			const uint32_t word = s_command_fifo.Pop();
			// A command takes effect on the status when the EE fetches it, not when the IOP writes
			// it.
			CommandPopped(word);
			return word;
		}
		case 0xE:
			// Comes before the pop so that a pending request can supply the word instead of the
			// latch.
			FillOnRequest();
			return PopDataWord();
		default:
			Console::VerboseError("PGIF read from unknown location 0x%08X", address);
			return 0;
	}
}

void PGIF::ReadQuadword(uint32_t address, uint32_t* dest)
{
	switch (address & 0x1FFFFFF0)
	{
		case DATA_PORT:
			FillOnRequest();
			// If the FIFO runs dry partway, the remaining words are filled from the latch.
			for (uint32_t i = 0; i < 4; i++)
				dest[i] = PopDataWord();
			FillOnRequest();
			return;
		case COMMAND_PORT:
			Console::Error("PGIF QW CMD read =ERR!");
			// No command is popped; the destination is zeroed so the caller gets defined data.
			std::fill(dest, dest + 4, 0u);
			return;
		default:
			for (uint32_t i = 0; i < 4; i++)
				dest[i] = eeBus().Hu32((address & ~0xFu) + i * 4);
			Console::WriteLn("PGIF QWord Read from address %08X  ERR - shouldnt happen!", address);
			Console::WriteLn("Data = %08X %08X %08X %08X ", dest[0], dest[1], dest[2], dest[3]);
			return;
	}
}

void PGIF::WriteQuadword(uint32_t address, const uint32_t* src)
{
	Console::VerboseWarning("WARNING PGIF WRITE BY PS1DRV ! - NOT KNOWN TO EVER BE DONE!");
	Console::WriteLn("PGIF QW write  0x%08X = 0x%08X %08X %08X %08X ", address, src[0], src[1], src[2], src[3]);
	switch (address & 0x1FFFFFF0)
	{
		case DATA_PORT:
			// All four words go in before the drain, so a transfer that ends partway leaves the
			// rest in the FIFO.
			for (uint32_t i = 0; i < 4; i++)
				s_data_fifo.Push(src[i]);
			DrainFromGpu();
			return;
		case COMMAND_PORT:
			Console::Error("PGIF QW CMD write!");
			return;
		default:
			return;
	}
}
