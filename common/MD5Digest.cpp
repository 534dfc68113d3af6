#include "common/MD5Digest.h"

#include <algorithm>
#include <cstring>

MD5Digest::MD5Digest()
{
	Reset();
}

void MD5Digest::Reset()
{
	m_state[0] = 0x67452301;
	m_state[1] = 0xefcdab89;
	m_state[2] = 0x98badcfe;
	m_state[3] = 0x10325476;
	std::memset(m_block, 0, sizeof(m_block));
	m_fill = 0;
	m_total = 0;
}

void MD5Digest::Update(const void* data, uint32_t length)
{
	UpdateBytes(static_cast<const uint8_t*>(data), length);
}

void MD5Digest::UpdateBytes(const uint8_t* data, size_t size)
{
	m_total += size;
	while (size > 0)
	{
		const size_t n = std::min<size_t>(64 - m_fill, size);
		std::memcpy(m_block + m_fill, data, n);
		m_fill += n;
		data += n;
		size -= n;
		if (m_fill == 64)
		{
			Transform(m_block);
			m_fill = 0;
		}
	}
}

void MD5Digest::Final(uint8_t digest[16])
{
	const uint64_t bits = m_total * 8;
	static const uint8_t pad[64] = {0x80};
	const size_t pad_len = (m_fill < 56) ? (56 - m_fill) : (120 - m_fill);
	UpdateBytes(pad, pad_len);
	uint8_t len[8];
	for (int i = 0; i < 8; i++)
		len[i] = static_cast<uint8_t>(bits >> (8 * i));
	UpdateBytes(len, 8);

	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			digest[i * 4 + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
}

std::array<uint8_t, 16> MD5Digest::Compute(const void* data, size_t size)
{
	MD5Digest md;
	md.UpdateBytes(static_cast<const uint8_t*>(data), size);
	std::array<uint8_t, 16> digest;
	md.Final(digest.data());
	return digest;
}

void MD5Digest::Transform(const uint8_t* block)
{
	static constexpr uint32_t K[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
		0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e,
		0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
		0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942,
		0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
		0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7,
		0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
		0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
	static constexpr uint32_t R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9,
		14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21,
		6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

	uint32_t m[16];
	for (int i = 0; i < 16; i++)
	{
		m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
		       (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
	}

	uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
	for (uint32_t i = 0; i < 64; i++)
	{
		uint32_t f, g;
		if (i < 16)
		{
			f = (b & c) | (~b & d);
			g = i;
		}
		else if (i < 32)
		{
			f = (d & b) | (~d & c);
			g = (5 * i + 1) % 16;
		}
		else if (i < 48)
		{
			f = b ^ c ^ d;
			g = (3 * i + 5) % 16;
		}
		else
		{
			f = c ^ (b | ~d);
			g = (7 * i) % 16;
		}
		const uint32_t t = d;
		d = c;
		c = b;
		const uint32_t x = a + f + K[i] + m[g];
		b = b + ((x << R[i]) | (x >> (32 - R[i])));
		a = t;
	}
	m_state[0] += a;
	m_state[1] += b;
	m_state[2] += c;
	m_state[3] += d;
}
