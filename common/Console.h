// Console: the program's diagnostic output. Three sinks, each with its own level: the text console
// (standard output / standard error, ANSI colours on a terminal), the debugger output (standard error,
// only while a debugger is attached) and a log file. A message goes to every sink whose level is at
// least the message's level.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace Console
{
	// Message and sink levels. A sink at None is off.
	enum class LogLevel : int
	{
		None = 0,
		Error = 1,
		Warning = 2,
		Info = 3, // the normal level
		Verbose = 4,
		Debug = 5,
		Trace = 6,
	};

	// Index into the fixed table of ANSI sequences; Color_Default also ends every coloured line.
	enum Colors : int
	{
		Color_Default = 0,
		Color_Black,
		Color_Green,
		Color_Red,
		Color_Blue,
		Color_Magenta,
		Color_Orange,
		Color_Gray,
		Color_Cyan,
		Color_Yellow,
		Color_White,
		Color_StrongBlack,
		Color_StrongRed, // error colour
		Color_StrongGreen,
		Color_StrongBlue,
		Color_StrongMagenta,
		Color_StrongOrange, // warning colour
		Color_StrongGray,
		Color_StrongCyan,
		Color_StrongYellow,
		Color_StrongWhite,

		ColorCount
	};

	// The ANSI sequence of a colour (out-of-range values give the default sequence).
	std::string_view GetColorSequence(Colors colour);

	// --- Level and sink control -------------------------------------------------------------

	void SetConsoleOutputLevel(LogLevel level);
	bool IsConsoleOutputEnabled();

	void SetDebugOutputLevel(LogLevel level);

	// Opens (truncating) or keeps the log file at `path`; level None or an empty path closes it.
	// Returns true when the level is positive and a file is open.
	bool SetFileOutputLevel(LogLevel level, std::string_view path);
	bool IsFileOutputEnabled();

	// Keeps every line written from now until the first log file opens (up to a bound), and writes
	// them at the start of that file, so that the file also holds what was logged before its name
	// was known. Lines kept are formatted whatever the sinks' levels; the file writes those its
	// level takes. Closing the file sink before any file opened drops them.
	void KeepLinesUntilLogFileOpens();

	void SetTimestampsEnabled(bool enabled);
	bool AreTimestampsEnabled();

	namespace detail
	{
		// Highest level of the three sinks, kept up to date by the setters.
		inline std::atomic<int> s_max_level{0};
	} // namespace detail

	// The highest sink level; test it before building an expensive message.
	inline LogLevel GetMaxLevel()
	{
		return static_cast<LogLevel>(detail::s_max_level.load(std::memory_order_relaxed));
	}

	inline bool IsLevelEnabled(LogLevel level)
	{
		return static_cast<int>(level) <= detail::s_max_level.load(std::memory_order_relaxed);
	}

	// Seconds since process start.
	float GetElapsedSeconds();

	// --- Writing ----------------------------------------------------------------------------

	// The common end of all writers. Text with line feeds is written line by line.
	void WriteToSinks(LogLevel level, Colors colour, std::string_view text);

	void Write(LogLevel level, Colors colour, std::string_view text);

	void WriteFormattedV(LogLevel level, Colors colour, const char* format, va_list ap)
		__attribute__((format(printf, 3, 0)));
	void WriteFormatted(LogLevel level, Colors colour, const char* format, ...)
		__attribute__((format(printf, 3, 4)));

	// Formats into a buffer with 500 bytes of inline room; only called when the level is enabled.
	void WriteVFmt(LogLevel level, Colors colour, fmt::string_view format, fmt::format_args args);

	template <typename... T>
	void WriteFmt(LogLevel level, Colors colour, fmt::format_string<T...> format, T&&... args)
	{
		if (!IsLevelEnabled(level))
			return;
		WriteVFmt(level, colour, format, fmt::make_format_args(args...));
	}

	// printf-style writers. Errors and warnings are ordinary Info-level messages in their colour.
	void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void WriteLn(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void WriteLnColor(Colors colour, const char* format, ...) __attribute__((format(printf, 2, 3)));
	void VerboseError(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void VerboseWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void VerboseWriteLn(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void VerboseWriteLnColor(Colors colour, const char* format, ...) __attribute__((format(printf, 2, 3)));

	// "{}"-style counterparts of the writers above.
	template <typename... T>
	void ErrorFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Info, Color_StrongRed, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void WarningFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Info, Color_StrongOrange, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void WriteLnFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Info, Color_Default, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void WriteLnFmt(Colors colour, fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Info, colour, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void WriteLnColorFmt(Colors colour, fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Info, colour, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void VerboseErrorFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Verbose, Color_StrongRed, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void VerboseWarningFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Verbose, Color_StrongOrange, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void VerboseWriteLnFmt(fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Verbose, Color_Default, format, std::forward<T>(args)...);
	}

	template <typename... T>
	void VerboseWriteLnFmt(Colors colour, fmt::format_string<T...> format, T&&... args)
	{
		WriteFmt(LogLevel::Verbose, colour, format, std::forward<T>(args)...);
	}
} // namespace Console
