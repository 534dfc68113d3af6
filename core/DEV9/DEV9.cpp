// The DEV9 core: lifecycle, register decoding, SPEED registers, the FIFO with IOP DMA channel 8, the
// interrupt, and the EEPROM.

#include "core/DEV9/DEV9.h"

#include "common/Console.h"
#include "common/Path.h"
#include "core/Config.h"
#include "core/DEV9/ATA/ATA.h"
#include "core/EmuFolders.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// State shared by the register decoder, the FIFO, the EEPROM and the drive, which clears its own
// bit in irqcause. DEV9init zeroes the whole of it, so anything it owns has to be freed first.
dev9Struct dev9;

namespace
{
	// True between DEV9open and DEV9close; DEV9CheckChanges ignores new settings outside that
	// span.
	bool s_running = false;

	// "eeprom.dat", mapped shared: the guest's EEPROM writes go straight into the file.
	void* s_eeprom_map = nullptr;
	size_t s_eeprom_map_size = 0;
	// Words of the image the EEPROM points at.
	size_t s_eeprom_words = 0;

	// The image used without "eeprom.dat": the MAC "vmac01" and its checksum. Each VM starts from
	// it: the working copy below takes what the adapter and the guest write.
	alignas(2) constexpr uint8_t kBuiltinEeprom[64] = {
		0x76, 0x6D, 0x61, 0x63, 0x30, 0x31, 0x07, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	alignas(2) uint8_t s_builtin_eeprom[sizeof(kBuiltinEeprom)];

	bool BayEnabled()
	{
		return EmuConfig.DEV9.EthEnable || EmuConfig.DEV9.HddEnable;
	}

	// --- Register store ---------------------------------------------------------------------

	uint8_t StoreRead8(uint32_t addr)
	{
		// The address wraps at 64 KiB, so the wider accesses below can step past the last byte
		// without leaving the array. They assemble values with the lowest byte first.
		return dev9.dev9R[addr & 0xFFFF];
	}

	uint16_t StoreRead16(uint32_t addr)
	{
		return static_cast<uint16_t>(StoreRead8(addr) | StoreRead8(addr + 1) << 8);
	}

	uint32_t StoreRead32(uint32_t addr)
	{
		return static_cast<uint32_t>(StoreRead16(addr)) | static_cast<uint32_t>(StoreRead16(addr + 2)) << 16;
	}

	void StoreWrite8(uint32_t addr, uint8_t value)
	{
		dev9.dev9R[addr & 0xFFFF] = value;
	}

	void StoreWrite16(uint32_t addr, uint16_t value)
	{
		StoreWrite8(addr, static_cast<uint8_t>(value));
		StoreWrite8(addr + 1, static_cast<uint8_t>(value >> 8));
	}

	void StoreWrite32(uint32_t addr, uint32_t value)
	{
		StoreWrite16(addr, static_cast<uint16_t>(value));
		StoreWrite16(addr + 2, static_cast<uint16_t>(value >> 16));
	}

	// --- EEPROM -----------------------------------------------------------------------------

	void EepromRelease()
	{
		if (s_eeprom_map)
			munmap(s_eeprom_map, s_eeprom_map_size);
		s_eeprom_map = nullptr;
		s_eeprom_map_size = 0;
	}

	void EepromAttach()
	{
		// A second DEV9init would otherwise lose track of the earlier mapping. dev9.eeprom still
		// points at the released memory until it is set again below.
		EepromRelease();
		const int fd = open("eeprom.dat", O_RDWR | O_CLOEXEC);
		if (fd >= 0)
		{
			struct stat st;
			// The image needs at least one whole word. An odd last byte is left out of the word
			// count: 65 bytes give 32 words.
			if (fstat(fd, &st) == 0 && st.st_size >= 2)
			{
				void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
				if (map != MAP_FAILED)
				{
					s_eeprom_map = map;
					s_eeprom_map_size = static_cast<size_t>(st.st_size);
				}
			}
			// The mapping stays valid after its descriptor is closed.
			close(fd);
		}
		if (s_eeprom_map)
		{
			dev9.eeprom = static_cast<uint16_t*>(s_eeprom_map);
			s_eeprom_words = s_eeprom_map_size / 2;
		}
		else
		{
			std::memcpy(s_builtin_eeprom, kBuiltinEeprom, sizeof(kBuiltinEeprom));
			dev9.eeprom = reinterpret_cast<uint16_t*>(s_builtin_eeprom);
			s_eeprom_words = 32;
		}
	}

	// A word past the image reads as an unprogrammed one.
	uint16_t EepromWord(uint32_t address)
	{
		if (!dev9.eeprom || address >= s_eeprom_words)
			return 0xFFFF;
		uint16_t word;
		std::memcpy(&word, &dev9.eeprom[address], 2);
		return word;
	}

	void EepromSetBit(uint32_t address, int bit, bool set)
	{
		// Writes past the image are dropped, matching EepromWord, which reads 0xFFFF there.
		if (!dev9.eeprom || address >= s_eeprom_words)
			return;
		uint16_t word = EepromWord(address);
		word = static_cast<uint16_t>(set ? (word | (1u << bit)) : (word & ~(1u << bit)));
		std::memcpy(&dev9.eeprom[address], &word, 2);
	}

	void EepromSync(uint32_t address)
	{
		if (!s_eeprom_map || address >= s_eeprom_words)
			return;
		const long page = sysconf(_SC_PAGESIZE);
		const uintptr_t at = reinterpret_cast<uintptr_t>(&dev9.eeprom[address]);
		// msync wants a page-aligned start, so the range is widened downwards. Word 5 lies at byte
		// 10 of the mapping, so the sync covers 12 bytes from the start of that page.
		const uintptr_t start = at - at % static_cast<uintptr_t>(page);
		msync(reinterpret_cast<void*>(start), at + 2 - start, MS_SYNC);
	}

	void EepromSetDir(uint32_t value)
	{
		if ((value & 0xC0) != 0xC0)
			return;
		// This direction value also restarts the serial protocol: 0xE0 sets the state to 0 and the
		// direction to 2. Values without both top bits are ignored.
		if ((value & 0x30) == 0x20)
			dev9.eeprom_state = 0;
		dev9.eeprom_dir = static_cast<uint8_t>((value >> 4) & 3);
	}

	// Each accepted write clocks one bit, taken from bit 5 of the value, into a state machine.
	// State 0 consumes a start clock, 1 and 2 take the command, 3 to 8 the address, and 9 carries
	// data until EepromSetDir restarts it. Command bits 1, 0 select a read (2) and bits 0, 1 a
	// write (1).
	void EepromWrite(uint32_t value)
	{
		if ((value & 0xC0) != 0xC0)
			return;
		const uint8_t data_in = static_cast<uint8_t>((value >> 5) & 1);
		switch (dev9.eeprom_state)
		{
			case 0:
				dev9.eeprom_command = 0;
				dev9.eeprom_state = 1;
				break;
			case 1:
				dev9.eeprom_command = static_cast<uint8_t>(data_in << 1);
				// 0xFF marks that no data bit has moved yet; the first clock or read in state 9
				// turns it into 0.
				dev9.eeprom_bit = 0xFF;
				dev9.eeprom_state = 2;
				break;
			case 2:
				dev9.eeprom_command = static_cast<uint8_t>((dev9.eeprom_command & ~1u) | data_in);
				dev9.eeprom_state = 3;
				break;
			case 3:
			case 4:
			case 5:
			case 6:
			case 7:
			case 8:
			{
				// The address arrives highest bit first: state 3 fills bit 5 and state 8 fills bit
				// 0, after which the state becomes 9.
				const int bit = 5 - (dev9.eeprom_state - 3);
				uint8_t address = static_cast<uint8_t>(dev9.eeprom_address & 0x3F & ~(1u << bit));
				address |= static_cast<uint8_t>(data_in << bit);
				dev9.eeprom_address = address;
				dev9.eeprom_state++;
				break;
			}
			case 9:
				if (dev9.eeprom_command == 1)
				{
					// Write: one bit per clock, most significant first, then the next word.
					if (dev9.eeprom_bit == 0xFF)
						dev9.eeprom_bit = 0;
					EepromSetBit(dev9.eeprom_address, 15 - dev9.eeprom_bit, data_in != 0);
					dev9.eeprom_bit++;
					if (dev9.eeprom_bit == 16)
					{
						// The file is synced once per complete word, not for each bit.
						EepromSync(dev9.eeprom_address);
						dev9.eeprom_address++;
						dev9.eeprom_bit = 0;
					}
				}
				break;
			default:
				Console::Error("DEV9: Unknown EEPROM COMMAND");
				break;
		}
	}

	uint16_t EepromRead()
	{
		if (dev9.eeprom_state != 9 || dev9.eeprom_command != 2)
			return 0;
		// The first read after the address returns a 0 that is not part of the word; data starts
		// with the second read.
		if (dev9.eeprom_bit == 0xFF)
		{
			dev9.eeprom_bit = 0;
			return 0;
		}
		// Bits come out highest first, in bit 4 of the result. For the word 0x4000 the first data
		// read gives 0 and the second 0x10. Each read moves on by one bit, so reading this
		// register has a side effect.
		const uint16_t value = (EepromWord(dev9.eeprom_address) << dev9.eeprom_bit) & 0x8000 ? 0x10 : 0;
		dev9.eeprom_bit++;
		if (dev9.eeprom_bit == 16)
		{
			dev9.eeprom_address++;
			dev9.eeprom_bit = 0;
		}
		return value;
	}

	// --- FIFO -------------------------------------------------------------------------------

	int32_t FifoFill()
	{
		// Both counters are running totals rather than ring positions. Their difference is the
		// fill, and each taken modulo DEV9_FIFO_SIZE gives a place in the ring.
		return dev9.fifo_bytes_write - dev9.fifo_bytes_read;
	}

	// Brings the FIFO causes in line with the fill. An interrupt is scheduled only when a
	// condition begins, since a cause bit already set is left alone; the bit is cleared when its
	// condition ends. It also detects the end of an IOP transfer, so DEV9FifoTransfer calls it
	// last.
	void FifoStatusUpdate()
	{
		const int32_t fill = FifoFill();
		if (fill == 0)
		{
			if (!(dev9.irqcause & SPD_INTR_ATA_FIFO_EMPTY))
				dev9Irq(SPD_INTR_ATA_FIFO_EMPTY, 1);
			dev9.irqcause &= ~SPD_INTR_ATA_FIFO_DATA;
		}
		else
		{
			dev9.irqcause &= ~SPD_INTR_ATA_FIFO_EMPTY;
			if (!(dev9.irqcause & SPD_INTR_ATA_FIFO_DATA))
				dev9Irq(SPD_INTR_ATA_FIFO_DATA, 1);
		}
		if (fill == DEV9_FIFO_SIZE)
		{
			if (!(dev9.irqcause & SPD_INTR_ATA_FIFO_FULL))
				dev9Irq(SPD_INTR_ATA_FIFO_FULL, 1);
		}
		else
			dev9.irqcause &= ~SPD_INTR_ATA_FIFO_FULL;

		if (dev9.dma_iop_ptr && dev9.dma_iop_transfered >= dev9.dma_iop_size)
		{
			// A null pointer means that no IOP transfer is active, so clearing it here reports
			// each completion once. A transfer of size 0 completes on the first update.
			dev9.dma_iop_ptr = nullptr;
			psxDma8Interrupt();
		}
	}

	// Copies between IOP memory and the ring, wrapping at its end.
	void RingFromMemory(const uint8_t* src, int32_t n)
	{
		int32_t at = dev9.fifo_bytes_write % DEV9_FIFO_SIZE;
		// With 512 bytes left before the end of the ring and n = 2048, 512 go there and 1536 to
		// the start. The caller has already limited n to the free space.
		const int32_t first = std::min(n, DEV9_FIFO_SIZE - at);
		std::memcpy(dev9.fifo + at, src, first);
		if (n > first)
			std::memcpy(dev9.fifo, src + first, n - first);
	}

	void RingToMemory(uint8_t* dst, int32_t n)
	{
		int32_t at = dev9.fifo_bytes_read % DEV9_FIFO_SIZE;
		const int32_t first = std::min(n, DEV9_FIFO_SIZE - at);
		std::memcpy(dst, dev9.fifo + at, first);
		if (n > first)
			std::memcpy(dst + first, dev9.fifo, n - first);
	}

	// Fills the ring's free space from the drive; bytes delivered.
	void FillFromDrive()
	{
		const int32_t free_space = DEV9_FIFO_SIZE - FifoFill();
		if (free_space <= 0)
			return;
		const int32_t at = dev9.fifo_bytes_write % DEV9_FIFO_SIZE;
		const int32_t first = std::min(free_space, DEV9_FIFO_SIZE - at);
		int32_t got = dev9.ata->ReadDMA8Mem(dev9.fifo + at, first);
		// The second part is asked for only when the first was filled completely. After a short
		// read it would leave a gap in the ring that the byte count does not show.
		if (got == first && free_space > first)
			got += dev9.ata->ReadDMA8Mem(dev9.fifo, free_space - first);
		dev9.fifo_bytes_write += got;
	}

	bool IopSideActive()
	{
		// Needs both the enable bit in xfr_ctrl and a transfer handed over by one of the DMA entry
		// points, in either order.
		return (dev9.xfr_ctrl & 0x80) && dev9.dma_iop_ptr;
	}

	bool DriveReady()
	{
		return (dev9.if_ctrl & 0x4) && dev9.ata && dev9.ata->m_dmaReady;
	}

	// --- SPEED registers --------------------------------------------------------------------

	uint16_t DbufStat()
	{
		// Counts whole 512-byte sectors. Towards the drive the low bits give the free sectors:
		// empty reads 0x30, 3 sectors 0x4D, 16 sectors 0xC0. From the drive they give the filled
		// ones: empty reads 0x60, 3 sectors 0x23, 16 sectors 0x90.
		const uint8_t count = static_cast<uint8_t>(FifoFill() / 512);
		uint16_t value;
		if (dev9.xfr_ctrl & 1)
			value = static_cast<uint16_t>((16 - count) | (count == 0 ? 0x20 : 0) | (count != 0 ? 0x40 : 0));
		else
			value = static_cast<uint16_t>(count | (count < 16 ? 0x20 : 0) | (count == 0 ? 0x40 : 0));
		if (count == 16)
			value |= 0x80;
		return value;
	}

	// Decodes one SPEED register; width only serves the log messages. Most values come from dev9
	// fields or constants, and an unknown address falls back to the byte store.
	uint16_t SpeedRead(uint32_t addr, int width)
	{
		switch (addr)
		{
			case SPD_R_REV:
				return 0;
			case SPD_R_REV_1:
				return 0x0011;
			case SPD_R_REV_3:
				return static_cast<uint16_t>(0x0022 | (EmuConfig.DEV9.EthEnable ? 0x0001 : 0));
			case SPD_R_0e:
				Console::VerboseWriteLn("DEV9: SPD_R_0e %dbit read %x", width, 2);
				return 2;
			case SPD_REGBASE + 0x20:
				return 1;
			case SPD_R_INTR_STAT:
				// Reading the causes does not acknowledge them; the code that set a cause clears
				// it when its condition ends.
				return dev9.irqcause;
			case SPD_R_INTR_MASK:
				return dev9.irqmask;
			case SPD_R_PIO_DATA:
				return EepromRead();
			case SPD_R_XFR_CTRL:
				Console::VerboseWriteLn("DEV9: SPD_R_XFR_CTRL %dbit read %x", width, dev9.xfr_ctrl);
				return dev9.xfr_ctrl;
			case SPD_R_DBUF_STAT:
				return DbufStat();
			case SPD_R_IF_CTRL:
				return dev9.if_ctrl;
			default:
			{
				const uint16_t value = StoreRead16(addr);
				Console::Error("DEV9: Unknown %dbit read at address %lx value %x", width, static_cast<unsigned long>(addr), value);
				return value;
			}
		}
	}

	void SpeedWrite(uint32_t addr, uint16_t value, int width)
	{
		switch (addr)
		{
			case SPD_REGBASE + 0x20:
				break;
			case SPD_R_DMA_CTRL:
				dev9.dma_ctrl = value;
				if (value & 0x10)
					Console::Error("DEV9: SPD_R_DMA_CTRL Pause DMA Not Implemented");
				if (value & 0xFFE8)
					Console::Error("DEV9: SPD_R_DMA_CTRL Unknown value written %x", value);
				break;
			case SPD_R_INTR_STAT:
				Console::Error("DEV9: SPD_R_INTR_STAT %dbit write, WTF? %x", width, value);
				dev9.irqcause = value;
				break;
			case SPD_R_INTR_MASK:
				// A mask change can uncover a cause that is already set. With mask 0, cause 0x1
				// and a new mask of 0x1, an interrupt is scheduled now, because dev9Irq will not
				// run again for that cause on its own.
				if (value != dev9.irqmask && (dev9.irqcause & (dev9.irqmask | value)))
					iopScheduleDev9Irq(1);
				dev9.irqmask = value;
				break;
			case SPD_R_PIO_DIR:
				Console::VerboseWriteLn("DEV9: SPD_R_PIO_DIR %dbit write %x", width, value);
				EepromSetDir(value);
				break;
			case SPD_R_PIO_DATA:
				EepromWrite(value);
				break;
			case SPD_R_XFR_CTRL:
			{
				const uint16_t old = dev9.xfr_ctrl;
				dev9.xfr_ctrl = value;
				// A change of direction or a set enable bit lets data move at once, since the
				// other side may already be waiting. When both apply, the second call works on
				// what the first left over.
				if ((old ^ value) & 0x1)
					DEV9FifoTransfer();
				if (value & 0x80)
					DEV9FifoTransfer();
				if (value & 0xFF78)
					Console::Error("DEV9: SPD_R_XFR_CTRL Unknown value written %x", value);
				break;
			}
			case SPD_R_DBUF_STAT:
				// Bits 0x1 and 0x2 zero the read and write totals. Writing 3 clears both, which
				// empties the FIFO, and the status update then reports it as empty.
				if (value & 0x1)
					dev9.fifo_bytes_read = 0;
				if (value & 0x2)
					dev9.fifo_bytes_write = 0;
				if (value != 0)
					FifoStatusUpdate();
				if (value != 3)
					Console::Error("DEV9: SPD_R_DBUF_STAT 16bit write %x Which != 3!!!", value);
				break;
			case SPD_R_IF_CTRL:
			{
				const uint16_t old = dev9.if_ctrl;
				dev9.if_ctrl = value;
				// In this register bit 0x2 gives the direction on the drive's side and bit 0x4
				// enables it. Setting them can complete a transfer the IOP armed earlier.
				if ((old ^ value) & 0x2)
					DEV9FifoTransfer();
				if (value & 0x4)
					DEV9FifoTransfer();
				if (value & 0x10)
					Console::Error("DEV9: IF_CTRL Unknown Bit 4 Set");
				if (value & 0x20)
					Console::Error("DEV9: IF_CTRL Unknown Bit 5 Set");
				// Bit 0x40 works inverted: a write that leaves it clear resets the drive.
				if (!(value & 0x40) && dev9.ata)
					dev9.ata->HardReset();
				if (value & 0x80)
				{
					Console::VerboseWriteLn("DEV9: IF_CTRL ATA Reset");
					// Replaces the value stored above. The new one has bit 0x4 clear, so the drive
					// side of the FIFO stays off until the guest enables it again.
					dev9.if_ctrl = 0x001A;
					dev9.pio_mode = 0x0024;
					dev9.mdma_mode = 0x0045;
					dev9.udma_mode = 0x0083;
				}
				if (value & 0xFF00)
					Console::Error("DEV9: IF_CTRL Unknown Bit(s) %x", value & 0xFF00);
				break;
			}
			case SPD_R_PIO_MODE:
				dev9.pio_mode = value;
				switch (value)
				{
					case 0x92:
					case 0x72:
					case 0x32:
					case 0x24:
					case 0x23:
						break;
					default:
						Console::Error("DEV9: SPD_R_PIO_MODE UNKNOWN MODE %x", value);
						break;
				}
				break;
			case SPD_R_MDMA_MODE:
				Console::VerboseWriteLn("DEV9: SPD_R_MDMA_MODE 16bit write %dbit write %x", width, value);
				dev9.mdma_mode = value;
				switch (value)
				{
					case 0xFF: Console::VerboseWriteLn("DEV9: SPD_R_MDMA_MODE 0"); break;
					case 0x45: Console::VerboseWriteLn("DEV9: SPD_R_MDMA_MODE 1"); break;
					case 0x24: Console::VerboseWriteLn("DEV9: SPD_R_MDMA_MODE 2"); break;
					default: Console::Error("DEV9: SPD_R_MDMA_MODE UNKNOWN MODE %x", value); break;
				}
				break;
			case SPD_R_UDMA_MODE:
				Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 16bit write %dbit write %x", width, value);
				dev9.udma_mode = value;
				switch (value)
				{
					case 0xA7: Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 0"); break;
					case 0x85: Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 1"); break;
					case 0x63: Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 2"); break;
					case 0x62: Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 3"); break;
					case 0x61: Console::VerboseWriteLn("DEV9: SPD_R_UDMA_MODE 4"); break;
					default: Console::Error("DEV9: SPD_R_UDMA_MODE UNKNOWN MODE %x", value); break;
				}
				break;
			default:
				StoreWrite8(addr, static_cast<uint8_t>(value));
				Console::Error("DEV9: Unknown %dbit write at address %lx value %x", width, static_cast<unsigned long>(addr), value);
				break;
		}
	}

	bool InAta(uint32_t addr)
	{
		// The access functions test this range first, so an address that also fell into another
		// range would still go to the drive.
		return addr >= ATA_DEV9_HDD_BASE && addr <= ATA_DEV9_HDD_END;
	}

	bool InSpeed(uint32_t addr)
	{
		return addr >= SPD_REGBASE && addr < SMAP_REGBASE;
	}

	bool InSmap(uint32_t addr)
	{
		return addr >= SMAP_REGBASE && addr <= SMAP_REGEND;
	}

	bool InFlash(uint32_t addr)
	{
		return addr >= FLASH_REGBASE && addr <= FLASH_REGEND;
	}

	// A DMA transfer handed over by the IOP: the pointer lies in IOP memory and the size is cut so
	// that the transfer stays inside it; -1 when there is nothing to move.
	int32_t CheckIopTransfer(const char* name, const uint32_t* pMem, int32_t size)
	{
		const uint8_t* p = reinterpret_cast<const uint8_t*>(pMem);
		const size_t ram = iopMem ? SysMemory::GetIOPRAMSize() : 0;
		// A pointer exactly at the end of IOP memory passes, with no room left; its size is then
		// cut to 0.
		if (!iopMem || p < iopMem || p > iopMem + ram || size < 0)
		{
			Console::Error("DEV9: %s: transfer outside IOP memory dropped", name);
			return -1;
		}
		// For a transfer of 0x200 bytes that begins 0x100 bytes before the end, the room is 0x100
		// and that becomes the size.
		const size_t room = static_cast<size_t>(iopMem + ram - p);
		if (static_cast<size_t>(size) > room)
		{
			Console::Error("DEV9: %s: transfer of %x bytes at IOP address %x passes the end of IOP memory, cut to %x",
				name, static_cast<unsigned>(size), static_cast<unsigned>(p - iopMem), static_cast<unsigned>(room));
			return static_cast<int32_t>(room);
		}
		return size;
	}
} // namespace

// --- Lifecycle ------------------------------------------------------------------------------------

int32_t DEV9init()
{
	Console::VerboseWriteLn("DEV9: DEV9init");
	// The old drive has to go before the memset, which would wipe the only pointer to it.
	delete dev9.ata;
	std::memset(&dev9, 0, sizeof(dev9));
	dev9.ata = new ATA();
	Console::VerboseWriteLn("DEV9: DEV9init2");
	Console::VerboseWriteLn("DEV9: DEV9init3");
	DEV9FlashReset();
	// Has to follow the memset as well, since that clears dev9.eeprom and the state of the serial
	// protocol.
	EepromAttach();
	smap_init();
	// Every receive descriptor empty.
	for (uint32_t i = 0; i < 64; i++)
	{
		const uint32_t bd = SMAP_BD_RX_BASE + i * 8;
		StoreWrite16(bd, 0x8000);
		StoreWrite16(bd + 2, 0);
	}
	Console::VerboseWriteLn("DEV9: DEV9init ok");
	return 0;
}

void DEV9shutdown()
{
	Console::VerboseWriteLn("DEV9: DEV9shutdown");
	delete dev9.ata;
	dev9.ata = nullptr;
}

std::string GetHDDPath()
{
	std::string path = EmuConfig.DEV9.HddFile;
	if (path.empty())
	{
		// An empty setting switches the disk off as a side effect, so callers should look at
		// HddEnable after this call, as DEV9open does.
		EmuConfig.DEV9.HddEnable = false;
		return path;
	}
	if (!Path::IsAbsolute(path))
		path = Path::Combine(EmuFolders::Settings, path);
	return path;
}

int32_t DEV9open()
{
	Console::VerboseWriteLn("DEV9: DEV9open");
	const std::string hdd = GetHDDPath();
	// A disk image that cannot be opened turns the disk off but does not fail the open; the rest
	// of the device still starts.
	if (EmuConfig.DEV9.HddEnable && (!dev9.ata || dev9.ata->Open(hdd) != 0))
		EmuConfig.DEV9.HddEnable = false;
	if (EmuConfig.DEV9.EthEnable)
		InitNet(GetNetAdapter());
	s_running = true;
	return 0;
}

void DEV9close()
{
	Console::VerboseWriteLn("DEV9: DEV9close");
	// Forgets an unfinished IOP transfer without signalling its end, so that no later FIFO step
	// writes through the old pointer.
	dev9.dma_iop_ptr = nullptr;
	if (dev9.ata)
		dev9.ata->Close();
	TermNet();
	s_running = false;
}

// Applies new settings to a running device. The image is reopened only when the disk stays on with
// another file name; switching it on or off opens or closes it, and a failed open turns the
// setting off again.
void DEV9CheckChanges(const KorvuConfig& old_config)
{
	if (!s_running)
		return;
	ApplyNetSettings(old_config);

	const bool was_on = old_config.DEV9.HddEnable;
	const bool now_on = EmuConfig.DEV9.HddEnable;
	if (!dev9.ata)
		return;
	if (now_on && was_on)
	{
		if (EmuConfig.DEV9.HddFile != old_config.DEV9.HddFile)
		{
			dev9.ata->Close();
			if (dev9.ata->Open(GetHDDPath()) != 0)
				EmuConfig.DEV9.HddEnable = false;
		}
	}
	else if (now_on && !was_on)
	{
		if (dev9.ata->Open(GetHDDPath()) != 0)
			EmuConfig.DEV9.HddEnable = false;
	}
	else if (!now_on && was_on)
		dev9.ata->Close();
}

// --- Interrupt and periodic step ------------------------------------------------------------------

void dev9Irq(int32_t cause, int32_t cycles)
{
	// The cause is recorded whether or not it is masked; DEV9irqHandler applies the mask when the
	// interrupt is due. The delay is at least 1 cycle.
	dev9.irqcause |= static_cast<uint16_t>(cause);
	iopScheduleDev9Irq(std::max(cycles, 1));
}

bool DEV9irqHandler()
{
	return (dev9.irqcause & dev9.irqmask) != 0;
}

void DEV9async(uint32_t cycles)
{
	smap_async(cycles);
	if (dev9.ata)
		dev9.ata->Async(cycles);
}

// --- FIFO transfer --------------------------------------------------------------------------------

void DEV9FifoTransfer()
{
	// Moves as much as possible between IOP memory, the ring and the drive, in the direction given
	// by xfr_ctrl bit 0x1. The supplying side runs first, so one call can carry data all the way
	// through. Either side may be idle; its data then waits in the ring for a later call, made
	// when a register, a DMA request or a disk command wakes the other side.
	if (dev9.xfr_ctrl & 0x1)
	{
		// Towards the drive.
		if (IopSideActive())
		{
			// Limited by the free space in the ring and by what is left of the IOP transfer, so
			// neither can be overrun.
			const int32_t n = std::min(DEV9_FIFO_SIZE - FifoFill(), dev9.dma_iop_size - dev9.dma_iop_transfered);
			if (n > 0)
			{
				RingFromMemory(dev9.dma_iop_ptr + dev9.dma_iop_transfered, n);
				dev9.dma_iop_transfered += n;
				dev9.fifo_bytes_write += n;
			}
			if (FifoFill() > DEV9_FIFO_SIZE)
				Console::Error("DEV9: OVERFLOW BY IOP");
		}
		// The drive takes part only when if_ctrl bit 0x2 agrees with the direction in xfr_ctrl;
		// here it must be clear.
		if (DriveReady() && !(dev9.if_ctrl & 0x2))
		{
			const int32_t fill = FifoFill();
			if (fill > 0)
			{
				const int32_t at = dev9.fifo_bytes_read % DEV9_FIFO_SIZE;
				const int32_t first = std::min(fill, DEV9_FIFO_SIZE - at);
				// The drive may accept less than offered, for example when its command is
				// complete. Only the bytes taken count as read, and the rest stays in the ring.
				int32_t taken = dev9.ata->WriteDMA8Mem(dev9.fifo + at, first);
				if (taken == first && fill > first)
					taken += dev9.ata->WriteDMA8Mem(dev9.fifo, fill - first);
				dev9.fifo_bytes_read += taken;
			}
		}
	}
	else
	{
		// From the drive.
		if (DriveReady() && (dev9.if_ctrl & 0x2))
			FillFromDrive();
		if (IopSideActive())
		{
			const int32_t n = std::min(FifoFill(), dev9.dma_iop_size - dev9.dma_iop_transfered);
			if (n > 0)
			{
				RingToMemory(dev9.dma_iop_ptr + dev9.dma_iop_transfered, n);
				dev9.dma_iop_transfered += n;
				dev9.fifo_bytes_read += n;
			}
			if (dev9.fifo_bytes_read > dev9.fifo_bytes_write)
				Console::Error("DEV9: UNDERFLOW BY IOP");
		}
		// Refills the space that the IOP has just emptied, so the next request finds data waiting.
		if (DriveReady() && (dev9.if_ctrl & 0x2))
			FillFromDrive();
	}
	FifoStatusUpdate();
}

void DEV9readDMA8Mem(uint32_t* pMem, int32_t size)
{
	// From here on the size is a byte count, half of the value passed in; the range check relies
	// on that.
	size >>= 1;
	Console::VerboseWriteLn("DEV9: *DEV9readDMA8Mem: size %x", static_cast<unsigned>(size));
	size = CheckIopTransfer("DEV9readDMA8Mem", pMem, size);
	if (size < 0)
	{
		// A dropped transfer still signals its end, so the IOP does not wait for it.
		psxDma8Interrupt();
		return;
	}
	// Bit 0x1 of dma_ctrl sends the transfer to the network adapter. That path finishes within
	// this call, whereas a drive transfer ends in FifoStatusUpdate, possibly much later.
	if (dev9.dma_ctrl & 0x1)
	{
		smap_readDMA8Mem(pMem, size);
		psxDma8Interrupt();
		return;
	}
	if (dev9.xfr_ctrl & 0x1)
		return;
	dev9.dma_iop_ptr = reinterpret_cast<uint8_t*>(pMem);
	dev9.dma_iop_size = size;
	// The progress is reset before the FIFO step, which uses it as the offset into IOP memory and
	// to detect the end.
	dev9.dma_iop_transfered = 0;
	DEV9FifoTransfer();
}

void DEV9writeDMA8Mem(uint32_t* pMem, int32_t size)
{
	size >>= 1;
	Console::VerboseWriteLn("DEV9: *DEV9writeDMA8Mem: size %x", static_cast<unsigned>(size));
	size = CheckIopTransfer("DEV9writeDMA8Mem", pMem, size);
	if (size < 0)
	{
		psxDma8Interrupt();
		return;
	}
	if (dev9.dma_ctrl & 0x1)
	{
		smap_writeDMA8Mem(pMem, size);
		psxDma8Interrupt();
		return;
	}
	// The FIFO has to be set towards the drive for this request, the opposite of the test in
	// DEV9readDMA8Mem.
	if (!(dev9.xfr_ctrl & 0x1))
		return;
	dev9.dma_iop_ptr = reinterpret_cast<uint8_t*>(pMem);
	dev9.dma_iop_size = size;
	dev9.dma_iop_transfered = 0;
	DEV9FifoTransfer();
}

// --- Register window ------------------------------------------------------------------------------

uint8_t DEV9read8(uint32_t addr)
{
	// With both the network and the disk disabled the whole window reads 0 and ignores writes, as
	// if nothing were fitted.
	if (!BayEnabled())
		return 0;
	if (InAta(addr))
		return dev9.ata ? static_cast<uint8_t>(dev9.ata->Read16(addr, 8)) : 0;
	if (InSpeed(addr))
		return static_cast<uint8_t>(SpeedRead(addr, 8));
	if (InSmap(addr))
		return smap_read8(addr);
	if (InFlash(addr))
		return static_cast<uint8_t>(DEV9FlashRead(addr, 1));
	if (addr == DEV9_R_REV)
		return 0x32;
	const uint8_t value = StoreRead8(addr);
	Console::Error("DEV9: Unknown 8bit read at address %lx value %x", static_cast<unsigned long>(addr), value);
	return value;
}

uint16_t DEV9read16(uint32_t addr)
{
	if (!BayEnabled())
		return 0;
	if (InAta(addr))
		return dev9.ata ? dev9.ata->Read16(addr, 16) : 0;
	if (InSpeed(addr))
		return SpeedRead(addr, 16);
	if (InSmap(addr))
		return smap_read16(addr);
	if (InFlash(addr))
		return static_cast<uint16_t>(DEV9FlashRead(addr, 2));
	if (addr == DEV9_R_REV)
		return 0x32;
	const uint16_t value = StoreRead16(addr);
	Console::Error("DEV9: Unknown 16bit read at address %lx value %x", static_cast<unsigned long>(addr), value);
	return value;
}

uint32_t DEV9read32(uint32_t addr)
{
	if (!BayEnabled())
		return 0;
	if (InAta(addr))
	{
		Console::Error("DEV9: ATA does not support 32bit reads %lx", static_cast<unsigned long>(addr));
		return 0;
	}
	if (InSmap(addr))
		return smap_read32(addr);
	if (InFlash(addr))
		return DEV9FlashRead(addr, 4);
	// SPEED addresses have no branch of their own at this width: they read the byte store, not the
	// live fields in dev9.
	const uint32_t value = StoreRead32(addr);
	if (addr != DEV9_R_REV)
		Console::Error("DEV9: Unknown 32bit read at address %lx value %x", static_cast<unsigned long>(addr), value);
	return value;
}

void DEV9write8(uint32_t addr, uint8_t value)
{
	if (!BayEnabled())
		return;
	if (InAta(addr))
	{
		// The byte is widened to 16 bits, and Write16 takes the low byte for the registers it
		// stores.
		if (dev9.ata)
			dev9.ata->Write16(addr, value, 8);
		return;
	}
	if (InSpeed(addr))
	{
		SpeedWrite(addr, value, 8);
		return;
	}
	if (InSmap(addr))
	{
		smap_write8(addr, value);
		return;
	}
	if (InFlash(addr))
	{
		DEV9FlashWrite(addr, value, 1);
		return;
	}
	Console::Error("DEV9: Unknown 8bit write at address %lx value %x", static_cast<unsigned long>(addr), value);
}

void DEV9write16(uint32_t addr, uint16_t value)
{
	if (!BayEnabled())
		return;
	if (InAta(addr))
	{
		if (dev9.ata)
			dev9.ata->Write16(addr, value, 16);
		return;
	}
	if (InSpeed(addr))
	{
		SpeedWrite(addr, value, 16);
		return;
	}
	if (InSmap(addr))
	{
		smap_write16(addr, value);
		return;
	}
	if (InFlash(addr))
	{
		DEV9FlashWrite(addr, value, 2);
		return;
	}
	// Unknown registers keep what was written, so a later read of the same address returns it.
	StoreWrite16(addr, value);
	Console::Error("DEV9: *Unknown 16bit write at address %lx value %x", static_cast<unsigned long>(addr), value);
}

void DEV9write32(uint32_t addr, uint32_t value)
{
	if (!BayEnabled())
		return;
	if (InAta(addr))
		return;
	if (InSmap(addr))
	{
		smap_write32(addr, value);
		return;
	}
	if (InFlash(addr))
	{
		DEV9FlashWrite(addr, value, 4);
		return;
	}
	// Refused before the store is reached, so neither the stored bytes nor dev9.irqmask change.
	if (addr == SPD_R_INTR_MASK)
	{
		Console::Error("DEV9: SPD_R_INTR_MASK, WTFH ?");
		return;
	}
	StoreWrite32(addr, value);
	Console::Error("DEV9: Unknown 32bit write at address %lx write %x", static_cast<unsigned long>(addr), value);
}

size_t DEV9EepromWords()
{
	// Gives 0 until DEV9init has attached an image, so the result can serve directly as the upper
	// bound for an index into dev9.eeprom.
	return dev9.eeprom ? s_eeprom_words : 0;
}
