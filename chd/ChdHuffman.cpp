/*
 * Turns a packed bit stream into Huffman symbols in two stages. An import reads one code length
 * per symbol, derives canonical codes from the lengths, then fills a table indexed by the next
 * maxbits bits. After that, DecodeOne needs one peek and one lookup per symbol. Both stages draw
 * from the caller's bit reader, so the symbols must be read from the same reader right after its
 * tree.
 */
#include "chd/ChdHuffman.h"

#include <algorithm>

ChdBitReader::ChdBitReader(const uint8_t* data, size_t length)
	: m_data(data)
	, m_length(length)
{
}

uint32_t ChdBitReader::Peek(uint32_t numbits)
{
	if (numbits == 0)
		return 0;
	while (m_bits < numbits)
	{
		// Past the end, zero bytes are still counted in the offset, which is how Overflowed can
		// tell later that they were consumed.
		const uint64_t byte = (m_byteOffset < m_length) ? m_data[m_byteOffset] : 0;
		m_byteOffset++;
		m_buffer |= byte << (56 - m_bits);
		m_bits += 8;
	}
	return static_cast<uint32_t>(m_buffer >> (64 - numbits));
}

void ChdBitReader::Remove(uint32_t numbits)
{
	if (numbits == 0)
		return;
	// Needs at least numbits bits already buffered by Peek, otherwise the unsigned m_bits wraps.
	m_buffer <<= numbits;
	m_bits -= numbits;
}

uint32_t ChdBitReader::Read(uint32_t numbits)
{
	const uint32_t value = Peek(numbits);
	Remove(numbits);
	return value;
}

bool ChdBitReader::Overflowed() const
{
	// Whole bytes still buffered are subtracted, so peeking beyond the end is no overflow until
	// those bits are removed.
	return (m_byteOffset - m_bits / 8) > m_length;
}

size_t ChdBitReader::BytesRead() const
{
	return m_byteOffset - m_bits / 8;
}

ChdHuffmanDecoder::ChdHuffmanDecoder(uint32_t numcodes, uint32_t maxbits)
	: m_numcodes(numcodes)
	, m_maxbits(maxbits)
	, m_numbits(numcodes, 0)
	, m_codes(numcodes, 0)
	, m_lookup(size_t(1) << maxbits, 0)
{
}

bool ChdHuffmanDecoder::ImportTreeRle(ChdBitReader& bits)
{
	const uint32_t fieldbits = (m_maxbits >= 16) ? 5 : (m_maxbits >= 8) ? 4 : 3;
	uint32_t cur = 0;
	while (cur < m_numcodes)
	{
		uint32_t length = bits.Read(fieldbits);
		if (length != 1)
		{
			m_numbits[cur++] = static_cast<uint8_t>(length);
			continue;
		}
		// 1 escapes: 1 again is a length of 1, anything else is a length repeated count + 3 times.
		length = bits.Read(fieldbits);
		if (length == 1)
		{
			m_numbits[cur++] = 1;
			continue;
		}
		const uint32_t repeat = bits.Read(fieldbits) + 3;
		if (repeat > m_numcodes - cur)
			return false;
		for (uint32_t i = 0; i < repeat; i++)
			m_numbits[cur++] = static_cast<uint8_t>(length);
	}
	if (!AssignCanonicalCodes())
		return false;
	BuildLookupTable();
	return !bits.Overflowed();
}

bool ChdHuffmanDecoder::ImportTreeHuffman(ChdBitReader& bits)
{
	// The small tree: 24 symbols (0 starts a run, n codes a length of n - 1) of at most 6 bits.
	ChdHuffmanDecoder small(24, 6);
	small.m_numbits[0] = static_cast<uint8_t>(bits.Read(3));
	const uint32_t start = bits.Read(3) + 1;
	uint32_t last = 0;
	for (uint32_t index = 1; index < 24; index++)
	{
		// A start field of 2 gives start 3, leaving symbols 1 and 2 without a code; a 7 ends the
		// list and zeroes the rest.
		if (index < start || last == 7)
		{
			small.m_numbits[index] = 0;
		}
		else
		{
			last = bits.Read(3);
			small.m_numbits[index] = static_cast<uint8_t>((last == 7) ? 0 : last);
		}
	}
	if (!small.AssignCanonicalCodes())
		return false;
	small.BuildLookupTable();

	// Bits of the long run count: enough for numcodes - 9.
	uint32_t runbits = 0;
	// For 256 codes, 247 needs 8 bits.
	for (uint32_t temp = m_numcodes - 9; temp != 0; temp >>= 1)
		runbits++;

	uint32_t cur = 0;
	uint8_t previous = 0;
	while (cur < m_numcodes)
	{
		const uint32_t value = small.DecodeOne(bits);
		if (value != 0)
		{
			previous = static_cast<uint8_t>(value - 1);
			m_numbits[cur++] = previous;
			continue;
		}
		uint32_t count = bits.Read(3) + 2;
		if (count == 7 + 2)
			count += bits.Read(runbits);
		// A run reaching past the last symbol is cut off here, whereas ImportTreeRle rejects it.
		for (; count != 0 && cur < m_numcodes; count--)
			m_numbits[cur++] = previous;
		if (bits.Overflowed())
			return false;
	}
	if (!AssignCanonicalCodes())
		return false;
	BuildLookupTable();
	return !bits.Overflowed();
}

bool ChdHuffmanDecoder::AssignCanonicalCodes()
{
	uint32_t histogram[33] = {};
	for (uint32_t i = 0; i < m_numcodes; i++)
	{
		// Also keeps the shift in BuildLookupTable from going negative.
		if (m_numbits[i] > m_maxbits)
			return false;
		histogram[m_numbits[i]]++;
	}
	// Longer codes take the lower numbers; each length's codes must fill whole pairs of the next
	// shorter length, or the lengths describe no tree.
	uint32_t start = 0;
	// Lengths 1, 2, 2 give the two long codes 00 and 01, then start becomes 1 and the short code
	// is 1.
	for (uint32_t length = 32; length > 0; length--)
	{
		const uint32_t next = (start + histogram[length]) >> 1;
		if (length != 1 && next * 2 != start + histogram[length])
			return false;
		histogram[length] = start;
		start = next;
	}
	for (uint32_t i = 0; i < m_numcodes; i++)
	{
		if (m_numbits[i] > 0)
			m_codes[i] = histogram[m_numbits[i]]++;
	}
	return true;
}

void ChdHuffmanDecoder::BuildLookupTable()
{
	std::fill(m_lookup.begin(), m_lookup.end(), 0u);
	for (uint32_t i = 0; i < m_numcodes; i++)
	{
		const uint32_t length = m_numbits[i];
		if (length == 0)
			continue;
		// With maxbits 8, code 1 of length 2 fills slots 64 to 127.
		const uint32_t shift = m_maxbits - length;
		const size_t first = size_t(m_codes[i]) << shift;
		const size_t end = size_t(m_codes[i] + 1) << shift;
		// A code of length 1 numbered 2 or more (possible with length 1 only) has no place in the table.
		for (size_t slot = first; slot < end && slot < m_lookup.size(); slot++)
			m_lookup[slot] = (i << 5) | length;
	}
}

uint32_t ChdHuffmanDecoder::DecodeOne(ChdBitReader& bits)
{
	// A slot without a code holds 0: it yields symbol 0 and consumes nothing, so callers must
	// bound their loops by a count.
	const uint32_t entry = m_lookup[bits.Peek(m_maxbits)];
	bits.Remove(entry & 0x1f);
	return entry >> 5;
}
