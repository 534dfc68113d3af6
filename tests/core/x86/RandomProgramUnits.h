// Pieces of the recompilers' seeded random program generators: the generator's draws, and a
// program laid out as units of words whose control transfers are linked to the units they go to
// once every unit's place is known.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace RandomProgramUnits
{
	// Draws from one seeded engine, the same on every host.
	class Draws
	{
	public:
		explicit Draws(uint64_t seed)
			: m_rng(seed)
		{
		}

		uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
		bool Chance(uint32_t in) { return Below(in) == 0; }
		// An immediate field, one of the values at the edges a third of the time.
		uint32_t Imm16()
		{
			static const uint32_t special[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0xF};
			return Chance(3) ? special[Below(std::size(special))] : Below(0x10000);
		}
		std::mt19937_64& Engine() { return m_rng; }

	private:
		std::mt19937_64 m_rng;
	};

	struct Unit
	{
		enum Kind
		{
			Plain,
			Branch,
			Jump,
			RegisterJump,
		};
		std::vector<uint32_t> words;
		int target = -1; // the unit a control transfer goes to (the count of units: the end)
		Kind kind = Plain;
		uint32_t control = 0; // the control transfer's word within the unit
	};

	// The units' words in order, loaded at address, with each control transfer linked to its
	// target: a branch's offset, a jump's target field, or the LUI and ORI (the unit's first two
	// words) that load a register jump's target. A target equal to the count of units is the end,
	// right after the last unit.
	inline std::vector<uint32_t> Link(std::vector<Unit>& units, uint32_t address)
	{
		std::vector<uint32_t> start;
		uint32_t at = 0;
		for (const Unit& u : units)
		{
			start.push_back(at);
			at += static_cast<uint32_t>(u.words.size());
		}
		const uint32_t end = at;
		std::vector<uint32_t> words;
		for (size_t i = 0; i < units.size(); i++)
		{
			Unit& u = units[i];
			if (u.target >= 0)
			{
				const uint32_t target = static_cast<size_t>(u.target) < units.size() ? start[u.target] : end;
				const uint32_t branch = start[i] + u.control;
				const uint32_t target_address = address + 4 * target;
				uint32_t& w = u.words[u.control];
				switch (u.kind)
				{
					case Unit::Branch: w |= (target - branch - 1) & 0xFFFF; break;
					case Unit::Jump: w |= (target_address >> 2) & 0x3FFFFFF; break;
					case Unit::RegisterJump:
						u.words[0] |= target_address >> 16;
						u.words[1] |= target_address & 0xFFFF;
						break;
					default: break;
				}
			}
			words.insert(words.end(), u.words.begin(), u.words.end());
		}
		return words;
	}
} // namespace RandomProgramUnits
