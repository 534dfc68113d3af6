// The GS privileged registers as the EE sees them at 0x12000000-0x1200FFFF: the 8 KB block, the
// memory handlers of the three mapped areas with the side effects of CSR, IMR, BUSDIR and the
// SMODE registers, and the hand-over at vsync. CPU thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The block of GS privileged registers (PMODE .. BGCOLOR at 0x000-0x0EF, CSR at 0x1000, IMR at
// 0x1010, BUSDIR at 0x1040, SIGLBLID at 0x1080; one 64-bit register per 16-byte line). An EE
// address maps to offset (address AND 0x13FF).
struct alignas(16) GSPrivRegSet
{
	static constexpr size_t SIZE = 8192;
	static constexpr size_t PMODE_OFFSET = 0x000;
	static constexpr size_t SMODE1_OFFSET = 0x010;
	static constexpr size_t SMODE2_OFFSET = 0x020;
	static constexpr size_t DISPFB1_OFFSET = 0x070;
	static constexpr size_t DISPFB2_OFFSET = 0x090;
	static constexpr size_t CSR_OFFSET = 0x1000;
	static constexpr size_t IMR_OFFSET = 0x1010;
	static constexpr size_t BUSDIR_OFFSET = 0x1040;
	static constexpr size_t SIGLBLID_OFFSET = 0x1080;

	static constexpr uint64_t CSR_RESET_VALUE = 0x551B4000;
	static constexpr uint64_t IMR_RESET_VALUE = 0x7F00;

	uint8_t bytes[SIZE];

	uint64_t Get64(size_t offset) const
	{
		uint64_t value;
		std::memcpy(&value, bytes + offset, sizeof(value));
		return value;
	}
	void Set64(size_t offset, uint64_t value) { std::memcpy(bytes + offset, &value, sizeof(value)); }
};
static_assert(sizeof(GSPrivRegSet) == GSPrivRegSet::SIZE);

// The EE-side block; written by the CPU thread only.
extern GSPrivRegSet gsPrivRegs;

// Set by 64-bit writes to PMODE, DISPFB1 or DISPFB2 since the last vsync.
extern bool gsRegistersWritten;
// The display mode that the firmware selected (0 uninitialised).
extern uint32_t gsVideoMode;

class SaveStateBase;
// The block's 8192 bytes, then the video mode, into or out of a save state's internal structures;
// false once the state is in error.
[[nodiscard]] bool gsFreeze(SaveStateBase& state);

// What the register side effects reach outside the GS: the GS interrupt (INTC bit 0), the vsync
// rate, the GIF unit resumed after a SIGNAL and the BUSDIR hand-over of the active path's packet.
// The interrupt and the resume default to the EE's INTC and the GIF unit; unset hooks do nothing.
// The queued SIGNAL and the FINISH flags are the GIF unit's (gifUnit.queuedSignal, gifUnit.finish).
struct GSPrivRegHooks
{
	void (*raise_irq)() = &DefaultRaiseIrq;
	void (*update_vsync_rate)(bool reset) = nullptr;
	void (*resume_gif)() = &DefaultResumeGif;
	void (*bus_direction)(uint64_t value) = nullptr;

	static void DefaultRaiseIrq();
	static void DefaultResumeGif();
};
extern GSPrivRegHooks gsPrivRegHooks;

// Read handlers: every width but 128 bits reads CSR, except the SIGLBLID line.
uint8_t gsRead8(uint32_t address);
uint16_t gsRead16(uint32_t address);
uint32_t gsRead32(uint32_t address);
uint64_t gsRead64(uint32_t address);
void gsRead128(uint32_t address, uint64_t* out);

// Write handlers shared by all three areas for 8, 16 and 32 bits.
void gsWrite8(uint32_t address, uint8_t value);
void gsWrite16(uint32_t address, uint16_t value);
void gsWrite32(uint32_t address, uint32_t value);
// 64- and 128-bit write handlers of the page 0x12000000, the page 0x12001000 and the rest.
void gsWrite64_page_00(uint32_t address, uint64_t value);
void gsWrite64_page_01(uint32_t address, uint64_t value);
void gsWrite64_generic(uint32_t address, uint64_t value);
void gsWrite128_page_01(uint32_t address, const uint64_t* value);
void gsWrite128_generic(uint32_t address, const uint64_t* value);

// EE hardware reset: empties the GS ring, posts a hardware GS reset, zeroes the block and the
// video mode.
void gsReset();
void gsSetVideoMode(uint32_t mode);
// Raises the GS interrupt.
void gsIrq();
// Hands the registers to the GS thread with a VSYNC and clears the registers-written flag.
void gsPostVsyncStart();
