#include "core/Debugger/MIPSAnalyst.h"

#include "ccc/symbol_database.h"
#include "common/Console.h"
#include "core/DebugTools/MemoryInterface.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/InstructionFields.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	namespace ScanFlags = R5900::OpcodeFlags;

	constexpr uint32_t SCAN_NO_TARGET = 0xFFFFFFFFu;
	// jr ra
	constexpr uint32_t SCAN_RETURN_WORD = 0x03E00008u;
	constexpr uint32_t SCAN_MAX_FUNCTION_SIZE = 0x100000u;
	// How far ahead of a forward jump its code is searched for a jump back.
	constexpr uint32_t SCAN_JUMPBACK_BYTES = 4096;
	constexpr uint32_t SCAN_JUMPBACK_MAX_DISTANCE = 0x20000;

	// Branch kinds and conditions as the flags word holds them.
	constexpr uint32_t SCAN_KIND_FIELD = 0x78;
	constexpr uint32_t SCAN_KIND_CONDITIONAL = 0x10;
	constexpr uint32_t SCAN_CONDITION_FIELD = 7;
	constexpr uint32_t SCAN_COND_EQUAL = 1;
	constexpr uint32_t SCAN_COND_NOT_EQUAL = 2;
	constexpr uint32_t SCAN_COND_LESS_EQUAL_ZERO = 3;
	constexpr uint32_t SCAN_COND_GREATER_ZERO = 4;
	constexpr uint32_t SCAN_COND_LESS_ZERO = 5;
	constexpr uint32_t SCAN_COND_GREATER_EQUAL_ZERO = 6;

	struct ScanRecord
	{
		uint32_t start;
		uint32_t last; // inclusive: the delay slot of the instruction that ends the function
		bool straight_leaf;
		bool suspected_no_return;
	};

	uint32_t ScanBranchOffsetTarget(uint32_t address, uint32_t op)
	{
		return address + 4 + static_cast<uint32_t>(InstructionFields::Imm(op) * 4);
	}

	// The target of a conditional branch (integer, FPU or COP0 condition, likely forms included), never
	// of a linking one.
	uint32_t ScanBranchTarget(uint32_t address, uint32_t op)
	{
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if (!(flags & ScanFlags::Branch) || (flags & ScanFlags::Link))
			return SCAN_NO_TARGET;
		if ((flags & 0x58) == SCAN_KIND_CONDITIONAL || (flags & SCAN_KIND_FIELD) == 0x40)
			return ScanBranchOffsetTarget(address, op);
		return SCAN_NO_TARGET;
	}

	// The target of a plain jump (j), not of jal.
	uint32_t ScanJumpTarget(uint32_t address, uint32_t op)
	{
		if ((op >> 26) != 2)
			return SCAN_NO_TARGET;
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if ((flags & (ScanFlags::Branch | SCAN_KIND_FIELD)) != (ScanFlags::Branch | ScanFlags::KindJump))
			return SCAN_NO_TARGET;
		return (address & 0xF0000000u) + 4 * InstructionFields::Target(op);
	}

	// Where a conditional branch whose outcome is fixed by its registers goes: its target when always
	// taken, the instruction after the delay slot when never taken.
	uint32_t ScanSureBranchTarget(uint32_t address, uint32_t op)
	{
		const uint32_t flags = R5900::LookupOpcode(op).info;
		if ((flags & (ScanFlags::Branch | SCAN_KIND_FIELD)) != (ScanFlags::Branch | SCAN_KIND_CONDITIONAL))
			return SCAN_NO_TARGET;

		const uint32_t rs = InstructionFields::Rs(op);
		const uint32_t rt = InstructionFields::Rt(op);
		switch (flags & SCAN_CONDITION_FIELD)
		{
			case SCAN_COND_EQUAL:
				return (rs == rt) ? ScanBranchOffsetTarget(address, op) : SCAN_NO_TARGET;
			case SCAN_COND_LESS_EQUAL_ZERO:
			case SCAN_COND_GREATER_EQUAL_ZERO:
				return (rs == 0) ? ScanBranchOffsetTarget(address, op) : SCAN_NO_TARGET;
			case SCAN_COND_NOT_EQUAL:
				return (rs == rt) ? address + 8 : SCAN_NO_TARGET;
			case SCAN_COND_GREATER_ZERO:
			case SCAN_COND_LESS_ZERO:
				return (rs == 0) ? address + 8 : SCAN_NO_TARGET;
			default:
				return SCAN_NO_TARGET;
		}
	}

	uint32_t ScanBranchOrJumpTarget(uint32_t address, uint32_t op)
	{
		const uint32_t target = ScanBranchTarget(address, op);
		return (target != SCAN_NO_TARGET) ? target : ScanJumpTarget(address, op);
	}

	// Looks at the code a forward jump lands in for a branch back into the function being scanned
	// ([known_start, known_end]): such a jump is an else or a loop, not a tail call. Returns the
	// address of that branch back, or none.
	uint32_t ScanAheadForJumpback(uint32_t from, uint32_t known_start, uint32_t known_end, MemoryInterface& memory)
	{
		if (from > known_end + SCAN_JUMPBACK_MAX_DISTANCE || from >= 0xFFFFF000u)
			return SCAN_NO_TARGET;

		uint32_t furthest_jumpback = SCAN_NO_TARGET;
		uint32_t closest_target = from;
		uint32_t closest_addr = SCAN_NO_TARGET;
		for (uint32_t address = from; address < from + SCAN_JUMPBACK_BYTES; address += 4)
		{
			const uint32_t op = memory.Read32(address);
			const uint32_t target = ScanBranchOrJumpTarget(address, op);
			if (target != SCAN_NO_TARGET)
			{
				if (target >= known_start && target <= known_end)
					furthest_jumpback = address;
				if (target < closest_target && target < from && target > known_end)
				{
					closest_target = target;
					closest_addr = address;
				}
			}
			if (op == SCAN_RETURN_WORD)
				break;
		}

		// A branch back to code between the function and the jump's target: if that code branches into
		// the function, the chain leads back too.
		if (closest_addr != SCAN_NO_TARGET && furthest_jumpback == SCAN_NO_TARGET)
		{
			for (uint32_t address = closest_target; address < from; address += 4)
			{
				const uint32_t target = ScanBranchOrJumpTarget(address, memory.Read32(address));
				if (target != SCAN_NO_TARGET && target >= known_start && target <= known_end)
					furthest_jumpback = closest_addr;
			}
		}

		return furthest_jumpback;
	}

	const ccc::Function* ScanKnownFunctionAt(const ccc::SymbolDatabase& database, uint32_t address)
	{
		return database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(address));
	}

	std::vector<ScanRecord> ScanFindFunctions(const ccc::SymbolDatabase& database, MemoryInterface& memory, uint32_t start,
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
			if (const ccc::Function* known = ScanKnownFunctionAt(database, addr);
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

			if (const uint32_t target = ScanBranchTarget(addr, op); target != SCAN_NO_TARGET)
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
			else if (const uint32_t jump = ScanJumpTarget(addr, op); jump != SCAN_NO_TARGET)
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
					if (jumpback != SCAN_NO_TARGET && jumpback > addr && jumpback > known_end)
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

			if (op == SCAN_RETURN_WORD)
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
				uint32_t sure = ScanSureBranchTarget(addr, word);
				if (sure == SCAN_NO_TARGET && (op >> 26) == 2)
					sure = ScanJumpTarget(addr, word);
				if (sure != SCAN_NO_TARGET)
				{
					if (sure < addr)
					{
						ends = true;
					}
					else
					{
						const uint32_t known_end = furthest ? furthest : addr;
						const uint32_t jumpback = ScanAheadForJumpback(sure, current_start, known_end, memory);
						if (jumpback != SCAN_NO_TARGET && jumpback > addr && jumpback > known_end)
							furthest = jumpback;
					}
				}
			}

			const bool known_after = (ScanKnownFunctionAt(database, addr + 8) != nullptr);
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

	std::string ScanFunctionName(const ccc::SymbolDatabase& database, uint32_t address)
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
	if (function.address() == ccc::INVALID_ADDRESS || function.size() == 0 || function.size() > SCAN_MAX_FUNCTION_SIZE)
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
	const std::vector<ScanRecord> records = ScanFindFunctions(database, memory, start, end);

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
				ScanFunctionName(database, record.start), record.start, *source, nullptr);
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
