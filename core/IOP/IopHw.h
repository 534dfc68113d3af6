// The IOP's hardware page 0x1F80 (0x1F800000-0x1F80FFFF): scratchpad and registers. Page 1
// (0x1F801000) holds the interrupt controller, DMA, root counters and the device windows, page 3
// (0x1F803000) a configuration byte and the console port, page 8 (0x1F808000) SIO2 and FireWire.
// Registers without state of their own are kept in iopHwPage at their address's low 16 bits.
#pragma once

#include <cstdint>
#include <cstring>

alignas(16) extern uint8_t iopHwPage[0x10000];

namespace IopHwReg
{
	static constexpr uint32_t ISTAT = 0x1F801070;
	static constexpr uint32_t IMASK = 0x1F801074;
	static constexpr uint32_t ICTRL = 0x1F801078;
	static constexpr uint32_t DPCR = 0x1F8010F0;
	static constexpr uint32_t DICR = 0x1F8010F4;
	static constexpr uint32_t ICFG = 0x1F801450;
	static constexpr uint32_t DPCR2 = 0x1F801570;
	static constexpr uint32_t DICR2 = 0x1F801574;
	static constexpr uint32_t CONSOLE = 0x1F80380C;
} // namespace IopHwReg

// The page's value at an address, at the access width (the offset aligned down to it).
template <typename T>
T iopHwRead(uint32_t address)
{
	T value;
	std::memcpy(&value, &iopHwPage[address & 0xFFFF & ~static_cast<uint32_t>(sizeof(T) - 1)], sizeof(T));
	return value;
}

template <typename T>
void iopHwWrite(uint32_t address, T value)
{
	std::memcpy(&iopHwPage[address & 0xFFFF & ~static_cast<uint32_t>(sizeof(T) - 1)], &value, sizeof(T));
}

// The 32-bit register at an address of the page.
inline uint32_t& iopHwWord(uint32_t address)
{
	return *reinterpret_cast<uint32_t*>(&iopHwPage[address & 0xFFFC]);
}

// Clears the page, then resets MDEC, the PS1 CD-ROM, the CD/DVD drive and the root counters.
void iopHwReset();

// The handlers of the sub-pages with registers of their own.
uint8_t iopHwRead8Page1(uint32_t address);
uint16_t iopHwRead16Page1(uint32_t address);
uint32_t iopHwRead32Page1(uint32_t address);
void iopHwWrite8Page1(uint32_t address, uint8_t value);
void iopHwWrite16Page1(uint32_t address, uint16_t value);
void iopHwWrite32Page1(uint32_t address, uint32_t value);
uint8_t iopHwRead8Page3(uint32_t address);
uint16_t iopHwRead16Page3(uint32_t address);
uint32_t iopHwRead32Page3(uint32_t address);
void iopHwWrite8Page3(uint32_t address, uint8_t value);
void iopHwWrite16Page3(uint32_t address, uint16_t value);
void iopHwWrite32Page3(uint32_t address, uint32_t value);
uint8_t iopHwRead8Page8(uint32_t address);
uint16_t iopHwRead16Page8(uint32_t address);
uint32_t iopHwRead32Page8(uint32_t address);
void iopHwWrite8Page8(uint32_t address, uint8_t value);
void iopHwWrite16Page8(uint32_t address, uint16_t value);
void iopHwWrite32Page8(uint32_t address, uint32_t value);

// An access to page 0x1F80, decoded by sub-page (address AND 0xF000): 1, 3 and 8 go to their
// handlers, the rest reads and writes the page.
template <typename T>
T iopHwPageRead(uint32_t address);
template <typename T>
void iopHwPageWrite(uint32_t address, T value);

// Empties the console port's pending line (a fresh VM starts without one).
void iopHwConsoleReset();

namespace FireWire
{
	// 0, or -1 after logging when the register block cannot be allocated.
	int Open();
	void Close();
	uint32_t Read32(uint32_t address);
	void Write32(uint32_t address, uint32_t value);
} // namespace FireWire

// The hardware page as the EE reaches it at 0x1F800000-0x1F80FFFF: plain accesses to the page, and
// the three sub-pages with handlers of their own (page = 1, 3 or 8).
namespace IopHw
{
	// The whole 64 KB page (a save state's "iopHwRegs.bin").
	uint8_t* GetRegisterPage();

	uint8_t ShadowRead8(uint32_t address);
	uint16_t ShadowRead16(uint32_t address);
	uint32_t ShadowRead32(uint32_t address);
	void ShadowWrite8(uint32_t address, uint8_t value);
	void ShadowWrite16(uint32_t address, uint16_t value);
	void ShadowWrite32(uint32_t address, uint32_t value);

	uint8_t PageRead8(uint32_t page, uint32_t address);
	uint16_t PageRead16(uint32_t page, uint32_t address);
	uint32_t PageRead32(uint32_t page, uint32_t address);
	void PageWrite8(uint32_t page, uint32_t address, uint8_t value);
	void PageWrite16(uint32_t page, uint32_t address, uint16_t value);
	void PageWrite32(uint32_t page, uint32_t address, uint32_t value);
} // namespace IopHw
