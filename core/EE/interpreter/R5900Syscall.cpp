// SYSCALL and the emulator's reactions to BIOS calls.

#include "core/EE/interpreter/R5900Syscall.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/EE/R5900Exceptions.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/bios/FastBoot.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/memory/vtlb.h"
#include "core/GS/GSPrivRegs.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "core/TraceLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Deci2Call keeps the open block address and handler here between calls, and its send case uses
// the buffer as scratch space for the text. Deci2Freeze stores all three fields in save states.
Deci2State deci2State;
// Zero means not searched yet and 0xFFFFFFFF means the search failed; FindThreadList writes
// anything else as the address it derived.
uint32_t biosThreadListAddress = 0;
// Filled byte by byte by syscall 110 and read back by syscall 111; valid indices are 0 to 3, so
// both cases bound their index before touching it.
uint8_t osdParam2[4] = {};

void deci2Reset()
{
	std::memset(&deci2State, 0, sizeof(deci2State));
}

// The order of the Freeze calls and the size of the buffer define the layout of this section, so
// changing either makes existing states unreadable. When the tag is refused, deci2State is left as
// it was.
bool Deci2Freeze(SaveStateBase& state)
{
	if (!state.FreezeTag("deci2"))
		return false;
	state.Freeze(deci2State.deci2Address);
	state.Freeze(deci2State.deci2Handler);
	state.FreezeMem(deci2State.deci2Buffer, sizeof(deci2State.deci2Buffer));
	return state.IsOkay();
}

namespace R5900Syscall
{
	namespace
	{
		// Longest width or precision honoured: nothing wider fits in the output anyway.
		constexpr int MAX_FIELD = static_cast<int>(PRINTF_BUFFER);

		// Reads a guest text of at most capacity - 1 bytes into buffer; stops at the terminator or
		// the first byte that cannot be read.
		size_t ReadGuestString(uint32_t address, char* buffer, size_t capacity)
		{
			// The capacity must be at least 1, because the terminator is written even when no byte
			// was read. The result is the length without that terminator.
			size_t n = 0;
			while (n + 1 < capacity)
			{
				bool valid = false;
				const uint8_t c = vtlb_ReadSafe8(address + static_cast<uint32_t>(n), &valid);
				if (!valid || c == 0)
					break;
				buffer[n++] = static_cast<char>(c);
			}
			buffer[n] = 0;
			return n;
		}

		// Bounded writer over the caller's array, which must hold PRINTF_BUFFER bytes. After each
		// call the text is terminated and m_length is at most PRINTF_BUFFER - 1; text that doesn't
		// fit is cut off silently.
		class Output
		{
		public:
			explicit Output(char* out)
				: m_out(out)
			{
				m_out[0] = 0;
			}

			void Put(const char* text, size_t length)
			{
				// Can't wrap below zero, since m_length stays at or under PRINTF_BUFFER - 1; a
				// full buffer gives a room of 0 and the copy does nothing.
				const size_t room = PRINTF_BUFFER - 1 - m_length;
				const size_t n = std::min(length, room);
				std::memcpy(m_out + m_length, text, n);
				m_length += n;
				m_out[m_length] = 0;
			}

			size_t Length() const { return m_length; }

		private:
			char* m_out;
			size_t m_length = 0;
		};
	} // namespace

	// Walks the guest format once, copying literal runs and rebuilding each conversion as a host
	// spec for snprintf. With "%-5lx" and the argument 0x1F, the flag and width are kept and the l
	// is skipped, so the spec is "%-5x" and the output is "1f" followed by three spaces. Returns
	// the length actually stored, after any truncation.
	size_t FormatGuestPrintf(char* out, uint32_t format_address, const uint32_t (&args)[7])
	{
		char format[PRINTF_BUFFER];
		const size_t format_length = ReadGuestString(format_address, format, sizeof(format));
		Output output(out);
		size_t next_arg = 0;
		// Arguments are consumed strictly left to right, including those for '*'. Once all seven
		// are used, further conversions get 0 instead of reading past the array.
		const auto take = [&]() -> uint32_t { return next_arg < 7 ? args[next_arg++] : 0; };

		size_t i = 0;
		while (i < format_length)
		{
			if (format[i] != '%')
			{
				const size_t start = i;
				while (i < format_length && format[i] != '%')
					i++;
				output.Put(format + start, i - start);
				continue;
			}
			const size_t start = i++;
			// The host conversion is rebuilt from parts we checked: flags, a bounded width and
			// precision, and one conversion whose argument type we supply.
			char spec[32] = "%";
			size_t spec_length = 1;
			while (i < format_length && std::strchr("-+ #0", format[i]) && spec_length < 8)
				spec[spec_length++] = format[i++];
			// -1 stands for no width given. A negative width taken from '*' keeps its sign, so it
			// is printed into the spec as "-5" and the host reads that as left-justify, width 5.
			int width = -1;
			if (i < format_length && format[i] == '*')
			{
				width = static_cast<int32_t>(take());
				i++;
			}
			else
			{
				// Clamping after every digit keeps the product small, so a long run of digits
				// can't overflow the int.
				while (i < format_length && format[i] >= '0' && format[i] <= '9')
					width = std::min((width < 0 ? 0 : width) * 10 + (format[i++] - '0'), MAX_FIELD);
			}
			int precision = -1;
			if (i < format_length && format[i] == '.')
			{
				i++;
				// A dot without digits means precision 0, as in C. A negative value from '*' stays
				// negative and is later left out of the spec, which also matches C.
				precision = 0;
				if (i < format_length && format[i] == '*')
				{
					precision = static_cast<int32_t>(take());
					i++;
				}
				else
				{
					while (i < format_length && format[i] >= '0' && format[i] <= '9')
						precision = std::min(precision * 10 + (format[i++] - '0'), MAX_FIELD);
				}
			}
			width = std::clamp(width, -MAX_FIELD, MAX_FIELD);
			precision = std::min(precision, MAX_FIELD);
			// Length modifiers: every argument is one 32-bit register.
			while (i < format_length && std::strchr("hlLqjzt", format[i]))
				i++;
			// The format ended inside a conversion, as in "abc%5", so the unfinished piece is
			// printed literally.
			if (i >= format_length)
			{
				output.Put(format + start, i - start);
				break;
			}
			const char conversion = format[i++];
			// Flags that the host defines only for some conversions are dropped for the others.
			const auto drop_flag = [&](char flag) {
				size_t kept = 1;
				for (size_t k = 1; k < spec_length; k++)
					if (spec[k] != flag)
						spec[kept++] = spec[k];
				spec_length = kept;
				spec[spec_length] = 0;
			};
			// Flags must be dropped before the width and precision are appended. drop_flag removes
			// every matching character in spec, so dropping '0' later would turn a width of 10
			// into 1.
			if (!std::strchr("xXo", conversion))
				drop_flag('#');
			if (conversion == 's' || conversion == 'c' || conversion == 'p')
				drop_flag('0');
			if (width >= 0 || width < -1)
				spec_length += static_cast<size_t>(std::snprintf(spec + spec_length, sizeof(spec) - spec_length, "%d", width));
			if (precision >= 0)
				spec_length += static_cast<size_t>(std::snprintf(spec + spec_length, sizeof(spec) - spec_length, ".%d", precision));

			char piece[PRINTF_BUFFER];
			int written = -1;
			switch (conversion)
			{
				case '%':
					output.Put("%", 1);
					continue;
				// Uses up its argument so that later conversions stay aligned, but stores nothing
				// in guest memory and is not passed on to the host's snprintf.
				case 'n':
					take();
					continue;
				case 'd':
				case 'i':
					spec[spec_length++] = 'd';
					spec[spec_length] = 0;
					written = std::snprintf(piece, sizeof(piece), spec, static_cast<int32_t>(take()));
					break;
				case 'u':
				case 'x':
				case 'X':
				case 'o':
				case 'c':
					spec[spec_length++] = conversion;
					spec[spec_length] = 0;
					if (conversion == 'c')
						written = std::snprintf(piece, sizeof(piece), spec, static_cast<int>(take() & 0xFF));
					else
						written = std::snprintf(piece, sizeof(piece), spec, take());
					break;
				case 'p':
					spec[spec_length++] = 'x';
					spec[spec_length] = 0;
					written = std::snprintf(piece, sizeof(piece), spec, take());
					break;
				// The argument is a guest address, so the text is first copied into a host buffer;
				// the raw value must not reach snprintf as a pointer.
				case 's':
				{
					char text[PRINTF_BUFFER];
					ReadGuestString(take(), text, sizeof(text));
					spec[spec_length++] = 's';
					spec[spec_length] = 0;
					written = std::snprintf(piece, sizeof(piece), spec, text);
					break;
				}
				default:
					// Not a conversion we know: the text stands as it is and takes no argument.
					output.Put(format + start, i - start);
					continue;
			}
			// snprintf returns the length it wanted, which can exceed the buffer, so the count is
			// limited to the bytes really in piece. An error or an empty result adds nothing.
			if (written > 0)
				output.Put(piece, std::min(static_cast<size_t>(written), sizeof(piece) - 1));
		}
		return output.Length();
	}
} // namespace R5900Syscall

namespace
{
	constexpr uint32_t A0 = 4, A1 = 5, A2 = 6, A3 = 7, V0 = 2, V1 = 3;

	// Gives the low 32 bits of a general register; the upper part is ignored, which suits the
	// addresses and 32-bit arguments read here.
	uint32_t Low(uint32_t reg) { return cpuRegs.GPR[reg].UL[0]; }

	struct VideoModeName
	{
		uint8_t number;
		const char* text;
		uint32_t code;
	};

	// Searched by number in SetGsCrt, so the order of rows doesn't matter as long as each number
	// appears once. Several numbers may share one video code.
	constexpr VideoModeName kVideoModes[] = {{0, "NTSC 640x448 @ 59.940 (59.82)", EE_VIDEO_NTSC},
		{2, "NTSC 640x448 @ 59.940 (59.82)", EE_VIDEO_NTSC}, {1, "PAL  640x512 @ 50.000 (49.76)", EE_VIDEO_PAL},
		{3, "PAL  640x512 @ 50.000 (49.76)", EE_VIDEO_PAL}, {26, "VESA 640x480 @ 59.940", EE_VIDEO_VESA},
		{27, "VESA 640x480 @ 72.809", EE_VIDEO_VESA}, {28, "VESA 640x480 @ 75.000", EE_VIDEO_VESA},
		{29, "VESA 640x480 @ 85.008", EE_VIDEO_VESA}, {42, "VESA 800x600 @ 56.250", EE_VIDEO_VESA},
		{43, "VESA 800x600 @ 60.317", EE_VIDEO_VESA}, {44, "VESA 800x600 @ 72.188", EE_VIDEO_VESA},
		{45, "VESA 800x600 @ 75.000", EE_VIDEO_VESA}, {46, "VESA 800x600 @ 85.061", EE_VIDEO_VESA},
		{59, "VESA 1024x768 @ 60.004", EE_VIDEO_VESA}, {60, "VESA 1024x768 @ 70.069", EE_VIDEO_VESA},
		{61, "VESA 1024x768 @ 75.029", EE_VIDEO_VESA}, {62, "VESA 1024x768 @ 84.997", EE_VIDEO_VESA},
		{74, "VESA 1280x1024 @ 63.981", EE_VIDEO_VESA}, {75, "VESA 1280x1024 @ 79.976", EE_VIDEO_VESA},
		{80, "SDTV   720x480 @ 59.94", EE_VIDEO_SDTV_480P}, {81, "HDTV 1920x1080 @ 60.00", EE_VIDEO_HDTV_1080I},
		{82, "HDTV  1280x720 @ ??.???", EE_VIDEO_HDTV_720P}, {83, "SDTV   768x576 @ ??.???", EE_VIDEO_SDTV_576P},
		{84, "HDTV 1920x1080 @ ??.???", EE_VIDEO_HDTV_1080P}, {114, "DVD NTSC 640x448 @ ??.???", EE_VIDEO_DVD_NTSC},
		{130, "DVD NTSC 640x448 @ ??.???", EE_VIDEO_DVD_NTSC}, {115, "DVD PAL 720x480 @ ??.???", EE_VIDEO_DVD_PAL},
		{131, "DVD PAL 720x480 @ ??.???", EE_VIDEO_DVD_PAL}};

	// Takes the interlace bit from A0, the mode number from the low byte of A1 and the frame or
	// field bit from A2. An unlisted mode is logged and still passed on as EE_VIDEO_UNKNOWN.
	void SetGsCrt()
	{
		gsIsInterlaced = (Low(A0) & 1) != 0;
		const uint8_t number = static_cast<uint8_t>(Low(A1));
		const char* text = "";
		uint32_t code = EE_VIDEO_UNKNOWN;
		bool found = false;
		for (const VideoModeName& mode : kVideoModes)
		{
			if (mode.number == number)
			{
				text = mode.text;
				code = mode.code;
				found = true;
				break;
			}
		}
		if (!found)
			Console::VerboseError("Mode %x is not supported. Report me upstream", number);
		gsSetVideoMode(code);
		Console::VerboseWarning("Set GS CRTC configuration. %s %s (%s)", text,
			(Low(A0) & 1) ? "Interlaced" : "Progressive", (Low(A2) & 1) ? "FRAME" : "FIELD");
	}

	// Scans low kernel memory, one word at a time, for the store instruction 0xAC420000 followed
	// by two zero words, then derives the list address from the word 24 bytes after the match. If
	// the low half of that word is 0x7008, the result is 0x7008 + 0x8000FFF8 = 0x80017000.
	void FindThreadList()
	{
		if (biosThreadListAddress != 0)
			return;
		for (uint32_t address = 0x80000000; address <= 0x80004FFC - 8; address += 4)
		{
			if (vtlb_ReadSafe32(address) != 0xAC420000u || vtlb_ReadSafe32(address + 4) != 0 ||
				vtlb_ReadSafe32(address + 8) != 0)
				continue;
			biosThreadListAddress = (vtlb_ReadSafe32(address + 24) & 0xFFFF) + 0x8000FFF8u;
			Console::VerboseWriteLn("BIOS: Successfully found the instruction pattern. Assuming the thread list is here: %0x",
				biosThreadListAddress);
			return;
		}
		// A nonzero marker makes the check at the top return early, so the failed scan and its
		// warning are not repeated on later syscalls.
		biosThreadListAddress = 0xFFFFFFFFu;
		Console::Warning("BIOS Warning: Unable to get a thread list offset. The debugger thread and stack frame views "
						 "will not be functional.");
	}

	void GamePrintf()
	{
		if (Low(A0) == 0)
			return;
		// The format is in A0, and its arguments continue from A3 into registers 8 to 11, which
		// gives the seven values FormatGuestPrintf expects.
		const uint32_t args[7] = {Low(A1), Low(A2), Low(A3), Low(8), Low(9), Low(10), Low(11)};
		char text[R5900Syscall::PRINTF_BUFFER];
		const size_t length = R5900Syscall::FormatGuestPrintf(text, Low(A0), args);
		if (TraceLog::EEConsole.IsEnabled())
			TraceLog::EEConsole.Write(std::string_view(text, length));
	}

	void WriteShiftJis(const char* sjis)
	{
		if (TraceLog::EEConsole.IsEnabled())
			TraceLog::EEConsole.Write(ShiftJisToUTF8(sjis));
	}

	// A0 selects the operation and A1 points to its guest parameters. SYSCALL still enters the
	// BIOS handler afterwards, so this runs in addition to the BIOS's own work.
	void Deci2Call()
	{
		const uint32_t a1 = Low(A1);
		switch (Low(A0))
		{
			case 1:
				if (a1 != 0)
				{
					deci2State.deci2Address = vtlb_ReadSafe32(a1 + 4);
					deci2State.deci2Handler = vtlb_ReadSafe32(a1 + 8);
				}
				else
				{
					// Clears the handler but keeps the address from an earlier open.
					deci2State.deci2Handler = 0;
					Console::VerboseWarning("Deci2Call.Open > NULL address ignored.");
				}
				break;
			case 2:
				deci2State.deci2Address = 0;
				deci2State.deci2Handler = 0;
				break;
			case 3:
			{
				const uint32_t block = deci2State.deci2Address;
				if (block == 0)
					break;
				const uint32_t length = vtlb_ReadSafe32(block + 4);
				// The length counts a 12-byte header, so 13 is the smallest that carries text. A
				// length of 20 gives 8 bytes, read from 12 bytes past the source pointer. One byte
				// of the buffer is held back for the terminator.
				if (length < 13)
					break;
				const size_t count = std::min<size_t>(length - 12, sizeof(deci2State.deci2Buffer) - 1);
				const uint32_t source = vtlb_ReadSafe32(block + 16) + 12;
				size_t n = 0;
				for (; n < count; n++)
				{
					bool valid = false;
					const uint8_t c = vtlb_ReadSafe8(source + static_cast<uint32_t>(n), &valid);
					if (!valid)
						break;
					deci2State.deci2Buffer[n] = static_cast<char>(c);
				}
				deci2State.deci2Buffer[n] = 0;
				WriteShiftJis(deci2State.deci2Buffer);
				// Clears the word at offset 12 of the guest's block once the text is written; the
				// early exits above leave it untouched.
				const uint32_t zero = 0;
				vtlb_WriteSafe32(block + 12, &zero);
				break;
			}
			case 16:
			{
				char text[R5900Syscall::PRINTF_BUFFER];
				size_t n = 0;
				// A1 points to a word that holds the address of the string, not to the string
				// itself.
				const uint32_t address = vtlb_ReadSafe32(a1);
				while (n + 1 < sizeof(text))
				{
					bool valid = false;
					const uint8_t c = vtlb_ReadSafe8(address + static_cast<uint32_t>(n), &valid);
					if (!valid || c == 0)
						break;
					text[n++] = static_cast<char>(c);
				}
				text[n] = 0;
				WriteShiftJis(text);
				break;
			}
			default:
				break;
		}
	}
} // namespace

namespace R5900::Interpreter::OpcodeImpl
{
	// Reacts to selected calls, then normally raises the exception that lets the BIOS carry out
	// the call. Cases that break may have changed the registers the BIOS will see; cases that
	// return have fully answered the call, and execution goes on after the instruction.
	void SYSCALL()
	{
		const int32_t v1 = static_cast<int32_t>(Low(V1));
		// Negative call numbers select the same case as their positive form, so -74 and 74 both
		// give 74. Negating as unsigned avoids overflow for the most negative value, and the cast
		// keeps the low byte only.
		const uint8_t n = static_cast<uint8_t>(v1 < 0 ? 0u - static_cast<uint32_t>(v1) : static_cast<uint32_t>(v1));
		switch (n)
		{
			case 2:
				SetGsCrt();
				break;
			case 7:
				// ExecPS2 of a VM booted for debugging: stop at the program's entry point once.
				if (DebuggerPauseOnEntry.exchange(false))
					Breakpoints::AddBreakPoint(BREAKPOINT_EE, Low(A0), true, true);
				break;
			case 13:
				Console::VerboseWarning("A tlb refill handler is set. New handler %x", Low(A1));
				break;
			case 34:
			case 41:
				FindThreadList();
				break;
			case 74:
				osdConfigKnown1 = true;
				break;
			case 75:
				// Before the menu program ran, the game gets the console's configuration from NVRAM,
				// and the BIOS stores it as if the game had set it.
				if (!biosShortImage && !osdConfigKnown1)
				{
					ReadOSDConfigFromNVM();
					// The word is placed where the game's pointer leads, then V1 is changed from
					// 75 to 74 with its sign kept. The BIOS therefore runs the set call on that
					// same address, and with osdConfigKnown1 set, later calls go to the BIOS
					// unchanged.
					vtlb_Write32(Low(A0), osdConfigWord);
					if (v1 < 0)
						cpuRegs.GPR[V1].UL[0] = static_cast<uint32_t>(-74);
					else
						cpuRegs.GPR[V1].UC[0] = 74;
					osdConfigKnown1 = true;
				}
				break;
			case 110:
				if (!osdConfigKnown2)
				{
					ReadOSDConfigFromNVM();
					const uint32_t size = Low(A1), offset = Low(A2);
					// Only a write covering all four bytes marks the value as known; after a
					// partial one, syscall 111 is still answered here.
					if (offset == 0 && size >= 4)
						osdConfigKnown2 = true;
					if (size != 0 && offset < 4)
					{
						// Copies just the part that lands in the array: offset 3 with size 2
						// stores one byte, in osdParam2[3].
						for (uint32_t i = 0; i < size && offset + i <= 3; i++)
							osdParam2[offset + i] = vtlb_ReadSafe8(Low(A0) + i);
					}
				}
				break;
			case 111:
				if (!biosShortImage && !osdConfigKnown2)
				{
					ReadOSDConfigFromNVM();
					const uint32_t size = Low(A1), offset = Low(A2);
					if (static_cast<uint64_t>(offset) + size >= 3)
						Console::Warning("Warning: GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!");
					// Stops at the end of the memory the buffer lies in.
					for (uint32_t j = 0; j < size; j++)
					{
						// The sum is 64 bits wide so that a large offset can't wrap back to a
						// valid index; positions past 3 read as 0.
						const uint64_t index = static_cast<uint64_t>(offset) + j;
						const uint8_t value = index <= 3 ? osdParam2[index] : 0;
						if (!vtlb_WriteSafe8(Low(A0) + j, &value))
							break;
					}
					return;
				}
				break;
			case 60:
				// An A1 of -1 is replaced by the end of the extended RAM less A2, before the BIOS
				// sees it; other values pass through.
				if (SysMemory::IsRAMExtended() && Low(A1) == 0xFFFFFFFFu)
					cpuRegs.GPR[A1].UL[0] = SysMemory::GetEERAMSize() - Low(A2);
				break;
			case 117:
				GamePrintf();
				break;
			case 124:
				Deci2Call();
				break;
			case 127:
				if (SysMemory::IsRAMExtended())
				{
					cpuRegs.GPR[V0].UL[0] = SysMemory::GetEERAMSize();
					return;
				}
				break;
			default:
				break;
		}
		// The pc is already past the SYSCALL, so it is moved back for the exception to be raised
		// at the instruction itself.
		cpuRegs.pc -= 4;
		cpuException(0x20, cpuRegs.delaySlotActive);
	}
} // namespace R5900::Interpreter::OpcodeImpl
