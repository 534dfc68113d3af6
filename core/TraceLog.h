// Trace and console log sources: named switches that the code writing trace or console output tests
// before it writes. Two process-wide sets exist: the 33 trace sources, each switched by its key in
// "DovOvad/TraceLog", and the eight console sources, four of them switched by the "Logging" section.
// The log sink switches them when the settings are applied; nothing else changes the flags.
#pragma once

#include "common/Console.h"
#include "core/Config.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The texts of one source. Only the short name is printed; the others are kept with the source.
struct LogSourceDescriptor
{
	std::string ShortName; // printed before every line a trace source writes
	std::string Name; // display name, may hold an '&' mnemonic marker
	std::string Description;
};

class TraceLogSource
{
public:
	// Trace sources are white (index 7 of the console palette) unless told otherwise.
	TraceLogSource(const LogSourceDescriptor& descriptor, Console::Colors colour = Console::Color_Gray)
		: m_descriptor(&descriptor)
		, m_colour(colour)
	{
	}

	TraceLogSource(const TraceLogSource&) = delete;
	TraceLogSource& operator=(const TraceLogSource&) = delete;

	const LogSourceDescriptor& GetDescriptor() const { return *m_descriptor; }
	const char* GetShortName() const { return m_descriptor->ShortName.c_str(); }
	Console::Colors GetColour() const { return m_colour; }

	// Read by any thread; switched by the thread that applies the settings.
	bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
	void SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

	// One line at the normal level: the short name padded to eight columns (a longer one is kept
	// whole), ": " and the formatted message. The enabled flag is not tested: callers test it first.
	void Write(const char* format, ...) const __attribute__((format(printf, 2, 3)));
	void Write(Console::Colors colour, const char* format, ...) const __attribute__((format(printf, 3, 4)));
	void WriteV(Console::Colors colour, const char* format, va_list ap) const __attribute__((format(printf, 3, 0)));

private:
	const LogSourceDescriptor* m_descriptor;
	Console::Colors m_colour;
	std::atomic<bool> m_enabled{false};
};

// A console source: text of an emulated processor's console (or of the input-recording code), written
// line by line without a prefix. Bytes from 0x20 up (every byte of a multi-byte UTF-8 character
// included) join the pending line, a newline writes it out (an empty line when nothing is pending),
// other control bytes are dropped; a pending line of 4096 bytes is written out as it is. Lines go to
// the console at the normal level in the source's colour. One writer thread per source.
class VmConsoleLogSource : public TraceLogSource
{
public:
	static constexpr size_t MAX_LINE = 4096;

	VmConsoleLogSource(const LogSourceDescriptor& descriptor, Console::Colors colour)
		: TraceLogSource(descriptor, colour)
	{
	}

	// Text of any length; what follows the last newline stays pending for the next call.
	void Write(std::string_view text);

private:
	void WriteLine();

	std::string m_line;
};

namespace TraceLog
{
	// The console sources, in their set's order.
	extern TraceLogSource ELF; // "ELF": the ELF loader's header dumps
	extern TraceLogSource EErecPerf; // "EErecPerf": what costs the EE recompiler speed
	extern TraceLogSource PGIFout; // "PGIFout": the PS1 GPU interface
	extern VmConsoleLogSource EEConsole; // "EEout", switched by "EnableEEConsole"
	extern VmConsoleLogSource IOPConsole; // "IOPout", switched by "EnableIOPConsole"
	extern VmConsoleLogSource DECI2; // "DECI2"
	extern VmConsoleLogSource InputRecording; // "Input Recording", switched by "EnableInputRecordingLogs"
	extern VmConsoleLogSource Controller; // "Controller Info", switched by "EnableControllerLogs"

	inline constexpr size_t TRACE_SOURCE_COUNT = 33;
	inline constexpr size_t CONSOLE_SOURCE_COUNT = 8;

	// A trace source by its settings key, else a console source by its short name; null when there is
	// none.
	TraceLogSource* FindSource(std::string_view name);
} // namespace TraceLog

namespace TraceLogOptions
{
	// Switches every trace source on or off by the option bit of its key.
	void ApplyToSources(const KorvuConfig::TraceLogOptions& options);
} // namespace TraceLogOptions
