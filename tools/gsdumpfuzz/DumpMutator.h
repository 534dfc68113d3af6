// Mutations of GS dumps for the dump fuzzer: a seed dump (uncompressed, as the dump writer writes
// it) is read into its parts (header block, state, register block, packets, the GIF tags and A+D
// register writes inside the transfers) and one to three changes are made that aim at those parts
// (header fields, packet types and paths, transfer sizes, GIF tag fields, register values, FIFO
// read counts, whole packets dropped or repeated), or at plain bytes (flips, cuts, insertions).
// The same seed number gives the same mutant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DumpMutator
{
	// A mutant is never more than this many bytes longer than its seed.
	static constexpr size_t MAX_GROWTH = 64 * 1024;

	// A small deterministic generator (splitmix64): the same on every platform and library.
	class Random
	{
	public:
		explicit Random(uint64_t seed) : m_state(seed) {}
		uint64_t Next();
		// A number below `bound` (0 when bound is 0).
		uint64_t Below(uint64_t bound) { return bound ? Next() % bound : 0; }
		bool OneIn(uint32_t n) { return Below(n) == 0; }

	private:
		uint64_t m_state;
	};

	// The parts of an uncompressed dump that the mutations aim at; offsets into the dump's bytes.
	struct Layout
	{
		size_t header_start = 0; // the header block after marker and block size
		size_t header_size = 0;
		size_t regs_start = 0; // the register block before the packets
		size_t packets_start = 0;
		struct Packet
		{
			size_t start; // the type byte
			size_t size; // type byte, fields and payload
			uint8_t type;
		};
		std::vector<Packet> packets;
		std::vector<size_t> gif_tags; // the 16 bytes of each GIF tag in a transfer
		std::vector<size_t> ad_writes; // the 16 bytes of each A+D register write
		std::vector<size_t> reg_blocks; // the 8192 bytes of each register block
	};

	// Reads what can be read of the layout; a dump cut short or damaged gives what came before.
	Layout ReadLayout(const std::vector<uint8_t>& dump);

	// The mutant of `seed_dump` for the number `seed`, with a short description of each change in
	// *what (when given).
	std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed_dump, uint64_t seed, std::string* what = nullptr);
} // namespace DumpMutator
