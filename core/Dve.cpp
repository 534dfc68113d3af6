// The DVE register block: commands that move values between the parameter registers and a table,
// a power register and a status register that counts up after each command.

#include "core/Dve.h"

#include "common/Console.h"
#include "core/SaveStateBase.h"

#include <cstring>

namespace
{
	constexpr uint32_t REG_CONTROL = 0;
	constexpr uint32_t REG_COMMAND = 2;
	constexpr uint32_t REG_STATUS = 6;
	constexpr uint32_t REG_POWER = 10;
	constexpr uint32_t REG_PARAMS = 16;

	constexpr uint16_t CMD_READ_TABLE = 0x42;
	constexpr uint16_t CMD_WRITE_TABLE = 0x43;

	struct DveState
	{
		uint16_t regs[Dve::SAVED_REGISTERS + 1];
		uint16_t table[Dve::TABLE_ENTRIES];
		uint16_t table_index;
		bool command_done;
		bool fault;
	} s_dve;
} // namespace

void Dve::Reset()
{
	std::memset(&s_dve, 0, sizeof(s_dve));
	s_dve.regs[REG_POWER] = 1;
	s_dve.table[126] = 28;
}

void Dve::Freeze(SaveStateBase& state)
{
	state.FreezeMem(s_dve.regs, SAVED_REGISTERS * sizeof(uint16_t));
	state.FreezeMem(s_dve.table, TABLE_ENTRIES * sizeof(uint16_t));
	state.Freeze(s_dve.command_done);
	state.Freeze(s_dve.fault);
	state.Freeze(s_dve.table_index);
}

void Dve::Write16(uint32_t address, uint16_t value)
{
	const uint32_t r = address & 0xFF;
	if (r == REG_STATUS)
	{
		s_dve.regs[REG_STATUS] &= ~3u;
		return;
	}
	s_dve.regs[r] = value;

	if (r == REG_POWER)
	{
		s_dve.fault = (value == 0);
		Console::VerboseWarning("DVE powered %s", value == 0 ? "off" : "on");
		return;
	}
	if (r != REG_CONTROL)
		return;

	const uint16_t command = s_dve.regs[REG_COMMAND];
	if (command == 0x4F || command == 0x41)
	{
		Console::VerboseWarning("Error running DVE command, Control Reg value set to %x", value);
		s_dve.fault = true;
		return;
	}
	if (!(s_dve.regs[REG_CONTROL] & 0x80))
		return;

	// The table index comes from a parameter register and may name any 16-bit entry; entries past
	// the table are neither read nor written.
	const uint32_t n = s_dve.regs[REG_CONTROL] & 0xF;
	if (command == CMD_READ_TABLE)
	{
		if (n != 0 && s_dve.table_index < TABLE_ENTRIES)
		{
			for (uint32_t i = 0; i < n; i++)
				s_dve.regs[REG_PARAMS + i] = s_dve.table[s_dve.table_index];
		}
	}
	else if (command == CMD_WRITE_TABLE)
	{
		s_dve.table_index = s_dve.regs[REG_PARAMS];
		if (n >= 2 && s_dve.table_index < TABLE_ENTRIES)
			s_dve.table[s_dve.table_index] = s_dve.regs[REG_PARAMS + n];
	}
	else
	{
		return;
	}
	s_dve.command_done = true;
	s_dve.fault = false;
}

uint16_t Dve::Read16(uint32_t address)
{
	if (address == 0x1A000006)
	{
		const uint16_t result = static_cast<uint16_t>((s_dve.regs[REG_STATUS] & 2) | (s_dve.fault ? 1 : 0));
		if (s_dve.regs[REG_STATUS] <= 2 && s_dve.command_done)
			s_dve.regs[REG_STATUS]++;
		else
			s_dve.command_done = false;
		return result;
	}
	return s_dve.regs[address & 0x1F];
}
