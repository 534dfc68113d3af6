// Text helpers: formatting, parsing, trimming, splitting, wildcard matching, UTF-8 and UTF-16
// conversion, and Shift-JIS to UTF-8 conversion. All text is UTF-8 unless a function says otherwise.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace StringUtil
{
	/// Formats printf-style into an owned string; empty when the output is empty or formatting fails.
	std::string PrintfToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
	std::string PrintfToStringV(const char* format, va_list ap);

	/// A case-insensitive leading part of "true", "yes", "on", "1", "enabled" is true; of "false",
	/// "no", "off", "0", "disabled" false (tried in that order); the empty text is true.
	std::optional<bool> ParseBool(std::string_view str);

	/// "?" matches one character, "*" any run (including none).
	bool WildcardMatch(const char* subject, const char* mask, bool fold_case = true);

	/// Copies at most size - 1 characters and always writes a NUL (size must be at least 1).
	/// Returns the source's length: a result of at least size means the copy was cut.
	std::size_t Strlcpy(char* dst, const char* src, std::size_t size);
	std::size_t StrlcpyFromView(char* dst, std::string_view src, std::size_t size);
	inline std::size_t Strlcpy(char* dst, std::string_view src, std::size_t size)
	{
		return StrlcpyFromView(dst, src, size);
	}

	/// Hex pairs to bytes; absent when a pair does not start with a hex digit.
	std::optional<std::vector<uint8_t>> DecodeHex(std::string_view str);

	std::string ToLowerCopy(std::string_view str);
	bool EqualNoCase(std::string_view s1, std::string_view s2);

	/// Case-sensitive prefix test.
	bool StartsWith(std::string_view str, const char* prefix);

	/// Strips space, tab, line feed, vertical tab, form feed and carriage return from both ends.
	std::string_view StripWhitespace(std::string_view str);
	void StripWhitespaceInPlace(std::string& str);

	/// Splits at the delimiter; every part is stripped of white space. A trailing delimiter never
	/// yields an empty last part.
	std::vector<std::string_view> SplitString(std::string_view str, char delimiter, bool skip_empty = true);

	/// Replaces every occurrence from left to right, never searching the inserted text again.
	void ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement);
	std::string ReplaceAll(std::string_view subject, std::string_view search, std::string_view replacement);

	/// "key = value": true when the line holds "=", with both sides stripped of white space.
	bool ParseAssignment(std::string_view line, std::string_view* key, std::string_view* value);

	/// Appends the code point in UTF-8 (1 to 4 bytes); above 0x10FFFF appends U+FFFD.
	void EncodeAndAppendUTF8(std::string& s, char32_t ch);
	/// Appends the 16-bit code unit in UTF-8 (1 to 3 bytes).
	void EncodeAndAppendUTF8(std::string& s, char16_t ch);
	template <typename T>
		requires(std::is_integral_v<T> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
				 !std::is_same_v<T, bool>)
	inline void EncodeAndAppendUTF8(std::string& s, T ch)
	{
		EncodeAndAppendUTF8(s, static_cast<char32_t>(ch));
	}

	/// The code point decoded at the start of the bytes; returns the number of bytes it takes.
	/// Malformed or truncated input gives 0xFFFFFFFF and 1; no input at all gives 0xFFFFFFFF and 0.
	/// Continuation bytes are not validated.
	std::size_t DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch);
	std::size_t DecodeUTF8(std::string_view str, std::size_t offset, char32_t* ch);

	/// The text cut to max_length characters, the last of them replaced by the ellipsis.
	std::string TruncateWithEllipsis(std::string_view str, uint32_t max_length, const char* ellipsis = "...");

	/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
	std::u16string UTF8ToWide(std::string_view str);
	/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
	std::string WideToUTF8(std::u16string_view str);

	/// "0x{:08X}.{:08X}.{:08X}.{:08X}" with the lowest-addressed 32-bit word first.
	std::string U128ToString(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
	template <typename T>
		requires(sizeof(T) == 16 && std::is_trivially_copyable_v<T>)
	inline std::string U128ToString(const T& value)
	{
		uint32_t w[4];
		std::memcpy(w, &value, sizeof(w));
		return U128ToString(w[0], w[1], w[2], w[3]);
	}

	/// Number parsing. Integers: an optional "-" (signed types only) then digits in the base;
	/// conversion stops at the first character that is not a digit, at least one digit is needed,
	/// the value must fit the type; no "+", no leading blanks, no "0x". Floating point: fixed or
	/// scientific notation with "." as the point, optional "-", or an infinity or NaN word; no "+",
	/// no leading blanks. Text after the number is ignored; with endptr it receives the rest.
	template <typename T>
		requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
	inline std::optional<T> FromChars(std::string_view str, int base = 10, std::string_view* endptr = nullptr)
	{
		T value{};
		const char* first = str.data();
		const char* last = first + str.size();
		const std::from_chars_result res = std::from_chars(first, last, value, base);
		if (res.ec != std::errc())
		{
			if (endptr)
				*endptr = str;
			return std::nullopt;
		}
		if (endptr)
			*endptr = str.substr(static_cast<std::size_t>(res.ptr - first));
		return value;
	}

	std::optional<float> ParseFloat(std::string_view str, std::string_view* endptr = nullptr);
	std::optional<double> ParseDouble(std::string_view str, std::string_view* endptr = nullptr);

	template <typename T>
		requires(std::is_floating_point_v<T>)
	inline std::optional<T> FromChars(std::string_view str, std::string_view* endptr = nullptr)
	{
		if constexpr (std::is_same_v<T, float>)
			return ParseFloat(str, endptr);
		else
		{
			static_assert(std::is_same_v<T, double>, "only float and double are supported");
			return ParseDouble(str, endptr);
		}
	}
} // namespace StringUtil

namespace Path
{
	/// False when the name holds a code point below 32, one of " * : < > ? |, a slash or backslash
	/// (unless allowed), or ends in a full stop. The empty name is valid.
	bool IsValidFileName(std::string_view name, bool allow_slashes);
} // namespace Path

/// Shift-JIS text (ending at its NUL) to UTF-8.
std::string ShiftJisToUTF8(const char* sjis);
/// The same for a counted byte run, which also ends at a NUL.
std::string ShiftJisBytesToUTF8(const void* sjis, int32_t length);
