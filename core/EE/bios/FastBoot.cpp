// Fast boot's launch arguments and the loader's ELF name. Every guest text is read and written through
// the virtual TLB's safe accesses (directly mapped memory only) and bounded in length, so that no copy
// runs past the memory it was found in, whatever the guest left there.

#include "core/EE/bios/FastBoot.h"

#include "common/Console.h"
#include "common/Path.h"
#include "core/Config.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/memory/vtlb.h"
#include "core/R5900.h"
#include "core/SysMemory.h"

#include <fmt/format.h>

#include <string>
#include <vector>

uint32_t osdsysStringAddress = 0;
uint32_t launchArgumentTable[LAUNCH_ARGUMENTS_MAX] = {};
bool osdConfigKnown1 = false;
bool osdConfigKnown2 = false;

namespace
{
	// The longest guest text handled (names and argument strings are far shorter).
	constexpr uint32_t GUEST_TEXT_MAX = 4096;
	constexpr uint32_t A0 = 4, A1 = 5;

	// The zero-terminated guest text at address; false when a byte is not in directly mapped memory
	// or no terminator comes within the bound.
	bool ReadGuestText(uint32_t address, std::string* text)
	{
		text->clear();
		for (uint32_t i = 0; i < GUEST_TEXT_MAX; i++)
		{
			bool valid = false;
			const uint8_t c = vtlb_ReadSafe8(address + i, &valid);
			if (!valid)
				return false;
			if (c == 0)
				return true;
			text->push_back(static_cast<char>(c));
		}
		return false;
	}

	// Writes all of data or nothing: every byte must lie in directly mapped memory.
	bool WriteGuest(uint32_t address, const void* data, size_t size)
	{
		for (size_t i = 0; i < size; i++)
		{
			bool valid = false;
			vtlb_ReadSafe8(address + static_cast<uint32_t>(i), &valid);
			if (!valid)
				return false;
		}
		const uint8_t* bytes = static_cast<const uint8_t*>(data);
		for (size_t i = 0; i < size; i++)
			vtlb_WriteSafe8(address + static_cast<uint32_t>(i), &bytes[i]);
		return true;
	}

	bool WriteGuestText(uint32_t address, const std::string& text)
	{
		return WriteGuest(address, text.c_str(), text.size() + 1);
	}

	bool WriteArgumentVector(uint32_t address, uint32_t count)
	{
		return WriteGuest(address, launchArgumentTable, count * sizeof(uint32_t));
	}

	bool IsFastBootInProgress()
	{
		return intHooks.is_fast_boot_in_progress && intHooks.is_fast_boot_in_progress();
	}

	// The loader's own arguments joined into one text followed by the launch arguments, then split
	// again; the new vector replaces the loader's.
	void SupplyToModule(int32_t argc, uint32_t argv, const std::string& arguments)
	{
		if (argc < 1 || static_cast<uint32_t>(argc) > LAUNCH_ARGUMENTS_MAX)
			return;
		std::vector<uint32_t> addresses(static_cast<size_t>(argc));
		std::vector<uint32_t> lengths(static_cast<size_t>(argc));
		for (int32_t i = 0; i < argc; i++)
		{
			bool valid = false;
			addresses[i] = vtlb_ReadSafe32(argv + 4 * static_cast<uint32_t>(i), &valid);
			std::string text;
			if (!valid || !ReadGuestText(addresses[i], &text))
				return;
			lengths[i] = static_cast<uint32_t>(text.size());
		}
		const uint32_t tail = addresses.back() + lengths.back() + 1;
		if (!WriteGuestText(tail, arguments))
			return;
		const uint8_t space = ' ';
		for (int32_t i = 0; i < argc; i++)
			vtlb_WriteSafe8(addresses[i] + lengths[i], &space);
		const uint32_t count = ParseArgumentString(addresses[0]);
		WriteArgumentVector(argv, count);
		cpuRegs.GPR[A0].SD[0] = static_cast<int32_t>(count);
	}

	// The guest address of the loader's "rom0:OSDSYS" text, 0 when it is not there.
	uint32_t FindOsdsysString()
	{
		static constexpr char OSDSYS[] = "rom0:OSDSYS";
		for (uint32_t address = 0x82000; address < 0xA2000; address += 8)
		{
			bool match = true;
			for (uint32_t i = 0; i < sizeof(OSDSYS) && match; i++)
			{
				bool valid = false;
				match = vtlb_ReadSafe8(address + i, &valid) == static_cast<uint8_t>(OSDSYS[i]) && valid;
			}
			if (match)
				return address;
		}
		return 0;
	}
} // namespace

uint32_t ParseArgumentString(uint32_t address)
{
	if (address == 0)
		return 0;
	const uint32_t base = address & 0x1FFFFFFF;
	std::string text;
	if (!ReadGuestText(base, &text) || text.empty())
		return 0;

	uint32_t count = 0;
	bool after_space = true;
	const uint8_t zero = 0;
	for (uint32_t i = 0; i < text.size(); i++)
	{
		if (text[i] == ' ')
		{
			vtlb_WriteSafe8(base + i, &zero);
			after_space = true;
			continue;
		}
		if (after_space)
		{
			if (count == LAUNCH_ARGUMENTS_MAX)
			{
				Console::Warning("ParseArgumentString: Discarded additional arguments beyond the maximum of %d.",
					LAUNCH_ARGUMENTS_MAX);
				break;
			}
			launchArgumentTable[count++] = base + i;
		}
		after_space = false;
	}
	return count;
}

void eeloadHook()
{
	const int32_t argc = cpuRegs.GPR[A0].SL[0];
	const uint32_t argv = cpuRegs.GPR[A1].UL[0];
	std::string name;
	if (argc >= 2)
	{
		bool valid = false;
		const uint32_t address = vtlb_ReadSafe32(argv + 4, &valid);
		if (!valid || !ReadGuestText(address, &name))
			name.clear();
	}

	const std::string& arguments = EmuConfig.LaunchArguments;
	if (argc != 0 && !arguments.empty() && name == "rom0:PS2LOGO")
	{
		Console::WriteLn("eeloadHook: Supplying launch argument(s) '%s' to module '%s'...", arguments.c_str(),
			name.c_str());
		SupplyToModule(argc, argv, arguments);
	}

	if (IsFastBootInProgress() && name.empty())
	{
		const std::string host_elf = intHooks.get_host_elf_path ? intHooks.get_host_elf_path() : std::string();
		if (!host_elf.empty())
		{
			name = fmt::format("host:{}", Path::GetFileName(host_elf));
		}
		else
		{
			std::string disc_elf;
			const int kind = intHooks.get_disc_boot_elf ? intHooks.get_disc_boot_elf(&disc_elf) : 0;
			if (kind == 2)
				name = disc_elf;
			else
				Console::Warning("%s", fmt::format("Not allowing fast boot for non-PS2 ELF {}", disc_elf).c_str());
		}

		if (!name.empty())
		{
			const uint32_t address = FindOsdsysString();
			if (address != 0 && WriteGuestText(address, name))
				osdsysStringAddress = address;
		}
		else
		{
			if (intHooks.disable_fast_boot)
				intHooks.disable_fast_boot();
			osdConfigKnown1 = true;
			osdConfigKnown2 = true;
		}
	}

	if (intHooks.on_elf_loading)
		intHooks.on_elf_loading(name);

	// The RAM above 32 MB in the cached, uncached and uncached-accelerated views.
	if (SysMemory::IsRAMExtended())
	{
		for (uint32_t base : {0x02000000u, 0x22000000u, 0x32000000u})
			vtlb_MapVirtualRange(base, 0x02000000, 0x06000000);
	}
}

void eeloadHook2()
{
	const std::string& arguments = EmuConfig.LaunchArguments;
	if (arguments.empty())
		return;
	if (osdsysStringAddress == 0)
	{
		Console::Error("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!");
		return;
	}

	const uint32_t s = osdsysStringAddress;
	std::string elf;
	if (!ReadGuestText(s, &elf))
		return;
	Console::WriteLn("eeloadHook2: Supplying launch argument(s) '%s' to ELF '%s'.", arguments.c_str(), elf.c_str());

	const uint32_t length = static_cast<uint32_t>(elf.size());
	if (!WriteGuestText(s + length, " " + arguments))
		return;
	const uint32_t count = ParseArgumentString(s);
	// The argument vector lies just below the text.
	const uint32_t vector = s - 4 * count;
	if (!WriteArgumentVector(vector, count))
		return;
	cpuRegs.GPR[A0].SD[0] = static_cast<int32_t>(count);
	cpuRegs.GPR[A1].UD[0] = vector;
}
