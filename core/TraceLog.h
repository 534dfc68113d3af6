// Trace and console log sources: named switches that the code writing trace or console output tests
// before it writes. The log sink switches them from the settings.
#pragma once

#include "common/Console.h"
#include "core/Config.h"

#include <atomic>
#include <span>
#include <string_view>

class TraceLogSource
{
public:
	constexpr TraceLogSource(const char* name, Console::LogLevel level)
		: m_name(name)
		, m_level(level)
	{
	}

	TraceLogSource(const TraceLogSource&) = delete;
	TraceLogSource& operator=(const TraceLogSource&) = delete;

	const char* GetName() const { return m_name; }
	Console::LogLevel GetLevel() const { return m_level; }

	// Read by any thread; switched by the thread that applies the settings.
	bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
	void SetEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

private:
	const char* m_name;
	Console::LogLevel m_level;
	std::atomic<bool> m_enabled{false};
};

// A console source: text of an emulated processor's console, written line by line. Bytes from 0x20
// up (every byte of a multi-byte UTF-8 character included) join the pending line, a newline writes
// it out, other control bytes are dropped; a pending line of 4096 bytes is written out as it is.
// Lines go to the console at the normal level in the source's colour (cyan unless given). One writer
// thread (the CPU thread).
class ConsoleLogSource : public TraceLogSource
{
public:
	static constexpr size_t MAX_LINE = 4096;

	constexpr ConsoleLogSource(const char* name, Console::LogLevel level, Console::Colors colour = Console::Color_Cyan)
		: TraceLogSource(name, level)
		, m_colour(colour)
	{
	}

	void WriteText(std::string_view text);
	void WriteBuffered(std::string_view text) { WriteText(text); }

private:
	void WriteLine();

	Console::Colors m_colour;
	char m_line[MAX_LINE] = {};
	size_t m_length = 0;
};

namespace TraceLog
{
	// Console sources: output of the emulated processors and of the input-recording and controller code.
	extern ConsoleLogSource EEConsole;
	extern ConsoleLogSource IOPConsole;
	extern ConsoleLogSource InputRecording;
	extern ConsoleLogSource Controller;

	// The trace sources, named after the "DovOvad/TraceLog" keys ("EE.bios" ... "MISC.sif"), in key order.
	std::span<TraceLogSource> GetTraceSources();

	// A trace or console source by its name; null when there is none.
	TraceLogSource* FindSource(std::string_view name);
} // namespace TraceLog

namespace TraceLogOptions
{
	// Switches every trace source on or off by the option bit of the same name. "EE.cache" has no
	// effect: its source stays off.
	void ApplyToSources(const KorvuConfig::TraceLogOptions& options);
} // namespace TraceLogOptions
