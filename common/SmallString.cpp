#include "common/SmallString.h"
#include "common/Assertions.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>

// Largest text a string can hold: the length and the capacity (with its NUL) are 32-bit.
static constexpr uint64_t MAX_SMALL_STRING_LENGTH = std::numeric_limits<uint32_t>::max() - 1;

[[noreturn]] static void SmallStringAllocationFailed()
{
	GSR_FAIL("Memory allocation failed.");
	// Even when the user chose to go on, the string has no buffer to go on with.
	std::abort();
}

SmallStringBase::SmallStringBase() = default;

SmallStringBase::~SmallStringBase()
{
	if (m_on_heap)
		std::free(m_buffer);
}

void SmallStringBase::grow_to(uint64_t new_size)
{
	// new_size characters plus the NUL.
	if (new_size + 1 <= m_buffer_size)
		return;
	if (new_size > MAX_SMALL_STRING_LENGTH)
		SmallStringAllocationFailed();

	const uint32_t new_capacity = static_cast<uint32_t>(new_size + 1);
	if (m_on_heap)
	{
		char* new_buffer = static_cast<char*>(std::realloc(m_buffer, static_cast<size_t>(new_capacity) + 1));
		if (!new_buffer)
			SmallStringAllocationFailed();
		m_buffer = new_buffer;
	}
	else
	{
		char* new_buffer = static_cast<char*>(std::malloc(static_cast<size_t>(new_capacity) + 1));
		if (!new_buffer)
			SmallStringAllocationFailed();
		if (m_buffer)
			std::memcpy(new_buffer, m_buffer, m_length);
		new_buffer[m_length] = '\0';
		m_buffer = new_buffer;
		m_on_heap = true;
	}
	m_buffer_size = new_capacity;
}

void SmallStringBase::make_room_for(uint32_t k)
{
	const uint64_t needed = static_cast<uint64_t>(m_length) + k + 1;
	if (needed <= m_buffer_size)
		return;

	// At least double, so that appending character by character stays cheap.
	uint64_t new_capacity = std::max<uint64_t>(needed, static_cast<uint64_t>(m_buffer_size) * 2);
	if (new_capacity > MAX_SMALL_STRING_LENGTH + 1)
		new_capacity = std::max<uint64_t>(needed, MAX_SMALL_STRING_LENGTH + 1);
	grow_to(new_capacity - 1);
}

void SmallStringBase::reserve(uint32_t new_reserve)
{
	grow_to(new_reserve);
}

void SmallStringBase::clear()
{
	m_length = 0;
	if (m_buffer)
		m_buffer[0] = '\0';
}

void SmallStringBase::update_length()
{
	if (!m_buffer || m_buffer_size == 0)
	{
		m_length = 0;
		return;
	}
	// Bounded by the buffer, so a missing NUL cannot run past it.
	const void* nul = std::memchr(m_buffer, '\0', m_buffer_size);
	m_length = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - m_buffer) : m_buffer_size - 1;
	m_buffer[m_length] = '\0';
}

std::string_view SmallStringBase::view() const
{
	return (m_length == 0) ? std::string_view() : std::string_view(m_buffer, m_length);
}

void SmallStringBase::append_char(char c)
{
	make_room_for(1);
	m_buffer[m_length++] = c;
	m_buffer[m_length] = '\0';
}

void SmallStringBase::append_chars(const char* str, uint32_t length)
{
	append_view(std::string_view(str, length));
}

void SmallStringBase::append_view(std::string_view str)
{
	if (str.empty())
		return;
	if (str.size() > MAX_SMALL_STRING_LENGTH)
		SmallStringAllocationFailed();

	// Appending a piece of ourselves: copy it out first, growth may move the buffer.
	if (m_buffer && str.data() >= m_buffer && str.data() < m_buffer + m_buffer_size)
	{
		const std::string copy(str);
		append_view(copy);
		return;
	}

	const uint32_t length = static_cast<uint32_t>(str.size());
	make_room_for(length);
	std::memcpy(m_buffer + m_length, str.data(), length);
	m_length += length;
	m_buffer[m_length] = '\0';
}

void SmallStringBase::append(const char* str)
{
	if (str)
		append_view(std::string_view(str));
}

void SmallStringBase::append_std_string(const std::string& str)
{
	append_view(str);
}

void SmallStringBase::append_small(const SmallStringBase& str)
{
	append_view(str.view());
}

void SmallStringBase::assign_view(std::string_view str)
{
	// Assigning a piece of ourselves: move it to the front instead of clearing it first.
	if (m_buffer && !str.empty() && str.data() >= m_buffer && str.data() < m_buffer + m_buffer_size)
	{
		const size_t len = str.size();
		std::memmove(m_buffer, str.data(), len);
		m_length = static_cast<uint32_t>(len);
		m_buffer[m_length] = '\0';
		return;
	}
	clear();
	append_view(str);
}

void SmallStringBase::assign(const char* str)
{
	assign_view(str ? std::string_view(str) : std::string_view());
}

void SmallStringBase::assign_chars(const char* str, uint32_t length)
{
	assign_view(std::string_view(str, length));
}

void SmallStringBase::assign_std_string(const std::string& str)
{
	assign_view(str);
}

void SmallStringBase::assign_copy(const SmallStringBase& copy)
{
	if (&copy == this)
		return;
	assign_view(copy.view());
}

void SmallStringBase::assign_small(const SmallStringBase& copy)
{
	assign_copy(copy);
}

void SmallStringBase::append_sprintf(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	append_vsprintf(format, ap);
	va_end(ap);
}

void SmallStringBase::append_vsprintf(const char* format, va_list ap)
{
	char stack_buffer[1024];
	char* buffer = stack_buffer;
	size_t buffer_size = sizeof(stack_buffer);
	char* heap_buffer = nullptr;
	int written;

	for (;;)
	{
		va_list ap_copy;
		va_copy(ap_copy, ap);
		written = std::vsnprintf(buffer, buffer_size, format, ap_copy);
		va_end(ap_copy);

		// An error, or output that may have been cut: double the buffer and format again.
		if (written < 0 || static_cast<size_t>(written) >= buffer_size - 1)
		{
			if (written < 0 && buffer_size >= (size_t(1) << 26))
			{
				// The formatter keeps failing (not for lack of room): append nothing.
				written = 0;
				break;
			}
			if (static_cast<uint64_t>(buffer_size) * 2 > MAX_SMALL_STRING_LENGTH ||
				(written >= 0 && static_cast<uint64_t>(written) + 2 > MAX_SMALL_STRING_LENGTH))
			{
				std::free(heap_buffer);
				SmallStringAllocationFailed();
			}
			// vsnprintf reports the full length when it had to cut: go straight to it.
			buffer_size = std::max<size_t>(buffer_size * 2, (written >= 0) ? static_cast<size_t>(written) + 2 : 0);
			char* new_heap = static_cast<char*>(std::realloc(heap_buffer, buffer_size));
			if (!new_heap)
			{
				std::free(heap_buffer);
				SmallStringAllocationFailed();
			}
			heap_buffer = new_heap;
			buffer = heap_buffer;
			continue;
		}
		break;
	}

	append_chars(buffer, static_cast<uint32_t>(written));
	std::free(heap_buffer);
}

void SmallStringBase::sprintf(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	vsprintf(format, ap);
	va_end(ap);
}

void SmallStringBase::vsprintf(const char* format, va_list ap)
{
	clear();
	append_vsprintf(format, ap);
}

void SmallStringBase::append_vformat(fmt::string_view fmt, fmt::format_args args)
{
	const uint32_t old_length = m_length;
	try
	{
		// fmt stages the output in a 256-character buffer and hands it over as it fills.
		fmt::vformat_to(std::back_inserter(*this), fmt, args);
	}
	catch (const std::exception&)
	{
		// A malformed run-time format string: leave the text as it was.
		m_length = old_length;
		if (m_buffer)
			m_buffer[m_length] = '\0';
	}
}

void SmallStringBase::vformat(fmt::string_view fmt, fmt::format_args args)
{
	clear();
	append_vformat(fmt, args);
}

bool SmallStringBase::equals(const char* str) const
{
	if (m_length == 0)
		return !str || str[0] == '\0';
	return str && std::strcmp(m_buffer, str) == 0;
}

bool SmallStringBase::equals_small_cstr(std::string_view str) const
{
	return m_length == str.size() && (m_length == 0 || std::memcmp(m_buffer, str.data(), m_length) == 0);
}

bool SmallStringBase::equals_small(const SmallStringBase& str) const
{
	return equals_small_cstr(str.view());
}

bool SmallStringBase::equals_std_string(const std::string& str) const
{
	return equals_small_cstr(str);
}

uint32_t SmallStringBase::count(char ch) const
{
	uint32_t n = 0;
	for (uint32_t i = 0; i < m_length; i++)
		n += (m_buffer[i] == ch) ? 1 : 0;
	return n;
}
