#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/linux/HostConsole.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{
	// ESC sequences of Console::Colors, in index order.
	constexpr std::string_view s_color_sequences[Console::ColorCount] = {
		"\x1b[0m", // Default
		"\x1b[30m\x1b[1m", // Black
		"\x1b[32m", // Green
		"\x1b[31m", // Red
		"\x1b[34m", // Blue
		"\x1b[35m", // Magenta
		"\x1b[35m", // Orange
		"\x1b[37m", // Gray
		"\x1b[36m", // Cyan
		"\x1b[33m", // Yellow
		"\x1b[37m", // White
		"\x1b[30m\x1b[1m", // StrongBlack
		"\x1b[31m\x1b[1m", // StrongRed
		"\x1b[32m\x1b[1m", // StrongGreen
		"\x1b[34m\x1b[1m", // StrongBlue
		"\x1b[35m\x1b[1m", // StrongMagenta
		"\x1b[35m\x1b[1m", // StrongOrange
		"\x1b[37m\x1b[1m", // StrongGray
		"\x1b[36m\x1b[1m", // StrongCyan
		"\x1b[33m\x1b[1m", // StrongYellow
		"\x1b[37m\x1b[1m", // StrongWhite
	};

	// Short lines are built in this much inline room; longer ones move to the heap.
	using LineBuffer = fmt::basic_memory_buffer<char, 500>;

	// Taken at static initialisation, or earlier when another static initialiser logs first.
	std::chrono::steady_clock::time_point GetStartTime()
	{
		static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
		return start;
	}
	[[maybe_unused]] const std::chrono::steady_clock::time_point s_start_time_init = GetStartTime();

	std::atomic<int> s_console_level{0};
	std::atomic<int> s_debug_level{0};
	std::atomic<int> s_file_level{0}; // written under the file mutex
	std::atomic<bool> s_timestamps_enabled{true};

	// Whether a debugger is attached, refreshed at most once a second while the debugger sink is on.
	std::atomic<bool> s_debugger_attached{false};
	std::atomic<long long> s_debugger_checked_ms{-1};
	constexpr long long DEBUGGER_RECHECK_MS = 1000;

	// Guards the recalculation of the maximum level against concurrent setters.
	std::mutex s_levels_mutex;

	// Lines kept for the first log file: at most this many, of at most this many bytes in all.
	constexpr size_t MAX_KEPT_LINES = 4096;
	constexpr size_t MAX_KEPT_BYTES = 1u << 20;

	struct KeptLine
	{
		Console::LogLevel level;
		std::string text; // as the file writes it, timestamp and line feed included
	};

	struct FileSink
	{
		std::mutex mutex;
		std::FILE* file = nullptr;
		std::string path;
		std::vector<KeptLine> kept; // while keeping: the lines so far
		size_t kept_bytes = 0;
	};

	// True from KeepLinesUntilLogFileOpens until a file opens (or the bound is reached); it also
	// counts as a sink at the highest level, so that every message is formatted.
	std::atomic<bool> s_keeping_lines{false};

	// Never destroyed: other static objects may still log while the program exits.
	FileSink& GetFileSink()
	{
		static FileSink* sink = new FileSink();
		return *sink;
	}

	long long ElapsedMilliseconds()
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - GetStartTime()).count();
	}

	void UpdateMaxLevel()
	{
		std::unique_lock lock(s_levels_mutex);
		const int keep_level = s_keeping_lines.load() ? static_cast<int>(Console::LogLevel::Trace) : 0;
		const int max_level = std::max({s_console_level.load(), s_debug_level.load(), s_file_level.load(), keep_level, 0});
		Console::detail::s_max_level.store(max_level, std::memory_order_relaxed);
	}

	// A sink takes a message when it is on and its level is at least the message's.
	bool SinkTakes(int sink_level, Console::LogLevel level)
	{
		return (sink_level > 0 && static_cast<int>(level) <= sink_level);
	}

	void RefreshDebuggerAttached(bool force)
	{
		const long long now = ElapsedMilliseconds();
		const long long last = s_debugger_checked_ms.load(std::memory_order_relaxed);
		if (!force && last >= 0 && (now - last) < DEBUGGER_RECHECK_MS)
			return;
		s_debugger_checked_ms.store(now, std::memory_order_relaxed);
		s_debugger_attached.store(HostConsole::IsDebuggerAttached(), std::memory_order_relaxed);
	}

	void AppendTimestamp(LineBuffer& buf)
	{
		fmt::format_to(fmt::appender(buf), "[{:10.4f}] ", Console::GetElapsedSeconds());
	}

	void WriteBuffer(std::FILE* stream, const LineBuffer& buf)
	{
		// One call per line, so that lines of other threads do not cut into it.
		std::fwrite(buf.data(), 1, buf.size(), stream);
		std::fflush(stream);
	}

	// Error and warning reports (levels below Info) go to standard error, the rest to standard output.
	// Colours are used only when the stream is a terminal.
	void WriteConsoleLine(Console::LogLevel level, Console::Colors colour, std::string_view text)
	{
		std::FILE* const stream = (static_cast<int>(level) < static_cast<int>(Console::LogLevel::Info)) ? stderr : stdout;
		const bool use_colour = HostConsole::IsTerminal(stream);

		LineBuffer buf;
		if (use_colour)
		{
			const std::string_view seq = Console::GetColorSequence(colour);
			buf.append(seq.data(), seq.data() + seq.size());
		}
		if (s_timestamps_enabled.load(std::memory_order_relaxed))
			AppendTimestamp(buf);
		buf.append(text.data(), text.data() + text.size());
		if (use_colour)
		{
			const std::string_view reset = s_color_sequences[Console::Color_Default];
			buf.append(reset.data(), reset.data() + reset.size());
		}
		buf.push_back('\n');
		WriteBuffer(stream, buf);
	}

	// The debugger sink: plain text to standard error, only while a debugger is attached.
	void WriteDebuggerLine(std::string_view text)
	{
		RefreshDebuggerAttached(false);
		if (!s_debugger_attached.load(std::memory_order_relaxed))
			return;

		LineBuffer buf;
		buf.append(text.data(), text.data() + text.size());
		buf.push_back('\n');
		WriteBuffer(stderr, buf);
	}

	void FormatFileLine(LineBuffer& buf, std::string_view text)
	{
		if (s_timestamps_enabled.load(std::memory_order_relaxed))
			AppendTimestamp(buf);
		buf.append(text.data(), text.data() + text.size());
		buf.push_back('\n');
	}

	void StopKeepingLines(FileSink& sink)
	{
		sink.kept.clear();
		sink.kept.shrink_to_fit();
		sink.kept_bytes = 0;
		s_keeping_lines.store(false);
	}

	// With the file mutex held and no file open yet.
	void KeepLine(FileSink& sink, Console::LogLevel level, std::string_view text)
	{
		LineBuffer buf;
		FormatFileLine(buf, text);
		if (sink.kept.size() >= MAX_KEPT_LINES || sink.kept_bytes + buf.size() > MAX_KEPT_BYTES)
		{
			// No log file came in time: the lines are not kept for ever.
			StopKeepingLines(sink);
			UpdateMaxLevel();
			return;
		}
		sink.kept.push_back(KeptLine{level, std::string(buf.data(), buf.size())});
		sink.kept_bytes += buf.size();
	}

	void WriteFileLine(Console::LogLevel level, std::string_view text)
	{
		FileSink& sink = GetFileSink();
		std::unique_lock lock(sink.mutex);
		if (!sink.file && s_keeping_lines.load(std::memory_order_relaxed))
		{
			KeepLine(sink, level, text);
			return;
		}
		if (!sink.file || !SinkTakes(s_file_level.load(std::memory_order_relaxed), level))
			return;

		LineBuffer buf;
		FormatFileLine(buf, text);
		WriteBuffer(sink.file, buf);
	}

	void WriteLine(Console::LogLevel level, Console::Colors colour, std::string_view text)
	{
		if (SinkTakes(s_console_level.load(std::memory_order_relaxed), level))
			WriteConsoleLine(level, colour, text);
		if (SinkTakes(s_debug_level.load(std::memory_order_relaxed), level))
			WriteDebuggerLine(text);
		if (SinkTakes(s_file_level.load(std::memory_order_relaxed), level) || s_keeping_lines.load(std::memory_order_relaxed))
			WriteFileLine(level, text);
	}

	void CloseLogFile(FileSink& sink)
	{
		if (sink.file)
		{
			std::fclose(sink.file);
			sink.file = nullptr;
		}
		sink.path.clear();
	}
} // namespace

std::string_view Console::GetColorSequence(Colors colour)
{
	const int index = static_cast<int>(colour);
	return (index >= 0 && index < ColorCount) ? s_color_sequences[index] : s_color_sequences[Color_Default];
}

void Console::SetConsoleOutputLevel(LogLevel level)
{
	// The standard streams always exist here: there is no console to attach, allocate or free,
	// so switching the sink on or off only changes its level.
	const int new_level = static_cast<int>(level);
	if (s_console_level.exchange(new_level) == new_level)
		return;
	UpdateMaxLevel();
}

bool Console::IsConsoleOutputEnabled()
{
	return (s_console_level.load(std::memory_order_relaxed) > 0);
}

void Console::SetDebugOutputLevel(LogLevel level)
{
	const int new_level = static_cast<int>(level);
	s_debug_level.store(new_level);
	if (new_level > 0)
		RefreshDebuggerAttached(true);
	UpdateMaxLevel();
}

bool Console::SetFileOutputLevel(LogLevel level, std::string_view path)
{
	const int new_level = static_cast<int>(level);
	FileSink& sink = GetFileSink();
	bool opened;
	{
		std::unique_lock lock(sink.mutex);

		if (new_level <= 0 || path.empty())
		{
			CloseLogFile(sink);
			if (s_keeping_lines.load())
				StopKeepingLines(sink);
		}
		else if (!sink.file || sink.path != path)
		{
			CloseLogFile(sink);

			const std::string new_path(path);
			// Never waits in the open: a FIFO that nothing reads is refused.
			::Error open_error;
			sink.file = FileSystem::CreateFileWithoutWaiting(new_path, &open_error).release();
			if (sink.file)
			{
				sink.path = new_path;
				// The lines logged before the file's name was known come first.
				if (s_keeping_lines.load())
				{
					for (const KeptLine& line : sink.kept)
					{
						if (SinkTakes(new_level, line.level))
							std::fwrite(line.text.data(), 1, line.text.size(), sink.file);
					}
					std::fflush(sink.file);
					StopKeepingLines(sink);
				}
			}
			else if (IsConsoleOutputEnabled())
			{
				WriteConsoleLine(LogLevel::Error, Color_StrongRed, fmt::format("Failed to open log file '{}': {}", new_path, open_error.GetDescription()));
			}
		}

		opened = (sink.file != nullptr);
		s_file_level.store(opened ? new_level : 0);
	}

	UpdateMaxLevel();
	return (new_level > 0 && opened);
}

void Console::KeepLinesUntilLogFileOpens()
{
	FileSink& sink = GetFileSink();
	{
		std::unique_lock lock(sink.mutex);
		if (sink.file)
			return;
		s_keeping_lines.store(true);
	}
	UpdateMaxLevel();
}

bool Console::IsFileOutputEnabled()
{
	return (s_file_level.load(std::memory_order_relaxed) > 0);
}

void Console::SetTimestampsEnabled(bool enabled)
{
	s_timestamps_enabled.store(enabled, std::memory_order_relaxed);
}

bool Console::AreTimestampsEnabled()
{
	return s_timestamps_enabled.load(std::memory_order_relaxed);
}

float Console::GetElapsedSeconds()
{
	return std::chrono::duration<float>(std::chrono::steady_clock::now() - GetStartTime()).count();
}

void Console::WriteToSinks(LogLevel level, Colors colour, std::string_view text)
{
	// Each line gets its own colour, timestamp and reset. Every line feed ends a line, so text ending
	// in a line feed also writes an empty line.
	for (;;)
	{
		const std::string_view::size_type pos = text.find('\n');
		if (pos == std::string_view::npos)
		{
			WriteLine(level, colour, text);
			return;
		}
		WriteLine(level, colour, text.substr(0, pos));
		text.remove_prefix(pos + 1);
	}
}

void Console::Write(LogLevel level, Colors colour, std::string_view text)
{
	if (!IsLevelEnabled(level))
		return;
	WriteToSinks(level, colour, text);
}

void Console::WriteFormattedV(LogLevel level, Colors colour, const char* format, va_list ap)
{
	if (!IsLevelEnabled(level) || !format)
		return;

	// The list may be walked twice, so the second pass works on a copy.
	va_list ap_copy;
	va_copy(ap_copy, ap);

	char stack_buf[512];
	const int len = std::vsnprintf(stack_buf, sizeof(stack_buf), format, ap);
	if (len > 0 && static_cast<size_t>(len) < sizeof(stack_buf))
	{
		WriteToSinks(level, colour, std::string_view(stack_buf, static_cast<size_t>(len)));
	}
	else if (len > 0)
	{
		const size_t size = static_cast<size_t>(len) + 1;
		std::unique_ptr<char[]> heap_buf(new (std::nothrow) char[size]);
		if (heap_buf)
		{
			const int len2 = std::vsnprintf(heap_buf.get(), size, format, ap_copy);
			if (len2 > 0)
				WriteToSinks(level, colour, std::string_view(heap_buf.get(), std::min(static_cast<size_t>(len2), size - 1)));
		}
	}

	va_end(ap_copy);
}

void Console::WriteFormatted(LogLevel level, Colors colour, const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	WriteFormattedV(level, colour, format, ap);
	va_end(ap);
}

void Console::WriteVFmt(LogLevel level, Colors colour, fmt::string_view format, fmt::format_args args)
{
	if (!IsLevelEnabled(level))
		return;

	LineBuffer buf;
	// A library exception (a bad runtime format string, an allocation failure) drops the message.
	try
	{
		fmt::vformat_to(fmt::appender(buf), format, args);
	}
	catch (...)
	{
		return;
	}
	WriteToSinks(level, colour, std::string_view(buf.data(), buf.size()));
}

#define CONSOLE_PRINTF_WRITER(name, level, colour) \
	void Console::name(const char* format, ...) \
	{ \
		va_list ap; \
		va_start(ap, format); \
		WriteFormattedV(level, colour, format, ap); \
		va_end(ap); \
	}

CONSOLE_PRINTF_WRITER(Error, LogLevel::Info, Color_StrongRed)
CONSOLE_PRINTF_WRITER(Warning, LogLevel::Info, Color_StrongOrange)
CONSOLE_PRINTF_WRITER(WriteLn, LogLevel::Info, Color_Default)
CONSOLE_PRINTF_WRITER(VerboseError, LogLevel::Verbose, Color_StrongRed)
CONSOLE_PRINTF_WRITER(VerboseWarning, LogLevel::Verbose, Color_StrongOrange)
CONSOLE_PRINTF_WRITER(VerboseWriteLn, LogLevel::Verbose, Color_Default)

#undef CONSOLE_PRINTF_WRITER

void Console::WriteLnColor(Colors colour, const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	WriteFormattedV(LogLevel::Info, colour, format, ap);
	va_end(ap);
}

void Console::VerboseWriteLnColor(Colors colour, const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	WriteFormattedV(LogLevel::Verbose, colour, format, ap);
	va_end(ap);
}
