/*
 * Checks MD5 hashing two ways: one-shot results against known hex digests, and the same input fed
 * in pieces after a reset against the one-shot result. Rows with a null digest rely on the second
 * check alone.
 */
#include "common/MD5Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	std::string Hex(const uint8_t* digest)
	{
		static const char digits[] = "0123456789abcdef";
		std::string out;
		for (int i = 0; i < 16; i++)
		{
			// High nibble first, so byte 0xD4 becomes "d4".
			out += digits[digest[i] >> 4];
			out += digits[digest[i] & 15];
		}
		return out;
	}
} // namespace

TEST(MD5DigestTest, KnownDigestsWholeAndInPieces)
{
	// RFC 1321's test suite, plus inputs around the 56- and 64-byte padding boundaries.
	const struct
	{
		std::string input;
		const char* digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57edf4a22be3c955ac49da2e2107b67a"},
		{std::string(55, 'x'), nullptr},
		{std::string(56, 'x'), nullptr},
		{std::string(64, 'x'), nullptr},
	};
	for (const auto& c : cases)
	{
		const std::array<uint8_t, 16> whole = MD5Digest::Compute(c.input.data(), c.input.size());
		if (c.digest)
		{
			EXPECT_EQ(Hex(whole.data()), c.digest) << c.input;
		}

		// Fed one byte, then the rest in uneven pieces, the digest is the same; Reset starts over.
		MD5Digest md;
		md.Update("junk", 4);
		// Leftover length or buffered bytes from the junk would change the digest below.
		md.Reset();
		size_t pos = 0;
		// Pieces grow 1, 4, 13, 40; the 80-byte input ends with 22, which crosses the 64-byte
		// block edge. Empty input skips the loop.
		for (uint32_t piece = 1; pos < c.input.size(); piece = piece * 3 + 1)
		{
			const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, c.input.size() - pos));
			md.Update(c.input.data() + pos, n);
			pos += n;
		}
		uint8_t pieces[16];
		md.Final(pieces);
		EXPECT_EQ(Hex(pieces), Hex(whole.data())) << c.input.size();
	}
}
