/*
 * Pins down how the string helpers, the file name check and the Shift-JIS decoder treat ordinary,
 * boundary and malformed input. Many tests walk a local table of inputs and expected results in
 * one loop, so a new edge case is usually one more row. The UTF-8 tests build on each other: the
 * encoder produces the input for round trips through the decoder and through UTF-16. The Shift-JIS
 * mapping is checked against picked pairs and then by a sweep that uses iconv as an independent
 * reference. No state is shared between tests, so they can run in any order.
 */
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iconv.h>
#include <limits>
#include <string>
#include <vector>

using namespace std::string_literals;

// Any prefix of an accepted word counts, in either letter case, which is why "ena" and "dis"
// parse. The empty string is a prefix of them all and comes out true. The match runs one way only:
// text longer than the word, such as "truex" or "10", gives nullopt, as does leading space.
TEST(StringUtil, ParseBool)
{
	struct Case
	{
		const char* text;
		std::optional<bool> expected;
	};
	static const Case cases[] = {
		{"", true},
		{"true", true},
		{"TRUE", true},
		{"t", true},
		{"Y", true},
		{"yes", true},
		{"on", true},
		{"o", true}, // "on" is tried before "off"
		{"1", true},
		{"ena", true},
		{"Enabled", true},
		{"false", false},
		{"f", false},
		{"n", false},
		{"of", false},
		{"off", false},
		{"0", false},
		{"dis", false},
		{"disabled", false},
		{"truex", std::nullopt},
		{"10", std::nullopt},
		{"2", std::nullopt},
		{" true", std::nullopt},
		{"enabledd", std::nullopt},
		{"x", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(StringUtil::ParseBool(c.text), c.expected) << '"' << c.text << '"';
}

// Parsing takes the longest numeric start of the text and ignores what follows, so "12abc" is 12
// and "0x10" is 0, stopping at the 'x'. Leading spaces and a plus sign are refused. A value
// outside the type's range gives nullopt rather than a wrapped or clamped number.
TEST(StringUtil, FromCharsIntegers)
{
	struct Case
	{
		// One text is read as both types, which puts the range limits side by side: 2147483648 is
		// one too many for int32_t but fits uint32_t, and "-5" is the reverse.
		const char* text;
		std::optional<int32_t> s32;
		std::optional<uint32_t> u32;
	};
	static const Case cases[] = {
		{"0", 0, 0u},
		{"12abc", 12, 12u},
		{"-5", -5, std::nullopt},
		{"2147483647", INT32_MAX, 2147483647u},
		{"-2147483648", INT32_MIN, std::nullopt},
		{"2147483648", std::nullopt, 2147483648u},
		{"-2147483649", std::nullopt, std::nullopt},
		{"4294967295", std::nullopt, UINT32_MAX},
		{"4294967296", std::nullopt, std::nullopt},
		{"99999999999999999999999", std::nullopt, std::nullopt},
		{"+5", std::nullopt, std::nullopt},
		{" 5", std::nullopt, std::nullopt},
		{"", std::nullopt, std::nullopt},
		{"-", std::nullopt, std::nullopt},
		{"0x10", 0, 0u},
		{"1 2", 1, 1u},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(StringUtil::FromChars<int32_t>(c.text), c.s32) << '"' << c.text << '"';
		EXPECT_EQ(StringUtil::FromChars<uint32_t>(c.text), c.u32) << '"' << c.text << '"';
	}

	// The optional last argument receives the unparsed tail, which lets a caller continue with a
	// unit or a further field.
	std::string_view rest;
	EXPECT_EQ(StringUtil::FromChars<int32_t>("42px", 10, &rest), 42);
	EXPECT_EQ(rest, "px");
	EXPECT_EQ(StringUtil::FromChars<uint32_t>("ff", 16), 255u);
	// A default-constructed view has a null data pointer, unlike the "" row above, so this covers
	// null as well as empty.
	EXPECT_EQ(StringUtil::FromChars<int32_t>(std::string_view()), std::nullopt);
}

// The floating-point overloads follow the integer rules on leading space, plus signs and trailing
// text, and also accept "inf", "-inf" and "nan". The exact comparisons are deliberate: parsing
// must give the same value as the compiler's own literal, for float and double alike.
TEST(StringUtil, FromCharsFloatingPoint)
{
	EXPECT_EQ(StringUtil::FromChars<float>("1.5x"), 1.5f);
	EXPECT_EQ(StringUtil::FromChars<double>("-2.25"), -2.25);
	EXPECT_EQ(StringUtil::FromChars<double>("1e20"), 1e20);
	EXPECT_EQ(StringUtil::FromChars<double>("0.1"), 0.1);
	EXPECT_EQ(StringUtil::FromChars<float>("0.1"), 0.1f);
	EXPECT_EQ(StringUtil::FromChars<float>(".5"), 0.5f);
	EXPECT_EQ(StringUtil::FromChars<float>("inf"), std::numeric_limits<float>::infinity());
	EXPECT_EQ(StringUtil::FromChars<double>("-inf"), -std::numeric_limits<double>::infinity());
	// NaN compares unequal even to itself, so it can't go through EXPECT_EQ. The ASSERT keeps the
	// dereference below from running on an empty optional.
	const std::optional<double> nan = StringUtil::FromChars<double>("nan");
	ASSERT_TRUE(nan.has_value());
	EXPECT_TRUE(std::isnan(*nan));

	for (const char* bad : {"", " 1.5", "+1.5", "abc", "-", "."})
	{
		EXPECT_EQ(StringUtil::FromChars<float>(bad), std::nullopt) << '"' << bad << '"';
		EXPECT_EQ(StringUtil::FromChars<double>(bad), std::nullopt) << '"' << bad << '"';
	}

	std::string_view rest;
	// The number ends at the space, and the space stays in the tail: the rest is handed back
	// untrimmed.
	EXPECT_EQ(StringUtil::FromChars<double>("3.0 and more", &rest), 3.0);
	EXPECT_EQ(rest, " and more");
}

// '*' stands for any run of characters, including none, and '?' for exactly one; the mask must
// cover the whole subject. A star has to be able to retry further on: for "*sip*" in "mississippi"
// the 's' at index 3 is followed by "is", so the match is found only from the 's' at index 6.
TEST(StringUtil, WildcardMatch)
{
	struct Case
	{
		const char* subject;
		const char* mask;
		bool fold_case;
		bool expected;
	};
	static const Case cases[] = {
		{"Game.ISO", "*.iso", true, true},
		{"Game.ISO", "*.iso", false, false},
		{"abxbxc", "a*b*c", false, true},
		{"abxbx", "a*b*c", false, false},
		{"abc", "a?c", false, true},
		{"ac", "a?c", false, false},
		{"", "", false, true},
		{"", "*", false, true},
		{"", "**", false, true},
		{"", "?", false, false},
		{"a", "", false, false},
		{"anything", "*", false, true},
		{"abc", "abc*", false, true},
		{"abc", "ab", false, false},
		{"ab", "abc", false, false},
		{"mississippi", "*sip*", false, true},
		{"mississippi", "m*iss*ppi", false, true},
		{"mississippi", "m*iss*ppx", false, false},
		{"aaaaab", "*a*b", false, true},
		{"SLUS_123.45", "SLUS_???.??", false, true},
		{"SLUS_123.4", "SLUS_???.??", false, false},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(StringUtil::WildcardMatch(c.subject, c.mask, c.fold_case), c.expected)
			<< c.subject << " vs " << c.mask << " fold " << c.fold_case;
	}
}

// The return value is the full length of the source, not the number of characters stored, so a
// result not smaller than the buffer size means the text was cut. Here 10 against a size of 4
// leaves three characters and the terminator.
TEST(StringUtil, Strlcpy)
{
	char buf[4];
	EXPECT_EQ(StringUtil::Strlcpy(buf, "0123456789", sizeof(buf)), 10u);
	EXPECT_STREQ(buf, "012");
	EXPECT_EQ(StringUtil::Strlcpy(buf, "ab", sizeof(buf)), 2u);
	EXPECT_STREQ(buf, "ab");
	EXPECT_EQ(StringUtil::Strlcpy(buf, "abc", sizeof(buf)), 3u);
	EXPECT_STREQ(buf, "abc");

	// With room for one byte only the terminator fits. The 'x' put there first shows that it is
	// really written.
	char one[1] = {'x'};
	EXPECT_EQ(StringUtil::Strlcpy(one, "abc", 1), 3u);
	EXPECT_EQ(one[0], '\0');

	// A view need not be NUL-terminated.
	const std::string_view view("hello world", 5);
	char big[16];
	EXPECT_EQ(StringUtil::StrlcpyFromView(big, view, sizeof(big)), 5u);
	EXPECT_STREQ(big, "hello");
	// The length reported is that of the view, 5, and not of the longer literal behind it.
	EXPECT_EQ(StringUtil::StrlcpyFromView(buf, view, sizeof(buf)), 5u);
	EXPECT_STREQ(buf, "hel");
	// An empty view must still write a terminator, otherwise the "hel" from the previous call
	// would remain.
	EXPECT_EQ(StringUtil::StrlcpyFromView(buf, std::string_view(), sizeof(buf)), 0u);
	EXPECT_STREQ(buf, "");
}

// Digits are read in pairs, and an odd one left at the end is dropped: "abc" gives just 0xAB and
// "a" gives no bytes. A pair that starts with a non-digit fails the whole call, even after good
// bytes, while a bad second character does not: "0G" still yields 0x00. Empty input is a success
// with no bytes, distinct from nullopt.
TEST(StringUtil, DecodeHex)
{
	using Bytes = std::vector<uint8_t>;
	EXPECT_EQ(StringUtil::DecodeHex("0aFF"), Bytes({0x0A, 0xFF}));
	EXPECT_EQ(StringUtil::DecodeHex("abc"), Bytes({0xAB}));
	EXPECT_EQ(StringUtil::DecodeHex("0G"), Bytes({0x00}));
	EXPECT_EQ(StringUtil::DecodeHex("a"), Bytes());
	EXPECT_EQ(StringUtil::DecodeHex(""), Bytes());
	EXPECT_EQ(StringUtil::DecodeHex("zz"), std::nullopt);
	EXPECT_EQ(StringUtil::DecodeHex("00zz"), std::nullopt);
	EXPECT_EQ(StringUtil::DecodeHex(" 1"), std::nullopt);
}

TEST(StringUtil, CaseHelpers)
{
	// The last two bytes are a capital E with acute accent in UTF-8. They must come back
	// unchanged, since lowering works on ASCII letters alone and leaves multi-byte sequences
	// intact.
	EXPECT_EQ(StringUtil::ToLowerCopy("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
	EXPECT_TRUE(StringUtil::EqualNoCase("DovOvad/GS", "dovovad/gs"));
	EXPECT_TRUE(StringUtil::EqualNoCase("", ""));
	EXPECT_FALSE(StringUtil::EqualNoCase("abc", "abcd"));
	EXPECT_FALSE(StringUtil::EqualNoCase("abc", "abd"));
	// Only ASCII letters fold: '@' and '`' differ from each other by the case bit.
	EXPECT_FALSE(StringUtil::EqualNoCase("@", "`"));
	EXPECT_TRUE(StringUtil::StartsWith("prefix-rest", "prefix"));
	// Unlike EqualNoCase, the prefix test is case-sensitive.
	EXPECT_FALSE(StringUtil::StartsWith("Prefix", "prefix"));
	EXPECT_FALSE(StringUtil::StartsWith("pre", "prefix"));
	EXPECT_TRUE(StringUtil::StartsWith("", ""));
}

// All six ASCII whitespace characters are removed from both ends, and the space inside "a b"
// stays. Text made only of whitespace becomes empty, a case where the scans from both ends must
// not cross.
TEST(StringUtil, StripWhitespace)
{
	EXPECT_EQ(StringUtil::StripWhitespace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
	EXPECT_EQ(StringUtil::StripWhitespace("  \t "), "");
	EXPECT_EQ(StringUtil::StripWhitespace(""), "");
	EXPECT_EQ(StringUtil::StripWhitespace("x"), "x");

	std::string s = "  key value \n";
	StringUtil::StripWhitespaceInPlace(s);
	EXPECT_EQ(s, "key value");
	s = " \t ";
	StringUtil::StripWhitespaceInPlace(s);
	EXPECT_EQ(s, "");
}

// Pieces are stripped of whitespace, and the last argument drops those that end up empty. A
// separator at the very end opens no further piece, so ",," gives two empty parts, not three. In
// "a, " something does follow the comma, a space, so a second part exists and is empty once
// stripped.
TEST(StringUtil, SplitString)
{
	using Parts = std::vector<std::string_view>;
	EXPECT_EQ(StringUtil::SplitString(" a, ,b,", ',', true), Parts({"a", "b"}));
	EXPECT_EQ(StringUtil::SplitString(" a, ,b,", ',', false), Parts({"a", "", "b"}));
	EXPECT_EQ(StringUtil::SplitString("", ',', false), Parts());
	EXPECT_EQ(StringUtil::SplitString("one", ',', true), Parts({"one"}));
	EXPECT_EQ(StringUtil::SplitString(",,", ',', false), Parts({"", ""}));
	EXPECT_EQ(StringUtil::SplitString("a, ", ',', false), Parts({"a", ""}));
	EXPECT_EQ(StringUtil::SplitString(" x | y ", '|', true), Parts({"x", "y"}));
}

// Replacing goes left to right and never looks again at inserted text; otherwise "a" to "aa" would
// not end. An empty search string changes nothing.
TEST(StringUtil, ReplaceAll)
{
	struct Case
	{
		const char* subject;
		const char* search;
		const char* replacement;
		const char* expected;
	};
	static const Case cases[] = {
		{"aaa", "a", "aa", "aaaaaa"},
		{"a.b.c", ".", "", "abc"},
		{"abcabc", "bc", "X", "aXaX"},
		{"abc", "", "X", "abc"},
		{"", "a", "X", ""},
		{"ab", "abc", "X", "ab"},
		{"abab", "abab", "", ""},
		{"x/y\\z", "\\", "/", "x/y/z"},
	};
	for (const Case& c : cases)
	{
		std::string s = c.subject;
		StringUtil::ReplaceAll(&s, c.search, c.replacement);
		EXPECT_EQ(s, c.expected) << c.subject << " / " << c.search;
		// The overload that returns a new string must agree with the in-place one on every row.
		EXPECT_EQ(StringUtil::ReplaceAll(std::string_view(c.subject), c.search, c.replacement), c.expected);
	}

	// Search and replacement taken from the subject itself.
	std::string s = "abcab";
	// Both views point into the string being changed: search is "ab" and replacement is "cab". The
	// result "cab" + "c" + "cab" is longer than the original, so writing into s before these views
	// are finished with would corrupt them or leave them dangling.
	StringUtil::ReplaceAll(&s, std::string_view(s).substr(0, 2), std::string_view(s).substr(2, 3));
	EXPECT_EQ(s, "cabccab");
}

// The line splits at the first '=', so "a = b = c" keeps "b = c" as its value, and both sides are
// stripped. An empty key or value is accepted; only a missing '=' fails.
TEST(StringUtil, ParseAssignment)
{
	struct Case
	{
		const char* line;
		bool ok;
		const char* key;
		const char* value;
	};
	static const Case cases[] = {
		{"key = value ", true, "key", "value"},
		{"=x", true, "", "x"},
		{"k=", true, "k", ""},
		{"a = b = c", true, "a", "b = c"},
		{" = ", true, "", ""},
		{"no equals sign", false, "", ""},
		{"", false, "", ""},
	};
	for (const Case& c : cases)
	{
		// Starting from "stale" proves that both outputs are overwritten on failure too, where
		// they are expected to be empty.
		std::string_view key = "stale", value = "stale";
		EXPECT_EQ(StringUtil::ParseAssignment(c.line, &key, &value), c.ok) << '"' << c.line << '"';
		EXPECT_EQ(key, c.key) << '"' << c.line << '"';
		EXPECT_EQ(value, c.value) << '"' << c.line << '"';
	}
}

// The limit includes the ellipsis: at 10, seven characters of text and three dots remain. Text
// that fits, even exactly, is returned without an ellipsis.
TEST(StringUtil, TruncateWithEllipsis)
{
	const std::string twenty = "abcdefghijklmnopqrst";
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 10, "..."), "abcdefg...");
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 20, "..."), twenty);
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 25, "..."), twenty);
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 19, ""), twenty.substr(0, 19));
	// An ellipsis at least as long as the room is cut to it rather than overflowing it.
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 3, "..."), "...");
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 2, "..."), "..");
	EXPECT_EQ(StringUtil::TruncateWithEllipsis(twenty, 0, "..."), "");
}

// The rows sit on both sides of each change in encoded length: 0x7F/0x80, 0x7FF/0x800 and
// 0xFFFF/0x10000. Values above 0x10FFFF are written as U+FFFD (EF BF BD) instead of failing.
TEST(StringUtil, EncodeAndAppendUTF8)
{
	struct Case
	{
		char32_t cp;
		const char* expected;
	};
	static const Case cases[] = {
		{0x41, "A"},
		{0x7F, "\x7F"},
		{0x80, "\xC2\x80"},
		{0xE9, "\xC3\xA9"},
		{0x7FF, "\xDF\xBF"},
		{0x800, "\xE0\xA0\x80"},
		{0x20AC, "\xE2\x82\xAC"},
		{0xD800, "\xED\xA0\x80"}, // surrogates are encoded like any other value
		{0xFFFF, "\xEF\xBF\xBF"},
		{0x10000, "\xF0\x90\x80\x80"},
		{0x1F600, "\xF0\x9F\x98\x80"},
		{0x10FFFF, "\xF4\x8F\xBF\xBF"},
		{0x110000, "\xEF\xBF\xBD"},
		{0xFFFFFFFF, "\xEF\xBF\xBD"},
	};
	for (const Case& c : cases)
	{
		// The leading "<" shows that the function appends and does not replace what is already
		// there.
		std::string s = "<";
		StringUtil::EncodeAndAppendUTF8(s, c.cp);
		EXPECT_EQ(s, "<"s + c.expected) << std::hex << static_cast<uint32_t>(c.cp);
	}

	std::string s;
	// Calls with 16-bit and plain unsigned arguments must give the same encoding as char32_t.
	StringUtil::EncodeAndAppendUTF8(s, static_cast<char16_t>(0x3042));
	StringUtil::EncodeAndAppendUTF8(s, static_cast<uint16_t>(0x41));
	StringUtil::EncodeAndAppendUTF8(s, 0x1F600u);
	// The literal is split around "A" because a hex escape takes in every hex digit that follows,
	// and 'A' is one.
	EXPECT_EQ(s, "\xE3\x81\x82" "A" "\xF0\x9F\x98\x80");
}

// The return value is the number of bytes consumed. A bad lead or a cut sequence yields 0xFFFFFFFF
// and length 1, so a caller's loop still advances. Continuation bytes are masked, not verified: C3
// 41 becomes (3 << 6) | 1 = 0xC1.
TEST(StringUtil, DecodeUTF8)
{
	struct Case
	{
		std::string bytes;
		char32_t cp;
		size_t length;
	};
	const Case cases[] = {
		{"A", 0x41, 1},
		{"\xC3\xA9", 0xE9, 2},
		{"\xE3\x81\x82", 0x3042, 3},
		{"\xF0\x9F\x98\x80", 0x1F600, 4},
		{"\xE3", 0xFFFFFFFF, 1},              // cut at the end of the input
		{"\xF0\x9F\x98", 0xFFFFFFFF, 1},      // cut at the end of the input
		{"\x80", 0xFFFFFFFF, 1},              // stray continuation byte
		{"\xBF\x80", 0xFFFFFFFF, 1},
		{"\xF5\x80\x80\x80", 0xFFFFFFFF, 1},  // beyond the 4-byte leads
		{"\xFF", 0xFFFFFFFF, 1},
		{"\xC0\xAF", 0x2F, 2},                // continuation bytes and overlong forms are not checked
		{"\xC3" "A", 0xC1, 2},
	};
	for (const Case& c : cases)
	{
		char32_t cp = 0;
		EXPECT_EQ(StringUtil::DecodeUTF8(c.bytes.data(), c.bytes.size(), &cp), c.length);
		EXPECT_EQ(cp, c.cp);
		// The same through a view and an offset.
		const std::string padded = "xy" + c.bytes;
		cp = 0;
		EXPECT_EQ(StringUtil::DecodeUTF8(padded, 2, &cp), c.length);
		EXPECT_EQ(cp, c.cp);
	}

	char32_t cp = 0;
	// A length of 0 means there was nothing to read, at the end or past it. A loop that steps by
	// the returned length has to stop on it, or it would never move on.
	EXPECT_EQ(StringUtil::DecodeUTF8(std::string_view("abc"), 3, &cp), 0u);
	EXPECT_EQ(cp, 0xFFFFFFFFu);
	EXPECT_EQ(StringUtil::DecodeUTF8(std::string_view("abc"), 99, &cp), 0u);
	EXPECT_EQ(StringUtil::DecodeUTF8(nullptr, 0, &cp), 0u);
}

// Surrogates need no exception here, since encoder and decoder both let them through. ASSERT
// rather than EXPECT stops at the first mismatch instead of reporting up to a million of them.
TEST(StringUtil, UTF8EncodeDecodeRoundTripsEveryCodePoint)
{
	std::string s;
	for (char32_t cp = 0; cp <= 0x10FFFF; cp++)
	{
		s.clear();
		StringUtil::EncodeAndAppendUTF8(s, cp);
		char32_t decoded = 0;
		ASSERT_EQ(StringUtil::DecodeUTF8(s.data(), s.size(), &decoded), s.size()) << std::hex << static_cast<uint32_t>(cp);
		ASSERT_EQ(decoded, cp);
	}
}

// This conversion is strict where DecodeUTF8 is lenient. A sequence cut short counts as one
// invalid part, so E3 81 gives a single U+FFFD. In E0 80 AF the 80 can't follow E0, so the lead is
// bad alone and each later byte is a stray of its own: three in total.
TEST(StringUtil, UTF8ToWide)
{
	struct Case
	{
		std::string utf8;
		std::u16string utf16;
	};
	const Case cases[] = {
		{"", u""},
		{"plain", u"plain"},
		{"\xC3\xA9\xE3\x81\x82", u"\u00E9\u3042"},
		{"\xF0\x9F\x98\x80", u"\U0001F600"},
		{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
		// Invalid input: one U+FFFD per maximal invalid part, nothing else lost.
		{"a\x80" "b", u"a\uFFFDb"},
		{"\xC0\x80", u"\uFFFD\uFFFD"},                 // overlong NUL
		{"\xC1\xBF", u"\uFFFD\uFFFD"},
		{"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong "/"
		{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
		{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
		{"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
		{"\xE3\x81", u"\uFFFD"},                       // cut at the end
		{"\xE3\x81" "A", u"\uFFFDA"},                  // cut before an ASCII byte
		{"\xF0\x9F\x98" "\xC3\xA9", u"\uFFFD\u00E9"},
		{"\xFF\xFE", u"\uFFFD\uFFFD"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(StringUtil::UTF8ToWide(c.utf8), c.utf16) << c.utf8;
}

TEST(StringUtil, WideToUTF8)
{
	struct Case
	{
		std::u16string utf16;
		std::string utf8;
	};
	const Case cases[] = {
		{u"", ""},
		{u"plain", "plain"},
		{u"\u00E9\u3042", "\xC3\xA9\xE3\x81\x82"},
		{u"\U0001F600", "\xF0\x9F\x98\x80"},
		{std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},                   // high surrogate at the end
		{std::u16string{char16_t(0xD83D), u'A'}, "\xEF\xBF\xBD" "A"},            // high surrogate, no low
		{std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed pair
		{std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(StringUtil::WideToUTF8(c.utf16), c.utf8);

	// Every code point survives the trip through UTF-16 and back.
	std::string all;
	// Every value below 0x3000 is tried and then one in 97, which keeps the string short while
	// still reaching all four UTF-8 lengths and the surrogate pairs.
	for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x3000) ? 1 : 97)
	{
		// UTF8ToWide would turn encoded surrogates into U+FFFD, so they can't survive this trip.
		if (cp >= 0xD800 && cp <= 0xDFFF)
			continue;
		StringUtil::EncodeAndAppendUTF8(all, cp);
	}
	EXPECT_EQ(StringUtil::WideToUTF8(StringUtil::UTF8ToWide(all)), all);
}

// The four 32-bit words are printed in memory order, the first one leftmost, each padded to eight
// digits. For the native integer this puts the least significant word first, the reverse of
// ordinary hex notation.
TEST(StringUtil, U128ToString)
{
	struct Words
	{
		uint32_t w[4];
	};
	const Words value = {{0x1, 0xDEADBEEF, 0x0, 0xFFFFFFFF}};
	EXPECT_EQ(StringUtil::U128ToString(value), "0x00000001.DEADBEEF.00000000.FFFFFFFF");

	// The language has no 128-bit literals, so the value is joined from two halves.
	const unsigned __int128 wide = (static_cast<unsigned __int128>(0x44444444'33333333ull) << 64) | 0x22222222'11111111ull;
	EXPECT_EQ(StringUtil::U128ToString(wide), "0x11111111.22222222.33333333.44444444");
}

TEST(StringUtil, PrintfToString)
{
	EXPECT_EQ(StringUtil::PrintfToString("%d:%s:%.2f", 7, "x", 1.5), "7:x:1.50");
	EXPECT_EQ(StringUtil::PrintfToString("%s", ""), "");
	// A result of 10002 characters checks that output is not limited to some modest fixed buffer.
	const std::string big(10000, 'b');
	EXPECT_EQ(StringUtil::PrintfToString("[%s]", big.c_str()), "[" + big + "]");
}

// The flag lifts the ban on the two slashes and on nothing else. Names ending in a dot and control
// characters are refused, but an empty name passes, so callers that need one must test for that
// separately. Had the check skipped three bytes on seeing E3, the ':' in "x\xE3:y" would go
// unnoticed.
TEST(PathValidFileName, Cases)
{
	struct Case
	{
		std::string name;
		bool allow_slashes;
		bool expected;
	};
	const Case cases[] = {
		{"", false, true},
		{"Mcd001.ps2", false, true},
		{"\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA", false, true},
		{"name.", false, false},
		{"a:b", false, false},
		{"a/b", false, false},
		{"a/b", true, true},
		{"a\\b", false, false},
		{"a\\b", true, true},
		{"tab\there", true, false},
		{"q\"", true, false},
		{"a*", true, false},
		{"a?", true, false},
		{"a<", true, false},
		{"a>", true, false},
		{"a|b", true, false},
		{"..", true, false},
		// A forbidden character hidden behind a stray lead byte is still found.
		{"x\xC3/y", false, false},
		{"x\xE3:y", false, false},
		{"x\xE3\x81|", true, false},
		// An overlong form of a forbidden character is caught by the decoding.
		{"\xC0\xAF", false, false},
		{"\xC0\x80", true, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Path::IsValidFileName(c.name, c.allow_slashes), c.expected) << c.name << " " << c.allow_slashes;
}

// Single bytes 5C and 7E map to the yen sign and overline, so a real backslash comes only from the
// pair 81 5F. Bytes A1 to DF are half-width katakana at U+FF61 plus the distance from A1: DF gives
// U+FF61 + 0x3E = U+FF9F. For a bad pair, an unmapped but valid trail is consumed with its lead,
// while a byte that can't be a trail is decoded again by itself.
TEST(ShiftJis, SingleBytesAndKnownPairs)
{
	struct Case
	{
		std::string sjis;
		std::string utf8;
	};
	const Case cases[] = {
		{"plain text", "plain text"},
		{"\x82\xA0", "\xE3\x81\x82"},                 // U+3042
		{"\\", "\xC2\xA5"},                           // U+00A5
		{"~", "\xE2\x80\xBE"},                        // U+203E
		{"\xA1", "\xEF\xBD\xA1"},                     // U+FF61
		{"\xDF", "\xEF\xBE\x9F"},                     // U+FF9F
		{"\x80", "\xC2\x80"},                         // passed through
		{"\xA0", "\xC2\xA0"},
		{"\x85\x40", "\xC2\x85" "@"},                 // 0x85 is not a lead byte
		{"\xFF", "\xC3\xBF"},
		{"\x81\x5C", "\xE2\x80\x94"},                 // U+2014
		{"\x81\x5F", "\\"},                           // U+005C
		{"\x81\x60", "\xE3\x80\x9C"},                 // U+301C
		{"\x81\x61", "\xE2\x80\x96"},                 // U+2016
		{"\x81\x7C", "\xE2\x88\x92"},                 // U+2212
		{"\x81\x91", "\xC2\xA2"},                     // U+00A2
		{"\x81\x92", "\xC2\xA3"},                     // U+00A3
		{"\x81\xCA", "\xC2\xAC"},                     // U+00AC
		{"\x81\xAD", "\xEF\xBC\x87"},                 // U+FF07
		{"\x88\x9F", "\xE4\xBA\x9C"},                 // U+4E9C, first kanji
		{"\xEA\xA4", "\xE7\x86\x99"},                 // U+7199, last kanji
		{"A\x82\xA0" "B\x82\xA2", "A\xE3\x81\x82" "B\xE3\x81\x84"},
		// Bad input.
		{"A\x82", "A"},                               // lead byte at the end stops the text
		{"\x82\x40", "\xEF\xBF\xBD"},                 // a pair the mapping does not define
		{"\x82\n" "x", "\xEF\xBF\xBD\nx"},            // not a trail byte: the newline survives
		{"\x82\x7F", "\xEF\xBF\xBD\x7F"},
		{"\xE0\xFD", "\xEF\xBF\xBD\xC3\xBD"},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(ShiftJisToUTF8(c.sjis.c_str()), c.utf8) << c.sjis;
		// The counted form must agree with the NUL-terminated one when given the exact length.
		EXPECT_EQ(ShiftJisBytesToUTF8(c.sjis.data(), static_cast<int32_t>(c.sjis.size())), c.utf8) << c.sjis;
	}
}

// The counted form ends at the count or at a NUL, whichever comes first. Null pointers and counts
// of zero or less give an empty string.
TEST(ShiftJis, CountedRunsEndAtCountOrNul)
{
	const char text[] = "\x82\xA0\x82\xA2" "\0" "Z";
	EXPECT_EQ(ShiftJisBytesToUTF8(text, 4), "\xE3\x81\x82\xE3\x81\x84");
	EXPECT_EQ(ShiftJisBytesToUTF8(text, 3), "\xE3\x81\x82");       // the second lead's trail is outside
	EXPECT_EQ(ShiftJisBytesToUTF8(text, 6), "\xE3\x81\x82\xE3\x81\x84"); // stops at the NUL
	EXPECT_EQ(ShiftJisBytesToUTF8(text, 1), "");
	EXPECT_EQ(ShiftJisBytesToUTF8(text, 0), "");
	EXPECT_EQ(ShiftJisBytesToUTF8(text, -5), "");
	EXPECT_EQ(ShiftJisBytesToUTF8(nullptr, 10), "");
	EXPECT_EQ(ShiftJisToUTF8(nullptr), "");
	EXPECT_EQ(ShiftJisToUTF8("\x82"), "");
	// A lead byte followed by the NUL ends the text there.
	const char lead_nul[] = "a\x82\0b";
	// The NUL is not treated as a bad trail byte, so no U+FFFD is added for the dangling lead.
	EXPECT_EQ(ShiftJisBytesToUTF8(lead_nul, 4), "a");
}

namespace
{
	// The C library's Shift-JIS conversion of one code; empty when it does not define it.
	std::string IconvShiftJis(const std::string& in)
	{
		iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
		// The marker is deliberately not empty: an empty result means "undefined code" to the
		// sweep below, while this text matches no conversion and makes the test fail visibly.
		if (cd == reinterpret_cast<iconv_t>(-1))
			return "<no iconv>";
		// iconv wants a pointer to non-const input and moves the pointers and counts it is given,
		// so it works on a copy.
		std::string input = in;
		char out[16];
		char* inp = input.data();
		size_t inleft = input.size();
		char* outp = out;
		size_t outleft = sizeof(out);
		const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
		iconv_close(cd);
		// Leftover input counts as undefined too, so a half-converted pair is never taken for a
		// result.
		if (r == static_cast<size_t>(-1) || inleft != 0)
			return {};
		// outleft is the unused room, so the difference from the buffer size is the length
		// written; iconv adds no terminator.
		return std::string(out, sizeof(out) - outleft);
	}
} // namespace

TEST(ShiftJis, TwoByteTableAgreesWithTheCLibrary)
{
	// Codes where our mapping deliberately differs from the C library's.
	const auto is_exception = [](int code) { return code == 0x815C || code == 0x815F || code == 0x81AD; };

	// Counts the pairs on which both sides give a character. Without it, agreement that everything
	// is undefined would also pass.
	int defined = 0;
	for (int lead = 0x81; lead <= 0xEA; lead++)
	{
		// These values don't start a pair in our decoder: 0x85 passes through as a single byte,
		// and A1 to DF are katakana.
		if ((lead >= 0x85 && lead <= 0x87) || (lead >= 0xA0 && lead <= 0xDF))
			continue;
		for (int trail = 0x40; trail <= 0xFC; trail++)
		{
			// 0x7F lies inside the trail range but is not a trail byte; the decoder would keep it
			// as a separate character.
			if (trail == 0x7F)
				continue;
			const int code = (lead << 8) | trail;
			const std::string sjis = {static_cast<char>(lead), static_cast<char>(trail)};
			const std::string ours = ShiftJisToUTF8(sjis.c_str());
			if (is_exception(code))
				continue;
			const std::string expected = IconvShiftJis(sjis);
			if (expected.empty())
			{
				// A code the reference doesn't know must give exactly one U+FFFD for the two
				// bytes.
				ASSERT_EQ(ours, "\xEF\xBF\xBD") << std::hex << code;
			}
			else
			{
				ASSERT_EQ(ours, expected) << std::hex << code;
				defined++;
			}
		}
	}
	// JIS X 0208 defines 6879 characters; two of them are among the exceptions above.
	EXPECT_EQ(defined, 6877);
}
