// Writing patch commands into emulated memory: plain writes, the extended-code interpreter, the
// boot and vsync passes, and dynamic patches.
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"

#include "common/Console.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/DebugTools/IOPMemoryInterface.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
	using Patch::ExtendedCodeState;

	// The final write of a pointer chain.
	void WritePointerTarget(MemoryInterface& ee, const ExtendedCodeState& state)
	{
		// The width comes from the second line of the code: 0, 1 and 2 select 8, 16 and 32 bits,
		// and any other width writes nothing.
		switch (state.width)
		{
			case 0:
				ee.IdempotentWrite8(state.address, static_cast<uint8_t>(state.value));
				break;
			case 1:
				ee.IdempotentWrite16(state.address, static_cast<uint16_t>(state.value));
				break;
			case 2:
				ee.IdempotentWrite32(state.address, state.value);
				break;
			default:
				break;
		}
	}

	// One link of a pointer chain: follows the pointer at `read_address` and adds `offset`.
	// Returns true when the chain is complete.
	bool FollowPointer(MemoryInterface& ee, ExtendedCodeState* state, uint32_t read_address, uint32_t offset)
	{
		// After a null pointer the chain reads no more memory but still counts its links down. The
		// remaining lines are thus used up as part of the chain and not decoded as new codes.
		const uint32_t pointer = state->invalid ? 0 : ee.Read32(read_address);
		// The top four and the lowest two bits do not count, so a pointer of 0x20000003 is null as
		// well.
		if ((pointer & 0x0FFFFFFCu) == 0)
			state->invalid = true;
		state->address = pointer + offset;
		state->count--;
		if (state->count != 0)
			return false;
		state->pending = 0;
		if (!state->invalid)
			WritePointerTarget(ee, *state);
		return true;
	}

	// A copy code: count bytes from source to the destination, whose address wraps within 28 bits.
	// Only the EE's RAM lies in that space (the rest of it ignores writes), so the bytes bound for
	// the rest are passed over, and a count beyond the space, which would write the same
	// destinations round after round at every application, is bounded to one round (with a warning,
	// once).
	void CopyBytes(MemoryInterface& ee, uint32_t source, uint32_t destination, uint32_t count)
	{
		constexpr uint64_t SPACE = 0x10000000;
		uint64_t bytes = count;
		if (bytes > SPACE)
		{
			static bool s_warned = false;
			if (!s_warned)
			{
				s_warned = true;
				Console::Warning("Patch: copy code of %u bytes to %08x passes the 256 MB it addresses, bounded to "
								 "0x10000000 bytes.",
					count, destination & 0x0FFFFFFFu);
			}
			bytes = SPACE;
		}
		const uint64_t ram = SysMemory::GetEERAMSize();
		// Each round handles one stretch of the destination. With 0x02000000 bytes of RAM, a copy
		// of 0x20 bytes to 0x01FFFFF0 writes 0x10 bytes, then jumps from 0x02000000 to the point
		// where the address wraps to 0, which is past the count, and ends.
		for (uint64_t i = 0; i < bytes;)
		{
			const uint32_t to = static_cast<uint32_t>((destination + i) & 0x0FFFFFFFu);
			if (to >= ram)
			{
				i += SPACE - to;
				continue;
			}
			const uint64_t run = std::min(bytes - i, ram - to);
			// Bytes go one by one in rising order, each read after the one before was written. An
			// overlapping copy from 0x100 to 0x101 therefore repeats the first byte.
			for (uint64_t j = 0; j < run; j++)
				ee.IdempotentWrite8(to + static_cast<uint32_t>(j), ee.Read8(source + static_cast<uint32_t>(i + j)));
			i += run;
		}
	}

	// Takes the next line of a code that spans several. Here `a` and `d` are plain operands with
	// no code digit in them, and `pending` tells which code they belong to. Each case has to clear
	// `pending` when its code is complete, or the following line would be swallowed too.
	void ContinuePendingCode(MemoryInterface& ee, ExtendedCodeState* state, uint32_t a, uint32_t d)
	{
		switch (state->pending)
		{
			case 0x3040:
				ee.Write32(state->address, ee.Read32(state->address) + a);
				state->pending = 0;
				break;

			case 0x3050:
				ee.Write32(state->address, ee.Read32(state->address) - a);
				state->pending = 0;
				break;

			case 0x4000:
				for (uint32_t i = 0; i < state->count; i++)
					ee.IdempotentWrite32(state->address + i * state->value, a + i * d);
				state->pending = 0;
				break;

			case 0x5000:
				CopyBytes(ee, state->address, a, state->count);
				state->pending = 0;
				break;

			case 0x6000:
			{
				// An earlier chain in the same group may have left the flag set.
				state->invalid = false;
				// The low half of `a` is the number of links, with 0 taken as 1, and the next four
				// bits are the width. For 0x00020003 that is three links and a 32-bit write: this
				// line follows the first, and the next line holds the other two.
				state->count = (a & 0xFFFFu) ? (a & 0xFFFFu) : 1;
				state->width = (a >> 16) & 0xFu;
				const uint32_t pointer = ee.Read32(state->address);
				if ((pointer & 0x0FFFFFFCu) == 0)
					state->invalid = true;
				state->address = pointer + d;
				state->count--;
				if (state->count == 0)
				{
					state->pending = 0;
					if (!state->invalid)
						WritePointerTarget(ee, *state);
				}
				else
				{
					state->pending = 0x6001;
				}
				break;
			}

			// A continuation line carries two offsets, `a` and then `d`. When the chain ends at
			// `a`, `d` is ignored.
			case 0x6001:
				if (FollowPointer(ee, state, state->address & 0x0FFFFFFFu, a))
					break;
				FollowPointer(ee, state, state->address, d);
				break;

			default:
				state->pending = 0;
				break;
		}
	}

	// The word holds, from the top, eight bits of lines to skip, four of comparison, four of size
	// and sixteen of value. With 0x02100005 the next two lines run only if the halfword at the
	// target is not 5.
	void ApplyCondition(MemoryInterface& ee, ExtendedCodeState* state, uint32_t word, uint32_t target)
	{
		state->pending = 0;
		const uint32_t lines = word >> 24;
		const uint32_t comparison = (word >> 20) & 0xFu;
		const uint32_t size = (word >> 16) & 0xFu;
		const uint32_t compare = word & 0xFFFFu;
		// An unknown comparison or size skips nothing, so the lines after it run unconditionally.
		if (comparison > 7 || size > 1)
			return;

		uint32_t m, v;
		if (size == 0)
		{
			m = ee.Read16(target);
			v = compare;
		}
		else
		{
			m = ee.Read8(target);
			v = compare & 0xFFu;
		}

		bool holds = false;
		switch (comparison)
		{
			case 0: holds = (m == v); break;
			case 1: holds = (m != v); break;
			case 2: holds = (m < v); break;
			case 3: holds = (m > v); break;
			case 4: holds = ((m & v) == 0); break;
			case 5: holds = ((m & v) != 0); break;
			case 6: holds = ((m | v) == 0); break;
			case 7: holds = ((m | v) != 0); break;
		}
		// Only extended commands that reach the interpreter count as lines, and each line of a
		// longer code counts by itself. A count of 0 means one line.
		if (!holds)
			state->skip = lines ? lines : 1;
	}

	// A line is first used up by a running skip, then by a pending code, and only then decoded by
	// its top digit. A skipped first line leaves nothing pending, so a skip that ends between the
	// two lines of a code lets the second be decoded as a new one.
	void ApplyExtendedCode(MemoryInterface& ee, ExtendedCodeState* state, uint32_t a, uint32_t d)
	{
		if (state->skip > 0)
		{
			state->skip--;
			return;
		}
		if (state->pending != 0)
		{
			ContinuePendingCode(ee, state, a, d);
			return;
		}

		switch (a >> 28)
		{
			case 0x0:
				ee.IdempotentWrite8(a, static_cast<uint8_t>(d));
				return;
			case 0x1:
				ee.IdempotentWrite16(a & 0x0FFFFFFFu, static_cast<uint16_t>(d));
				return;
			case 0x2:
				ee.IdempotentWrite32(a & 0x0FFFFFFFu, d);
				return;
			// Here `d` is the address and the low bits of `a` the amount: 30000005 00000100 adds 5
			// to the byte at 0x100, wrapping at 8 bits. The 32-bit forms have no room for their
			// amount and take it from the next line.
			case 0x3:
				switch (a & 0xFFFF0000u)
				{
					case 0x30000000u: ee.Write8(d, static_cast<uint8_t>(ee.Read8(d) + (a & 0xFFu))); break;
					case 0x30100000u: ee.Write8(d, static_cast<uint8_t>(ee.Read8(d) - (a & 0xFFu))); break;
					case 0x30200000u: ee.Write16(d, static_cast<uint16_t>(ee.Read16(d) + (a & 0xFFFFu))); break;
					case 0x30300000u: ee.Write16(d, static_cast<uint16_t>(ee.Read16(d) - (a & 0xFFFFu))); break;
					case 0x30400000u: state->address = d; state->pending = 0x3040; break;
					case 0x30500000u: state->address = d; state->pending = 0x3050; break;
					default: break;
				}
				return;
			case 0x4:
				state->address = a & 0x0FFFFFFFu;
				state->count = d >> 16;
				state->value = (d & 0xFFFFu) * 4;
				state->pending = 0x4000;
				return;
			case 0x5:
				state->address = a & 0x0FFFFFFFu;
				state->count = d;
				state->pending = 0x5000;
				return;
			case 0x6:
				state->address = a & 0x0FFFFFFFu;
				state->value = d;
				state->count = 0;
				state->pending = 0x6000;
				return;
			// Bits 20 to 23 of `d` choose OR, AND or XOR in 8 or 16 bits, and its low bits are the
			// operand: 0x00100F00 ORs 0x0F00 into a halfword.
			case 0x7:
			{
				const uint32_t t = a & 0x0FFFFFFFu;
				switch ((d >> 20) & 0xFu)
				{
					case 0: ee.Write8(t, ee.Read8(t) | static_cast<uint8_t>(d)); break;
					case 1: ee.Write16(t, ee.Read16(t) | static_cast<uint16_t>(d)); break;
					case 2: ee.Write8(t, ee.Read8(t) & static_cast<uint8_t>(d)); break;
					case 3: ee.Write16(t, ee.Read16(t) & static_cast<uint16_t>(d)); break;
					case 4: ee.Write8(t, ee.Read8(t) ^ static_cast<uint8_t>(d)); break;
					case 5: ee.Write16(t, ee.Read16(t) ^ static_cast<uint16_t>(d)); break;
					default: break;
				}
				return;
			}
			case 0xD:
				ApplyCondition(ee, state, d, a & 0x0FFFFFFFu);
				return;
			case 0xE:
			{
				// Rearranges the fields into the layout of the 0xD code so that both share
				// ApplyCondition. E1020005 10100000 becomes 0x02110005: unless the byte at
				// 0x00100000 differs from 5, two lines are skipped.
				const uint32_t word = ((a << 8) & 0xFF000000u) | (a & 0xFFFFu) | ((a >> 8) & 0x000F0000u) | ((d >> 8) & 0x00F00000u);
				ApplyCondition(ee, state, word, d & 0x0FFFFFFFu);
				return;
			}
			default:
				return;
		}
	}
} // namespace

// Data is cut to the width of the type. `state` matters only to extended commands, which exist for
// the EE alone; on the IOP they do nothing, like the 64-bit and big-endian types.
void Patch::ApplyPatchCommand(const PatchCommand& command, MemoryInterface& ee, MemoryInterface& iop, ExtendedCodeState* state)
{
	const uint32_t a = command.address;
	const uint64_t data = command.data;

	if (command.cpu == PatchCpu::IOP)
	{
		switch (command.type)
		{
			case PatchDataType::Byte: iop.IdempotentWrite8(a, static_cast<uint8_t>(data)); break;
			case PatchDataType::Short: iop.IdempotentWrite16(a, static_cast<uint16_t>(data)); break;
			case PatchDataType::Word: iop.IdempotentWrite32(a, static_cast<uint32_t>(data)); break;
			case PatchDataType::Bytes:
				if (command.bytes)
					iop.IdempotentWriteBytes(a, command.bytes.get(), static_cast<uint32_t>(data));
				break;
			default: break;
		}
		return;
	}

	switch (command.type)
	{
		case PatchDataType::Byte: ee.IdempotentWrite8(a, static_cast<uint8_t>(data)); break;
		case PatchDataType::Short: ee.IdempotentWrite16(a, static_cast<uint16_t>(data)); break;
		case PatchDataType::Word: ee.IdempotentWrite32(a, static_cast<uint32_t>(data)); break;
		case PatchDataType::Double: ee.IdempotentWrite64(a, data); break;
		// Emulated memory is little-endian, so swapping puts the highest byte first: 0x1234 is
		// stored as 12 34.
		case PatchDataType::BEShort: ee.IdempotentWrite16(a, __builtin_bswap16(static_cast<uint16_t>(data))); break;
		case PatchDataType::BEWord: ee.IdempotentWrite32(a, __builtin_bswap32(static_cast<uint32_t>(data))); break;
		case PatchDataType::BEDouble: ee.IdempotentWrite64(a, __builtin_bswap64(data)); break;
		case PatchDataType::Bytes:
			if (command.bytes)
				ee.IdempotentWriteBytes(a, command.bytes.get(), static_cast<uint32_t>(data));
			break;
		case PatchDataType::Extended:
			ApplyExtendedCode(ee, state, a, static_cast<uint32_t>(data));
			break;
		default: break;
	}
}

void Patch::ApplyActivePatches(PatchPlace place, MemoryInterface& ee, MemoryInterface& iop)
{
	ExtendedCodeState state;
	for (const PatchCommand* command : State::ActiveCommands())
	{
		// A null entry separates two groups. Resetting here keeps a skip or an unfinished code of
		// one group from reaching into the next.
		if (!command)
		{
			state = ExtendedCodeState();
			continue;
		}
		// Commands of other places never reach the interpreter, so they do not use up a skip or a
		// pending code.
		if (command->place == place)
			ApplyPatchCommand(*command, ee, iop, &state);
	}
}

// Order follows the place first and the list second: each pass goes over all groups before the
// next begins, with a fresh interpreter state.
void Patch::ApplyOnBoot()
{
	EEMemoryInterface ee;
	IOPMemoryInterface iop;
	ApplyActivePatches(PatchPlace::OnBoot, ee, iop);
	ApplyActivePatches(PatchPlace::OnBootAndContinuously, ee, iop);
	ApplyActivePatches(PatchPlace::OnBootAndWhenEnabled, ee, iop);
}

void Patch::ApplyOnVsync()
{
	EEMemoryInterface ee;
	IOPMemoryInterface iop;
	ApplyActivePatches(PatchPlace::Continuously, ee, iop);
	ApplyActivePatches(PatchPlace::OnBootAndContinuously, ee, iop);
}

// --- Dynamic patches ----------------------------------------------------------------------------

namespace
{
	bool DynamicPatchMatches(const Patch::DynamicPatch& dpatch, uint32_t address)
	{
		// All words have to match; the first difference ends the check, and an empty pattern
		// matches everywhere.
		for (const Patch::DynamicPatchEntry& entry : dpatch.pattern)
		{
			// A word outside directly mapped memory is a mismatch, never a read.
			const uint8_t* p = EEMemoryAccess::GetPhysPtr((address + entry.offset) & 0x1FFFFFFFu);
			if (!p)
				return false;
			uint32_t word;
			// Copying avoids any demand on the alignment of the pointer.
			std::memcpy(&word, p, sizeof(word));
			if (word != entry.value)
				return false;
		}
		return true;
	}

	void TryDynamicPatches(const std::vector<Patch::DynamicPatch>& list, uint32_t address)
	{
		// The search goes on after a match, so a later patch is compared with memory that an
		// earlier one may have changed. For the same reason the active patches come before those
		// of the game database in ApplyDynamicPatches.
		for (const Patch::DynamicPatch& dpatch : list)
		{
			if (!DynamicPatchMatches(dpatch, address))
				continue;
			Console::WriteLn("Applying Dynamic Patch to address 0x%08X", address);
			for (const Patch::DynamicPatchEntry& entry : dpatch.replacement)
				EEMemoryAccess::Write32(address + entry.offset, entry.value);
		}
	}
} // namespace

void Patch::ApplyDynamicPatches(uint32_t address)
{
	TryDynamicPatches(State::ActiveDynamicPatches(), address);
	TryDynamicPatches(State::GameDBDynamicPatches(), address);
}
