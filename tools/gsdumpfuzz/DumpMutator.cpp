#include "tools/gsdumpfuzz/DumpMutator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// The dump's layout: marker, header block size, header block (36 bytes and more), the GS state,
	// the register block, then the packets.
	constexpr uint32_t DUMP_MARKER = 0xFFFFFFFFu;
	constexpr size_t HEADER_FIELDS = 36;
	constexpr size_t REGISTER_BLOCK_SIZE = 8192;
	constexpr uint8_t PACKET_TRANSFER = 0;
	constexpr uint8_t PACKET_VSYNC = 1;
	constexpr uint8_t PACKET_READ_FIFO2 = 2;
	constexpr uint8_t PACKET_REGISTERS = 3;
	constexpr uint8_t GIF_REG_A_D = 0xE;
	// Tags and register writes remembered per dump; enough to reach every part of a seed.
	constexpr size_t MAX_TARGETS = 1 << 16;

	uint32_t ReadU32(const std::vector<uint8_t>& d, size_t at)
	{
		uint32_t v;
		std::memcpy(&v, d.data() + at, 4);
		return v;
	}

	uint64_t ReadU64(const std::vector<uint8_t>& d, size_t at)
	{
		uint64_t v;
		std::memcpy(&v, d.data() + at, 8);
		return v;
	}

	void WriteU32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
	void WriteU64(std::vector<uint8_t>& d, size_t at, uint64_t v) { std::memcpy(d.data() + at, &v, 8); }

	// Values that sit on the edges sizes, counts and coordinates are checked against, and floats
	// that no conversion to integer survives unchecked.
	constexpr uint32_t INTERESTING_32[] = {0u, 1u, 2u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0x3FFu, 0x400u, 0x7FFu, 0x800u,
		0xFFFFu, 0x10000u, 0x3FFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FC00000u /* NaN */,
		0x7F800000u /* inf */, 0xFF800000u /* -inf */, 0x4F32D05Eu /* 3e9 */, 0xCF32D05Eu /* -3e9 */,
		0x00000001u /* denormal */};

	uint32_t InterestingValue(DumpMutator::Random& rng)
	{
		return INTERESTING_32[rng.Below(std::size(INTERESTING_32))];
	}

	// A new value for a bit field of `width` bits: an edge, a neighbour of the old value or any.
	uint64_t FieldValue(DumpMutator::Random& rng, uint64_t old, unsigned width)
	{
		const uint64_t mask = (width >= 64) ? ~0ull : ((1ull << width) - 1);
		switch (rng.Below(5))
		{
			case 0: return 0;
			case 1: return mask;
			case 2: return (old + 1) & mask;
			case 3: return (old - 1) & mask;
			default: return rng.Next() & mask;
		}
	}

	uint64_t SetField(uint64_t word, unsigned shift, unsigned width, uint64_t value)
	{
		const uint64_t mask = ((width >= 64) ? ~0ull : ((1ull << width) - 1)) << shift;
		return (word & ~mask) | ((value << shift) & mask);
	}

	uint64_t GetField(uint64_t word, unsigned shift, unsigned width)
	{
		return (word >> shift) & ((width >= 64) ? ~0ull : ((1ull << width) - 1));
	}

	// The GIF tags of one transfer's payload, and the A+D writes of its PACKED tags.
	void ReadGifTags(const std::vector<uint8_t>& d, size_t start, size_t size, DumpMutator::Layout* layout)
	{
		size_t q = 0;
		const size_t quadwords = size / 16;
		while (q < quadwords && layout->gif_tags.size() < MAX_TARGETS)
		{
			const size_t tag_at = start + q * 16;
			const uint64_t lo = ReadU64(d, tag_at);
			const uint64_t regs = ReadU64(d, tag_at + 8);
			layout->gif_tags.push_back(tag_at);
			const uint64_t nloop = lo & 0x7FFF;
			const unsigned flg = static_cast<unsigned>((lo >> 58) & 3);
			const unsigned nreg = static_cast<unsigned>((lo >> 60) & 0xF) ? static_cast<unsigned>((lo >> 60) & 0xF) : 16;
			q++;
			uint64_t body;
			if (flg == 0)
			{
				body = nloop * nreg;
				for (uint64_t i = 0; i < body && q + i < quadwords && layout->ad_writes.size() < MAX_TARGETS; i++)
				{
					if (((regs >> ((i % nreg) * 4)) & 0xF) == GIF_REG_A_D)
						layout->ad_writes.push_back(start + (q + i) * 16);
				}
			}
			else if (flg == 1)
				body = (nloop * nreg + 1) / 2;
			else
				body = nloop;
			q += static_cast<size_t>(std::min<uint64_t>(body, quadwords - std::min(q, quadwords)));
		}
	}

	// A byte offset below size + extra for the plain byte changes: mostly among the packets, since
	// the GS state before them (local memory, most of a seed's bytes) only holds pixels.
	size_t PlainPosition(DumpMutator::Random& rng, const DumpMutator::Layout& layout, size_t size, size_t extra)
	{
		if (layout.packets_start > 0 && layout.packets_start < size && !rng.OneIn(8))
			return layout.packets_start + static_cast<size_t>(rng.Below(size - layout.packets_start + extra));
		return static_cast<size_t>(rng.Below(size + extra));
	}
} // namespace

uint64_t DumpMutator::Random::Next()
{
	uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

DumpMutator::Layout DumpMutator::ReadLayout(const std::vector<uint8_t>& d)
{
	Layout layout;
	if (d.size() < 8)
		return layout;
	const uint32_t marker = ReadU32(d, 0);
	const uint64_t block = ReadU32(d, 4);
	layout.header_start = 8;
	layout.header_size = static_cast<size_t>(std::min<uint64_t>(block, d.size() - 8));
	uint64_t pos = 8 + block;
	if (marker == DUMP_MARKER && block >= HEADER_FIELDS && pos <= d.size())
		pos += ReadU32(d, 8 + 4); // the GS state follows the header block
	if (pos + REGISTER_BLOCK_SIZE > d.size())
		return layout;
	layout.regs_start = static_cast<size_t>(pos);
	layout.reg_blocks.push_back(layout.regs_start);
	pos += REGISTER_BLOCK_SIZE;
	layout.packets_start = static_cast<size_t>(pos);

	while (pos < d.size())
	{
		const size_t start = static_cast<size_t>(pos);
		const uint8_t type = d[start];
		uint64_t size;
		switch (type)
		{
			case PACKET_TRANSFER:
				if (start + 6 > d.size())
					return layout;
				size = 6 + static_cast<uint64_t>(ReadU32(d, start + 2));
				break;
			case PACKET_VSYNC: size = 2; break;
			case PACKET_READ_FIFO2: size = 5; break;
			case PACKET_REGISTERS: size = 1 + REGISTER_BLOCK_SIZE; break;
			default: return layout;
		}
		if (start + size > d.size())
			return layout;
		layout.packets.push_back({start, static_cast<size_t>(size), type});
		if (type == PACKET_TRANSFER)
			ReadGifTags(d, start + 6, static_cast<size_t>(size - 6), &layout);
		else if (type == PACKET_REGISTERS)
			layout.reg_blocks.push_back(start + 1);
		pos += size;
	}
	return layout;
}

std::vector<uint8_t> DumpMutator::Mutate(const std::vector<uint8_t>& seed_dump, uint64_t seed, std::string* what)
{
	Random rng(seed);
	std::vector<uint8_t> d = seed_dump;
	const size_t limit = seed_dump.size() + MAX_GROWTH;
	const unsigned changes = 1 + static_cast<unsigned>(rng.Below(3));
	if (what)
		what->clear();
	unsigned made = 0;
	auto note = [what, &made](const char* text, size_t at) {
		made++;
		if (!what)
			return;
		char line[96];
		std::snprintf(line, sizeof(line), "%s%s at %zu", what->empty() ? "" : "; ", text, at);
		*what += line;
	};

	// A change that finds nothing to aim at (no transfer, no FIFO read) is drawn again.
	for (unsigned change = 0, attempt = 0; change < changes && attempt < changes * 16; attempt++)
	{
		const unsigned made_before = made;
		// Each change sees the dump as the changes before it left it.
		const Layout layout = ReadLayout(d);
		const Layout::Packet* packet = layout.packets.empty() ? nullptr : &layout.packets[rng.Below(layout.packets.size())];
		switch (rng.Below(14))
		{
			case 0: // bit flips in a few bytes anywhere
			{
				if (d.empty())
					break;
				const unsigned count = 1 + static_cast<unsigned>(rng.Below(8));
				for (unsigned i = 0; i < count; i++)
				{
					const size_t at = PlainPosition(rng, layout, d.size(), 0);
					d[at] ^= static_cast<uint8_t>(1u << rng.Below(8));
					note("bit flip", at);
				}
				break;
			}
			case 1: // an edge value in a 32-bit word anywhere
			{
				if (d.size() < 4)
					break;
				const size_t at = PlainPosition(rng, layout, d.size() - 3, 0);
				WriteU32(d, at, InterestingValue(rng));
				note("edge value", at);
				break;
			}
			case 2: // cut short
			{
				const size_t at = PlainPosition(rng, layout, d.size(), 1);
				d.resize(at);
				note("cut", at);
				break;
			}
			case 3: // bytes inserted or removed
			{
				const size_t at = PlainPosition(rng, layout, d.size(), 1);
				const size_t count = 1 + static_cast<size_t>(rng.Below(64));
				if (rng.OneIn(2))
				{
					std::vector<uint8_t> bytes(count);
					for (uint8_t& b : bytes)
						b = static_cast<uint8_t>(rng.Next());
					d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
					note("insertion", at);
				}
				else
				{
					d.erase(d.begin() + static_cast<std::ptrdiff_t>(at),
						d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), at + count)));
					note("removal", at);
				}
				break;
			}
			case 4: // a header field (block size, state size, serial and screenshot fields)
			{
				if (d.size() < 8 + HEADER_FIELDS)
					break;
				const size_t at = rng.OneIn(4) ? 4 : 8 + 4 * static_cast<size_t>(rng.Below(HEADER_FIELDS / 4));
				WriteU32(d, at, rng.OneIn(2) ? InterestingValue(rng) : static_cast<uint32_t>(FieldValue(rng, ReadU32(d, at), 32)));
				note("header field", at);
				break;
			}
			case 5: // a transfer's size
			{
				if (!packet || packet->type != PACKET_TRANSFER)
					break;
				const uint32_t old = ReadU32(d, packet->start + 2);
				const uint32_t value = rng.OneIn(2) ? InterestingValue(rng) : old + static_cast<uint32_t>(rng.Below(33)) - 16;
				WriteU32(d, packet->start + 2, value);
				note("transfer size", packet->start + 2);
				break;
			}
			case 6: // a packet's type or a transfer's path
			{
				if (!packet)
					break;
				const bool path = packet->type == PACKET_TRANSFER && rng.OneIn(2);
				d[packet->start + (path ? 1 : 0)] = static_cast<uint8_t>(rng.Below(6));
				note(path ? "transfer path" : "packet type", packet->start);
				break;
			}
			case 7:
			case 8: // a GIF tag field: NLOOP, EOP, PRE, PRIM, FLG, NREG or a register of REGS
			{
				if (layout.gif_tags.empty())
					break;
				const size_t at = layout.gif_tags[rng.Below(layout.gif_tags.size())];
				static constexpr struct { unsigned shift, width; } FIELDS[] = {
					{0, 15}, {15, 1}, {46, 1}, {47, 11}, {58, 2}, {60, 4}};
				if (rng.OneIn(4))
				{
					const unsigned shift = 4 * static_cast<unsigned>(rng.Below(16));
					WriteU64(d, at + 8, SetField(ReadU64(d, at + 8), shift, 4, rng.Below(16)));
				}
				else
				{
					const auto& f = FIELDS[rng.Below(std::size(FIELDS))];
					const uint64_t lo = ReadU64(d, at);
					WriteU64(d, at, SetField(lo, f.shift, f.width, FieldValue(rng, GetField(lo, f.shift, f.width), f.width)));
				}
				note("GIF tag", at);
				break;
			}
			case 9:
			case 10: // an A+D register write: its value (a bit field or a 32-bit half) or its address
			{
				if (layout.ad_writes.empty())
					break;
				const size_t at = layout.ad_writes[rng.Below(layout.ad_writes.size())];
				const unsigned how = static_cast<unsigned>(rng.Below(8));
				if (how == 0)
					d[at + 8] = static_cast<uint8_t>(rng.Below(0x64));
				else if (how == 1)
					WriteU32(d, at + 4 * rng.Below(2), InterestingValue(rng));
				else
				{
					const unsigned width = 1 + static_cast<unsigned>(rng.Below(12));
					const unsigned shift = static_cast<unsigned>(rng.Below(65 - width));
					const uint64_t v = ReadU64(d, at);
					WriteU64(d, at, SetField(v, shift, width, FieldValue(rng, GetField(v, shift, width), width)));
				}
				note("A+D write", at);
				break;
			}
			case 11: // a FIFO read's count
			{
				const Layout::Packet* read = nullptr;
				for (const Layout::Packet& p : layout.packets)
					if (p.type == PACKET_READ_FIFO2 && (!read || rng.OneIn(2)))
						read = &p;
				if (!read)
					break;
				WriteU32(d, read->start + 1, InterestingValue(rng));
				note("FIFO read count", read->start + 1);
				break;
			}
			case 12: // a privileged register in a register block (display, frame buffer, modes)
			{
				if (layout.reg_blocks.empty())
					break;
				const size_t at = layout.reg_blocks[rng.Below(layout.reg_blocks.size())] + 8 * static_cast<size_t>(rng.Below(16 * 2));
				const unsigned width = 1 + static_cast<unsigned>(rng.Below(12));
				const unsigned shift = static_cast<unsigned>(rng.Below(65 - width));
				const uint64_t v = ReadU64(d, at);
				WriteU64(d, at, SetField(v, shift, width, FieldValue(rng, GetField(v, shift, width), width)));
				note("register block", at);
				break;
			}
			default: // a whole packet dropped or repeated elsewhere
			{
				if (!packet)
					break;
				if (rng.OneIn(2))
				{
					d.erase(d.begin() + static_cast<std::ptrdiff_t>(packet->start),
						d.begin() + static_cast<std::ptrdiff_t>(packet->start + packet->size));
					note("packet dropped", packet->start);
				}
				else if (d.size() + packet->size <= limit)
				{
					const std::vector<uint8_t> copy(d.begin() + static_cast<std::ptrdiff_t>(packet->start),
						d.begin() + static_cast<std::ptrdiff_t>(packet->start + packet->size));
					const size_t to = layout.packets[rng.Below(layout.packets.size())].start;
					d.insert(d.begin() + static_cast<std::ptrdiff_t>(to), copy.begin(), copy.end());
					note("packet repeated", to);
				}
				break;
			}
		}
		if (d.size() > limit)
			d.resize(limit);
		if (made != made_before)
			change++;
	}
	return d;
}
