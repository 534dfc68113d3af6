// The PS1 BIOS console capture with its folding of repeated lines.

#include "core/IOP/IopConsole.h"

#include "common/StringUtil.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace
{
	// Not saved in save states; kept across IOP resets.
	std::string s_pending;
	// Kept with its newline, so text flushed without one never matches the same text with one.
	std::string s_last_line;
	uint32_t s_repeat = 0;

	void WriteRepeatNote()
	{
		if (IOPout.IsEnabled())
			IOPout.Write(fmt::format("[{} more]\n", s_repeat));
		s_repeat = 0;
	}
} // namespace

void psxBiosConsoleCapture()
{
	// Drops the segment bits, so a call through 0x800000A0 is recognised as vector 0xA0.
	const uint32_t vector = iopRegs.pc & 0x1FFFFFFF;
	if (vector != 0xA0 && vector != 0xB0)
		return;
	// The low byte of t1 selects the function: 0x3C at vector 0xA0 gives 0xA3C, 0x3D at 0xB0 gives
	// 0xB3D.
	const uint32_t key = (iopRegs.gpr[IopGpr::t1] & 0xFF) + (vector == 0xA0 ? 0xA00 : 0xB00);
	const uint32_t a0 = iopRegs.gpr[IopGpr::a0];
	const uint32_t a1 = iopRegs.gpr[IopGpr::a1];
	const uint32_t a2 = iopRegs.gpr[IopGpr::a2];

	switch (key)
	{
		case 0xA03:
		case 0xB35: // write(fd, buffer, length)
			if (a0 != 1)
				return;
			for (uint32_t i = 0; i < a2; i++)
				s_pending.push_back(static_cast<char>(iopMemRead8(a1 + i)));
			break;
		case 0xA09:
		case 0xB3B: // putc(character, fd)
			if (a1 != 1)
				return;
			s_pending.push_back(static_cast<char>(a0));
			break;
		case 0xA3C:
		case 0xB3D: // putchar(character)
			s_pending.push_back(static_cast<char>(a0));
			break;
		case 0xA3E:
		case 0xB3F: // puts(string)
			for (uint32_t address = a0;; address++)
			{
				const uint8_t c = iopMemRead8(address);
				if (c == 0)
					break;
				s_pending.push_back(static_cast<char>(c));
			}
			s_pending.push_back('\n');
			break;
		default:
			return;
	}
	psxBiosConsoleFlush(false);
}

void psxBiosConsoleFlush(bool final)
{
	for (;;)
	{
		if (s_pending.empty())
		{
			if (final && s_repeat > 0)
				WriteRepeatNote();
			return;
		}

		// A NUL ends a line too; the explicit length 2 keeps it in the search set.
		const size_t p = s_pending.find_first_of(std::string_view("\n\0", 2));
		size_t length;
		if (p == std::string::npos)
		{
			if (!final)
				return;
			length = s_pending.size();
		}
		else
		{
			// Both endings become a newline, so they compare equal below.
			s_pending[p] = '\n';
			// Empty lines are dropped and do not break a run of repeats.
			if (p == 0)
			{
				s_pending.erase(0, 1);
				continue;
			}
			length = p + 1;
		}

		std::string line = s_pending.substr(0, length);
		s_pending.erase(0, length);
		if (line == s_last_line)
		{
			// Three lines "A" followed by "B" are logged as A, "[2 more]", B.
			s_repeat++;
			continue;
		}
		if (s_repeat > 0)
			WriteRepeatNote();
		s_last_line = line;
		if (IOPout.IsEnabled())
			IOPout.Write(ShiftJisBytesToUTF8(line.data(), static_cast<int32_t>(line.size())));
	}
}

void psxBiosConsoleReset()
{
	// The last line is kept, so an equal first line after the reset still counts as a repeat.
	psxBiosConsoleFlush(true);
}
