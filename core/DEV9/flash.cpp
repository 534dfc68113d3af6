// The expansion bay's NAND flash: command, address and control registers, a 528-byte page buffer with
// its ECC, and the array loaded from "flash.dat" (never written back).

#include "core/DEV9/DEV9.h"

#include "common/Console.h"
#include "core/PageEcc.h"

#include <cstdio>
#include <cstring>

namespace
{
	constexpr uint32_t FLASH_R_DATA = FLASH_REGBASE + 0x00;
	constexpr uint32_t FLASH_R_CMD = FLASH_REGBASE + 0x04;
	constexpr uint32_t FLASH_R_ADDR = FLASH_REGBASE + 0x08;
	constexpr uint32_t FLASH_R_CTRL = FLASH_REGBASE + 0x0C;
	constexpr uint32_t FLASH_R_ID = FLASH_REGBASE + 0x14;

	// READ and WRITE only change the log text here. NOECC decides where a data read moves on to
	// the next page.
	constexpr uint32_t FLASH_CTRL_READY = 1u << 0;
	constexpr uint32_t FLASH_CTRL_WRITE = 1u << 7;
	constexpr uint32_t FLASH_CTRL_READ = 1u << 11;
	constexpr uint32_t FLASH_CTRL_NOECC = 1u << 12;

	constexpr int32_t SM_CMD_READ1 = 0x00;
	constexpr int32_t SM_CMD_READ2 = 0x01;
	constexpr int32_t SM_CMD_PROGRAMPAGE = 0x10;
	constexpr int32_t SM_CMD_READ3 = 0x50;
	constexpr int32_t SM_CMD_ERASEBLOCK = 0x60;
	constexpr int32_t SM_CMD_GETSTATUS = 0x70;
	constexpr int32_t SM_CMD_WRITEDATA = 0x80;
	constexpr int32_t SM_CMD_READID = 0x90;
	constexpr int32_t SM_CMD_ERASECONFIRM = 0xD0;
	constexpr int32_t SM_CMD_RESET = 0xFF;

	constexpr uint32_t PAGE_SIZE = 512;
	// A stored page is 512 data bytes and 16 spare bytes: four ECC values of 3 bytes each at 512
	// to 523, then 4 zero bytes.
	constexpr uint32_t PAGE_SIZE_ECC = 528;
	constexpr uint32_t PAGES = 16384;
	constexpr uint32_t FLASH_BYTES = PAGES * PAGE_SIZE_ECC;

	uint8_t s_file[FLASH_BYTES];
	// The whole array is erased (every byte 0xFF) but not written so: the 8 MiB are filled only once
	// a page is programmed.
	bool s_file_erased = false;
	// The page buffer between the data register and the array. s_counter is the position in it,
	// while s_addr is the address in the array, counted in data bytes without the spare ones.
	uint8_t s_data[PAGE_SIZE_ECC];
	uint32_t s_counter = 0;
	uint32_t s_addr = 0;
	uint32_t s_addrbyte = 0;
	uint32_t s_ctrl = 0;
	bool s_id = false;
	// The last accepted command; -1 until there is one.
	int32_t s_cmd = -1;

	const char* CommandName(int32_t cmd)
	{
		switch (cmd)
		{
			case SM_CMD_READ1: return "READ1";
			case SM_CMD_READ2: return "READ2";
			case SM_CMD_READ3: return "READ3";
			case SM_CMD_PROGRAMPAGE: return "PROGRAMPAGE";
			case SM_CMD_ERASEBLOCK: return "ERASEBLOCK";
			case SM_CMD_GETSTATUS: return "GETSTATUS";
			case SM_CMD_WRITEDATA: return "WRITEDATA";
			case SM_CMD_READID: return "READID";
			case SM_CMD_ERASECONFIRM: return "ERASECONFIRM";
			case SM_CMD_RESET: return "RESET";
			default: return "unknown";
		}
	}

	void CalculateECC()
	{
		// Each 128-byte quarter gets its own 3 bytes: quarter 3 covers data 384 to 511 and puts
		// its ECC at 521 to 523. The spare area is rebuilt in full, so whatever the console wrote
		// there is replaced.
		std::memset(s_data + PAGE_SIZE, 0, PAGE_SIZE_ECC - PAGE_SIZE);
		for (uint32_t q = 0; q < 4; q++)
			CalculatePageEcc(s_data + q * 128, s_data + PAGE_SIZE + 3 * q, PageEccLineParity::SevenBits);
	}

	// Writes out an erase that was only noted.
	void EraseFileNow()
	{
		if (!s_file_erased)
			return;
		std::memset(s_file, 0xFF, FLASH_BYTES);
		s_file_erased = false;
	}

	// A page past the array reads as erased and takes no program.
	void LoadPage()
	{
		s_ctrl &= ~FLASH_CTRL_READY;
		const uint32_t page = s_addr / PAGE_SIZE;
		// Only the 512 data bytes are copied; the spare bytes come from CalculateECC, not from the
		// array.
		if (page < PAGES && !s_file_erased)
			std::memcpy(s_data, s_file + page * PAGE_SIZE_ECC, PAGE_SIZE);
		else
			std::memset(s_data, 0xFF, PAGE_SIZE);
		CalculateECC();
		s_ctrl |= FLASH_CTRL_READY;
	}

	void ProgramPage()
	{
		s_ctrl &= ~FLASH_CTRL_READY;
		CalculateECC();
		const uint32_t page = s_addr / PAGE_SIZE;
		if (page < PAGES)
		{
			// The noted erase has to be carried out before the copy. With the flag still set,
			// LoadPage would go on returning 0xFF for the page programmed here.
			EraseFileNow();
			std::memcpy(s_file + page * PAGE_SIZE_ECC, s_data, PAGE_SIZE_ECC);
		}
		s_ctrl |= FLASH_CTRL_READY;
	}

	void NextPage()
	{
		// The mask wraps at 8 MiB, the data size of the array: after the last page, 0x7FFE00 +
		// 0x200 = 0x800000 becomes 0.
		s_addr = (s_addr + PAGE_SIZE) & 0x7FFFFF;
		LoadPage();
	}
} // namespace

// Puts the registers and page buffer in their starting state and loads the array again from the
// file. The RESET command comes here too, so pages programmed since the last load give way to the
// file's contents, or to an erased array when there is no file.
void DEV9FlashReset()
{
	s_id = true;
	s_counter = 0;
	s_addrbyte = 0;
	s_addr = 0;
	std::memset(s_data, 0xFF, PAGE_SIZE);
	CalculateECC();
	s_ctrl = FLASH_CTRL_READY;

	std::FILE* fd = std::fopen("flash.dat", "rb");
	if (!fd)
	{
		s_file_erased = true;
		return;
	}
	// A short file leaves the rest of the array as it was.
	EraseFileNow();
	const size_t read = std::fread(s_file, 1, FLASH_BYTES, fd);
	std::fclose(fd);
	if (read != FLASH_BYTES)
		Console::VerboseWriteLn("DEV9: Reading error.");
}

uint32_t DEV9FlashRead(uint32_t addr, int32_t size)
{
	switch (addr)
	{
		case FLASH_R_DATA:
		{
			uint32_t value = 0;
			for (int32_t i = 0; i < size; i++)
			{
				// Bytes are joined with the lowest position in the lowest bits. Positions past the
				// end of the buffer read as zero.
				const uint32_t at = s_counter + static_cast<uint32_t>(i);
				if (at < PAGE_SIZE_ECC)
					value |= static_cast<uint32_t>(s_data[at]) << (8 * i);
			}
			s_counter += static_cast<uint32_t>(size);
			Console::VerboseWriteLn("DEV9: *FLASH DATA %dbit read 0x%08lX %s", size * 8, static_cast<unsigned long>(value),
				(s_ctrl & FLASH_CTRL_READ) ? "READ_ENABLE" : "READ_DISABLE");
			// The value is complete before the page may change below. READ3 walks the spare areas
			// alone: four 4-byte reads cover 512 to 527, then the position returns to 512 in the
			// next page.
			if (s_cmd == SM_CMD_READ3)
			{
				if (s_counter >= PAGE_SIZE_ECC)
				{
					s_counter = PAGE_SIZE;
					NextPage();
				}
			}
			else if (s_ctrl & FLASH_CTRL_NOECC)
			{
				// With NOECC the spare bytes are skipped: the next page follows after 512 bytes,
				// and any overshoot is kept as the position in it.
				if (s_counter >= PAGE_SIZE)
				{
					s_counter &= 0x1FF;
					NextPage();
				}
			}
			else if (s_counter >= PAGE_SIZE_ECC)
			{
				s_counter %= PAGE_SIZE_ECC;
				NextPage();
			}
			return value;
		}
		case FLASH_R_CMD:
			Console::VerboseWriteLn("DEV9: *FLASH CMD %dbit read %s DENIED", size * 8, CommandName(s_cmd));
			// Despite the log text the last command is returned, or 0xFFFFFFFF when none has been
			// accepted yet.
			return static_cast<uint32_t>(s_cmd);
		case FLASH_R_ADDR:
			Console::VerboseWriteLn("DEV9: *FLASH ADDR %dbit read DENIED", size * 8);
			return 0;
		case FLASH_R_CTRL:
			Console::VerboseWriteLn("DEV9: *FLASH CTRL %dbit read 0x%08lX", size * 8, static_cast<unsigned long>(s_ctrl));
			return s_ctrl;
		case FLASH_R_ID:
			if (s_cmd == SM_CMD_GETSTATUS)
			{
				// READY is bit 0 and moves to bit 6, giving 0xC0 when ready and 0x80 when busy.
				const uint32_t value = 0x80 | ((s_ctrl & FLASH_CTRL_READY) << 6);
				Console::VerboseWriteLn("DEV9: *FLASH STATUS %dbit read 0x%08lX", size * 8, static_cast<unsigned long>(value));
				return value;
			}
			if (s_cmd == SM_CMD_READID)
			{
				// Reads as 0 until DEV9FlashReset has run once.
				const uint32_t value = s_id ? 0xE6 : 0;
				Console::VerboseWriteLn("DEV9: *FLASH ID %dbit read 0x%08lX", size * 8, static_cast<unsigned long>(value));
				return value;
			}
			return 0;
		default:
			Console::VerboseWriteLn("DEV9: *FLASH Unknown %dbit read at address %lx", size * 8, static_cast<unsigned long>(addr));
			return 0;
	}
}

void DEV9FlashWrite(uint32_t addr, uint32_t value, int32_t size)
{
	// Keeps the low 29 bits, so addresses that differ only in the top three bits reach the same
	// register.
	addr %= 0x20000000;
	switch (addr)
	{
		case FLASH_R_DATA:
			Console::VerboseWriteLn("DEV9: *FLASH DATA %dbit write 0x%08lX %s", size * 8, static_cast<unsigned long>(value),
				(s_ctrl & FLASH_CTRL_WRITE) ? "WRITE_ENABLE" : "WRITE_DISABLE");
			// Writes wrap inside the buffer and never change the page: two bytes written at
			// position 527 land at 527 and 0, leaving the position at 1.
			for (int32_t i = 0; i < size; i++)
				s_data[(s_counter + static_cast<uint32_t>(i)) % PAGE_SIZE_ECC] = static_cast<uint8_t>(value >> (8 * i));
			s_counter = (s_counter + static_cast<uint32_t>(size)) % PAGE_SIZE_ECC;
			break;
		case FLASH_R_CMD:
		{
			const int32_t cmd = static_cast<int32_t>(value & 0xFF);
			Console::VerboseWriteLn("DEV9: *FLASH CMD %dbit write %s", size * 8, CommandName(cmd));
			if (!(s_ctrl & FLASH_CTRL_READY) && cmd != SM_CMD_GETSTATUS && cmd != SM_CMD_RESET)
			{
				Console::VerboseWriteLn("DEV9: *FLASH CMD %dbit write %s ILLEGAL in busy mode - IGNORED", size * 8, CommandName(cmd));
				break;
			}
			if (s_cmd == SM_CMD_WRITEDATA && cmd != SM_CMD_PROGRAMPAGE && cmd != SM_CMD_RESET)
			{
				Console::VerboseWriteLn("DEV9: *FLASH CMD %dbit write %s ILLEGAL after WRITEDATA cmd - IGNORED", size * 8, CommandName(cmd));
				// s_cmd stays WRITEDATA, so while READY is clear the check above stops PROGRAMPAGE
				// and this one stops GETSTATUS. RESET is then the one command still accepted.
				s_ctrl &= ~FLASH_CTRL_READY;
				break;
			}
			switch (cmd)
			{
				case SM_CMD_READ1:
					s_counter = 0;
					// A status query just before leaves the array address as it was; only the
					// buffer position and the address byte count start over.
					if (s_cmd != SM_CMD_GETSTATUS)
						s_addr = 0;
					s_addrbyte = 0;
					break;
				case SM_CMD_READ2:
					s_counter = PAGE_SIZE / 2;
					if (s_cmd != SM_CMD_GETSTATUS)
						s_addr = PAGE_SIZE / 2;
					s_addrbyte = 0;
					break;
				case SM_CMD_READ3:
					s_counter = PAGE_SIZE;
					if (s_cmd != SM_CMD_GETSTATUS)
						s_addr = PAGE_SIZE;
					s_addrbyte = 0;
					break;
				case SM_CMD_PROGRAMPAGE:
				case SM_CMD_ERASECONFIRM:
					// An erase is a program of the 0xFF bytes that ERASEBLOCK put in the buffer,
					// at the page its address bytes named.
					ProgramPage();
					break;
				case SM_CMD_ERASEBLOCK:
					s_counter = 0;
					std::memset(s_data, 0xFF, PAGE_SIZE);
					s_addr = 0;
					// An erase address has no column byte, so counting starts at 1 and the first
					// byte written lands at bit 9, the lowest page bit.
					s_addrbyte = 1;
					break;
				case SM_CMD_GETSTATUS:
					break;
				case SM_CMD_WRITEDATA:
				case SM_CMD_READID:
					s_counter = 0;
					s_addr = 0;
					s_addrbyte = 0;
					break;
				case SM_CMD_RESET:
					DEV9FlashReset();
					break;
				default:
					s_ctrl &= ~FLASH_CTRL_READY;
					// Returns instead of breaking, so an unknown command leaves s_cmd unchanged;
					// READY stays clear, as for a busy chip.
					return;
			}
			s_cmd = cmd;
			break;
		}
		case FLASH_R_ADDR:
		{
			Console::VerboseWriteLn("DEV9: *FLASH ADDR %dbit write 0x%08lX", size * 8, static_cast<unsigned long>(value));
			// Byte 0 is the column; the following bytes go to bits 9, 17 and 25, and later ones
			// are ignored. Bytes 0x10, 0x03 and 0x01 after READ1 give 0x10 + 0x600 + 0x20000 =
			// 0x20610, which is page 259.
			const uint32_t shift = s_addrbyte == 0 ? 0 : 8 * s_addrbyte + 1;
			if (shift < 32)
				s_addr |= (value & 0xFF) << shift;
			s_addrbyte++;
			Console::VerboseWriteLn("DEV9: *FLASH ADDR = 0x%08lX (addrbyte=%d)", static_cast<unsigned long>(s_addr), static_cast<int>(s_addrbyte));
			// Bit 8 set means that more address bytes follow. The byte without it ends the
			// address, and for a read command loads the page.
			if (value & 0x100)
				break;
			if (s_cmd == SM_CMD_READ1 || s_cmd == SM_CMD_READ2 || s_cmd == SM_CMD_READ3)
				LoadPage();
			s_addrbyte = 0;
			// Shown as block, page in the block and column, with 16 pages to a block: 0x20610
			// appears as 16:3:16.
			Console::VerboseWriteLn("DEV9: *FLASH ADDR = 0x%08lX (%d:%d:%d) (addrbyte=%d) FINAL", static_cast<unsigned long>(s_addr),
				static_cast<int>(s_addr >> 13), static_cast<int>((s_addr >> 9) & 0xF), static_cast<int>(s_addr & 0x1FF),
				static_cast<int>(s_addrbyte));
			break;
		}
		case FLASH_R_CTRL:
			Console::VerboseWriteLn("DEV9: *FLASH CTRL %dbit write 0x%08lX", size * 8, static_cast<unsigned long>(value));
			// The console cannot change READY, whose current value is kept: writing 0x800 while
			// ready stores 0x801.
			s_ctrl = (value & ~FLASH_CTRL_READY) | (s_ctrl & FLASH_CTRL_READY);
			break;
		case FLASH_R_ID:
			Console::VerboseWriteLn("DEV9: *FLASH ID %dbit write 0x%08lX DENIED :P", size * 8, static_cast<unsigned long>(value));
			break;
		default:
			Console::VerboseWriteLn("DEV9: *FLASH Unkwnown %dbit write at address 0x%08lX= 0x%08lX IGNORED", size * 8,
				static_cast<unsigned long>(addr), static_cast<unsigned long>(value));
			break;
	}
}
