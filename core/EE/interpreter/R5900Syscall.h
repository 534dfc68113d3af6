// The emulator's own reactions to a few BIOS system calls (video mode, thread-list search, the game's
// console output, the debug channel, the enlarged RAM) before the system-call exception is raised,
// and the bounded formatter of the game's printf.
#pragma once

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// The debug channel's state (system call 124).
struct Deci2State
{
	uint32_t deci2Address; // guest address of the open channel's parameter block
	uint32_t deci2Handler;
	char deci2Buffer[256];
};
extern Deci2State deci2State;
void deci2Reset();
// The "deci2" save-state section: the address, the handler and the 256-byte buffer, in that order.
// False when the stream failed.
[[nodiscard]] bool Deci2Freeze(SaveStateBase& state);

// Guest address of the BIOS thread list: 0 until searched, 0xFFFFFFFF when the search failed.
extern uint32_t biosThreadListAddress;

// The second OSD configuration block that the OSD system calls exchange with the game; bytes 1-3 come
// from the drive's NVRAM (ReadOSDConfigFromNVM).
extern uint8_t osdParam2[4];

namespace R5900Syscall
{
	// Longest text the game's printf produces, terminator included.
	static constexpr size_t PRINTF_BUFFER = 2048;

	// Formats the guest format text at format_address with the seven 32-bit arguments into out
	// (capacity PRINTF_BUFFER). Guest text is read through the virtual TLB's safe reads and stops at
	// the first unreadable byte; "%s" takes a guest address; "%n" takes its argument and writes
	// nothing; "*" widths and precisions take arguments too. Returns the length written.
	size_t FormatGuestPrintf(char* out, uint32_t format_address, const uint32_t (&args)[7]);
} // namespace R5900Syscall
