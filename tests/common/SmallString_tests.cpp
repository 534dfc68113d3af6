/*
 * Checks a string class that keeps short text inside the object and moves to a heap buffer when
 * the text outgrows it. The tests follow text through assignment, appending, formatting, copying
 * and moving, and watch the buffer's address and size to see where the characters live. Several
 * cases sit on boundaries: a source inside the string's own buffer, output around the formatting
 * buffer's size, and null or empty input. Code that writes straight into the buffer has to reserve
 * room first and call update_length afterwards.
 */
#include "common/SmallString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
	// Whether the string's characters live outside the object: in a buffer of the heap, not in
	// its own inline storage.
	template <typename T>
	bool OnHeap(const T& s)
	{
		// The address is compared with the object's own bytes, whose extent is sizeof(T). Pass the
		// string as its own type, not through a base reference, or that extent would be wrong.
		const char* const chars = s.c_str();
		const char* const object = reinterpret_cast<const char*>(&s);
		return chars < object || chars >= object + sizeof(T);
	}
} // namespace

TEST(SmallString, StartsInlineAndEmpty)
{
	SmallString<256> s;
	EXPECT_TRUE(s.empty());
	EXPECT_EQ(s.length(), 0u);
	EXPECT_STREQ(s.c_str(), "");
	EXPECT_FALSE(OnHeap(s));
	// Room for 256 characters plus the terminator.
	EXPECT_EQ(s.buffer_size(), 257u);
	// An empty string's view carries no data pointer.
	EXPECT_EQ(s.view().data(), nullptr);
	EXPECT_TRUE(s.equals(""));
	// A null pointer compares as empty text.
	EXPECT_TRUE(s.equals(static_cast<const char*>(nullptr)));
	EXPECT_FALSE(s.equals("x"));
}

TEST(SmallString, MovesToHeapAndKeepsTheBuffer)
{
	SmallString<256> s;
	const std::string long_text(300, 'x');
	s.append(long_text);
	EXPECT_TRUE(OnHeap(s));
	EXPECT_EQ(s.length(), 300u);
	EXPECT_GE(s.buffer_size(), 301u);
	EXPECT_EQ(s.view(), long_text);

	// Clearing keeps the heap buffer for reuse. The ten characters assigned below would fit
	// inline, yet address and size must stay as recorded here.
	const char* heap_buffer = s.c_str();
	const uint32_t heap_size = s.buffer_size();
	s.clear();
	EXPECT_TRUE(s.empty());
	EXPECT_TRUE(OnHeap(s));
	EXPECT_STREQ(s.c_str(), "");

	s.assign("0123456789");
	EXPECT_EQ(s.c_str(), heap_buffer);
	EXPECT_EQ(s.buffer_size(), heap_size);
	EXPECT_EQ(s.view(), "0123456789");
}

TEST(SmallString, GrowthAtLeastDoublesAndKeepsTheText)
{
	SmallString<8> s;
	std::string expected;
	uint32_t last_size = s.buffer_size();
	for (int i = 0; i < 1000; i++)
	{
		const char c = static_cast<char>('a' + (i % 26));
		s.append_char(c);
		expected.push_back(c);
		if (s.buffer_size() != last_size)
		{
			// Doubling keeps reallocations few: starting from 9 bytes, 1000 appended characters
			// need at most seven growths (18, 36, 72 and so on up to 1152).
			EXPECT_GE(s.buffer_size(), last_size * 2);
			last_size = s.buffer_size();
		}
		ASSERT_EQ(s.c_str()[s.length()], '\0');
	}
	EXPECT_EQ(s.view(), expected);
	EXPECT_EQ(std::string(s.c_str()), expected);
}

TEST(SmallString, AppendAndAssignFromItself)
{
	// The source lies in the string's own buffer, which growth moves.
	SmallString<8> s("abcdef");
	// Twelve characters exceed the inline room of eight, so the buffer moves while the view still
	// points into the old one. The source must be copied before that storage is given up or
	// overwritten.
	s.append(s.view());
	EXPECT_EQ(s.view(), "abcdefabcdef");
	s.append(s.view());
	EXPECT_EQ(s.view(), "abcdefabcdefabcdefabcdef");

	// The source is the second "abc", at index 6 of the same buffer, so the string must not be
	// cleared before it is read.
	s.assign(s.view().substr(6, 3));
	EXPECT_EQ(s.view(), "abc");
	s.assign_copy(s);
	EXPECT_EQ(s.view(), "abc");
}

TEST(SmallString, AssignAndAppendForms)
{
	SmallString<64> s;
	s.assign("hello");
	s.append_char(' ');
	s.append(std::string("big"));
	s.append(std::string_view(" wide"));
	// The length limits the source: three characters of it are " wo".
	s.append(" world", 3);
	EXPECT_EQ(s.view(), "hello big wide wo");

	SmallString<16> other("other");
	s.append(other);
	EXPECT_EQ(s.view(), "hello big wide woother");

	s.assign_chars("abcdef", 2);
	EXPECT_EQ(s.view(), "ab");
	s.assign(std::string());
	EXPECT_TRUE(s.empty());
	s.append("");
	// Appending a null pointer adds nothing, just like an empty string.
	s.append(static_cast<const char*>(nullptr));
	EXPECT_TRUE(s.empty());
}

TEST(SmallString, PrintfFormatting)
{
	SmallString<32> s;
	s.sprintf("%d-%s", 42, "x");
	EXPECT_EQ(s.view(), "42-x");
	s.append_sprintf("/%04X", 0xBEEFu);
	EXPECT_EQ(s.view(), "42-x/BEEF");

	// Longer than the 1024-byte stack buffer, and exactly at its edge.
	for (const size_t len : {1022u, 1023u, 1024u, 5000u})
	{
		// The angle brackets add two characters, so 1022 gives 1024 characters, one byte too many
		// for the stack buffer once the terminator is counted.
		const std::string text(len, 'q');
		s.sprintf("<%s>", text.c_str());
		EXPECT_EQ(s.view(), "<" + text + ">") << len;
	}

	const auto made = SmallString<16>::from_sprintf("%s=%u", "k", 7u);
	EXPECT_EQ(made.view(), "k=7");
}

TEST(SmallString, FmtFormatting)
{
	SmallString<256> s;
	s.format("{} {:04x}", "a", 255);
	EXPECT_EQ(s.view(), "a 00ff");
	s.append_format("{}", 1.5);
	EXPECT_EQ(s.view(), "a 00ff1.5");

	// Output past the staging buffer and the inline array.
	const std::string long_text(700, 'z');
	s.format("[{}]", long_text);
	EXPECT_EQ(s.view(), "[" + long_text + "]");

	// Small strings format like text.
	const SmallString<64> name("name");
	EXPECT_EQ(fmt::format("<{}>", name), "<name>");
	// The width applies to the text as a whole: four letters right-aligned in six columns get two
	// leading spaces.
	EXPECT_EQ(fmt::format("<{:>6}>", name), "<  name>");
	const SmallStringBase& base = name;
	EXPECT_EQ(fmt::format("{}", base), "name");

	const auto made = TinyString::from_format("{}-{}", 1, 2);
	EXPECT_EQ(made.view(), "1-2");
}

TEST(SmallString, MalformedRunTimeFormatLeavesTextUnchanged)
{
	SmallString<64> s("keep");
	s.append_vformat("{", fmt::format_args());
	EXPECT_EQ(s.view(), "keep");
	// The first placeholder has an argument and the second has none, so output produced before the
	// error must not reach the string.
	s.append_vformat("{} {}", fmt::make_format_args(1));
	EXPECT_EQ(s.view(), "keep");
}

TEST(SmallString, CopyAndMove)
{
	SmallString<16> inline_src("short");
	SmallString<16> heap_src(std::string(100, 'h'));
	ASSERT_TRUE(OnHeap(heap_src));

	SmallString<16> copy(heap_src);
	EXPECT_EQ(copy.view(), heap_src.view());
	// A copy needs its own buffer, otherwise both strings would free the same one.
	EXPECT_NE(copy.c_str(), heap_src.c_str());

	const char* heap_buffer = heap_src.c_str();
	SmallString<16> moved(std::move(heap_src));
	// Moving a heap string hands over the buffer itself, so the address is unchanged.
	EXPECT_EQ(moved.c_str(), heap_buffer);
	EXPECT_EQ(moved.length(), 100u);
	// The source is empty, inline again and usable.
	EXPECT_TRUE(heap_src.empty());
	EXPECT_FALSE(OnHeap(heap_src));
	heap_src.append("again");
	EXPECT_EQ(heap_src.view(), "again");

	// Inline characters are part of the source object and cannot be handed over, so the move has
	// to copy them.
	SmallString<16> moved_inline(std::move(inline_src));
	EXPECT_EQ(moved_inline.view(), "short");
	EXPECT_FALSE(OnHeap(moved_inline));

	// Move-assign over a heap string frees the old buffer (ASan reports a leak otherwise).
	SmallString<16> target(std::string(50, 't'));
	target = std::move(moved);
	EXPECT_EQ(target.view(), std::string(100, 'h'));
	// Moving a string onto itself must keep the text; releasing the target's buffer first would
	// destroy the source.
	target = std::move(target);
	EXPECT_EQ(target.length(), 100u);

	// Between sizes.
	SmallString<256> big(moved_inline);
	EXPECT_EQ(big.view(), "short");
	SmallString<4> tiny;
	// Five characters do not fit the inline room of four, so the assignment between sizes has to
	// grow the target.
	tiny = big;
	EXPECT_EQ(tiny.view(), "short");
}

TEST(SmallString, ComparisonAndCount)
{
	const SmallString<32> s("a,b,,c");
	EXPECT_TRUE(s.equals("a,b,,c"));
	EXPECT_FALSE(s.equals("a,b,,"));
	EXPECT_FALSE(s.equals(""));
	EXPECT_TRUE(s.equals_small_cstr("a,b,,c"));
	EXPECT_TRUE(s.equals_std_string(std::string("a,b,,c")));
	EXPECT_TRUE(s.equals_small(SmallString<8>("a,b,,c")));
	EXPECT_FALSE(s.equals_small(SmallString<8>("a,b,,C")));
	// Embedded NULs count with the lengths.
	EXPECT_FALSE(s.equals_small_cstr(std::string_view("a,b,,c\0", 7)));
	EXPECT_TRUE(s == "a,b,,c");
	EXPECT_TRUE(s == std::string("a,b,,c"));
	EXPECT_TRUE(s == std::string_view("a,b,,c"));
	EXPECT_FALSE(s == "x");
	// Neighbouring commas are counted separately.
	EXPECT_EQ(s.count(','), 3u);
	EXPECT_EQ(s.count('z'), 0u);
	EXPECT_TRUE(s.starts_with("a,"));
	EXPECT_TRUE(s.ends_with(",c"));
}

TEST(SmallString, ReserveAndDirectWrites)
{
	SmallString<8> s("ab");
	s.reserve(100);
	EXPECT_TRUE(OnHeap(s));
	EXPECT_GE(s.buffer_size(), 101u);
	EXPECT_EQ(s.view(), "ab");

	// Fill the whole reserved room, then let the string find its length.
	for (uint32_t i = 0; i < 100; i++)
		s.data()[i] = 'r';
	// Index 100 is the last byte guaranteed by the reservation of 100 characters plus terminator.
	// update_length depends on this terminator to find the end.
	s.data()[100] = '\0';
	s.update_length();
	EXPECT_EQ(s.length(), 100u);

	std::snprintf(s.data(), s.buffer_size(), "%s", "direct");
	// The length has to shrink from 100 to 6 here, although old characters remain in the buffer
	// behind the new terminator.
	s.update_length();
	EXPECT_EQ(s.view(), "direct");

	// Reserving less than the current room changes nothing.
	const char* before = s.c_str();
	s.reserve(10);
	EXPECT_EQ(s.c_str(), before);
}
