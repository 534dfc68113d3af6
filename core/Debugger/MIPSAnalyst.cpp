#include "core/Debugger/MIPSAnalyst.h"

#include "ccc/symbol_database.h"
#include "common/Console.h"
#include "core/DebugTools/MemoryInterface.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	namespace F = R5900::OpcodeFlags;

	constexpr uint32_t NO_TARGET = 0xFFFFFFFFu;
	// jr ra
	constexpr uint32_t RETURN_WORD = 0x03E00008u;
	constexpr uint32_t MAX_FUNCTION_SIZE = 0x100000u;
	// How far ahead of a forward jump its code is searched for a jump back.
	constexpr uint32_t JUMPBACK_SCAN_BYTES = 4096;
	constexpr uint32_t JUMPBACK_MAX_DISTANCE = 0x20000;

	// Branch kinds and conditions as the flags word holds them.
	constexpr uint32_t KIND_FIELD = 0x78;
	constexpr uint32_t KIND_CONDITIONAL = 0x10;
	constexpr uint32_t CONDITION_FIELD = 7;
	constexpr uint32_t COND_EQUAL = 1;
	constexpr uint32_t COND_NOT_EQUAL = 2;
	constexpr uint32_t COND_LESS_EQUAL_ZERO = 3;
	constexpr uint32_t COND_GREATER_ZERO = 4;
	constexpr uint32_t COND_LESS_ZERO = 5;
	constexpr uint32_t COND_GREATER_EQUAL_ZERO = 6;

	struct ScanRecord
	{
		uint32_t start;
		uint32_t last; // inclusive: the delay slot of the instruction that ends the function
		bool straight_leaf;
		bool suspected_no_return;
	};

	uint32_t BranchOffsetTarget(uint32_t address, uint32_t op)
	{
		return address + 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(op & 0xFFFF)) * 4);
	}

	// The target of a conditional branch (integer, FPU or COP0 condition, likely forms included), never
	// of a linking one.
	uint32_t GetBranchTarget(uint32_t address, uint32_t op)
	{
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if (!(flags & F::Branch) || (flags & F::Link))
			return NO_TARGET;
		if ((flags & 0x58) == KIND_CONDITIONAL || (flags & KIND_FIELD) == 0x40)
			return BranchOffsetTarget(address, op);
		return NO_TARGET;
	}

	// The target of a plain jump (j), not of jal.
	uint32_t GetJumpTarget(uint32_t address, uint32_t op)
	{
		if ((op >> 26) != 2)
			return NO_TARGET;
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if ((flags & (F::Branch | KIND_FIELD)) != (F::Branch | F::KindJump))
			return NO_TARGET;
		return (address & 0xF0000000u) + 4 * (op & 0x3FFFFFFu);
	}

	// Where a conditional branch whose outcome is fixed by its registers goes: its target when always
	// taken, the instruction after the delay slot when never taken.
	uint32_t GetSureBranchTarget(uint32_t address, uint32_t op)
	{
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if ((flags & (F::Branch | KIND_FIELD)) != (F::Branch | KIND_CONDITIONAL))
			return NO_TARGET;

		const uint32_t rs = (op >> 21) & 31;
		const uint32_t rt = (op >> 16) & 31;
		switch (flags & CONDITION_FIELD)
		{
			case COND_EQUAL:
				return (rs == rt) ? BranchOffsetTarget(address, op) : NO_TARGET;
			case COND_LESS_EQUAL_ZERO:
			case COND_GREATER_EQUAL_ZERO:
				return (rs == 0) ? BranchOffsetTarget(address, op) : NO_TARGET;
			case COND_NOT_EQUAL:
				return (rs == rt) ? address + 8 : NO_TARGET;
			case COND_GREATER_ZERO:
			case COND_LESS_ZERO:
				return (rs == 0) ? address + 8 : NO_TARGET;
			default:
				return NO_TARGET;
		}
	}

	uint32_t BranchOrJumpTarget(uint32_t address, uint32_t op)
	{
		const uint32_t target = GetBranchTarget(address, op);
		return (target != NO_TARGET) ? target : GetJumpTarget(address, op);
	}

	// Looks at the code a forward jump lands in for a branch back into the function being scanned
	// ([known_start, known_end]): such a jump is an else or a loop, not a tail call. Returns the
	// address of that branch back, or none.
	uint32_t ScanAheadForJumpback(uint32_t from, uint32_t known_start, uint32_t known_end, MemoryInterface& memory)
	{
		if (from > known_end + JUMPBACK_MAX_DISTANCE || from >= 0xFFFFF000u)
			return NO_TARGET;

		uint32_t furthest_jumpback = NO_TARGET;
		uint32_t closest_target = from;
		uint32_t closest_addr = NO_TARGET;
		for (uint32_t address = from; address < from + JUMPBACK_SCAN_BYTES; address += 4)
		{
			const uint32_t op = memory.Read32(address);
			const uint32_t target = BranchOrJumpTarget(address, op);
			if (target != NO_TARGET)
			{
				if (target >= known_start && target <= known_end)
					furthest_jumpback = address;
				if (target < closest_target && target < from && target > known_end)
				{
					closest_target = target;
					closest_addr = address;
				}
			}
			if (op == RETURN_WORD)
				break;
		}

		// A branch back to code between the function and the jump's target: if that code branches into
		// the function, the chain leads back too.
		if (closest_addr != NO_TARGET && furthest_jumpback == NO_TARGET)
		{
			for (uint32_t address = closest_target; address < from; address += 4)
			{
				const uint32_t target = BranchOrJumpTarget(address, memory.Read32(address));
				if (target != NO_TARGET && target >= known_start && target <= known_end)
					furthest_jumpback = closest_addr;
			}
		}

		return furthest_jumpback;
	}

	const ccc::Function* KnownFunctionAt(const ccc::SymbolDatabase& database, uint32_t address)
	{
		return database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(address));
	}

	std::vector<ScanRecord> FindFunctions(const ccc::SymbolDatabase& database, MemoryInterface& memory, uint32_t start,
		uint32_t end)
	{
		std::vector<ScanRecord> records;
		if (start >= end)
		{
			records.push_back({start, start + 4, true, false});
			return records;
		}

		uint32_t current_start = start;
		uint32_t furthest = 0;
		bool looking = false;
		bool is_straight_leaf = true;
		bool suspected_no_return = false;
		uint32_t addr = start;

		// An address that wraps past the top of the address space ends the scan there.
		const auto advance = [&addr](uint32_t new_addr) {
			if (new_addr <= addr)
				return false;
			addr = new_addr;
			return true;
		};

		while (addr < end)
		{
			// A function the database knows is taken as it is.
			if (const ccc::Function* known = KnownFunctionAt(database, addr);
				known && known->address() != ccc::INVALID_ADDRESS && known->size() != 0)
			{
				if (!advance(known->address() + known->size()))
					break;
				current_start = addr;
				furthest = 0;
				looking = false;
				continue;
			}

			const uint32_t op = memory.Read32(addr);
			bool ends = false;

			if (const uint32_t target = GetBranchTarget(addr, op); target != NO_TARGET)
			{
				is_straight_leaf = false;
				furthest = std::max(furthest, target);
				// beq zero, zero back up with no branch past it: a loop that never returns.
				if ((op >> 16) == 0x1000 && target < addr && furthest < addr)
				{
					ends = true;
					suspected_no_return = true;
				}
			}
			else if (const uint32_t jump = GetJumpTarget(addr, op); jump != NO_TARGET)
			{
				bool tail_call = false;
				if (jump < current_start)
				{
					tail_call = true;
				}
				else if (jump > addr && jump > furthest)
				{
					// A jump ahead: a tail call unless the code there jumps back into this function.
					const uint32_t known_end = furthest ? furthest : addr;
					const uint32_t jumpback = ScanAheadForJumpback(jump, current_start, known_end, memory);
					if (jumpback != NO_TARGET && jumpback > addr && jumpback > known_end)
						furthest = jumpback;
					else
						tail_call = true;
				}
				if (tail_call)
				{
					if (addr < furthest)
					{
						looking = true;
						addr += 4;
					}
					else
					{
						ends = true;
					}
				}
			}

			if (op == RETURN_WORD)
			{
				// A branch past the return keeps the function going.
				if (addr < furthest)
				{
					looking = true;
					addr += 4;
				}
				else
				{
					ends = true;
				}
			}

			if (looking && addr >= furthest)
			{
				const uint32_t word = memory.Read32(addr);
				uint32_t sure = GetSureBranchTarget(addr, word);
				if (sure == NO_TARGET && (op >> 26) == 2)
					sure = GetJumpTarget(addr, word);
				if (sure != NO_TARGET)
				{
					if (sure < addr)
					{
						ends = true;
					}
					else
					{
						const uint32_t known_end = furthest ? furthest : addr;
						const uint32_t jumpback = ScanAheadForJumpback(sure, current_start, known_end, memory);
						if (jumpback != NO_TARGET && jumpback > addr && jumpback > known_end)
							furthest = jumpback;
					}
				}
			}

			const bool known_after = (KnownFunctionAt(database, addr + 8) != nullptr);
			if (!known_after && !ends)
			{
				if (!advance(addr + 4))
					break;
				continue;
			}

			// The function ends with the delay slot at addr + 4. Zero words up to a 16-byte boundary
			// are its padding, unless another function starts right after it.
			if (!known_after)
			{
				while ((addr + 8) % 16 != 0 && memory.Read32(addr + 8) == 0)
					addr += 4;
			}
			records.push_back({current_start, addr + 4, is_straight_leaf, suspected_no_return});
			current_start = addr + 8;
			if (!advance(addr + 8))
				break;
			furthest = 0;
			looking = false;
			is_straight_leaf = true;
			suspected_no_return = false;
		}

		// What follows the last end: a function cut by the end of the range, or two words past it.
		records.push_back({current_start, addr + 4, is_straight_leaf, suspected_no_return});
		return records;
	}

	std::string ScannedFunctionName(const ccc::SymbolDatabase& database, uint32_t address)
	{
		for (const auto& [label_address, handle] : database.labels.handles_from_starting_address(address))
		{
			const ccc::Label* label = database.labels.symbol_from_handle(handle);
			if (label && !label->is_compiler_marker)
				return label->name();
		}
		return fmt::format("z_un_{:08x}", address);
	}
} // namespace

std::optional<uint32_t> MIPSAnalyst::HashFunction(const ccc::Function& function, MemoryInterface& memory)
{
	if (function.address() == ccc::INVALID_ADDRESS || function.size() == 0 || function.size() > MAX_FUNCTION_SIZE)
		return std::nullopt;

	uint32_t hash = 0;
	for (uint32_t i = 0; i < function.size() / 4; i++)
	{
		bool valid = false;
		const uint32_t word = memory.Read32(function.address() + 4 * i, &valid);
		if (!valid)
			return std::nullopt;
		hash = hash * 31 + (word >> 26);
	}
	return hash;
}

void MIPSAnalyst::ScanForFunctions(
	ccc::SymbolDatabase& database, MemoryInterface& memory, uint32_t start, uint32_t end, bool generate_hashes)
{
	const std::vector<ScanRecord> records = FindFunctions(database, memory, start, end);

	const ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Function Scanner");
	if (!source.success())
	{
		Console::Error("MIPSAnalyst: %s", source.error().message.c_str());
		return;
	}

	for (const ScanRecord& record : records)
	{
		ccc::Function* function =
			database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(record.start));
		const bool created = (function == nullptr);
		if (created)
		{
			ccc::Result<ccc::Function*> result = database.functions.create_symbol(
				ScannedFunctionName(database, record.start), record.start, *source, nullptr);
			if (!result.success())
			{
				Console::Error("MIPSAnalyst: %s", result.error().message.c_str());
				return;
			}
			function = *result;
		}

		if (function->size() == 0)
			function->set_size(record.last - record.start + 4);

		if (created && generate_hashes)
		{
			if (const std::optional<uint32_t> hash = HashFunction(*function, memory))
				function->set_original_hash(*hash);
		}

		function->is_no_return = record.suspected_no_return;
	}
}
