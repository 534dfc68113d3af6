// The symbol-table library's foundation: integer types, error records, results, assertions, and the
// string and path helpers of the file readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ccc {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

// The error record of a failed operation: the message and the place in the library that raised it.
struct Error {
	std::string message;
	const char* source_file = "";
	s32 source_line = 0;
};

enum ErrorLevel {
	ERROR_LEVEL_ERROR = 0,
	ERROR_LEVEL_WARNING = 1,
};

typedef void (*CustomErrorCallback)(const Error& error, ErrorLevel level);

// Formats at most 4095 characters; a formatter failure gives "Failed to generate error message.".
Error format_error(const char* source_file, s32 source_line, const char* format, ...)
	__attribute__((format(printf, 3, 4)));
void report_error(const Error& error);
void report_warning(const Error& error);
// Null restores printing to the standard error stream.
void set_custom_error_callback(CustomErrorCallback callback);

// Reports the condition's text as an error and aborts.
[[noreturn]] void assertion_failed(const char* source_file, s32 source_line, const char* condition);

#define CCC_ASSERT(condition) \
	do { \
		if (!(condition)) \
			::ccc::assertion_failed(__FILE__, __LINE__, #condition); \
	} while (0)

template <typename SymbolType>
struct SymbolHandle;

template <typename T>
struct IsSymbolHandle : std::false_type {};
template <typename SymbolType>
struct IsSymbolHandle<SymbolHandle<SymbolType>> : std::true_type {};

// The value of an operation, or the error that kept it from being made. Moved, never copied.
template <typename Value>
class [[nodiscard]] Result {
	template <typename>
	friend class Result;

public:
	Result(Value value)
		: m_value(std::move(value))
	{
	}

	Result(Error error)
		: m_error(std::make_unique<Error>(std::move(error)))
	{
	}

	// Takes over the error of a failed result of another value type.
	template <typename RhsValue>
		requires(!std::is_same_v<RhsValue, Value>)
	Result(Result<RhsValue>&& rhs)
	{
		CCC_ASSERT(rhs.m_error != nullptr);
		m_error = std::move(rhs.m_error);
		if constexpr (IsSymbolHandle<Value>::value)
			m_value = Value();
	}

	Result(Result&& rhs) = default;
	Result& operator=(Result&& rhs) = default;
	Result(const Result&) = delete;
	Result& operator=(const Result&) = delete;

	bool success() const { return m_error == nullptr; }
	const Error& error() const { return *m_error; }

	Value& operator*()
	{
		CCC_ASSERT(m_error == nullptr);
		return m_value;
	}

	const Value& operator*() const
	{
		CCC_ASSERT(m_error == nullptr);
		return m_value;
	}

	Value* operator->() { return &(**this); }
	const Value* operator->() const { return &(**this); }

private:
	Value m_value{};
	std::unique_ptr<Error> m_error;
};

template <>
class [[nodiscard]] Result<void> {
	template <typename>
	friend class Result;

public:
	Result() = default;

	Result(Error error)
		: m_error(std::make_unique<Error>(std::move(error)))
	{
	}

	template <typename RhsValue>
		requires(!std::is_same_v<RhsValue, void>)
	Result(Result<RhsValue>&& rhs)
	{
		CCC_ASSERT(rhs.m_error != nullptr);
		m_error = std::move(rhs.m_error);
	}

	Result(Result&& rhs) = default;
	Result& operator=(Result&& rhs) = default;
	Result(const Result&) = delete;
	Result& operator=(const Result&) = delete;

	bool success() const { return m_error == nullptr; }
	const Error& error() const { return *m_error; }

private:
	std::unique_ptr<Error> m_error;
};

// Each source file of the library defines CCC_UNIT (its name, "ccc/<unit>") before raising errors and
// undefines it at its end.
#define CCC_FAILURE(...) ::ccc::format_error(CCC_UNIT, __LINE__, __VA_ARGS__)
#define CCC_WARN(...) ::ccc::report_warning(::ccc::format_error(CCC_UNIT, __LINE__, __VA_ARGS__))
#define CCC_RETURN_IF_ERROR(result) \
	do { \
		if (!(result).success()) \
			return ::ccc::pass_on(result); \
	} while (0)

// Hands a failed result up to the caller (of the same or another value type).
template <typename Value>
Result<Value>&& pass_on(Result<Value>& result)
{
	return std::move(result);
}

// A STABS type number: (file index, type index); a negative type index means no number.
struct StabsTypeNumber {
	s32 file = -1;
	s32 type = -1;

	bool valid() const { return type > -1; }
	friend auto operator<=>(const StabsTypeNumber& lhs, const StabsTypeNumber& rhs) = default;
};

// The NUL-terminated string at offset, bounded by the buffer; empty when it is not terminated there.
std::optional<std::string_view> get_string(std::span<const u8> bytes, u64 offset);

// The full path of base and path (slash or backslash style as base, or path, has it).
std::string merge_paths(const std::string& base, const std::string& path);
// Collapses separator runs and "." and ".." components, without touching the file system.
std::string normalise_path(const char* input, bool use_backslashes_as_path_separators);

// Little-endian field reads; the caller has checked that the bytes are there.
inline u16 read_u16(const u8* p)
{
	return static_cast<u16>(p[0] | (p[1] << 8));
}

inline u32 read_u32(const u8* p)
{
	return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
		   (static_cast<u32>(p[3]) << 24);
}

// A record of size bytes at offset lies inside a buffer of buffer_size bytes, without wrap-around.
inline bool record_in_range(u64 offset, u64 size, u64 buffer_size)
{
	return offset <= buffer_size && buffer_size - offset >= size;
}

} // namespace ccc
