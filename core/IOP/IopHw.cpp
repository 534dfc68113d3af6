// The IOP's hardware page: the interrupt controller, DMA, root counters, the device windows, the
// console port and the FireWire register stub.

#include "core/IOP/IopHw.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "core/EEBus.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"

#include <cstdlib>
#include <string>

// Serves reads and writes of the 64 KB register page at 1, 2 and 4 bytes. iopHwPageRead and
// iopHwPageWrite align the address and pick a sub-page handler by bits 12-15. The handler passes
// the access to a device callback, a root counter or a DMA start, or falls back to the bytes in
// iopHwPage. Some registers keep a copy in iopHwPage although reads are answered by the device.
// FireWire registers and the unfinished console line live outside that array, with separate open,
// close and reset calls. The Shadow functions touch only the array and trigger nothing.
alignas(16) uint8_t iopHwPage[0x10000];

namespace
{
	// Upper bound on buffered console text: ConsoleByte flushes once 1023 bytes are pending, so a
	// guest that never ends its line cannot grow the buffer without limit.
	constexpr uint32_t CONSOLE_LINE_MAX = 1024;
	std::string s_console_line;
	// True while the last byte taken was '\r', which has already ended the line; a '\n' right
	// after it is then swallowed.
	bool s_console_carriage_return = false;

	uint8_t* s_firewire = nullptr; // 64 KB of registers by their low 16 bits
	// PHY registers, reached only indirectly through the word at 0x1F808414. There are 16 because
	// the register number in that word is masked to four bits.
	uint8_t s_firewire_phy[16];

	template <typename T>
	constexpr uint32_t Align(uint32_t address)
	{
		// Clears the low bits for the access width: 0x1F801076 becomes 0x1F801074 for a word and
		// stays as it is for a halfword. The offset comparisons in the handlers rely on this.
		return address & ~static_cast<uint32_t>(sizeof(T) - 1);
	}

	// --- Interrupt controller and DMA registers ---------------------------------------------

	void StatusAcknowledge(uint32_t address, uint32_t value, uint32_t width)
	{
		// Writing 0 to a bit acknowledges it and writing 1 keeps it: status 0x5 written with 0x1
		// leaves 0x1. A word of all ones is a case of its own that sets bits 2 and 3. A halfword
		// write changes just the half it addresses, so 0x1F801072 leaves the low 16 bits alone.
		if (width == 4)
		{
			uint32_t& status = iopHwWord(IopHwReg::ISTAT);
			status = (value == 0xFFFFFFFF) ? (status | 0xC) : (status & value);
		}
		else if (width == 2)
		{
			iopHwWrite<uint16_t>(address, static_cast<uint16_t>(iopHwRead<uint16_t>(address) & value));
		}
	}

	// DICR or DICR2: the whole register after a 32-bit or a 16-bit write to its low half.
	void DicrWrite(uint32_t reg, uint32_t v, bool halfword, bool second)
	{
		uint32_t& dicr = iopHwWord(reg);
		const uint32_t old = dicr;
		uint32_t n;
		if (!halfword)
		{
			// The top byte holds flags and is taken from the old value first, since the guest
			// cannot set a flag by writing it.
			n = (v & 0x00FFFFFF) | (old & 0xFF000000);
			// Flags in bits 24-30 are cleared where v has a 1. Old 0x84840000 written with
			// 0x04840000 gives 0x80840000 here: the channel 2 flag is gone and bit 31 is settled
			// below.
			n &= ~v | 0x80FFFFFF;
			const bool force = (v & 0x8000) != 0;
			// Shifting right by 8 lines the flags (24-30) up with their enable bits (16-22). Bit
			// 31 is set if the force bit 15 is set, or if bit 23 is set and an enabled flag is
			// still pending. In the example above no flag remains, so the result is 0x00840000.
			const bool any = (v & 0x800000) && (((n >> 8) & v & 0x7F0000) != 0);
			if (force || any)
				n |= 0x80000000;
			else
				n &= 0x7FFF7FFF;
		}
		else
		{
			n = (v & 0xFFFF) | (old & 0xFF000000);
			if (v & 0x8000)
				n |= 0x80000000;
			else
				n &= 0x7F007FFF;
		}
		dicr = n;

		// The register is stored before this point, so the interrupt routines called below find
		// the new value in the page.
		if (!(n & 0x8000))
		{
			if (second)
				psxDmaInterrupt2(33);
			else
				psxDmaInterrupt(33);
		}
		else
		{
			Console::VerboseWarning(second ? "Force ICR2 IRQ!" : "Force ICR IRQ!");
			// Bits 2-6 of Cause are the exception code; they are cleared before interrupt 3, the
			// DMA line, is raised.
			iopRegs.cop0[IopCop0::Cause] &= ~0x7Cu;
			iopIntcIrq(3);
		}
	}

	void DicrUpperWrite(uint32_t reg, uint32_t v, bool second)
	{
		Console::VerboseWarning(second ? "ICR2 high write!" : "High ICR Write!!");
		uint32_t& dicr = iopHwWord(reg);
		// v is the upper half of the register, so its bits 8-15 are the flags to clear and its
		// bits 0-7 replace bits 16-23. With the register at 0x84840000 and v at 0x0484, the flags
		// go from 0x84 to 0x80 and the result is 0x80840000. The low half is kept.
		const uint32_t flags = (dicr >> 24) & ~(v >> 8) & 0xFF;
		dicr = (dicr & 0xFFFF) | ((v & 0xFF) << 16) | (flags << 24);
	}

	// A CHCR write of channel n: starts the channel when its bit 24 and its enable bit are set.
	void StartDma(uint32_t n)
	{
		const IopDmaChannel& ch = iopDmaChannel(n);
		if (!(ch.chcr & IopDmaBits::CHCR_BUSY))
			return;
		// Each channel has four bits in its control register, the top one being the enable.
		// Channel 3 tests bit 15 of DPCR; channel 8 is the second one of DPCR2 and tests bit 7.
		// The test is made only on a CHCR write: a later write to DPCR or DPCR2 is merely stored
		// and starts nothing here.
		const uint32_t dpcr = iopHwWord(n < 7 ? IopHwReg::DPCR : IopHwReg::DPCR2);
		if (!(dpcr & (1u << (4 * (n % 7) + 3))))
			return;
		switch (n)
		{
			case 3: iopDevices.cdrom_dma_read(ch.madr, ch.bcr, ch.chcr); break;
			case 4: psxDma4(ch.madr, ch.bcr, ch.chcr); break;
			case 6: psxDma6(ch.madr, ch.bcr, ch.chcr); break;
			case 7: psxDma7(ch.madr, ch.bcr, ch.chcr); break;
			case 8: psxDma8(ch.madr, ch.bcr, ch.chcr); break;
			case 9: psxDma9(ch.madr, ch.bcr, ch.chcr); break;
			case 10: psxDma10(ch.madr, ch.bcr, ch.chcr); break;
			case 11: psxDma11(ch.madr, ch.bcr, ch.chcr); break;
			case 12: psxDma12(ch.madr, ch.bcr, ch.chcr); break;
			default: break;
		}
	}

	// The channel whose CHCR is at a page-1 offset, or -1.
	int ChcrChannel(uint32_t offset)
	{
		// Channels 0 and 1 are missing because WritePage1 handles their CHCR itself, and channel 2
		// because its registers lie in the 0x0A0-0x0AF window, which is passed on whole. A channel
		// added here also needs a case in StartDma.
		switch (offset)
		{
			case 0x0B8: return 3;
			case 0x0C8: return 4;
			case 0x0E8: return 6;
			case 0x508: return 7;
			case 0x518: return 8;
			case 0x528: return 9;
			case 0x538: return 10;
			case 0x548: return 11;
			case 0x558: return 12;
			default: return -1;
		}
	}

	// --- Page 1, 16- and 32-bit ---------------------------------------------------------------

	template <typename T>
	T ReadPage1(uint32_t address)
	{
		constexpr bool word = sizeof(T) == 4;
		const uint32_t offset = address & 0xFFF;

		if (offset >= 0x100 && offset < 0x130)
		{
			// Counters are 16 bytes apart. A halfword read at offset 0x118 gives n = 1 and reg =
			// 8, the target; a word read there gives reg = 2, also the target, because words are
			// numbered by index and halfwords by byte offset.
			const uint32_t n = (offset - 0x100) >> 4;
			const uint32_t reg = word ? ((offset >> 2) & 3) : (offset & 0xE);
			if (reg == 0)
				return static_cast<T>(iopCounterReadCount16(n));
			if (reg == (word ? 1u : 4u))
				return static_cast<T>(iopCounterReadMode(n));
			if (reg == (word ? 2u : 8u))
				return static_cast<T>(iopCounterReadTarget(n) & 0xFFFF);
			Console::VerboseWarning("Unknown 16bit counter read %x", address);
			return iopHwRead<T>(address);
		}
		if (offset >= 0x480 && offset < 0x4B0)
		{
			const uint32_t n = 3 + ((offset - 0x480) >> 4);
			// Here the word index is scaled back to a byte offset, so both widths share one
			// switch. Cases 2 and 10 are the upper halves of count and target and can be reached
			// by halfwords only: offset 0x492 is the high half of counter 4's count.
			const uint32_t reg = word ? ((offset >> 2) & 3) * 4 : (offset & 0xE);
			switch (reg)
			{
				case 0: return static_cast<T>(iopCounterReadCount32(n));
				case 2: if (!word) return static_cast<T>(iopCounterReadCount32(n) >> 16); break;
				case 4: return static_cast<T>(iopCounterReadMode(n));
				case 8: return static_cast<T>(iopCounterReadTarget(n));
				case 10: if (!word) return static_cast<T>(iopCounterReadTarget(n) >> 16); break;
				default: break;
			}
			Console::VerboseWarning("Unknown 32bit counter read %x", address);
			return iopHwRead<T>(address);
		}
		if (offset >= 0x0A0 && offset < 0x0B0)
		{
			if (!word)
				Console::VerboseWarning("HwRead16 from PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", address);
			return static_cast<T>(iopDevices.pgif_dma_read(address));
		}
		if (offset >= 0x600 && offset < 0x700)
			return static_cast<T>(iopDevices.usb_read(address));
		if (offset >= 0xC00 && offset < 0xE00)
		{
			if (word)
			{
				Console::VerboseWarning("HwRead32 from SPU2? @ 0x%08X .. What manner of trickery is this?!", address);
				return iopHwRead<T>(address);
			}
			// The catch-up call comes before the register access, on reads and writes alike, so
			// that the SPU2 is brought forward before its state is observed or changed.
			iopDevices.spu2_catch_up();
			return static_cast<T>(iopDevices.spu2_read16(address));
		}

		switch (offset)
		{
			case 0x040:
			{
				Console::Warning("%s(%08X) Unexpected 16 or 32 bit access to SIO0 data register!",
					"IopMemory::_HwRead_16or32_Page1", address);
				T value = 0;
				// Calls the receive function once per byte of the access and puts the first result
				// lowest: 0x41 followed by 0x5A is returned as 0x5A41 for a halfword.
				for (uint32_t i = 0; i < sizeof(T); i++)
					value |= static_cast<T>(static_cast<T>(iopDevices.sio0_get_rx_data()) << (8 * i));
				return value;
			}
			case 0x044:
				return static_cast<T>(iopDevices.sio0_get_stat());
			case 0x048:
			{
				const T value = static_cast<T>(iopDevices.sio0_get_mode());
				if (word)
					Console::Warning("%s(%08X) Unexpected 32 bit access to SIO0 MODE register!",
						"IopMemory::_HwRead_16or32_Page1", address);
				return value;
			}
			case 0x04A:
				// Only halfwords get here: a word address is aligned to 4, so an access at 0x04A
				// arrives as 0x048. The word branch exists because the template is compiled for
				// both widths. The same goes for 0x04E and 0x46E.
				return word ? iopHwRead<T>(address) : static_cast<T>(iopDevices.sio0_get_ctrl());
			case 0x04E:
				return word ? iopHwRead<T>(address) : static_cast<T>(iopDevices.sio0_get_baud());
			case 0x078:
			case 0x07A:
			{
				// Reading has a side effect: the old value is returned and the whole ICTRL word
				// becomes 0, even for a halfword read of its upper half. A second read therefore
				// gives 0 until the guest writes the register again. The value must be fetched
				// before the clear.
				const T value = iopHwRead<T>(address);
				iopHwWord(IopHwReg::ICTRL) = 0;
				return value;
			}
			case 0x46E:
				return word ? iopHwRead<T>(address) : static_cast<T>(iopDevices.dev9_read16(address));
			case 0x810:
			case 0x814:
				return static_cast<T>(iopDevices.pgif_gpu_read(address));
			case 0x820:
				return static_cast<T>(iopDevices.mdec_read_command());
			case 0x824:
				return 0;
			default:
				return iopHwRead<T>(address);
		}
	}

	template <typename T>
	void WritePage1(uint32_t address, T value)
	{
		constexpr bool word = sizeof(T) == 4;
		const uint32_t offset = address & 0xFFF;

		if (offset >= 0x100 && offset < 0x130)
		{
			const uint32_t n = (offset - 0x100) >> 4;
			switch (offset & 0xF)
			{
				case 0: iopCounterWriteCount16(n, value); return;
				case 4: iopCounterWriteMode16(n, value); return;
				case 8: iopCounterWriteTarget16(n, value); return;
				default: iopHwWrite<T>(address, value); return;
			}
		}
		if (offset >= 0x480 && offset < 0x4B0)
		{
			const uint32_t n = 3 + ((offset - 0x480) >> 4);
			switch (offset & 0xF)
			{
				case 0: iopCounterWriteCount32(n, value); return;
				case 2: iopCounterWriteCount32(n, static_cast<uint32_t>(value) << 16); return;
				case 4: iopCounterWriteMode32(n, value); return;
				case 8: iopCounterWriteTarget32(n, value); return;
				case 10: iopCounterWriteTarget32(n, static_cast<uint32_t>(value) << 16); return;
				default: iopHwWrite<T>(address, value); return;
			}
		}
		if (offset >= 0x0A0 && offset < 0x0B0)
		{
			if (!word)
				Console::VerboseWarning("HwWrite16 to PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", address);
			iopDevices.pgif_dma_write(address, value);
			return;
		}
		if (offset >= 0x600 && offset < 0x700)
		{
			iopDevices.usb_write(address, value);
			return;
		}
		if (offset >= 0xC00 && offset < 0xE00)
		{
			if (!word)
			{
				iopDevices.spu2_catch_up();
				iopDevices.spu2_write16(address, static_cast<uint16_t>(value));
			}
			return;
		}
		if (const int channel = ChcrChannel(offset); channel >= 0)
		{
			// The store has to come first: StartDma looks at the channel's registers, not at the
			// value written, and would otherwise test the previous CHCR.
			iopHwWrite<T>(address, value);
			StartDma(static_cast<uint32_t>(channel));
			return;
		}

		switch (offset)
		{
			case 0x040:
				Console::Error("%s(%08X, %08X) Unexpected 16 or 32 bit write to SIO0 DATA!",
					"IopMemory::_HwWrite_16or32_Page1", address, static_cast<uint32_t>(value));
				return;
			case 0x044:
				Console::Error("%s(%08X, %08X) Write issued to read-only SIO0 STAT!", "IopMemory::_HwWrite_16or32_Page1",
					address, static_cast<uint32_t>(value));
				return;
			case 0x048:
				if (word)
					Console::Error("%s(%08X, %08X) 32 bit write to 16 bit SIO0 MODE register!",
						"IopMemory::_HwWrite_16or32_Page1", address, static_cast<uint32_t>(value));
				iopDevices.sio0_set_mode(static_cast<uint16_t>(value));
				return;
			case 0x04A:
				iopDevices.sio0_set_ctrl(static_cast<uint16_t>(value));
				return;
			case 0x04E:
				iopDevices.sio0_set_baud(static_cast<uint16_t>(value));
				return;
			case 0x070:
			case 0x072:
				// Offset 0x070 must not fall through to the default case: a plain store would let
				// the guest set interrupt bits instead of acknowledging them.
				StatusAcknowledge(address, value, sizeof(T));
				return;
			case 0x074:
			case 0x076:
			case 0x078:
			case 0x07A:
				iopHwWrite<T>(address, value);
				// A new mask or a new ICTRL value can let through an interrupt that is already
				// pending, so the line is evaluated again once the register holds the new value.
				iopCheckInterruptLine();
				return;
			case 0x088:
			case 0x098:
				iopHwWrite<T>(address, value);
				{
					// The MDEC callbacks receive every write to these two CHCRs, without the busy
					// and enable tests StartDma makes; they are given CHCR to judge for
					// themselves.
					const IopDmaChannel& ch = iopDmaChannel(offset == 0x088 ? 0 : 1);
					(offset == 0x088 ? iopDevices.mdec_dma0 : iopDevices.mdec_dma1)(ch.madr, ch.bcr, ch.chcr);
				}
				return;
			case 0x0F4:
				DicrWrite(IopHwReg::DICR, value, !word, false);
				return;
			case 0x574:
				DicrWrite(IopHwReg::DICR2, value, !word, true);
				return;
			case 0x0F6:
				DicrUpperWrite(IopHwReg::DICR, value, false);
				return;
			case 0x576:
				DicrUpperWrite(IopHwReg::DICR2, value, true);
				return;
			case 0x450:
				iopHwWrite<T>(address, value);
				// Bit 1 acts on each write rather than on a change: writing it twice raises the EE
				// interrupt twice.
				if (value & 2)
					eeBus().RaiseIntc(1);
				return;
			case 0x46E:
				iopDevices.dev9_write16(address, static_cast<uint16_t>(value));
				// The page keeps a copy of the halfword, but reads of this offset through
				// ReadPage1 ask the device; the copy shows up only in direct reads of the page.
				iopHwWrite<T>(address, value);
				return;
			case 0x810:
			case 0x814:
				iopHwWrite<T>(address, value);
				iopDevices.pgif_gpu_write(address, value);
				return;
			case 0x820:
				iopHwWrite<T>(address, value);
				iopDevices.mdec_write_command(value);
				return;
			case 0x824:
				iopHwWrite<T>(address, value);
				iopDevices.mdec_write_control(value);
				return;
			default:
				iopHwWrite<T>(address, value);
				return;
		}
	}

	// --- Console port --------------------------------------------------------------------------

	void FlushConsoleLine()
	{
		// Converting a whole line at once keeps the two bytes of a Shift-JIS character together,
		// although the guest sends them in separate writes. Only a line cut at the length limit
		// can split one.
		IOPout.Write(ShiftJisBytesToUTF8(s_console_line.data(), static_cast<int32_t>(s_console_line.size())));
		s_console_line.clear();
	}

	void ConsoleByte(uint8_t c)
	{
		// With the console off, a byte is dropped without changing the pending line or the '\r'
		// state.
		if (!IOPout.IsEnabled())
			return;
		if (c == '\n' && s_console_carriage_return)
		{
			s_console_carriage_return = false;
			return;
		}
		s_console_carriage_return = (c == '\r');
		// '\r', '\n' and "\r\n" each end one line: "ab\r\ncd\n" is written as "ab\n" and "cd\n".
		// The flush happens at the '\r', so the '\n' after it would print an empty line if it were
		// not skipped above.
		s_console_line.push_back(c == '\r' ? '\n' : static_cast<char>(c));
		if (s_console_line.back() == '\n' || s_console_line.size() >= CONSOLE_LINE_MAX - 1)
			FlushConsoleLine();
	}

	// --- FireWire ------------------------------------------------------------------------------

	uint32_t& FireWireWord(uint32_t address)
	{
		// Dereferences the register block unconditionally, so callers must have checked that
		// s_firewire is not null. The mask keeps the offset inside the 64 KB and on a word
		// boundary.
		return *reinterpret_cast<uint32_t*>(&s_firewire[address & 0xFFFC]);
	}

	void FireWirePhyRead()
	{
		uint32_t& w = FireWireWord(0x1F808414);
		// Bits 24-27 select the PHY register. The result clears the request bit 31, repeats the
		// register number in bits 8-11 and puts the data in bits 0-7. With register 3 holding
		// 0x12, 0x83000000 becomes 0x03000312.
		w = (w & 0x7FFFFFFF) | ((w >> 16) & 0xF00) | s_firewire_phy[(w >> 24) & 0xF];
		// Byte 0x8427 is the top byte of the word at 0x8424, so this tests its bit 30. If it is
		// set, bit 30 of the word at 0x8420 is set before the interrupt is raised, so a handler
		// can see the cause.
		if (s_firewire[0x8427] & 0x40)
		{
			s_firewire[0x8423] |= 0x40;
			iopFireWireIrq();
		}
	}
} // namespace

void iopHwReset()
{
	// Cleared before the device resets, so that anything they store in the page survives. The
	// FireWire block and the console line are not touched here.
	std::memset(iopHwPage, 0, sizeof(iopHwPage));
	iopDevices.mdec_init();
	iopDevices.cdrom_reset();
	iopDevices.cdvd_reset();
	iopCounterInit();
}

void iopHwConsoleReset()
{
	s_console_line.clear();
	s_console_carriage_return = false;
}

uint8_t iopHwRead8Page1(uint32_t address)
{
	const uint32_t offset = address & 0xFFF;
	if (offset >= 0x100 && offset < 0x130)
	{
		// Byte reads in the counter range return what the page holds, not the running count kept
		// by the counter functions.
		const uint8_t value = iopHwRead<uint8_t>(address);
		Console::VerboseWarning("HwRead8 from Counter16 [ignored] @ 0x%08x = 0x%02x", address, value);
		return value;
	}
	if (offset >= 0x480 && offset < 0x4A0)
	{
		const uint8_t value = iopHwRead<uint8_t>(address);
		Console::VerboseWarning("HwRead8 from Counter32 [ignored] @ 0x%08x = 0x%02x", address, value);
		return value;
	}
	if (offset >= 0x600 && offset < 0x700)
		return 0;
	switch (offset)
	{
		case 0x040: return iopDevices.sio0_get_rx_data();
		case 0x044:
		case 0x048:
		case 0x04A:
		case 0x04E:
			return 0;
		case 0x46E: return iopDevices.dev9_read8(address);
		case 0x800:
		case 0x801:
		case 0x802:
		case 0x803:
			// The four CD-ROM registers are decoded for bytes only; halfword and word accesses at
			// 0x800 reach the page instead. The callback gets a register number from 0 to 3.
			return iopDevices.cdrom_read(offset - 0x800);
		default: return iopHwRead<uint8_t>(address);
	}
}

uint16_t iopHwRead16Page1(uint32_t address)
{
	// Aligned here as well as in iopHwPageRead, because the header exposes this function and it
	// can be called directly.
	return ReadPage1<uint16_t>(Align<uint16_t>(address));
}

uint32_t iopHwRead32Page1(uint32_t address)
{
	return ReadPage1<uint32_t>(Align<uint32_t>(address));
}

void iopHwWrite8Page1(uint32_t address, uint8_t value)
{
	const uint32_t offset = address & 0xFFF;
	if (offset >= 0x600 && offset < 0x700)
		return;
	switch (offset)
	{
		// The byte write is the one that transmits on SIO0: ReadPage1's counterpart for wider
		// writes only logs an error at this offset.
		case 0x040: iopDevices.sio0_set_tx_data(value); return;
		case 0x044:
		case 0x048:
		case 0x04A:
		case 0x04E:
			return;
		case 0x46E: iopDevices.dev9_write8(address, value); return;
		case 0x800:
		case 0x801:
		case 0x802:
		case 0x803:
			iopDevices.cdrom_write(offset - 0x800, value);
			return;
		default: iopHwWrite<uint8_t>(address, value); return;
	}
}

void iopHwWrite16Page1(uint32_t address, uint16_t value)
{
	WritePage1<uint16_t>(Align<uint16_t>(address), value);
}

void iopHwWrite32Page1(uint32_t address, uint32_t value)
{
	WritePage1<uint32_t>(Align<uint32_t>(address), value);
}

uint8_t iopHwRead8Page3(uint32_t address)
{
	if (address == 0x1F803100)
		return 0;
	if (address == 0x1F803204)
		return 0x7C;
	// For page 3 this mask yields the same index as the low 16 bits: 0x1F80380C becomes 0x380C.
	// The two addresses above answer with constants, so a byte stored there is not read back by
	// this function.
	return iopHwRead<uint8_t>(address & 0x3FFF);
}

uint16_t iopHwRead16Page3(uint32_t address)
{
	return iopHwRead<uint16_t>(address & 0x3FFF);
}

uint32_t iopHwRead32Page3(uint32_t address)
{
	return iopHwRead<uint32_t>(address & 0x3FFF);
}

void iopHwWrite8Page3(uint32_t address, uint8_t value)
{
	// The comparison uses the full physical address, so 0xBF80380C would not match; iopMem's
	// accessors strip the top three bits before calling. Only byte writes print, while wider ones
	// are just stored. The byte is also kept in the page.
	if (address == IopHwReg::CONSOLE)
		ConsoleByte(value);
	iopHwWrite<uint8_t>(address, value);
}

void iopHwWrite16Page3(uint32_t address, uint16_t value)
{
	iopHwWrite<uint16_t>(address, value);
}

void iopHwWrite32Page3(uint32_t address, uint32_t value)
{
	iopHwWrite<uint32_t>(address, value);
}

uint8_t iopHwRead8Page8(uint32_t address)
{
	// Data is read at 0x1F808264 and written at 0x1F808260, by byte accesses only. A byte written
	// to 0x1F808264 goes to the page and is not what this read returns.
	if (address == 0x1F808264)
		return iopDevices.sio2_read();
	return iopHwRead<uint8_t>(address);
}

uint16_t iopHwRead16Page8(uint32_t address)
{
	return iopHwRead<uint16_t>(address);
}

uint32_t iopHwRead32Page8(uint32_t address)
{
	address = Align<uint32_t>(address);
	const uint32_t offset = address & 0xFFF;
	// sio2_read32 is optional. When it is null the read falls through to the page, which is where
	// iopHwWrite32Page8 keeps these registers in that case.
	if (offset >= 0x200 && offset <= 0x280 && iopDevices.sio2_read32)
		return iopDevices.sio2_read32(address);
	if (offset >= 0x400 && offset <= 0x550)
		return FireWire::Read32(address);
	return iopHwRead<uint32_t>(address);
}

void iopHwWrite8Page8(uint32_t address, uint8_t value)
{
	if (address == 0x1F808260)
		iopDevices.sio2_write(value);
	else
		iopHwWrite<uint8_t>(address, value);
}

void iopHwWrite16Page8(uint32_t address, uint16_t value)
{
	iopHwWrite<uint16_t>(address, value);
}

void iopHwWrite32Page8(uint32_t address, uint32_t value)
{
	address = Align<uint32_t>(address);
	const uint32_t offset = address & 0xFFF;
	if (offset >= 0x200 && offset <= 0x280)
	{
		// With a callback installed the page is not updated, so the values must come back through
		// sio2_read32. The two callbacks therefore need to be set together.
		if (iopDevices.sio2_write32)
			iopDevices.sio2_write32(address, value);
		else if (offset == 0x280)
			iopHwWord(address) &= ~value; // interrupt status: write 1 to clear
		else
			iopHwWrite<uint32_t>(address, value);
		return;
	}
	if (offset >= 0x400 && offset <= 0x550)
	{
		FireWire::Write32(address, value);
		return;
	}
	iopHwWrite<uint32_t>(address, value);
}

template <typename T>
T iopHwPageRead(uint32_t address)
{
	address = Align<T>(address);
	// Bits 12-15 alone choose the handler and the bits above are not checked, so callers must
	// already know the address is in this page. 0x1F801074 gives 0x1000; scratchpad addresses such
	// as 0x1F800010 take the default path.
	switch (address & 0xF000)
	{
		case 0x1000:
			if constexpr (sizeof(T) == 1) return iopHwRead8Page1(address);
			else if constexpr (sizeof(T) == 2) return iopHwRead16Page1(address);
			else return iopHwRead32Page1(address);
		case 0x3000:
			if constexpr (sizeof(T) == 1) return iopHwRead8Page3(address);
			else if constexpr (sizeof(T) == 2) return iopHwRead16Page3(address);
			else return iopHwRead32Page3(address);
		case 0x8000:
			if constexpr (sizeof(T) == 1) return iopHwRead8Page8(address);
			else if constexpr (sizeof(T) == 2) return iopHwRead16Page8(address);
			else return iopHwRead32Page8(address);
		default:
			return iopHwRead<T>(address);
	}
}

template <typename T>
void iopHwPageWrite(uint32_t address, T value)
{
	address = Align<T>(address);
	switch (address & 0xF000)
	{
		case 0x1000:
			if constexpr (sizeof(T) == 1) iopHwWrite8Page1(address, value);
			else if constexpr (sizeof(T) == 2) iopHwWrite16Page1(address, value);
			else iopHwWrite32Page1(address, value);
			return;
		case 0x3000:
			if constexpr (sizeof(T) == 1) iopHwWrite8Page3(address, value);
			else if constexpr (sizeof(T) == 2) iopHwWrite16Page3(address, value);
			else iopHwWrite32Page3(address, value);
			return;
		case 0x8000:
			if constexpr (sizeof(T) == 1) iopHwWrite8Page8(address, value);
			else if constexpr (sizeof(T) == 2) iopHwWrite16Page8(address, value);
			else iopHwWrite32Page8(address, value);
			return;
		default:
			iopHwWrite<T>(address, value);
			return;
	}
}

// The header only declares these templates, so other source files can link to them only through
// the instantiations here. Another access width would need its own pair.
template uint8_t iopHwPageRead<uint8_t>(uint32_t);
template uint16_t iopHwPageRead<uint16_t>(uint32_t);
template uint32_t iopHwPageRead<uint32_t>(uint32_t);
template void iopHwPageWrite<uint8_t>(uint32_t, uint8_t);
template void iopHwPageWrite<uint16_t>(uint32_t, uint16_t);
template void iopHwPageWrite<uint32_t>(uint32_t, uint32_t);

int FireWire::Open()
{
	// Opening twice succeeds and keeps the current registers; a fresh zeroed block needs Close
	// first.
	if (s_firewire)
		return 0;
	s_firewire = static_cast<uint8_t*>(std::calloc(1, 0x10000));
	if (!s_firewire)
	{
		Console::Error("FW: Error allocating Memory");
		return -1;
	}
	std::memset(s_firewire_phy, 0, sizeof(s_firewire_phy));
	return 0;
}

void FireWire::Close()
{
	std::free(s_firewire);
	// Resetting the pointer makes a second Close harmless, lets Open allocate again and tells
	// Read32 and Write32 that there is no block.
	s_firewire = nullptr;
}

uint32_t FireWire::Read32(uint32_t address)
{
	uint32_t value;
	// These two registers read as constants whatever was written to them, even while FireWire is
	// closed. The others read as 0 when closed.
	if (address == 0x1F808400)
		value = 0xFFC00001;
	else if (address == 0x1F80847C)
		value = 0x10000001;
	else
		value = s_firewire ? FireWireWord(address) : 0;
	Console::VerboseWriteLn("FW: read mem 0x%x: 0x%x", address, value);
	return value;
}

void FireWire::Write32(uint32_t address, uint32_t value)
{
	Console::VerboseWriteLn("FW: write mem 0x%x: 0x%x", address, value);
	if (!s_firewire)
		return;
	uint32_t& word = FireWireWord(address);
	switch (address)
	{
		case 0x1F808408:
			// Bit 23 is never kept, so it reads back as 0.
			word = value & 0xFF7FFFFF;
			break;
		case 0x1F808410:
			// The written value is ignored: the register holds 8 after any write.
			word = 8;
			break;
		case 0x1F808414:
			// Stored first because FireWirePhyRead works on the stored word. The PHY access
			// finishes within this write, so the guest finds the request bit already clear on its
			// next read. If both request bits are set, the write in bit 30 wins.
			word = value;
			if (value & 0x40000000)
			{
				// Bits 8-11 choose the register and bits 0-7 carry the data: 0x40000512 puts 0x12
				// in PHY register 5 and leaves the word at 0.
				s_firewire_phy[(value >> 8) & 0xF] = static_cast<uint8_t>(value);
				word = value & 0xBFFF0000;
			}
			else if (value & 0x80000000)
			{
				FireWirePhyRead();
			}
			break;
		case 0x1F808420:
		case 0x1F808428:
		case 0x1F808430:
			// Writing 1 clears a bit, so the guest acknowledges the PHY read flagged by
			// FireWirePhyRead by writing 0x40000000 to 0x1F808420.
			word &= ~value;
			break;
		default:
			word = value;
			break;
	}
}

uint8_t* IopHw::GetRegisterPage()
{
	return iopHwPage;
}

uint8_t IopHw::ShadowRead8(uint32_t address)
{
	// Bypasses the handlers, so it has no side effects: a shadow read of ICTRL does not clear it,
	// and a shadow write of a CHCR does not start a channel. Registers answered by a device may
	// differ from what is found here.
	return iopHwRead<uint8_t>(address);
}

uint16_t IopHw::ShadowRead16(uint32_t address)
{
	return iopHwRead<uint16_t>(address);
}

uint32_t IopHw::ShadowRead32(uint32_t address)
{
	return iopHwRead<uint32_t>(address);
}

void IopHw::ShadowWrite8(uint32_t address, uint8_t value)
{
	iopHwWrite<uint8_t>(address, value);
}

void IopHw::ShadowWrite16(uint32_t address, uint16_t value)
{
	iopHwWrite<uint16_t>(address, value);
}

void IopHw::ShadowWrite32(uint32_t address, uint32_t value)
{
	iopHwWrite<uint32_t>(address, value);
}

uint8_t IopHw::PageRead8(uint32_t, uint32_t address)
{
	// The page argument is ignored, here and in the five functions below; the sub-page is decoded
	// from the address again. These accesses do have the side effects of an IOP access.
	return iopHwPageRead<uint8_t>(address);
}

uint16_t IopHw::PageRead16(uint32_t, uint32_t address)
{
	return iopHwPageRead<uint16_t>(address);
}

uint32_t IopHw::PageRead32(uint32_t, uint32_t address)
{
	return iopHwPageRead<uint32_t>(address);
}

void IopHw::PageWrite8(uint32_t, uint32_t address, uint8_t value)
{
	iopHwPageWrite<uint8_t>(address, value);
}

void IopHw::PageWrite16(uint32_t, uint32_t address, uint16_t value)
{
	iopHwPageWrite<uint16_t>(address, value);
}

void IopHw::PageWrite32(uint32_t, uint32_t address, uint32_t value)
{
	iopHwPageWrite<uint32_t>(address, value);
}
