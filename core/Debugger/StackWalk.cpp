#include "core/Debugger/StackWalk.h"

#include "ccc/symbol_guardian.h"
#include "core/DebugTools/DebugInterface.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/InstructionFields.h"

#include <optional>

namespace
{
	namespace F = R5900::OpcodeFlags;

	constexpr uint32_t NO_ADDRESS = 0xFFFFFFFF;
	constexpr uint32_t REG_ZERO = 0;
	constexpr uint32_t REG_SP = 29;
	constexpr uint32_t REG_FP = 30;
	constexpr uint32_t REG_RA = 31;
	// How far below pc a scan without a known function start goes.
	constexpr uint32_t UNBOUNDED_SCAN_RANGE = 0x100004;
	// How far below pc the second scan goes when no function symbol bounds it.
	constexpr uint32_t FALLBACK_SCAN_RANGE = 0x20000;
	// How far below a stack allocation a move of sp into fp marks it as a dynamic one.
	constexpr uint32_t FRAME_POINTER_SCAN_RANGE = 0x80;

	uint32_t StackRs(uint32_t op)
	{
		return InstructionFields::Rs(op);
	}

	uint32_t StackRt(uint32_t op)
	{
		return InstructionFields::Rt(op);
	}

	uint32_t StackRd(uint32_t op)
	{
		return InstructionFields::Rd(op);
	}

	int32_t StackImmediate(uint32_t op)
	{
		return InstructionFields::Imm(op);
	}

	// A word, doubleword or quadword store of ra relative to sp.
	bool IsStoreOfRa(uint32_t op, uint32_t flags)
	{
		const uint32_t width = flags & F::WidthMask;
		return (flags & (F::MemoryAccess | F::Store)) == (F::MemoryAccess | F::Store) &&
			   (width == F::WidthWord || width == F::WidthDouble || width == F::WidthQuad) &&
			   StackRs(op) == REG_SP && StackRt(op) == REG_RA;
	}

	// A jump through ra: the end of the function before this one. (The kinds are tested by their
	// bits, so jumps and exception returns are taken too when their rs field reads 31.)
	bool IsReturn(uint32_t op, uint32_t flags)
	{
		return (flags & F::Branch) && (flags & (F::KindJump | F::KindEret)) && StackRs(op) == REG_RA;
	}

	// An immediate add of sp to itself; its immediate is what it adds.
	bool IsSpAdjust(uint32_t op, uint32_t flags)
	{
		return (flags & (F::Additive | 0x38)) == (F::Additive | F::KindAddImmediate) && StackRs(op) == REG_SP &&
			   StackRt(op) == REG_SP;
	}

	// A register add that copies sp into fp (sp plus the zero register).
	bool IsMoveSpToFp(uint32_t op, uint32_t flags)
	{
		if ((flags & (F::Additive | 0x38)) != (F::Additive | F::KindAdd) || StackRd(op) != REG_FP)
			return false;
		return (StackRs(op) == REG_SP && StackRt(op) == REG_ZERO) || (StackRs(op) == REG_ZERO && StackRt(op) == REG_SP);
	}

	uint32_t StackOpcodeFlags(uint32_t op)
	{
		return R5900::LookupOpcode(op).info;
	}

	// Whether an sp adjustment at `address` is a dynamic allocation: the function moved sp into fp
	// shortly before it, so the adjustment is not the function's own frame.
	bool IsDynamicAllocation(DebugInterface& cpu, uint32_t address)
	{
		if (address < FRAME_POINTER_SCAN_RANGE)
			return false;
		const uint32_t stop = address - FRAME_POINTER_SCAN_RANGE;
		for (uint32_t at = address; at >= stop && cpu.IsValidAddress(at); at -= 4)
		{
			const uint32_t op = cpu.Read32(at);
			if (IsMoveSpToFp(op, StackOpcodeFlags(op)))
				return true;
			if (at < 4)
				break;
		}
		return false;
	}
} // namespace

bool DebugStack::ScanForEntry(DebugInterface& cpu, StackFrame& frame, uint32_t lower_bound, uint32_t& ra)
{
	if (frame.pc < 4)
		return false;
	uint32_t address = frame.pc - 4;
	uint32_t stop = lower_bound;
	if (lower_bound == NO_ADDRESS)
		stop = address < 0x100000 ? 0 : frame.pc - UNBOUNDED_SCAN_RANGE;
	if (address < stop || !cpu.IsValidAddress(address))
		return false;

	std::optional<int32_t> ra_offset;
	for (;;)
	{
		const uint32_t op = cpu.Read32(address);
		const uint32_t flags = StackOpcodeFlags(op);
		if (IsStoreOfRa(op, flags))
			ra_offset = StackImmediate(op);

		if (IsReturn(op, flags))
		{
			// The function starts after the return's delay slot.
			frame.entry = address + 8;
			frame.stack_size = 0;
			return true;
		}

		if (IsSpAdjust(op, flags) && StackImmediate(op) <= 0 && !IsDynamicAllocation(cpu, address))
		{
			frame.entry = address;
			frame.stack_size = static_cast<uint32_t>(-StackImmediate(op));
			if (ra_offset)
			{
				const uint32_t saved_ra = frame.sp + static_cast<uint32_t>(*ra_offset);
				if (cpu.IsValidAddress(saved_ra))
					ra = cpu.Read32(saved_ra);
			}
			return true;
		}

		if (address < 4 || address - 4 < stop || !cpu.IsValidAddress(address - 4))
			return false;
		address -= 4;
	}
}

std::vector<StackFrame> DebugStack::StackWalk(DebugInterface& cpu, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t thread_entry)
{
	std::vector<StackFrame> frames;
	if (pc == thread_entry)
		return frames;

	SymbolGuardian& symbols = cpu.GetSymbolGuardian();
	StackFrame frame;
	frame.pc = pc;
	frame.sp = sp;
	uint32_t previous_entry = NO_ADDRESS;
	for (;;)
	{
		const uint32_t hint = symbols.FunctionOverlappingAddress(frame.pc).address;
		if (!ScanForEntry(cpu, frame, hint, ra))
		{
			if (hint == NO_ADDRESS || ra == NO_ADDRESS)
			{
				uint32_t bound = frame.pc >= FALLBACK_SCAN_RANGE ? frame.pc - FALLBACK_SCAN_RANGE : 0;
				if (thread_entry < frame.pc)
					bound = thread_entry;
				if (!ScanForEntry(cpu, frame, bound, ra))
				{
					// Nothing recognisable above: the frame is reported as far as it is known and the
					// walk ends there.
					frame.entry = hint;
					frame.stack_size = 0;
					frames.push_back(frame);
					break;
				}
			}
			else
			{
				frame.entry = hint;
				frame.stack_size = 0;
			}
		}

		frames.push_back(frame);
		if (frame.entry == thread_entry || symbols.FunctionOverlappingAddress(frame.entry).address == thread_entry ||
			frame.entry == previous_entry || frames.size() >= MAX_FRAMES)
			break;

		previous_entry = frame.entry;
		StackFrame next;
		next.pc = ra;
		next.sp = frame.sp + frame.stack_size;
		frame = next;
		ra = NO_ADDRESS;
	}
	return frames;
}
