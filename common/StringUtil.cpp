/*
 * Converts, parses and trims text held in plain char strings, without keeping any mutable state
 * between calls. Case-insensitive words go through one ASCII folding helper, and the trimming
 * function also serves splitting and key/value parsing. All UTF-8 output is built by one encoder,
 * which the UTF-16 and Shift-JIS converters call for each character. There are two UTF-8 decoders:
 * a lenient one that steps through single code points and serves the file name check, and a strict
 * one inside the UTF-16 conversion. Functions that return a std::string_view point into the
 * caller's text, so that text must outlive the result.
 */
#include "common/StringUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

namespace
{
#include "common/ShiftJisTable.inc"
} // namespace

static constexpr char32_t UNICODE_REPLACEMENT_CHARACTER = 0xFFFD;
// Lies above every value the lenient decoder can build (at most 0x13FFFF from four bytes), so it
// can't be mistaken for decoded text.
static constexpr char32_t UTF8_DECODE_ERROR = 0xFFFFFFFF;

std::string StringUtil::PrintfToString(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::string ret = PrintfToStringV(format, ap);
	va_end(ap);
	return ret;
}

// Formats twice: the first pass only measures, the second writes into a string of exactly that
// size. Each pass consumes its argument list, so each gets its own copy and ap is left for the
// caller to end.
std::string StringUtil::PrintfToStringV(const char* format, va_list ap)
{
	va_list ap_copy;
	va_copy(ap_copy, ap);
	const int len = std::vsnprintf(nullptr, 0, format, ap_copy);
	va_end(ap_copy);
	if (len <= 0)
		return {};

	std::string ret;
	ret.resize(static_cast<size_t>(len));
	va_copy(ap_copy, ap);
	// The extra 1 makes room for the terminator, which lands in the slot std::string keeps behind
	// its last character.
	const int written = std::vsnprintf(ret.data(), ret.size() + 1, format, ap_copy);
	va_end(ap_copy);
	if (written < 0)
		return {};
	ret.resize(std::min(ret.size(), static_cast<size_t>(written)));
	return ret;
}

// Folds only A to Z, whatever the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
static inline char AsciiToLower(char c)
{
	return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison of the whole text with the first text.size() characters of the
// word, so any leading part of the word matches.
static bool IsLeadingPartNoCase(std::string_view text, std::string_view word)
{
	// Besides being the right answer for longer text, this keeps word[i] in range below.
	if (text.size() > word.size())
		return false;
	for (size_t i = 0; i < text.size(); i++)
	{
		if (AsciiToLower(text[i]) != AsciiToLower(word[i]))
			return false;
	}
	return true;
}

// The true words are tried first, which settles shared beginnings: "o" matches "on" and gives
// true, while "of" fails there and matches "off".
std::optional<bool> StringUtil::ParseBool(std::string_view str)
{
	static constexpr std::array<std::string_view, 5> true_words = {"true", "yes", "on", "1", "enabled"};
	static constexpr std::array<std::string_view, 5> false_words = {"false", "no", "off", "0", "disabled"};
	for (const std::string_view word : true_words)
	{
		if (IsLeadingPartNoCase(str, word))
			return true;
	}
	for (const std::string_view word : false_words)
	{
		if (IsLeadingPartNoCase(str, word))
			return false;
	}
	return std::nullopt;
}

// Matches without recursion by remembering only the latest "*". With subject "abcbd" and mask
// "a*bd", the star first takes nothing, "b" matches and "c" fails against "d"; the star then grows
// to "bc" and the rest matches. Earlier stars need no retry, since their shortest match leaves the
// most text for the later ones. A null subject or mask counts as empty.
bool StringUtil::WildcardMatch(const char* subject, const char* mask, bool fold_case)
{
	if (!subject)
		subject = "";
	if (!mask)
		mask = "";

	const auto equal = [fold_case](char a, char b) {
		if (!fold_case)
			return a == b;
		// The casts are needed because std::tolower is undefined for negative values other than
		// EOF, and plain char may be signed.
		return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
	};

	const char* star_mask = nullptr;
	const char* star_subject = nullptr;
	while (*subject)
	{
		if (*mask == '*')
		{
			// From here star_mask is the mask just after the star, and star_subject the first
			// character the star has not taken.
			star_mask = ++mask;
			if (*mask == '\0')
				return true;
			star_subject = subject;
			continue;
		}
		if (*mask != '\0' && (*mask == '?' || equal(*mask, *subject)))
		{
			mask++;
			subject++;
			continue;
		}
		// A mismatch, or a mask that ran out with subject left over, is final only when no star
		// can absorb more.
		if (!star_mask)
			return false;
		// Let the last "*" take one more character and try again after it.
		mask = star_mask;
		subject = ++star_subject;
	}

	// The subject is used up, so what remains of the mask may only be stars, which match nothing.
	while (*mask == '*')
		mask++;
	return *mask == '\0';
}

std::size_t StringUtil::Strlcpy(char* dst, const char* src, std::size_t size)
{
	return StrlcpyFromView(dst, src ? std::string_view(src) : std::string_view(), size);
}

// With size 4, "hello" is stored as "hel" and 5 is returned. A size of 0 or a null destination
// writes nothing and still returns the source length, so the call can be used to measure.
std::size_t StringUtil::StrlcpyFromView(char* dst, std::string_view src, std::size_t size)
{
	if (size == 0 || !dst)
		return src.size();
	const std::size_t to_copy = std::min(src.size(), size - 1);
	// The test keeps an empty view, whose data pointer may be null, away from memmove; memmove
	// itself allows source and destination to overlap.
	if (to_copy > 0)
		std::memmove(dst, src.data(), to_copy);
	dst[to_copy] = '\0';
	return src.size();
}

static inline int HexDigitValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Reads two characters per byte, high digit first: "1aF0" gives 0x1A and 0xF0. A last character
// without a partner is not read, and empty text gives an empty vector rather than no value.
std::optional<std::vector<uint8_t>> StringUtil::DecodeHex(std::string_view str)
{
	std::vector<uint8_t> data;
	data.reserve(str.size() / 2);
	for (size_t i = 0; i + 1 < str.size(); i += 2)
	{
		const int hi = HexDigitValue(str[i]);
		if (hi < 0)
			return std::nullopt;
		// A second character that is not a digit ends the number: "0G" reads as 0.
		const int lo = HexDigitValue(str[i + 1]);
		data.push_back(static_cast<uint8_t>((lo < 0) ? hi : ((hi << 4) | lo)));
	}
	return data;
}

// Unlike the comparison functions, this uses std::tolower, so bytes above 0x7F follow the current
// C locale.
std::string StringUtil::ToLowerCopy(std::string_view str)
{
	std::string ret;
	ret.resize(str.size());
	std::transform(str.begin(), str.end(), ret.begin(),
		[](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
	return ret;
}

bool StringUtil::EqualNoCase(std::string_view s1, std::string_view s2)
{
	if (s1.size() != s2.size())
		return false;
	for (size_t i = 0; i < s1.size(); i++)
	{
		if (AsciiToLower(s1[i]) != AsciiToLower(s2[i]))
			return false;
	}
	return true;
}

// A null prefix never matches; an empty one always does.
bool StringUtil::StartsWith(std::string_view str, const char* prefix)
{
	return prefix && str.starts_with(std::string_view(prefix));
}

static inline bool IsWhitespace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns a view into str, or an empty view when there is nothing but white space.
std::string_view StringUtil::StripWhitespace(std::string_view str)
{
	size_t start = 0;
	while (start < str.size() && IsWhitespace(str[start]))
		start++;
	if (start == str.size())
		return {};
	size_t end = str.size();
	while (end > start && IsWhitespace(str[end - 1]))
		end--;
	return str.substr(start, end - start);
}

void StringUtil::StripWhitespaceInPlace(std::string& str)
{
	size_t start = 0;
	while (start < str.size() && IsWhitespace(str[start]))
		start++;
	if (start == str.size())
	{
		str.clear();
		return;
	}
	size_t end = str.size();
	while (end > start && IsWhitespace(str[end - 1]))
		end--;
	// The tail goes first, because erasing the front would shift the characters and make end point
	// to the wrong place.
	str.erase(end);
	str.erase(0, start);
}

// The parts are views into str, not copies. With skip_empty off, "a,,b," gives "a", "" and "b".
std::vector<std::string_view> StringUtil::SplitString(std::string_view str, char delimiter, bool skip_empty)
{
	std::vector<std::string_view> res;
	size_t last = 0;
	size_t pos;
	while ((pos = str.find(delimiter, last)) != std::string_view::npos)
	{
		const std::string_view part = StripWhitespace(str.substr(last, pos - last));
		if (!skip_empty || !part.empty())
			res.push_back(part);
		last = pos + 1;
	}
	// White space after the last delimiter still counts as a part, so "a, " with skip_empty off
	// yields "a" and an empty part.
	if (last < str.size())
	{
		const std::string_view part = StripWhitespace(str.substr(last));
		if (!skip_empty || !part.empty())
			res.push_back(part);
	}
	return res;
}

void StringUtil::ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement)
{
	// Besides saving work, this keeps an empty search text out of the loop, where it would match
	// at every position.
	if (!subject || subject->empty() || search.empty() || search.size() > subject->size())
		return;

	// The search and replacement may point into the subject, which changes as we go.
	const std::string search_copy(search);
	const std::string replacement_copy(replacement);
	size_t pos = 0;
	while ((pos = subject->find(search_copy, pos)) != std::string::npos)
	{
		subject->replace(pos, search_copy.size(), replacement_copy);
		// Stepping past the inserted text is also what ends the loop when the replacement contains
		// the search text, as in replacing "a" with "aa".
		pos += replacement_copy.size();
	}
}

std::string StringUtil::ReplaceAll(std::string_view subject, std::string_view search, std::string_view replacement)
{
	std::string ret(subject);
	ReplaceAll(&ret, search, replacement);
	return ret;
}

// Only the first "=" separates, so "a = b = c" gives key "a" and value "b = c". An empty key is
// accepted. Either output pointer may be null; without "=" the outputs are set to empty views so
// that no old value remains.
bool StringUtil::ParseAssignment(std::string_view line, std::string_view* key, std::string_view* value)
{
	const size_t pos = line.find('=');
	if (pos == std::string_view::npos)
	{
		if (key)
			*key = {};
		if (value)
			*value = {};
		return false;
	}
	if (key)
		*key = StripWhitespace(line.substr(0, pos));
	if (value)
		*value = StripWhitespace(line.substr(pos + 1));
	return true;
}

// Puts six bits in each continuation byte and the rest in the lead byte: U+20AC becomes E2 82 AC.
// Surrogate values are not filtered and come out as three bytes, so UTF-16 text must have its
// pairs joined first, as WideToUTF8 does.
void StringUtil::EncodeAndAppendUTF8(std::string& s, char32_t ch)
{
	if (ch < 0x80)
	{
		s.push_back(static_cast<char>(ch));
	}
	else if (ch < 0x800)
	{
		s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
		s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
	}
	else if (ch < 0x10000)
	{
		s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
		s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
		s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
	}
	else if (ch <= 0x10FFFF)
	{
		s.push_back(static_cast<char>(0xF0 | (ch >> 18)));
		s.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
		s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
		s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
	}
	else
	{
		// Recurses once at most, since the replacement character takes the three-byte branch.
		EncodeAndAppendUTF8(s, UNICODE_REPLACEMENT_CHARACTER);
	}
}

void StringUtil::EncodeAndAppendUTF8(std::string& s, char16_t ch)
{
	EncodeAndAppendUTF8(s, static_cast<char32_t>(ch));
}

// The lead byte alone decides the length. A stray continuation byte, a lead above 0xF4 or a
// sequence longer than the remaining input keeps the error value and uses one byte, so a caller
// can step on and try again. ch may be null when only the length is wanted.
std::size_t StringUtil::DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch)
{
	const uint8_t* p = static_cast<const uint8_t*>(bytes);
	char32_t cp = UTF8_DECODE_ERROR;
	std::size_t used = 0;
	if (length > 0 && p)
	{
		const uint8_t b = p[0];
		used = 1;
		if (b < 0x80)
		{
			cp = b;
		}
		else if (b >= 0xC0 && b <= 0xDF)
		{
			if (length >= 2)
			{
				cp = (static_cast<char32_t>(b & 0x1F) << 6) | (p[1] & 0x3F);
				used = 2;
			}
		}
		else if (b >= 0xE0 && b <= 0xEF)
		{
			if (length >= 3)
			{
				cp = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(p[1] & 0x3F) << 6) |
					 (p[2] & 0x3F);
				used = 3;
			}
		}
		else if (b >= 0xF0 && b <= 0xF4)
		{
			if (length >= 4)
			{
				cp = (static_cast<char32_t>(b & 0x07) << 18) | (static_cast<char32_t>(p[1] & 0x3F) << 12) |
					 (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
				used = 4;
			}
		}
	}
	if (ch)
		*ch = cp;
	return used;
}

// An offset at or past the end counts as no input and returns 0, so a loop that advances by the
// result needs its own end test.
std::size_t StringUtil::DecodeUTF8(std::string_view str, std::size_t offset, char32_t* ch)
{
	if (offset >= str.size())
		return DecodeUTF8(nullptr, 0, ch);
	return DecodeUTF8(str.data() + offset, str.size() - offset, ch);
}

// The limit includes the ellipsis: "abcdefgh" cut to 5 gives "ab...", and cut to 2 gives "..".
// Text that already fits is returned unchanged, and a null ellipsis just cuts.
std::string StringUtil::TruncateWithEllipsis(std::string_view str, uint32_t max_length, const char* ellipsis)
{
	if (str.size() <= max_length)
		return std::string(str);

	const std::string_view ellipsis_view = ellipsis ? std::string_view(ellipsis) : std::string_view();
	// An ellipsis longer than the room is itself cut, so the result never exceeds the maximum.
	if (ellipsis_view.size() >= max_length)
		return std::string(ellipsis_view.substr(0, max_length));

	const size_t keep = max_length - ellipsis_view.size();
	std::string ret;
	ret.reserve(max_length);
	ret.append(str.substr(0, keep));
	ret.append(ellipsis_view);
	return ret;
}

// Values from 0x10000 up are split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
// upper ten bits give D83D and lower ten DE00. The caller must pass at most 0x10FFFF.
static void AppendUTF16(std::u16string& out, char32_t cp)
{
	if (cp < 0x10000)
	{
		out.push_back(static_cast<char16_t>(cp));
	}
	else
	{
		cp -= 0x10000;
		out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
		out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
	}
}

std::u16string StringUtil::UTF8ToWide(std::string_view str)
{
	// Strict decoding: overlong forms, encoded surrogates, values above U+10FFFF, stray
	// continuation bytes and cut sequences each become one U+FFFD per maximal invalid part.
	std::u16string ret;
	// Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
	ret.reserve(str.size());
	const uint8_t* p = reinterpret_cast<const uint8_t*>(str.data());
	const size_t n = str.size();
	size_t i = 0;
	while (i < n)
	{
		const uint8_t b = p[i];
		if (b < 0x80)
		{
			ret.push_back(b);
			i++;
			continue;
		}

		size_t need;
		// Range allowed for the next continuation byte. It is narrowed only for the first one
		// after certain leads: E0 and F0 need a higher start to exclude overlong forms, ED a lower
		// end to exclude surrogates, and F4 a lower end to stay within U+10FFFF.
		uint8_t lo = 0x80, hi = 0xBF;
		char32_t cp;
		if (b >= 0xC2 && b <= 0xDF)
		{
			need = 1;
			cp = b & 0x1F;
		}
		else if (b >= 0xE0 && b <= 0xEF)
		{
			need = 2;
			cp = b & 0x0F;
			if (b == 0xE0)
				lo = 0xA0;
			else if (b == 0xED)
				hi = 0x9F;
		}
		else if (b >= 0xF0 && b <= 0xF4)
		{
			need = 3;
			cp = b & 0x07;
			if (b == 0xF0)
				lo = 0x90;
			else if (b == 0xF4)
				hi = 0x8F;
		}
		else
		{
			// Reached by stray continuation bytes, by C0 and C1, which could only start overlong
			// forms, and by F5 and above, which lie beyond Unicode.
			ret.push_back(static_cast<char16_t>(UNICODE_REPLACEMENT_CHARACTER));
			i++;
			continue;
		}

		size_t j = i + 1;
		bool ok = true;
		for (size_t k = 0; k < need; k++, j++)
		{
			if (j >= n || p[j] < lo || p[j] > hi)
			{
				ok = false;
				break;
			}
			cp = (cp << 6) | (p[j] & 0x3F);
			// The narrowed range applies to the first continuation byte only; later ones may use
			// the full range.
			lo = 0x80;
			hi = 0xBF;
		}
		if (ok)
			AppendUTF16(ret, cp);
		else
			ret.push_back(static_cast<char16_t>(UNICODE_REPLACEMENT_CHARACTER));
		// After a failure j is at the offending byte, which is read again as a new start: E2 82 41
		// gives one U+FFFD and then "A".
		i = j;
	}
	return ret;
}

// Joins each high and low surrogate into one code point before encoding; D83D DE00 becomes U+1F600
// and four bytes.
std::string StringUtil::WideToUTF8(std::u16string_view str)
{
	std::string ret;
	ret.reserve(str.size());
	for (size_t i = 0; i < str.size(); i++)
	{
		const char16_t c = str[i];
		if (c >= 0xD800 && c <= 0xDBFF)
		{
			if (i + 1 < str.size() && str[i + 1] >= 0xDC00 && str[i + 1] <= 0xDFFF)
			{
				const char32_t cp = 0x10000 + ((static_cast<char32_t>(c - 0xD800) << 10) | (str[i + 1] - 0xDC00));
				EncodeAndAppendUTF8(ret, cp);
				i++;
			}
			else
			{
				// Only the high surrogate is replaced. The unit after it has not been consumed and
				// is handled by the next round.
				EncodeAndAppendUTF8(ret, UNICODE_REPLACEMENT_CHARACTER);
			}
		}
		else if (c >= 0xDC00 && c <= 0xDFFF)
		{
			EncodeAndAppendUTF8(ret, UNICODE_REPLACEMENT_CHARACTER);
		}
		else
		{
			EncodeAndAppendUTF8(ret, static_cast<char32_t>(c));
		}
	}
	return ret;
}

std::string StringUtil::U128ToString(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
	return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", w0, w1, w2, w3);
}

// Shared by the float and double versions. On success "1.5abc" gives 1.5 with "abc" left in
// endptr; on any error endptr gets the whole input back, so the caller can tell that nothing was
// consumed.
template <typename T>
static std::optional<T> ParseFloatingPoint(std::string_view str, std::string_view* endptr)
{
	T value{};
	const char* first = str.data();
	const char* last = first + str.size();
	const fast_float::from_chars_result res = fast_float::from_chars(first, last, value, fast_float::chars_format::general);
	if (res.ec != std::errc())
	{
		if (endptr)
			*endptr = str;
		return std::nullopt;
	}
	if (endptr)
		*endptr = str.substr(static_cast<size_t>(res.ptr - first));
	return value;
}

std::optional<float> StringUtil::ParseFloat(std::string_view str, std::string_view* endptr)
{
	if (str.empty())
	{
		if (endptr)
			*endptr = str;
		return std::nullopt;
	}
	return ParseFloatingPoint<float>(str, endptr);
}

std::optional<double> StringUtil::ParseDouble(std::string_view str, std::string_view* endptr)
{
	if (str.empty())
	{
		if (endptr)
			*endptr = str;
		return std::nullopt;
	}
	return ParseFloatingPoint<double>(str, endptr);
}

// The decoder's error value is not in this list, so malformed UTF-8 does not by itself make a name
// invalid.
static inline bool IsForbiddenFileNameChar(char32_t c, bool allow_slashes)
{
	if (c < 32)
		return true;
	switch (c)
	{
		case '"':
		case '*':
		case ':':
		case '<':
		case '>':
		case '?':
		case '|':
			return true;
		case '/':
		case '\\':
			return !allow_slashes;
		default:
			return false;
	}
}

// Checks the name twice, because each pass finds what the other can't. The decoded pass catches
// overlong forms such as C0 AF, which decodes to a slash though neither byte is one; the byte pass
// catches characters taken in as continuation bytes.
bool Path::IsValidFileName(std::string_view name, bool allow_slashes)
{
	size_t pos = 0;
	while (pos < name.size())
	{
		char32_t c;
		const size_t len = StringUtil::DecodeUTF8(name, pos, &c);
		if (IsForbiddenFileNameChar(c, allow_slashes))
			return false;
		pos += std::max<size_t>(len, 1);
	}

	// The decoder takes a malformed sequence's following bytes as its continuation without
	// checking them, which would let a separator or colon hide behind a stray lead byte. All
	// forbidden characters are ASCII, so look at every byte as well.
	for (const char ch : name)
	{
		if (IsForbiddenFileNameChar(static_cast<uint8_t>(ch), allow_slashes))
			return false;
	}

	// This also rejects "." and "..".
	return name.empty() || name.back() != '.';
}

namespace
{
	enum class ShiftJisClass : uint8_t
	{
		Single,
		Lead,
		PassThrough,
	};

	// Sorts all byte values at compile time. The Lead ranges must agree with ShiftJisLeadRow,
	// which numbers exactly these bytes.
	constexpr std::array<ShiftJisClass, 256> MakeShiftJisClassTable()
	{
		std::array<ShiftJisClass, 256> table{};
		for (int b = 0; b < 256; b++)
		{
			if (b <= 0x7F || (b >= 0xA1 && b <= 0xDF))
				table[b] = ShiftJisClass::Single;
			else if ((b >= 0x81 && b <= 0x84) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA))
				table[b] = ShiftJisClass::Lead;
			else
				table[b] = ShiftJisClass::PassThrough;
		}
		return table;
	}

	constexpr std::array<ShiftJisClass, 256> s_shift_jis_class = MakeShiftJisClassTable();

	// Row of the two-byte table for a lead byte.
	constexpr size_t ShiftJisLeadRow(uint8_t b)
	{
		if (b <= 0x84)
			return b - 0x81;
		if (b <= 0x9F)
			return 4 + (b - 0x88);
		return 28 + (b - 0xE0);
	}

	constexpr bool IsShiftJisTrailByte(uint8_t b)
	{
		return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
	}

	// JIS X 0201 single-byte codes.
	constexpr char16_t ShiftJisSingleByte(uint8_t b)
	{
		// Two codes differ from ASCII: 0x5C becomes the yen sign and 0x7E the overline. From 0xA1
		// the codes run in step with the half-width forms, so 0xB1 becomes U+FF71.
		if (b == 0x5C)
			return 0x00A5;
		if (b == 0x7E)
			return 0x203E;
		if (b >= 0xA1)
			return static_cast<char16_t>(0xFF61 + (b - 0xA1));
		return b;
	}

	// Walks the bytes by class up to the length or the first NUL. A pair is consumed as a unit, so
	// a trail byte of 0x5C is never read as a single character.
	std::string ConvertShiftJis(const uint8_t* p, size_t length)
	{
		std::string ret;
		ret.reserve(length);
		size_t i = 0;
		while (i < length && p[i] != 0)
		{
			const uint8_t b = p[i];
			switch (s_shift_jis_class[b])
			{
				case ShiftJisClass::Single:
					StringUtil::EncodeAndAppendUTF8(ret, ShiftJisSingleByte(b));
					i++;
					break;

				case ShiftJisClass::PassThrough:
					// Bytes that are neither single codes nor usable leads keep their value as a
					// code point: 0x85 becomes U+0085.
					StringUtil::EncodeAndAppendUTF8(ret, static_cast<char16_t>(b));
					i++;
					break;

				case ShiftJisClass::Lead:
				{
					// A lead byte without its trail byte ends the text.
					if (i + 1 >= length || p[i + 1] == 0)
						return ret;
					const uint8_t trail = p[i + 1];
					if (!IsShiftJisTrailByte(trail))
					{
						// Not a pair: mark the lead byte and read the next byte on its own.
						StringUtil::EncodeAndAppendUTF8(ret, static_cast<char16_t>(UNICODE_REPLACEMENT_CHARACTER));
						i++;
						break;
					}
					const char16_t cp = s_shift_jis_double_byte_table[ShiftJisLeadRow(b)][trail];
					// A zero entry means the pair has no mapping; both bytes are still consumed
					// and give one U+FFFD.
					StringUtil::EncodeAndAppendUTF8(ret, cp ? cp : static_cast<char16_t>(UNICODE_REPLACEMENT_CHARACTER));
					i += 2;
					break;
				}
			}
		}
		return ret;
	}
} // namespace

std::string ShiftJisToUTF8(const char* sjis)
{
	if (!sjis)
		return {};
	return ConvertShiftJis(reinterpret_cast<const uint8_t*>(sjis), std::strlen(sjis));
}

// The length is signed, so a negative count is treated like an empty run.
std::string ShiftJisBytesToUTF8(const void* sjis, int32_t length)
{
	if (!sjis || length <= 0)
		return {};
	return ConvertShiftJis(static_cast<const uint8_t*>(sjis), static_cast<size_t>(length));
}
