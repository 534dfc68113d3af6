#include "core/TraceLog.h"

#include <array>

namespace TraceLog
{
	ConsoleLogSource EEConsole("EE Console", Console::LogLevel::Info);
	ConsoleLogSource IOPConsole("IOP Console", Console::LogLevel::Info, Console::Color_Yellow);
	ConsoleLogSource InputRecording("Input Recording", Console::LogLevel::Info, Console::Color_StrongMagenta);
	ConsoleLogSource Controller("Controller", Console::LogLevel::Info, Console::Color_Red);
} // namespace TraceLog

void ConsoleLogSource::WriteText(std::string_view text)
{
	for (const char ch : text)
	{
		const uint8_t byte = static_cast<uint8_t>(ch);
		if (byte == '\n')
		{
			WriteLine();
		}
		else if (byte >= 0x20)
		{
			m_line[m_length++] = ch;
			if (m_length == MAX_LINE)
				WriteLine();
		}
	}
}

void ConsoleLogSource::WriteLine()
{
	Console::Write(Console::LogLevel::Info, m_colour, std::string_view(m_line, m_length));
	m_length = 0;
}

namespace
{
	constexpr Console::LogLevel TRACE = Console::LogLevel::Trace;

	// EE bits 0-18, IOP bits 0-12, MISC bit 0: the order of the options and of their keys.
	constexpr size_t EE_SOURCE_COUNT = 19;
	constexpr size_t IOP_SOURCE_COUNT = 13;
	constexpr size_t MISC_SOURCE_COUNT = 1;
	constexpr size_t TRACE_SOURCE_COUNT = EE_SOURCE_COUNT + IOP_SOURCE_COUNT + MISC_SOURCE_COUNT;

	TraceLogSource s_trace_sources[TRACE_SOURCE_COUNT] = {
		{"EE.bios", TRACE},
		{"EE.memory", TRACE},
		{"EE.giftag", TRACE},
		{"EE.vifcode", TRACE},
		{"EE.mskpath3", TRACE},
		{"EE.r5900", TRACE},
		{"EE.cop0", TRACE},
		{"EE.cop1", TRACE},
		{"EE.cop2", TRACE},
		{"EE.cache", TRACE},
		{"EE.knownhw", TRACE},
		{"EE.unknownhw", TRACE},
		{"EE.dmahw", TRACE},
		{"EE.ipu", TRACE},
		{"EE.dmac", TRACE},
		{"EE.counters", TRACE},
		{"EE.spr", TRACE},
		{"EE.vif", TRACE},
		{"EE.gif", TRACE},
		{"IOP.bios", TRACE},
		{"IOP.memcards", TRACE},
		{"IOP.pad", TRACE},
		{"IOP.r3000a", TRACE},
		{"IOP.cop2", TRACE},
		{"IOP.memory", TRACE},
		{"IOP.knownhw", TRACE},
		{"IOP.unknownhw", TRACE},
		{"IOP.dmahw", TRACE},
		{"IOP.dmac", TRACE},
		{"IOP.counters", TRACE},
		{"IOP.cdvd", TRACE},
		{"IOP.mdec", TRACE},
		{"MISC.sif", TRACE},
	};

	// The EE bit whose option is kept but switches nothing.
	constexpr size_t EE_CACHE_BIT = 9;
} // namespace

std::span<TraceLogSource> TraceLog::GetTraceSources()
{
	return s_trace_sources;
}

TraceLogSource* TraceLog::FindSource(std::string_view name)
{
	for (TraceLogSource& source : s_trace_sources)
	{
		if (name == source.GetName())
			return &source;
	}

	TraceLogSource* const sources[] = {&EEConsole, &IOPConsole, &InputRecording, &Controller};
	for (TraceLogSource* source : sources)
	{
		if (name == source->GetName())
			return source;
	}

	return nullptr;
}

void TraceLogOptions::ApplyToSources(const KorvuConfig::TraceLogOptions& options)
{
	const KorvuConfig::TraceFiltersEE& ee = options.EE;
	const KorvuConfig::TraceFiltersIOP& iop = options.IOP;
	const std::array<bool, TRACE_SOURCE_COUNT> bits = {
		ee.bios, ee.memory, ee.giftag, ee.vifcode, ee.mskpath3, ee.r5900, ee.cop0, ee.cop1, ee.cop2, ee.cache,
		ee.knownhw, ee.unknownhw, ee.dmahw, ee.ipu, ee.dmac, ee.counters, ee.spr, ee.vif, ee.gif,
		iop.bios, iop.memcards, iop.pad, iop.r3000a, iop.cop2, iop.memory, iop.knownhw, iop.unknownhw, iop.dmahw,
		iop.dmac, iop.counters, iop.cdvd, iop.mdec,
		options.MISC.sif,
	};

	for (size_t i = 0; i < TRACE_SOURCE_COUNT; i++)
		s_trace_sources[i].SetEnabled(bits[i] && i != EE_CACHE_BIT);
}
