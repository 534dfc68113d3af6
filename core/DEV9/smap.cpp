// The SMAP Ethernet controller: registers, buffer descriptors, the two FIFOs with their DMA, the
// EMAC3 with transmission and PHY access, and frame delivery from the network's receive threads.
//
// Everything runs on the CPU thread except rx_fifo_can_rx and rx_process. Frame delivery writes the
// receive FIFO unlocked, then changes the receive descriptor index and descriptor under the reset
// lock and the receive frame count under the frame-counter lock inside it; it never touches the
// interrupt cause, but leaves a flag that the asynchronous step turns into the receive interrupt.

#include "core/DEV9/smap.h"

#include "core/DEV9/DEV9.h"
#include "core/DEV9/net.h"

#include "common/Console.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
	// Guards the receive descriptor index, the receive descriptors' updates and the receive FIFO
	// reset.
	std::mutex s_reset_lock;
	// Guards the receive frame count.
	std::mutex s_frame_counter_lock;
	// Set by frame delivery, consumed by the asynchronous step.
	std::atomic<bool> s_rx_irq_pending{false};

	constexpr uint32_t FIFO_MASK = SMAP_FIFO_SIZE - 1;
	// The transmit descriptor pointer counts from this offset; the receive one from 0x4000.
	constexpr uint32_t TX_POINTER_BASE = 0x1000;
	constexpr uint32_t RX_POINTER_BASE = 0x4000;
	// Below this fill a frame of the largest size fits in the receive FIFO.
	constexpr uint32_t RX_FILL_LIMIT = SMAP_FIFO_SIZE - SMAP_FRAME_MAX + 1;

	// --- Register store ---------------------------------------------------------------------

	uint8_t Read8(uint32_t addr)
	{
		return dev9.dev9R[addr & 0xFFFF];
	}

	uint16_t Read16(uint32_t addr)
	{
		return static_cast<uint16_t>(Read8(addr) | Read8(addr + 1) << 8);
	}

	uint32_t Read32(uint32_t addr)
	{
		return static_cast<uint32_t>(Read16(addr)) | static_cast<uint32_t>(Read16(addr + 2)) << 16;
	}

	void Write8(uint32_t addr, uint8_t value)
	{
		dev9.dev9R[addr & 0xFFFF] = value;
	}

	void Write16(uint32_t addr, uint16_t value)
	{
		Write8(addr, static_cast<uint8_t>(value));
		Write8(addr + 1, static_cast<uint8_t>(value >> 8));
	}

	void Write32(uint32_t addr, uint32_t value)
	{
		Write16(addr, static_cast<uint16_t>(value));
		Write16(addr + 2, static_cast<uint16_t>(value >> 16));
	}

	// --- Buffer descriptors (hardware format in the store) ----------------------------------

	struct Descriptor
	{
		uint32_t addr;

		uint16_t Control() const { return Read16(addr); }
		uint16_t Length() const { return Read16(addr + 4); }
		uint16_t Pointer() const { return Read16(addr + 6); }
		void SetControl(uint16_t value) const { Write16(addr, value); }
		void SetLength(uint16_t value) const { Write16(addr + 4, value); }
		void SetPointer(uint16_t value) const { Write16(addr + 6, value); }
	};

	Descriptor TxDescriptor(uint32_t index)
	{
		return {SMAP_BD_TX_BASE + (index % SMAP_BD_COUNT) * 8};
	}

	Descriptor RxDescriptor(uint32_t index)
	{
		return {SMAP_BD_RX_BASE + (index % SMAP_BD_COUNT) * 8};
	}

	bool InDescriptors(uint32_t addr)
	{
		return addr >= SMAP_BD_TX_BASE && addr <= SMAP_BD_END;
	}

	bool InEmac3(uint32_t addr)
	{
		return addr >= SMAP_EMAC3_REGBASE && addr <= SMAP_EMAC3_REGEND;
	}

	uint16_t Swap16(uint16_t value)
	{
		return static_cast<uint16_t>(value << 8 | value >> 8);
	}

	// --- FIFOs ------------------------------------------------------------------------------

	// The 4 bytes at `at`, each position wrapping at the FIFO's end on its own.
	uint32_t FifoWord(const uint8_t* fifo, uint32_t at)
	{
		uint32_t value = 0;
		for (uint32_t i = 0; i < 4; i++)
			value |= static_cast<uint32_t>(fifo[(at + i) & FIFO_MASK]) << (i * 8);
		return value;
	}

	void SetFifoWord(uint8_t* fifo, uint32_t at, uint32_t value)
	{
		for (uint32_t i = 0; i < 4; i++)
			fifo[(at + i) & FIFO_MASK] = static_cast<uint8_t>(value >> (i * 8));
	}

	void ResetTxFifo()
	{
		dev9.txbdi = 0;
		dev9.txfifo_rd_ptr = 0;
		Write8(SMAP_R_TXFIFO_FRAME_CNT, 0);
		Write32(SMAP_R_TXFIFO_WR_PTR, 0);
		Write32(SMAP_R_TXFIFO_SIZE, 0x4000);
	}

	void ResetRxFifo()
	{
		std::scoped_lock lock(s_reset_lock, s_frame_counter_lock);
		dev9.rxbdi = 0;
		dev9.rxfifo_wr_ptr = 0;
		Write8(SMAP_R_RXFIFO_FRAME_CNT, 0);
		Write32(SMAP_R_RXFIFO_RD_PTR, 0);
		Write32(SMAP_R_RXFIFO_SIZE, 0x4000);
	}

	// --- Transmission -----------------------------------------------------------------------

	// A test pattern of the guest's adapter detection: the FIFO's first 1,514 bytes hold each
	// word's own offset.
	bool IsDetectionFrame(uint16_t length, uint16_t pointer)
	{
		if (length != SMAP_FRAME_MAX || pointer != TX_POINTER_BASE)
			return false;
		for (uint32_t k = 0; k < static_cast<uint32_t>(SMAP_FRAME_MAX); k += 4)
		{
			if (FifoWord(dev9.txfifo, k) != k)
				return false;
		}
		return true;
	}

	void SendFrame(uint16_t length, uint16_t pointer)
	{
		const uint32_t base = (pointer - TX_POINTER_BASE) & FIFO_MASK;
		Console::VerboseWriteLn("DEV9: Sending Packet from base %x, size %d", base, length);
		if (pointer < TX_POINTER_BASE)
			Console::Error("DEV9: SMAP: ERROR: odd , !pbd->pointer>0x1000 | 0x%X %u", pointer, length);

		if (IsDetectionFrame(length, pointer))
		{
			Console::WriteLn("DEV9: Adapter Detection Hack - Resetting RX/TX");
			dev9Irq(SMAP_INTR_RXEND | SMAP_INTR_TXDNV, 100);
		}

		NetFrame frame;
		frame.size = length;
		const uint32_t first = std::min<uint32_t>(length, SMAP_FIFO_SIZE - base);
		std::memcpy(frame.buffer, dev9.txfifo + base, first);
		if (first < length)
		{
			Console::VerboseWriteLn("DEV9: Warped read, was=%u, sz=%u, sz-was=%u", first, static_cast<uint32_t>(length), length - first);
			std::memcpy(frame.buffer + first, dev9.txfifo, length - first);
		}
		NetSendFrame(frame);
	}

	void Transmit()
	{
		if (!(TxDescriptor(dev9.txbdi).Control() & SMAP_BD_TX_READY))
		{
			Console::Error("DEV9: SMAP: WARN : Current BD_TX was not ready, but packet send request was made");
			dev9Irq(SMAP_INTR_TXDNV, 0);
			return;
		}
		// Each pass clears one ready bit, so this ends after at most all the descriptors.
		for (;;)
		{
			const Descriptor bd = TxDescriptor(dev9.txbdi);
			const uint16_t control = bd.Control();
			if (!(control & SMAP_BD_TX_READY))
				break;
			if (bd.Length() > SMAP_FRAME_MAX)
				Console::Error("DEV9: SMAP: ERROR : Trying to send packet too big.");
			else
				SendFrame(bd.Length(), bd.Pointer());
			bd.SetControl(static_cast<uint16_t>(control & ~SMAP_BD_TX_READY));
			dev9.txbdi = (dev9.txbdi + 1) % SMAP_BD_COUNT;
			Write8(SMAP_R_TXFIFO_FRAME_CNT, static_cast<uint8_t>(Read8(SMAP_R_TXFIFO_FRAME_CNT) - 1));
		}
		dev9Irq(SMAP_INTR_TXEND, 100);
	}

	// --- PHY --------------------------------------------------------------------------------

	uint32_t PhyAccess(uint32_t value)
	{
		if (value & SMAP_E3_PHY_READ)
		{
			const uint32_t reg = value & SMAP_E3_PHY_REG_ADDR_MSK;
			uint16_t word = dev9.phyregs[reg];
			// The link is always up, 100 Mbit/s full duplex after auto-negotiation.
			if (reg == SMAP_PHY_BMSR)
				word |= 0x0024;
			else if (reg == SMAP_PHY_STS)
				word |= 0x0015;
			value = static_cast<uint32_t>(word) << 16 | (value & 0xFFFF) | SMAP_E3_PHY_OP_COMP;
		}
		if (value & SMAP_E3_PHY_WRITE)
		{
			const uint32_t reg = value & SMAP_E3_PHY_REG_ADDR_MSK;
			uint16_t data = static_cast<uint16_t>(value >> 16);
			if (reg == SMAP_PHY_BMCR)
			{
				if (data & SMAP_PHY_BMCR_RST)
					NetResetAdapter();
				data = static_cast<uint16_t>((data & 0x7FFE) | 1);
			}
			dev9.phyregs[reg] = data;
			value |= SMAP_E3_PHY_OP_COMP;
		}
		return value;
	}

	// --- EMAC3 ------------------------------------------------------------------------------

	void Emac3Action(uint32_t reg_addr, uint32_t value)
	{
		switch (reg_addr - SMAP_EMAC3_REGBASE)
		{
			case 0x00: // mode 0
				value &= ~SMAP_E3_SOFT_RESET;
				value |= SMAP_E3_TXMAC_IDLE | SMAP_E3_RXMAC_IDLE;
				Write16(SMAP_R_EMAC3_STA_CTRL_L, static_cast<uint16_t>(Read16(SMAP_R_EMAC3_STA_CTRL_L) | SMAP_E3_PHY_OP_COMP));
				break;
			case 0x08: // transmit mode 0
				if (!(value & SMAP_E3_TX_GNP_0))
					Console::Error("DEV9: SMAP_R_EMAC3_TxMODE0_L: SMAP_E3_TX_GNP_0 not set");
				Transmit();
				value &= ~SMAP_E3_TX_GNP_0;
				if (value)
					Console::Error("DEV9: SMAP_R_EMAC3_TxMODE0_L: extra bits set !");
				break;
			case 0x0C: // transmit mode 1
				break;
			case 0x5C: // station-management control
				value = PhyAccess(value);
				break;
			default:
				Console::VerboseWriteLn("DEV9: SMAP: emac3 write  %x=%x", reg_addr, value);
				break;
		}
		Write16(reg_addr, static_cast<uint16_t>(value >> 16));
		Write16(reg_addr + 2, static_cast<uint16_t>(value));
	}

	void Emac3Write16(uint32_t addr, uint16_t value)
	{
		// Offset 0x28 is not decoded.
		if ((addr & ~3u) == SMAP_EMAC3_REGBASE + 0x28)
		{
			Write16(addr, value);
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 16 bit write @ %X,v=%X", addr, value);
			return;
		}
		Write16(addr, value);
		if (addr & 2)
		{
			const uint32_t reg_addr = addr & ~3u;
			Emac3Action(reg_addr, static_cast<uint32_t>(Read16(reg_addr)) << 16 | Read16(reg_addr + 2));
		}
	}
} // namespace

void smap_init()
{
	s_rx_irq_pending.store(false);
}

// --- Register access --------------------------------------------------------------------------------

uint8_t smap_read8(uint32_t addr)
{
	switch (addr)
	{
		case SMAP_R_BD_MODE:
			return dev9.bd_swap;
		case SMAP_R_TXFIFO_FRAME_CNT:
			Console::VerboseWriteLn("DEV9: SMAP_R_TXFIFO_FRAME_CNT read 8");
			Console::VerboseWriteLn("DEV9: SMAP : error , 8 bit read @ %X,v=%X", addr, Read8(addr));
			return Read8(addr);
		case SMAP_R_RXFIFO_FRAME_CNT:
			Console::VerboseWriteLn("DEV9: SMAP_R_RXFIFO_FRAME_CNT read 8");
			Console::VerboseWriteLn("DEV9: SMAP : error , 8 bit read @ %X,v=%X", addr, Read8(addr));
			return Read8(addr);
		case SMAP_R_TXFIFO_CTRL:
		case SMAP_R_RXFIFO_CTRL:
		case SMAP_R_RXFIFO_FRAME_DEC:
			return Read8(addr);
		default:
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 8 bit read @ %X,v=%X", addr, Read8(addr));
			return Read8(addr);
	}
}

uint16_t smap_read16(uint32_t addr)
{
	const uint16_t value = Read16(addr);
	if (dev9.bd_swap && InDescriptors(addr))
		return Swap16(value);
	return value;
}

uint32_t smap_read32(uint32_t addr)
{
	if (InEmac3(addr))
		return Read32(addr);
	switch (addr)
	{
		case SMAP_R_TXFIFO_FRAME_CNT:
			Console::VerboseWriteLn("DEV9: SMAP_R_TXFIFO_FRAME_CNT read 32");
			return Read32(addr);
		case SMAP_R_RXFIFO_FRAME_CNT:
			Console::VerboseWriteLn("DEV9: SMAP_R_RXFIFO_FRAME_CNT read 32");
			return Read32(addr);
		case SMAP_R_RXFIFO_DATA:
		{
			const uint32_t at = Read32(SMAP_R_RXFIFO_RD_PTR) & FIFO_MASK;
			const uint32_t value = FifoWord(dev9.rxfifo, at);
			Write32(SMAP_R_RXFIFO_RD_PTR, (at + 4) & FIFO_MASK);
			return value;
		}
		case SMAP_R_TXFIFO_WR_PTR:
		case SMAP_R_TXFIFO_SIZE:
		case SMAP_R_RXFIFO_RD_PTR:
		case SMAP_R_RXFIFO_SIZE:
			return Read32(addr);
		default:
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 32 bit read @ %X,v=%X", addr, Read32(addr));
			return Read32(addr);
	}
}

void smap_write8(uint32_t addr, uint8_t value)
{
	switch (addr)
	{
		case SMAP_R_BD_MODE:
			dev9.bd_swap = value & 1;
			if (dev9.bd_swap)
				Console::VerboseWriteLn("DEV9: SMAP_R_BD_MODE: Byteswapping enabled.");
			else
				Console::VerboseWriteLn("DEV9: SMAP_R_BD_MODE: Byteswapping disabled.");
			break;
		case SMAP_R_TXFIFO_CTRL:
			if (value & SMAP_FIFO_RESET)
				ResetTxFifo();
			Write8(addr, static_cast<uint8_t>(value & ~SMAP_FIFO_RESET));
			break;
		case SMAP_R_TXFIFO_FRAME_INC:
			Write8(SMAP_R_TXFIFO_FRAME_CNT, static_cast<uint8_t>(Read8(SMAP_R_TXFIFO_FRAME_CNT) + 1));
			break;
		case SMAP_R_RXFIFO_CTRL:
			if (value & SMAP_FIFO_RESET)
				ResetRxFifo();
			Write8(addr, static_cast<uint8_t>(value & ~SMAP_FIFO_RESET));
			break;
		case SMAP_R_RXFIFO_FRAME_DEC:
		{
			std::lock_guard lock(s_frame_counter_lock);
			Write8(addr, value);
			Write8(SMAP_R_RXFIFO_FRAME_CNT, static_cast<uint8_t>(Read8(SMAP_R_RXFIFO_FRAME_CNT) - 1));
			break;
		}
		default:
			Write8(addr, value);
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 8 bit write @ %X,v=%X", addr, value);
			break;
	}
}

void smap_write16(uint32_t addr, uint16_t value)
{
	if (InDescriptors(addr))
	{
		Write16(addr, dev9.bd_swap ? Swap16(value) : value);
		return;
	}
	if (InEmac3(addr))
	{
		Emac3Write16(addr, value);
		return;
	}
	switch (addr)
	{
		case SMAP_R_INTR_CLR:
			dev9.irqcause &= static_cast<uint16_t>(~value);
			break;
		case SMAP_R_TXFIFO_WR_PTR:
			Console::VerboseWriteLn("DEV9: SMAP: SMAP_R_TXFIFO_WR_PTR 16bit write %x", value);
			Write16(addr, value);
			break;
		default:
			Write16(addr, value);
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 16 bit write @ %X,v=%X", addr, value);
			break;
	}
}

void smap_write32(uint32_t addr, uint32_t value)
{
	if (InEmac3(addr))
	{
		smap_write16(addr, static_cast<uint16_t>(value));
		smap_write16(addr + 2, static_cast<uint16_t>(value >> 16));
		return;
	}
	switch (addr)
	{
		case SMAP_R_TXFIFO_DATA:
		{
			const uint32_t at = Read32(SMAP_R_TXFIFO_WR_PTR) & FIFO_MASK;
			SetFifoWord(dev9.txfifo, at, value);
			Write32(SMAP_R_TXFIFO_WR_PTR, (at + 4) & FIFO_MASK);
			break;
		}
		case SMAP_R_TXFIFO_WR_PTR:
		case SMAP_R_TXFIFO_SIZE:
		case SMAP_R_RXFIFO_RD_PTR:
		case SMAP_R_RXFIFO_SIZE:
			Write32(addr, value);
			break;
		default:
			Write32(addr, value);
			Console::VerboseWriteLn("DEV9: SMAP : Unknown 32 bit write @ %X,v=%X", addr, value);
			break;
	}
}

// --- DMA ------------------------------------------------------------------------------------------

// Whole words move between IOP memory and the FIFO; a last partial word advances the FIFO pointer by
// a word but moves only the bytes asked for, so nothing outside the transfer is touched.
void smap_readDMA8Mem(uint32_t* pMem, int32_t size)
{
	if (!(Read8(SMAP_R_RXFIFO_CTRL) & SMAP_FIFO_DMA_ENABLE))
		return;
	uint32_t at = Read32(SMAP_R_RXFIFO_RD_PTR) & FIFO_MASK;
	Write32(SMAP_R_RXFIFO_RD_PTR, at);
	Console::VerboseWriteLn("DEV9:  * * SMAP DMA READ START: rd_ptr=%d, wr_ptr=%d", at, dev9.rxfifo_wr_ptr);
	uint8_t* dst = reinterpret_cast<uint8_t*>(pMem);
	for (int32_t done = 0; done < size; done += 4)
	{
		const uint32_t word = FifoWord(dev9.rxfifo, at);
		std::memcpy(dst + done, &word, static_cast<size_t>(std::min(4, size - done)));
		at = (at + 4) & FIFO_MASK;
	}
	Write32(SMAP_R_RXFIFO_RD_PTR, at);
	Console::VerboseWriteLn("DEV9:  * * SMAP DMA READ END:   rd_ptr=%d, wr_ptr=%d", at, dev9.rxfifo_wr_ptr);
	Write8(SMAP_R_RXFIFO_CTRL, static_cast<uint8_t>(Read8(SMAP_R_RXFIFO_CTRL) & ~SMAP_FIFO_DMA_ENABLE));
}

void smap_writeDMA8Mem(uint32_t* pMem, int32_t size)
{
	if (!(Read8(SMAP_R_TXFIFO_CTRL) & SMAP_FIFO_DMA_ENABLE))
		return;
	uint32_t at = Read32(SMAP_R_TXFIFO_WR_PTR) & FIFO_MASK;
	Write32(SMAP_R_TXFIFO_WR_PTR, at);
	Console::VerboseWriteLn("DEV9:  * * SMAP DMA WRITE START: wr_ptr=%d, rd_ptr=%d", at, dev9.txfifo_rd_ptr);
	const uint8_t* src = reinterpret_cast<const uint8_t*>(pMem);
	for (int32_t done = 0; done < size; done += 4)
	{
		const int32_t n = std::min(4, size - done);
		for (int32_t i = 0; i < n; i++)
			dev9.txfifo[(at + i) & FIFO_MASK] = src[done + i];
		at = (at + 4) & FIFO_MASK;
	}
	Write32(SMAP_R_TXFIFO_WR_PTR, at);
	Console::VerboseWriteLn("DEV9:  * * SMAP DMA WRITE END:   wr_ptr=%d, rd_ptr=%d", at, dev9.txfifo_rd_ptr);
	Write8(SMAP_R_TXFIFO_CTRL, static_cast<uint8_t>(Read8(SMAP_R_TXFIFO_CTRL) & ~SMAP_FIFO_DMA_ENABLE));
}

// --- Asynchronous step ----------------------------------------------------------------------------

void smap_async(uint32_t cycles)
{
	if (s_rx_irq_pending.exchange(false))
		dev9Irq(SMAP_INTR_RXEND, 0);
}

// --- Frame delivery (network threads) -------------------------------------------------------------

bool rx_fifo_can_rx()
{
	if (Read8(SMAP_R_RXFIFO_FRAME_CNT) == SMAP_BD_COUNT)
		return false;
	const uint32_t fill = (dev9.rxfifo_wr_ptr - Read32(SMAP_R_RXFIFO_RD_PTR)) & FIFO_MASK;
	return fill < RX_FILL_LIMIT;
}

void rx_process(NetFrame* frame)
{
	// The FIFO and the descriptor take an Ethernet frame without its checksum, nothing larger.
	if (frame->size < SMAP_FRAME_MIN || frame->size > SMAP_FRAME_MAX)
	{
		Console::Error("DEV9: SMAP: Received frame of %d bytes outside %d to %d, dropped", frame->size, SMAP_FRAME_MIN, SMAP_FRAME_MAX);
		return;
	}
	const uint32_t index = dev9.rxbdi % SMAP_BD_COUNT;
	const Descriptor bd = RxDescriptor(index);
	const uint32_t padded = (static_cast<uint32_t>(frame->size) + 3) & ~3u;
	if (!(bd.Control() & SMAP_BD_RX_EMPTY))
	{
		Console::Error("DEV9: ERROR : Discarding %d bytes (RX%d not ready)", padded, index);
		return;
	}

	const uint32_t start = dev9.rxfifo_wr_ptr & FIFO_MASK;
	uint32_t at = start;
	for (uint32_t i = 0; i < padded; i++)
	{
		dev9.rxfifo[at] = frame->buffer[i];
		at = (at + 1) & FIFO_MASK;
	}
	dev9.rxfifo_wr_ptr = static_cast<uint16_t>(at);

	{
		std::lock_guard reset(s_reset_lock);
		dev9.rxbdi = (index + 1) % SMAP_BD_COUNT;
		bd.SetLength(static_cast<uint16_t>(frame->size));
		bd.SetPointer(static_cast<uint16_t>(RX_POINTER_BASE + start));
		bd.SetControl(static_cast<uint16_t>(bd.Control() & ~SMAP_BD_RX_EMPTY));
		std::lock_guard counter(s_frame_counter_lock);
		Write8(SMAP_R_RXFIFO_FRAME_CNT, static_cast<uint8_t>(Read8(SMAP_R_RXFIFO_FRAME_CNT) + 1));
	}
	s_rx_irq_pending.store(true);
}
