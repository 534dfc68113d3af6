/*
 * Holds the process-wide log sources and turns what is written to them into console lines. A
 * settings key leads through a table to a trace source, and an option bit switches that source on
 * or off. Trace sources format a printf-style message and put their short name in front, while
 * console sources collect raw bytes until a line is complete. Key table, source array and option
 * bits are tied together by position alone, so they have to be changed together.
 */
#include "core/TraceLog.h"

#include "common/StringUtil.h"

#include <array>
#include <utility>

namespace
{
	struct TraceSourceEntry
	{
		const char* key; // in "DovOvad/TraceLog"
		LogSourceDescriptor descriptor;
	};

	// Entry i describes s_trace_sources[i] and is switched by bit i in ApplyToSources. The key,
	// not the short name, identifies an entry: "Bios" and "Memory" occur for both the EE and the
	// IOP. Were an entry removed without lowering the count, the last element would have a null
	// key, which FindSource must not compare with.
	const TraceSourceEntry s_trace_entries[TraceLog::TRACE_SOURCE_COUNT] = {
		{"MISC.sif", {"SIF", "SIF (EE <-> IOP)", ""}},

		{"EE.bios", {"Bios", "Bios", "SYSCALL and DECI2 activity."}},
		{"EE.memory", {"Memory", "Memory", "Direct memory accesses to unknown or unmapped EE memory space."}},
		{"EE.giftag", {"GIFtags", "GIFtags", "All GIFtag parse activity; path index, tag type, etc."}},
		{"EE.vifcode", {"VIFcodes", "VIFcodes", "All VIFcode processing; command, tag style, interrupts."}},
		{"EE.mskpath3", {"MSKPATH3", "MSKPATH3", "All processing involved in Path3 Masking."}},
		{"EE.r5900", {"R5900", "R5900 Core", "Disasm of executing core instructions (excluding COPs and CACHE)."}},
		{"EE.cop0", {"COP0", "COP0", "Disasm of COP0 instructions (MMU, cpu and dma status, etc)."}},
		{"EE.cop1", {"FPU", "COP1/FPU", "Disasm of the EE's floating point unit (FPU) only."}},
		{"EE.cop2", {"VUmacro", "COP2/VUmacro", "Disasm of the EE's VU0macro co-processor instructions."}},
		{"EE.cache", {"Cache", "Cache", "Execution of EE cache instructions."}},
		{"EE.knownhw", {"HwRegs", "Hardware Regs",
						   "All known hardware register accesses (very slow!); not including sub filter options below."}},
		{"EE.unknownhw", {"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."}},
		{"EE.dmahw", {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."}},
		{"EE.ipu", {"IPU", "IPU", "IPU activity: hardware registers, decoding operations, DMA status, etc."}},
		{"EE.dmac", {"DmaCtrl", "DMA Controller", "Actual data transfer logs, bus right arbitration, stalls, etc."}},
		{"EE.counters", {"Counters", "Counters", "Tracks all EE counters events and some counter register activity."}},
		{"EE.spr", {"MFIFO", "Scratchpad MFIFO", "Scratchpad's MFIFO activity."}},
		{"EE.vif", {"VIF", "VIF", "Dumps various VIF and VIFcode processing data."}},
		{"EE.gif", {"GIF", "GIF", "Dumps various GIF and GIFtag parsing data."}},

		{"IOP.bios", {"Bios", "Bios", "SYSCALL and IRX activity."}},
		{"IOP.memcards", {"Memorycards", "Memorycards", "Memorycard reads, writes, erases, terminators, and other processing."}},
		{"IOP.pad", {"Pad", "Pad", "Gamepad activity on the SIO."}},
		{"IOP.r3000a", {"R3000A", "R3000A Core", "Disasm of executing core instructions (excluding COPs and CACHE)."}},
		{"IOP.cop2", {"COP2/GPU", "COP2", "Disasm of the IOP's GPU co-processor instructions."}},
		{"IOP.memory", {"Memory", "Memory", "Direct memory accesses to unknown or unmapped IOP memory space."}},
		{"IOP.knownhw", {"HwRegs", "Hardware Regs", "All known hardware register accesses, not including the sub-filters below."}},
		{"IOP.unknownhw", {"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."}},
		{"IOP.dmahw", {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."}},
		{"IOP.dmac", {"DmaCtrl", "DMA Controller", "Actual DMA event processing and data transfer logs."}},
		{"IOP.counters", {"Counters", "Counters", "Tracks all IOP counters events and some counter register activity."}},
		{"IOP.cdvd", {"CDVD", "CDVD", "Detailed logging of CDVD hardware."}},
		{"IOP.mdec", {"MDEC", "MDEC", "Detailed logging of the Motion (FMV) Decoder hardware unit."}},
	};

	// Expands to one constructor call per index, because a TraceLogSource can be neither copied
	// nor moved and has to be built in place in the array. The sources take the default colour and
	// keep the address of their descriptor in the table.
	template <size_t... I>
	std::array<TraceLogSource, sizeof...(I)> MakeTraceSources(std::index_sequence<I...>)
	{
		return {{TraceLogSource(s_trace_entries[I].descriptor)...}};
	}

	// Built after the table above: both live in this file, so they are initialised in this order.
	std::array<TraceLogSource, TraceLog::TRACE_SOURCE_COUNT> s_trace_sources =
		MakeTraceSources(std::make_index_sequence<TraceLog::TRACE_SOURCE_COUNT>());

	// A source stores only a pointer to its descriptor, so the descriptors are named objects that
	// last as long as the program; a temporary in the constructor call would leave the source with
	// a dangling pointer.
	const LogSourceDescriptor s_elf_descriptor = {
		"ELF", "E&LF", "Dumps detailed information for PS2 executables (ELFs)."};
	const LogSourceDescriptor s_eerecperf_descriptor = {"EErecPerf", "EErec &Performance",
		"Logs manual protection, split blocks, and other things that might impact performance."};
	const LogSourceDescriptor s_pgif_descriptor = {
		"PGIFout", "&PGIF Console", "Shows output from pgif the emulated ps1 gpu"};
	const LogSourceDescriptor s_eeout_descriptor = {
		"EEout", "EE C&onsole", "Shows the game developer's logging text (EE processor)."};
	const LogSourceDescriptor s_iopout_descriptor = {
		"IOPout", "&IOP Console", "Shows the game developer's logging text (IOP processor)."};
	const LogSourceDescriptor s_deci2_descriptor = {
		"DECI2", "DECI&2 Console", "Shows DECI2 debugging logs (EE processor)."};
	const LogSourceDescriptor s_recording_descriptor = {
		"Input Recording", "Input Recording Console", "Shows recording related logs and information."};
	const LogSourceDescriptor s_controller_descriptor = {
		"Controller Info", "Controller Info", "Shows detailed controller input values for port 1, every frame."};
} // namespace

TraceLogSource TraceLog::ELF(s_elf_descriptor);
TraceLogSource TraceLog::EErecPerf(s_eerecperf_descriptor);
TraceLogSource TraceLog::PGIFout(s_pgif_descriptor);
// The sources from here on take raw console text. Each has its own pending line, so an unfinished
// line from the EE is not mixed with output from the IOP.
VmConsoleLogSource TraceLog::EEConsole(s_eeout_descriptor, Console::Color_Cyan);
VmConsoleLogSource TraceLog::IOPConsole(s_iopout_descriptor, Console::Color_Yellow);
VmConsoleLogSource TraceLog::DECI2(s_deci2_descriptor, Console::Color_Cyan);
VmConsoleLogSource TraceLog::InputRecording(s_recording_descriptor, Console::Color_StrongMagenta);
VmConsoleLogSource TraceLog::Controller(s_controller_descriptor, Console::Color_Red);

namespace
{
	// The elements point to the base class and Write is not virtual, so a call through such a
	// pointer uses the printf-style Write with its prefix, even for a source that collects lines.
	TraceLogSource* const s_console_sources[TraceLog::CONSOLE_SOURCE_COUNT] = {
		&TraceLog::ELF,
		&TraceLog::EErecPerf,
		&TraceLog::PGIFout,
		&TraceLog::EEConsole,
		&TraceLog::IOPConsole,
		&TraceLog::DECI2,
		&TraceLog::InputRecording,
		&TraceLog::Controller,
	};
} // namespace

void TraceLogSource::Write(const char* format, ...) const
{
	va_list ap;
	va_start(ap, format);
	// WriteV uses up ap, so nothing but va_end may follow; reading the arguments a second time
	// would need a va_copy made beforehand.
	WriteV(m_colour, format, ap);
	va_end(ap);
}

void TraceLogSource::Write(Console::Colors colour, const char* format, ...) const
{
	va_list ap;
	va_start(ap, format);
	WriteV(colour, format, ap);
	va_end(ap);
}

void TraceLogSource::WriteV(Console::Colors colour, const char* format, va_list ap) const
{
	// Tested before formatting, so that a suppressed message costs no string.
	if (!Console::IsLevelEnabled(Console::LogLevel::Info))
		return;
	// The printf format is resolved first and the result passed as an argument, so braces in a
	// message are not taken for fmt fields. "SIF" is padded to "SIF     : text", while the 11
	// characters of "UnknownRegs" push the colon to the right.
	const std::string message = StringUtil::PrintfToStringV(format, ap);
	Console::WriteFmt(Console::LogLevel::Info, colour, "{:<8}: {}", m_descriptor->ShortName, message);
}

// Text may arrive in pieces: "ab\r\ncd" writes "ab", drops the carriage return and keeps "cd", and
// a later "e\n" then writes "cde".
void VmConsoleLogSource::Write(std::string_view text)
{
	for (const char ch : text)
	{
		// Plain char may be signed; a UTF-8 byte such as 0xC3 would then be negative and fail the
		// test against 0x20.
		const uint8_t byte = static_cast<uint8_t>(ch);
		if (byte == '\n')
		{
			WriteLine();
		}
		else if (byte >= 0x20)
		{
			// Reserving the full length at the start of a line spares the byte-by-byte appends
			// repeated reallocation.
			if (m_line.empty())
				m_line.reserve(MAX_LINE);
			m_line.push_back(ch);
			// Bounds the memory used by text without newlines: 5000 printable bytes and a newline
			// come out as lines of 4096 and 904 bytes.
			if (m_line.size() == MAX_LINE)
				WriteLine();
		}
	}
}

void VmConsoleLogSource::WriteLine()
{
	Console::Write(Console::LogLevel::Info, GetColour(), m_line);
	m_line.clear();
}

TraceLogSource* TraceLog::FindSource(std::string_view name)
{
	// Keys must match exactly, with case and the "EE." or "IOP." part. "Bios" alone therefore
	// finds nothing, while "ELF" falls through to the console sources.
	for (size_t i = 0; i < TRACE_SOURCE_COUNT; i++)
	{
		if (name == s_trace_entries[i].key)
			return &s_trace_sources[i];
	}

	for (TraceLogSource* source : s_console_sources)
	{
		if (name == source->GetDescriptor().ShortName)
			return source;
	}

	return nullptr;
}

// Bit 0 belongs to "MISC.sif", bits 1 to 19 to the EE keys and 20 to 32 to the IOP keys. Leaving
// out an initialiser would still compile: the later bits would move down by one and the last would
// become false. The console sources are not touched.
void TraceLogOptions::ApplyToSources(const KorvuConfig::TraceLogOptions& options)
{
	const KorvuConfig::TraceFiltersEE& ee = options.EE;
	const KorvuConfig::TraceFiltersIOP& iop = options.IOP;
	// In the order of the sources. The EE cache bit is kept in the configuration but switches
	// nothing: the "EE.cache" source stays off whatever it says.
	const std::array<bool, TraceLog::TRACE_SOURCE_COUNT> bits = {
		options.MISC.sif,
		ee.bios, ee.memory, ee.giftag, ee.vifcode, ee.mskpath3, ee.r5900, ee.cop0, ee.cop1, ee.cop2, false,
		ee.knownhw, ee.unknownhw, ee.dmahw, ee.ipu, ee.dmac, ee.counters, ee.spr, ee.vif, ee.gif,
		iop.bios, iop.memcards, iop.pad, iop.r3000a, iop.cop2, iop.memory, iop.knownhw, iop.unknownhw, iop.dmahw,
		iop.dmac, iop.counters, iop.cdvd, iop.mdec,
	};

	for (size_t i = 0; i < TraceLog::TRACE_SOURCE_COUNT; i++)
		s_trace_sources[i].SetEnabled(bits[i]);
}
