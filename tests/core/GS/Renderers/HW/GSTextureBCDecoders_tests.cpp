// The block decoders: endpoint expansion and the colour rules of BC1/BC2/BC3, explicit and
// interpolated alpha, and BC7 blocks of every mode written field by field (partitions, anchors,
// p-bits, rotation and index selection). The same blocks are checked against the GPU's own
// decoding in the Vulkan tests.

#include "core/GS/Renderers/HW/GSTextureBCDecoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
	using Texels = std::array<uint8_t, 64>;

	template <typename F>
	Texels DecodeWith(F decode, const uint8_t* block)
	{
		Texels t{};
		decode(t.data(), 16, block);
		return t;
	}

	uint32_t Texel(const Texels& t, int i)
	{
		return static_cast<uint32_t>(t[i * 4]) | (static_cast<uint32_t>(t[i * 4 + 1]) << 8) |
			   (static_cast<uint32_t>(t[i * 4 + 2]) << 16) | (static_cast<uint32_t>(t[i * 4 + 3]) << 24);
	}

	TEST(TextureBCDecoders, ColourBlockRulesPerCode)
	{
		struct Case
		{
			const char* what;
			uint16_t c0, c1;
			std::array<uint32_t, 4> colours; // ABGR of codes 0-3
		};
		const Case cases[] = {
			// Pure red and pure blue, four-colour mode: thirds truncated.
			{"four colours", 0xf800, 0x001f, {0xff0000ff, 0xffff0000, 0xff5500aa, 0xffaa0055}},
			// Reversed: three colours, halves truncated, code 3 opaque black.
			{"three colours", 0x001f, 0xf800, {0xffff0000, 0xff0000ff, 0xff7f007f, 0xff000000}},
			// Equal endpoints count as the three-colour mode.
			{"equal endpoints", 0x07e0, 0x07e0, {0xff00ff00, 0xff00ff00, 0xff00ff00, 0xff000000}},
			// 5- and 6-bit rounding: 1/31 -> 8, 1/63 -> 4, 16/31 -> 132, 32/63 -> 130.
			{"rounding", static_cast<uint16_t>((16 << 11) | (32 << 5) | 1), static_cast<uint16_t>((1 << 11) | (1 << 5)),
				{0xff088284, 0xff000408, 0xff05585a, 0xff022e31}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			uint8_t block[8] = {static_cast<uint8_t>(c.c0), static_cast<uint8_t>(c.c0 >> 8), static_cast<uint8_t>(c.c1),
				static_cast<uint8_t>(c.c1 >> 8), 0xe4, 0xe4, 0xe4, 0xe4}; // codes 0,1,2,3 in every row
			const Texels t = DecodeWith(DecodeBC1Block, block);
			for (int i = 0; i < 16; i++)
				EXPECT_EQ(Texel(t, i), c.colours[i & 3]) << "texel " << i;
		}
	}

	TEST(TextureBCDecoders, BC2AlphaNibblesAndBC3AlphaModes)
	{
		// BC2: nibble v gives v * 17, low nibble first.
		uint8_t bc2[16] = {0xf0, 0x0f, 0x21, 0x00, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
		Texels t = DecodeWith(DecodeBC2Block, bc2);
		const uint8_t bc2_alphas[5] = {0, 255, 255, 0, 17};
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(t[i * 4 + 3], bc2_alphas[i]) << "texel " << i;
		EXPECT_EQ(Texel(t, 0) & 0xffffff, 0xffffffu);
		// BC2 keeps the three-colour rule of the colour block: code 3 black.
		uint8_t bc2b[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f, 0x00, 0x00, 0xf8, 0xff, 0, 0, 0};
		t = DecodeWith(DecodeBC2Block, bc2b);
		EXPECT_EQ(Texel(t, 0), 0xff000000u);

		// BC3: eight-value and six-value alpha modes; the colour block always four colours.
		struct Case
		{
			uint8_t a0, a1;
			std::array<uint8_t, 8> values;
		};
		const Case cases[] = {
			{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
			{0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
			{100, 100, {100, 100, 100, 100, 100, 100, 0, 255}},
		};
		for (const Case& c : cases)
		{
			uint8_t bc3[16] = {c.a0, c.a1, 0, 0, 0, 0, 0, 0, 0x1f, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0xff};
			// Texels 0-7 take codes 0-7 (3 bits each), the rest code 0.
			uint64_t codes = 0;
			for (uint64_t k = 0; k < 8; k++)
				codes |= k << (3 * k);
			for (int b = 0; b < 6; b++)
				bc3[2 + b] = static_cast<uint8_t>(codes >> (8 * b));
			t = DecodeWith(DecodeBC3Block, bc3);
			for (int k = 0; k < 8; k++)
				EXPECT_EQ(t[k * 4 + 3], c.values[k]) << "a0 " << int(c.a0) << " a1 " << int(c.a1) << " code " << k;
			// c0 (blue) < c1 (red) yet code 3 is the second third, not black.
			EXPECT_EQ(Texel(t, 0) & 0xffffff, 0x5500aau);
		}
	}

	// Writes BC7 fields from bit 0 on.
	class BC7Writer
	{
	public:
		void Put(uint32_t value, uint32_t bits)
		{
			for (uint32_t i = 0; i < bits; i++, m_pos++)
				m_block[m_pos >> 3] |= static_cast<uint8_t>(((value >> i) & 1) << (m_pos & 7));
		}
		uint32_t Position() const { return m_pos; }
		const uint8_t* Data() const { return m_block.data(); }

	private:
		std::array<uint8_t, 16> m_block{};
		uint32_t m_pos = 0;
	};

	TEST(TextureBCDecoders, BC7SingleSubsetModesLayOutTheirFields)
	{
		// Mode 6: endpoints with p-bits (7 + 1 bits), 4-bit indices, texel 0's one bit shorter.
		// Endpoint 0 red (255, 1, 1, 255), endpoint 1 green (1, 255, 1, 255); texel 0 index 0,
		// texel 15 index 15, the others 0 except texel 5 at index 8 (weight 34).
		BC7Writer w;
		w.Put(1u << 6, 7);
		for (const uint32_t v : {127u, 0u, 0u, 127u, 0u, 0u, 127u, 127u})
			w.Put(v, 7);
		w.Put(1, 1);
		w.Put(1, 1);
		for (int i = 0; i < 16; i++)
			w.Put(i == 15 ? 15 : (i == 5 ? 8 : 0), i == 0 ? 3 : 4);
		ASSERT_EQ(w.Position(), 128u);
		Texels t = DecodeWith(DecodeBC7Block, w.Data());
		EXPECT_EQ(Texel(t, 0), 0xff0101ffu);
		EXPECT_EQ(Texel(t, 15), 0xff01ff01u);
		// (30 * 255 + 34 * 1 + 32) >> 6 = 120, (30 * 1 + 34 * 255 + 32) >> 6 = 136.
		EXPECT_EQ(Texel(t, 5), 0xff018878u);

		// Mode 5 with rotation 1 (alpha and red swapped): colour 7 bits, alpha 8 bits, two index
		// sets of 2 bits. Colour (0, 0, 0) to (127, 127, 127), alpha 0x40 to 0xc0.
		BC7Writer m5;
		m5.Put(1u << 5, 6);
		m5.Put(1, 2); // rotation
		for (const uint32_t v : {0u, 127u, 0u, 127u, 0u, 127u})
			m5.Put(v, 7);
		m5.Put(0x40, 8);
		m5.Put(0xc0, 8);
		for (int i = 0; i < 16; i++)
			m5.Put(i == 3 ? 3 : 0, i == 0 ? 1 : 2); // colour: texel 3 at the second endpoint
		for (int i = 0; i < 16; i++)
			m5.Put(i == 7 ? 3 : 0, i == 0 ? 1 : 2); // alpha: texel 7 at the second endpoint
		ASSERT_EQ(m5.Position(), 128u);
		t = DecodeWith(DecodeBC7Block, m5.Data());
		EXPECT_EQ(Texel(t, 0), 0x00000040u); // red holds alpha 0x40, alpha holds red 0
		EXPECT_EQ(Texel(t, 3), 0xffffff40u);
		EXPECT_EQ(Texel(t, 7), 0x000000c0u);

		// Mode 4 with index selection 1: the 3-bit set drives colour, the 2-bit set alpha.
		BC7Writer m4;
		m4.Put(1u << 4, 5);
		m4.Put(0, 2); // no rotation
		m4.Put(1, 1); // index selection
		for (const uint32_t v : {0u, 31u, 0u, 31u, 0u, 31u})
			m4.Put(v, 5);
		m4.Put(0, 6);
		m4.Put(63, 6);
		for (int i = 0; i < 16; i++)
			m4.Put(i == 1 ? 3 : 0, i == 0 ? 1 : 2); // 2-bit set: texel 1 at the second endpoint
		for (int i = 0; i < 16; i++)
			m4.Put(i == 2 ? 7 : 0, i == 0 ? 2 : 3); // 3-bit set: texel 2 at the second endpoint
		ASSERT_EQ(m4.Position(), 128u);
		t = DecodeWith(DecodeBC7Block, m4.Data());
		EXPECT_EQ(Texel(t, 0), 0x00000000u);
		EXPECT_EQ(Texel(t, 1), 0xff000000u); // alpha from the 2-bit set
		EXPECT_EQ(Texel(t, 2), 0x00ffffffu); // colour from the 3-bit set
	}

	TEST(TextureBCDecoders, BC7WithoutModeIsZero)
	{
		uint8_t block[16];
		std::memset(block, 0, sizeof(block));
		block[5] = 0xff; // no mode bit in the first byte: the rest does not matter
		Texels t;
		t.fill(0xcc);
		DecodeBC7Block(t.data(), 16, block);
		for (uint8_t b : t)
			EXPECT_EQ(b, 0);
	}
} // namespace
