// SmallString: a string with room inside the object that moves to the heap only when it
// outgrows it. Used wherever short texts are built often (settings values, log lines).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

class SmallStringBase
{
public:
	using value_type = char;
	using size_type = uint32_t;
	using iterator = char*;
	using const_iterator = const char*;

	~SmallStringBase();

	// Not copyable through the base: every string object is a SmallString<N>.
	SmallStringBase(const SmallStringBase&) = delete;
	SmallStringBase& operator=(const SmallStringBase&) = delete;

	// Replace the contents.
	void assign(const char* str);
	void assign_chars(const char* str, uint32_t length);
	void assign_view(std::string_view str);
	void assign_std_string(const std::string& str);
	void assign_copy(const SmallStringBase& copy);
	void assign_small(const SmallStringBase& copy);

	void assign(const char* str, uint32_t length) { assign_chars(str, length); }
	void assign(std::string_view str) { assign_view(str); }
	void assign(const std::string& str) { assign_std_string(str); }
	void assign(const SmallStringBase& copy) { assign_copy(copy); }

	// Append to the contents.
	void append_char(char c);
	void append(const char* str);
	void append_chars(const char* str, uint32_t length);
	void append_view(std::string_view str);
	void append_std_string(const std::string& str);
	void append_small(const SmallStringBase& str);

	void append(char c) { append_char(c); }
	void append(const char* str, uint32_t length) { append_chars(str, length); }
	void append(std::string_view str) { append_view(str); }
	void append(const std::string& str) { append_std_string(str); }
	void append(const SmallStringBase& str) { append_small(str); }
	void push_back(char c) { append_char(c); }

	// printf-style formatting.
	void append_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void append_vsprintf(const char* format, va_list ap);
	void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void vsprintf(const char* format, va_list ap);

	// "{}"-style formatting. A format error at run time appends nothing.
	void append_vformat(fmt::string_view fmt, fmt::format_args args);
	void vformat(fmt::string_view fmt, fmt::format_args args);

	template <typename... T>
	void append_format(fmt::format_string<T...> fmt, T&&... args)
	{
		append_vformat(fmt, fmt::make_format_args(args...));
	}

	template <typename... T>
	void format(fmt::format_string<T...> fmt, T&&... args)
	{
		vformat(fmt, fmt::make_format_args(args...));
	}

	// Comparison.
	bool equals(const char* str) const;
	bool equals_small_cstr(std::string_view str) const;
	bool equals_small(const SmallStringBase& str) const;
	bool equals_std_string(const std::string& str) const;
	bool equals(std::string_view str) const { return equals_small_cstr(str); }
	bool equals(const SmallStringBase& str) const { return equals_small(str); }
	bool equals(const std::string& str) const { return equals_std_string(str); }

	bool starts_with(std::string_view str) const { return view().starts_with(str); }
	bool ends_with(std::string_view str) const { return view().ends_with(str); }

	// Number of occurrences of the character.
	uint32_t count(char ch) const;

	// Length 0, NUL at the start; a heap buffer is kept.
	void clear();

	// Makes room for a text of new_reserve characters (plus the NUL).
	void reserve(uint32_t new_reserve);

	// Sets the length to the position of the first NUL, after the buffer was written directly.
	void update_length();

	// The text as a view; the view has no data pointer when the string is empty.
	std::string_view view() const;

	const char* c_str() const { return m_buffer ? m_buffer : ""; }
	const char* data() const { return c_str(); }
	char* data() { return m_buffer; }
	uint32_t length() const { return m_length; }
	uint32_t size() const { return m_length; }
	bool empty() const { return m_length == 0; }
	// Capacity recorded for the buffer.
	uint32_t buffer_size() const { return m_buffer_size; }

	char* begin() { return m_buffer; }
	char* end() { return m_buffer + m_length; }
	const char* begin() const { return c_str(); }
	const char* end() const { return c_str() + m_length; }

	char& operator[](uint32_t i) { return m_buffer[i]; }
	char operator[](uint32_t i) const { return m_buffer[i]; }
	char front() const { return m_buffer[0]; }
	char back() const { return m_buffer[m_length - 1]; }

	operator const char*() const { return c_str(); }
	operator std::string_view() const { return view(); }

	bool operator==(const char* str) const { return equals(str); }
	bool operator==(std::string_view str) const { return equals_small_cstr(str); }
	bool operator==(const std::string& str) const { return equals_std_string(str); }
	bool operator==(const SmallStringBase& str) const { return equals_small(str); }

	SmallStringBase& operator+=(char c) { append_char(c); return *this; }
	SmallStringBase& operator+=(const char* str) { append(str); return *this; }
	SmallStringBase& operator+=(std::string_view str) { append_view(str); return *this; }
	SmallStringBase& operator+=(const std::string& str) { append_std_string(str); return *this; }
	SmallStringBase& operator+=(const SmallStringBase& str) { append_small(str); return *this; }

protected:
	// Empty string without a buffer; SmallString<N> points it at its inline array.
	SmallStringBase();

	// Makes room for k more characters behind the current text.
	void make_room_for(uint32_t k);
	// Grows the buffer to hold new_size characters plus the NUL.
	void grow_to(uint64_t new_size);

	char* m_buffer = nullptr;
	uint32_t m_length = 0;
	uint32_t m_buffer_size = 0;
	bool m_on_heap = false;
};

template <uint32_t N>
class SmallString final : public SmallStringBase
{
public:
	SmallString() { init(); }
	SmallString(const char* str) { init(); assign(str); }
	SmallString(const char* str, uint32_t length) { init(); assign_chars(str, length); }
	SmallString(std::string_view str) { init(); assign_view(str); }
	SmallString(const std::string& str) { init(); assign_std_string(str); }
	SmallString(const SmallStringBase& copy) { init(); assign_copy(copy); }
	SmallString(const SmallString& copy) : SmallStringBase() { init(); assign_copy(copy); }
	SmallString(SmallString&& move) noexcept : SmallStringBase() { init(); take(move); }

	SmallString& operator=(const char* str) { assign(str); return *this; }
	SmallString& operator=(std::string_view str) { assign_view(str); return *this; }
	SmallString& operator=(const std::string& str) { assign_std_string(str); return *this; }
	SmallString& operator=(const SmallStringBase& copy) { assign_copy(copy); return *this; }
	SmallString& operator=(const SmallString& copy) { assign_copy(copy); return *this; }
	SmallString& operator=(SmallString&& move) noexcept
	{
		if (&move != this)
			take(move);
		return *this;
	}

	template <typename... T>
	static SmallString from_format(fmt::format_string<T...> fmt, T&&... args)
	{
		SmallString ret;
		ret.vformat(fmt, fmt::make_format_args(args...));
		return ret;
	}

	static SmallString from_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)))
	{
		SmallString ret;
		va_list ap;
		va_start(ap, format);
		ret.append_vsprintf(format, ap);
		va_end(ap);
		return ret;
	}

private:
	void init()
	{
		m_buffer = m_stack_buffer;
		m_buffer_size = N + 1;
		m_length = 0;
		m_on_heap = false;
		m_stack_buffer[0] = '\0';
	}

	// Moves the contents of another string of the same size in: a heap buffer is handed
	// over, an inline text is copied.
	void take(SmallString& move)
	{
		if (move.m_on_heap)
		{
			if (m_on_heap)
				std::free(m_buffer);
			m_buffer = move.m_buffer;
			m_buffer_size = move.m_buffer_size;
			m_length = move.m_length;
			m_on_heap = true;
			move.init();
		}
		else
		{
			assign_copy(move);
			move.clear();
		}
	}

	char m_stack_buffer[N + 1];
};

using TinyString = SmallString<64>;

template <>
struct fmt::formatter<SmallStringBase> : fmt::formatter<fmt::string_view>
{
	template <typename FormatContext>
	auto format(const SmallStringBase& str, FormatContext& ctx) const
	{
		return fmt::formatter<fmt::string_view>::format(fmt::string_view(str.c_str(), str.length()), ctx);
	}
};

template <uint32_t N>
struct fmt::formatter<SmallString<N>> : fmt::formatter<SmallStringBase>
{
};
