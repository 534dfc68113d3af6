// The bit reader and the canonical Huffman decoder of compressed hunk maps and of the huff codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads bits most significant first. Reads past the end give zero bits and mark the reader
// overflowed.
class ChdBitReader
{
public:
	ChdBitReader(const uint8_t* data, size_t length);

	// 0 to 32 bits.
	uint32_t Peek(uint32_t numbits);
	void Remove(uint32_t numbits);
	uint32_t Read(uint32_t numbits);

	// Whether more bits were consumed than the data holds.
	bool Overflowed() const;

	// Bytes of the data consumed so far (a partly read byte counts).
	size_t BytesRead() const;

private:
	const uint8_t* m_data;
	size_t m_length;
	size_t m_byteOffset = 0;
	uint64_t m_buffer = 0;
	uint32_t m_bits = 0;
};

class ChdHuffmanDecoder
{
public:
	ChdHuffmanDecoder(uint32_t numcodes, uint32_t maxbits);

	// The code lengths written as runs (the hunk map's tree).
	bool ImportTreeRle(ChdBitReader& bits);
	// The code lengths themselves Huffman-coded through a small tree (the huff codec's tree).
	bool ImportTreeHuffman(ChdBitReader& bits);

	uint32_t DecodeOne(ChdBitReader& bits);

private:
	bool AssignCanonicalCodes();
	void BuildLookupTable();

	uint32_t m_numcodes;
	uint32_t m_maxbits;
	std::vector<uint8_t> m_numbits;
	std::vector<uint32_t> m_codes;
	// Indexed by the next maxbits bits: (symbol << 5) | code length.
	std::vector<uint32_t> m_lookup;
};
