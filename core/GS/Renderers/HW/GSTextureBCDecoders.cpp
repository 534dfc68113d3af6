// Block-compressed texture decoders.

#include "core/GS/Renderers/HW/GSTextureBCDecoders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	// Turns one compressed block at a time into sixteen RGBA texels written straight into the
	// caller's rows. BC1, BC2 and BC3 first build an array of sixteen alphas, then share one
	// colour routine that makes a four-entry palette and looks up two bits per texel. BC7 has its
	// own path: a bit reader walks the block in field order, endpoints are widened to 8 bits, and
	// each texel blends the endpoint pair of its subset. Both paths end in StoreTexel, and the
	// lookup tables are constants, so calls share no mutable state.
	uint32_t Expand5(uint32_t x)
	{
		// Computes x * 255 / 31 rounded to nearest, with shifts in place of the division: x = 16
		// gives v = 4080, then (4096 + 128) >> 5 = 132.
		const uint32_t v = x * 255;
		return (v + 16 + ((v + 16) >> 5)) >> 5;
	}

	uint32_t Expand6(uint32_t y)
	{
		// The same rounding for a divisor of 63: y = 32 gives v = 8160, then (8192 + 128) >> 6 =
		// 130.
		const uint32_t v = y * 255;
		return (v + 32 + ((v + 32) >> 6)) >> 6;
	}

	void StoreTexel(uint8_t* dst, size_t pitch, int i, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		// Texels are numbered row by row, so i = 6 lands in row 1 at byte 8.
		uint8_t* p = dst + static_cast<size_t>(i >> 2) * pitch + static_cast<size_t>(i & 3) * 4;
		p[0] = static_cast<uint8_t>(r);
		p[1] = static_cast<uint8_t>(g);
		p[2] = static_cast<uint8_t>(b);
		p[3] = static_cast<uint8_t>(a);
	}

	// Assembling from single bytes gives little-endian values on any host and needs no alignment
	// of the block.
	uint32_t Load16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
	uint32_t Load32(const uint8_t* p) { return Load16(p) | (Load16(p + 2) << 16); }

	// `four` forces the four-colour rule (BC3).
	void DecodeColors(uint8_t* dst, size_t pitch, const uint8_t* block, const uint8_t* alphas, bool force_four)
	{
		const uint32_t c0 = Load16(block), c1 = Load16(block + 2);
		std::array<std::array<uint32_t, 3>, 4> pal{};
		pal[0] = {Expand5(c0 >> 11), Expand6((c0 >> 5) & 63), Expand5(c0 & 31)};
		pal[1] = {Expand5(c1 >> 11), Expand6((c1 >> 5) & 63), Expand5(c1 & 31)};
		for (int c = 0; c < 3; c++)
		{
			// The order of the two raw 16-bit endpoints selects the palette form, so compare them
			// before expansion. With 255 and 0 in a channel, the four-colour form adds 170 and 85,
			// the other form 127 and 0.
			if (force_four || c0 > c1)
			{
				pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
				pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
			}
			else
			{
				pal[2][c] = (pal[0][c] + pal[1][c]) / 2;
				pal[3][c] = 0;
			}
		}
		const uint32_t indices = Load32(block + 4);
		for (int i = 0; i < 16; i++)
		{
			// Texel 0 uses the lowest two bits of the index word, texel 15 the highest two.
			const auto& col = pal[(indices >> (2 * i)) & 3];
			StoreTexel(dst, pitch, i, col[0], col[1], col[2], alphas[i]);
		}
	}

	// ---- BC7 ----

	struct BC7Mode
	{
		// Widths are in bits. The two pbits fields act as flags: one extra low bit per endpoint,
		// or one shared by both endpoints of a subset. Zero alpha_bits means opaque, and zero
		// index2_bits means colour and alpha share one index set.
		uint8_t subsets, partition_bits, rotation_bits, index_select_bits, color_bits, alpha_bits,
			endpoint_pbits, shared_pbits, index_bits, index2_bits;
	};

	// Indexed by mode number. Each row must account for all 128 bits: mode 1 uses 2 mode bits, 6
	// partition bits, 72 colour bits, 2 shared p-bits and 16 * 3 - 2 = 46 index bits.
	constexpr BC7Mode s_bc7_modes[8] = {
		{3, 4, 0, 0, 4, 0, 1, 0, 3, 0},
		{2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
		{3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
		{2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
		{1, 0, 2, 1, 5, 6, 0, 0, 2, 3},
		{1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
		{1, 0, 0, 0, 7, 7, 1, 0, 4, 0},
		{2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
	};

	// Two-subset partitions: bit i set = texel i in subset 1.
	constexpr uint16_t s_partitions2[64] = {0xcccc, 0x8888, 0xeeee, 0xecc8, 0xc880, 0xfeec, 0xfec8, 0xec80, 0xc800,
		0xffec, 0xfe80, 0xe800, 0xffe8, 0xff00, 0xfff0, 0xf000, 0xf710, 0x008e, 0x7100, 0x08ce, 0x008c, 0x7310,
		0x3100, 0x8cce, 0x088c, 0x3110, 0x6666, 0x366c, 0x17e8, 0x0ff0, 0x718e, 0x399c, 0xaaaa, 0xf0f0, 0x5a5a,
		0x33cc, 0x3c3c, 0x55aa, 0x9696, 0xa55a, 0x73ce, 0x13c8, 0x324c, 0x3bdc, 0x6996, 0xc33c, 0x9966, 0x0660,
		0x0272, 0x04e4, 0x4e40, 0x2720, 0xc936, 0x936c, 0x39c6, 0x639c, 0x9336, 0x9cc6, 0x817e, 0xe718, 0xccf0,
		0x0fcc, 0x7744, 0xee22};

	// Three-subset partitions: two bits per texel, texel 0 lowest.
	constexpr uint32_t s_partitions3[64] = {0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050,
		0x5555a0a0, 0x5a5a5050, 0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090, 0x94949494, 0xa4a4a4a4, 0xa9a59450,
		0x2a0a4250, 0xa5945040, 0x0a425054, 0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
		0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414, 0x50a4a450, 0x6a5a0200, 0xa9a58000,
		0x5090a0a8, 0xa8a09050, 0x24242424, 0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50, 0x500aa550, 0xaaaa4444,
		0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600, 0xaa444444, 0x54a854a8, 0x95809580,
		0x96969600, 0xa85454a8, 0x80959580, 0xaa141414, 0x96960000, 0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000,
		0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254};

	// The anchor texel of the second subset for each partition. Its index is stored one bit short,
	// so a wrong entry would shift every index read after it.
	constexpr uint8_t s_anchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 2, 2, 8,
		8, 15, 2, 8, 2, 2, 8, 8, 2, 2, 15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6, 6, 2, 6, 8, 15, 15, 2, 2, 15,
		15, 15, 15, 15, 2, 2, 15};

	constexpr uint8_t s_anchor3_second[64] = {3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3, 3, 3, 8, 15, 3, 3, 6,
		10, 5, 8, 8, 6, 8, 5, 15, 15, 8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5, 5, 8, 5, 10,
		5, 10, 8, 13, 15, 12, 3, 3};

	constexpr uint8_t s_anchor3_third[64] = {15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8, 15, 8, 15, 3, 15,
		8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8, 15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8, 15, 3, 15, 15, 15,
		15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8};

	// Weights are in 64ths, which is why Interpolate rounds with 32 and shifts by 6.
	constexpr uint8_t s_weights2[4] = {0, 21, 43, 64};
	constexpr uint8_t s_weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
	constexpr uint8_t s_weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

	const uint8_t* Weights(uint32_t bits)
	{
		return bits == 2 ? s_weights2 : (bits == 3 ? s_weights3 : s_weights4);
	}

	class BitReader
	{
	public:
		explicit BitReader(const uint8_t* block) { std::memcpy(m_bytes, block, 16); }

		// Takes bits lowest first and moves the position on. A count of zero returns 0, which lets
		// the decoder read fields its mode lacks, and positions past bit 127 read as zero.
		uint32_t Read(uint32_t count)
		{
			uint32_t value = 0;
			for (uint32_t i = 0; i < count; i++, m_pos++)
			{
				if (m_pos < 128)
					value |= static_cast<uint32_t>((m_bytes[m_pos >> 3] >> (m_pos & 7)) & 1) << i;
			}
			return value;
		}

	private:
		uint8_t m_bytes[16];
		uint32_t m_pos = 0;
	};

	// Widens to 8 bits by repeating the top bits at the bottom, so full scale becomes 255. For 5
	// bits, 22 becomes 176 | 5 = 181; an 8-bit value is unchanged.
	uint32_t Unquantize(uint32_t value, uint32_t bits)
	{
		value <<= 8 - bits;
		return value | (value >> bits);
	}

	uint32_t Interpolate(uint32_t e0, uint32_t e1, uint32_t w)
	{
		// With e0 = 0, e1 = 255 and w = 21 this is (5355 + 32) >> 6 = 84; weights 0 and 64 return
		// the endpoints exactly.
		return ((64 - w) * e0 + w * e1 + 32) >> 6;
	}

	uint32_t SubsetOf(uint32_t subsets, uint32_t partition, int texel)
	{
		if (subsets == 2)
			return (s_partitions2[partition] >> texel) & 1;
		if (subsets == 3)
			return (s_partitions3[partition] >> (2 * texel)) & 3;
		return 0;
	}

	bool IsAnchor(uint32_t subsets, uint32_t partition, int texel)
	{
		// Texel 0 is the anchor of the first subset in every mode.
		if (texel == 0)
			return true;
		if (subsets == 2)
			return texel == s_anchor2[partition];
		if (subsets == 3)
			return texel == s_anchor3_second[partition] || texel == s_anchor3_third[partition];
		return false;
	}
} // namespace

void DecodeColorBlock(uint8_t* dst, size_t pitch, const uint8_t* block, const uint8_t* alphas)
{
	DecodeColors(dst, pitch, block, alphas, false);
}

void DecodeBC1Block(uint8_t* dst, size_t pitch, const uint8_t* block)
{
	uint8_t alphas[16];
	std::memset(alphas, 0xff, sizeof(alphas));
	DecodeColors(dst, pitch, block, alphas, false);
}

void DecodeBC2Block(uint8_t* dst, size_t pitch, const uint8_t* block)
{
	uint8_t alphas[16];
	// Two texels share a byte, the even one in the low half. Multiplying by 17 maps 0-15 onto
	// 0-255, so 8 becomes 136.
	for (int i = 0; i < 16; i++)
		alphas[i] = static_cast<uint8_t>(((block[i >> 1] >> ((i & 1) * 4)) & 0xf) * 17);
	DecodeColors(dst, pitch, block + 8, alphas, false);
}

void DecodeBC3Block(uint8_t* dst, size_t pitch, const uint8_t* block)
{
	const uint32_t a0 = block[0], a1 = block[1];
	uint32_t values[8];
	values[0] = a0;
	values[1] = a1;
	// The endpoint order picks the alpha ramp. With a0 = 255 and a1 = 0 there are six steps
	// between, starting at 218; with a0 = 0 and a1 = 255 there are four, starting at 51, plus
	// fixed 0 and 255.
	if (a0 > a1)
	{
		for (uint32_t k = 2; k < 8; k++)
			values[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
	}
	else
	{
		for (uint32_t k = 2; k < 6; k++)
			values[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
		values[6] = 0;
		values[7] = 255;
	}
	// The sixteen 3-bit codes span byte boundaries, so the six bytes are joined into one 48-bit
	// value first.
	uint64_t codes = 0;
	for (int i = 0; i < 6; i++)
		codes |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
	uint8_t alphas[16];
	for (int i = 0; i < 16; i++)
		alphas[i] = static_cast<uint8_t>(values[(codes >> (3 * i)) & 7]);
	DecodeColors(dst, pitch, block + 8, alphas, true);
}

void DecodeBC7Block(uint8_t* dst, size_t pitch, const uint8_t* block)
{
	uint32_t mode = 0;
	// The mode is the number of zero bits below the lowest set bit: a first byte of 0x40 means
	// mode 6.
	while (mode < 8 && ((block[0] >> mode) & 1) == 0)
		mode++;
	// Mode 8 has no row in the table, so this must return before the lookup below.
	if (mode == 8)
	{
		for (int i = 0; i < 16; i++)
			StoreTexel(dst, pitch, i, 0, 0, 0, 0);
		return;
	}

	const BC7Mode& m = s_bc7_modes[mode];
	BitReader bits(block);
	// Skips the zeros and the set bit that encode the mode. From here the reads must stay in this
	// order, because the reader only moves forward.
	bits.Read(mode + 1);
	const uint32_t partition = bits.Read(m.partition_bits);
	const uint32_t rotation = bits.Read(m.rotation_bits);
	const uint32_t index_select = bits.Read(m.index_select_bits);

	const uint32_t endpoints = m.subsets * 2u;
	// endpoint[e][channel], channel 3 = alpha
	uint32_t ep[6][4] = {};
	// Endpoints are stored by channel: red of every endpoint, then green, then blue, then alpha.
	for (uint32_t c = 0; c < 3; c++)
		for (uint32_t e = 0; e < endpoints; e++)
			ep[e][c] = bits.Read(m.color_bits);
	for (uint32_t e = 0; e < endpoints; e++)
		ep[e][3] = m.alpha_bits ? bits.Read(m.alpha_bits) : 0;

	uint32_t color_prec = m.color_bits, alpha_prec = m.alpha_bits;
	if (m.endpoint_pbits || m.shared_pbits)
	{
		uint32_t pbits[6];
		if (m.endpoint_pbits)
		{
			for (uint32_t e = 0; e < endpoints; e++)
				pbits[e] = bits.Read(1);
		}
		else
		{
			// One bit serves both ends of a subset, so it is copied to the pair.
			for (uint32_t s = 0; s < m.subsets; s++)
				pbits[2 * s] = pbits[2 * s + 1] = bits.Read(1);
		}
		// The extra bit becomes the new lowest bit, so the precision passed to Unquantize must
		// grow with it: in mode 6 a 7-bit 0x50 with bit 1 becomes the 8-bit 0xA1.
		for (uint32_t e = 0; e < endpoints; e++)
		{
			for (uint32_t c = 0; c < 3; c++)
				ep[e][c] = (ep[e][c] << 1) | pbits[e];
			if (m.alpha_bits)
				ep[e][3] = (ep[e][3] << 1) | pbits[e];
		}
		color_prec++;
		if (m.alpha_bits)
			alpha_prec++;
	}
	for (uint32_t e = 0; e < endpoints; e++)
	{
		for (uint32_t c = 0; c < 3; c++)
			ep[e][c] = Unquantize(ep[e][c], color_prec);
		ep[e][3] = m.alpha_bits ? Unquantize(ep[e][3], alpha_prec) : 255;
	}

	uint32_t index[16], index2[16] = {};
	for (int i = 0; i < 16; i++)
	{
		const bool anchor = IsAnchor(m.subsets, partition, i);
		// An anchor's top index bit is implied zero and not stored.
		index[i] = bits.Read(m.index_bits - (anchor ? 1 : 0));
	}
	// The second set follows the whole first set. Modes that have it use one subset, so texel 0 is
	// the only anchor.
	if (m.index2_bits)
	{
		for (int i = 0; i < 16; i++)
			index2[i] = bits.Read(m.index2_bits - (i == 0 ? 1 : 0));
	}

	for (int i = 0; i < 16; i++)
	{
		const uint32_t s = SubsetOf(m.subsets, partition, i);
		const uint32_t* e0 = ep[2 * s];
		const uint32_t* e1 = ep[2 * s + 1];
		uint32_t cw, aw;
		// In mode 4, index_select = 0 gives colour the 2-bit set and alpha the 3-bit set; 1
		// exchanges them.
		if (m.index2_bits == 0)
			cw = aw = Weights(m.index_bits)[index[i]];
		else if (index_select == 0)
		{
			cw = Weights(m.index_bits)[index[i]];
			aw = Weights(m.index2_bits)[index2[i]];
		}
		else
		{
			cw = Weights(m.index2_bits)[index2[i]];
			aw = Weights(m.index_bits)[index[i]];
		}
		uint32_t rgba[4] = {Interpolate(e0[0], e1[0], cw), Interpolate(e0[1], e1[1], cw), Interpolate(e0[2], e1[2], cw),
			Interpolate(e0[3], e1[3], aw)};
		// Applied after blending, since the stored alpha channel then carries a colour: rotation 1
		// swaps alpha with red, 2 with green, 3 with blue.
		if (rotation != 0)
			std::swap(rgba[3], rgba[rotation - 1]);
		StoreTexel(dst, pitch, i, rgba[0], rgba[1], rgba[2], rgba[3]);
	}
}
