/*
 * Checks log output at two levels: how one source turns text into lines, and which sources the
 * program's lookup returns, with what descriptors and colours. The write tests make a
 * TestLogCapture before writing and compare the whole captured text, so an extra or a missing line
 * fails them. A VmConsoleLogSource holds unfinished text between writes, so its tests build a
 * source of their own and the order of their writes matters. The lookup test first collects the
 * trace sources by key and then reads them by index.
 */
#include "core/TraceLog.h"

#include "tests/TestLogCapture.h"
#include "tests/core/TraceLogTestKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	const LogSourceDescriptor s_test_descriptor = {"Test", "&Test Console", "Lines written by the tests."};

	TEST(TraceLogSource, WriteStartsTheLineWithTheShortNamePaddedToEightColumns)
	{
		struct Case
		{
			// FindSource can return null, so the loop checks the pointer before it writes.
			const TraceLogSource* source;
			const char* expected;
		};
		// "ELF" is padded with five blanks; "EErecPerf" (nine characters) is not cut.
		const Case cases[] = {
			{&TraceLog::ELF, "ELF     : entry:\t    00100008\n"},
			{&TraceLog::EErecPerf, "EErecPerf: entry:\t    00100008\n"},
			{TraceLog::FindSource("EE.dmac"), "DmaCtrl : entry:\t    00100008\n"},
			{TraceLog::FindSource("MISC.sif"), "SIF     : entry:\t    00100008\n"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.expected);
			ASSERT_NE(c.source, nullptr);
			// A fresh capture for each case, so the text compared is that case's line alone.
			TestLogCapture log;
			// Written whether or not the source is on (they are off here): the callers test the flag.
			c.source->Write("entry:\t    %08x", 0x00100008u);
			EXPECT_EQ(log.Text(), c.expected);
		}

		TestLogCapture log;
		// This overload takes a colour first. The captured text shows no sign of it; the prefix
		// and the added newline are the same as without one.
		TraceLog::EErecPerf.Write(Console::Color_StrongGray, "Clearing Manual Block @ 0x%08X  [size=%d]", 0x1000u, 64);
		EXPECT_EQ(log.Text(), "EErecPerf: Clearing Manual Block @ 0x00001000  [size=64]\n");
	}

	TEST(VmConsoleLogSource, WritesWholeLinesAndDropsControlBytes)
	{
		VmConsoleLogSource source(s_test_descriptor, Console::Color_Cyan);
		TestLogCapture log;

		source.Write("Hel");
		// No newline has come yet, so the three letters are held back.
		EXPECT_EQ(log.Text(), "");
		source.Write("lo\t\x01\r world\n\n");
		// UTF-8 bytes are kept; other control bytes than the newline are dropped.
		source.Write("\xE3\x81\x82!\n");
		// No prefix: the text is written as the guest printed it.
		EXPECT_EQ(log.Text(), "Hello world\n\n\xE3\x81\x82!\n");
		// Nothing is left pending: a newline now writes an empty line.
		source.Write("\n");
		// The capture keeps adding up, so the expected text repeats what the earlier writes gave.
		EXPECT_EQ(log.Text(), "Hello world\n\n\xE3\x81\x82!\n\n");
	}

	TEST(VmConsoleLogSource, TextAfterTheLastNewlineWaitsForTheNextWrite)
	{
		VmConsoleLogSource source(s_test_descriptor, Console::Color_Cyan);
		TestLogCapture log;

		source.Write("Hel");
		// One write can end a line and begin another: "Hello" goes out while "Wor" stays in the
		// source.
		source.Write("lo\nWor");
		EXPECT_EQ(log.Text(), "Hello\n");

		// A lone newline ends the pending "Wor"; a second one writes an empty line.
		source.Write("\n");
		source.Write("\n");
		EXPECT_EQ(log.Text(), "Hello\nWor\n\n");
	}

	TEST(VmConsoleLogSource, LongLinesAreWrittenOutEvery4096Bytes)
	{
		VmConsoleLogSource source(s_test_descriptor, Console::Color_Cyan);
		TestLogCapture log;
		// With no newline in 5000 bytes, the first 4096 go out as a line with a newline added, and
		// 5000 - 4096 = 904 stay pending.
		source.Write(std::string(5000, 'x'));
		EXPECT_EQ(log.Text(), std::string(4096, 'x') + "\n");
		// The other 904 wait for the newline.
		source.Write("\n");
		EXPECT_EQ(log.Text(), std::string(4096, 'x') + "\n" + std::string(904, 'x') + "\n");
	}

	TEST(TraceLogSources, TheTwoSetsHoldTheirSourcesInOrder)
	{
		// Every key finds a source of its own.
		std::vector<TraceLogSource*> traces;
		for (const char* key : TraceLogTestKeys::KEYS)
		{
			TraceLogSource* const source = TraceLog::FindSource(key);
			// Ends the test at a missing key, so all 33 sources are in place before the vector is
			// read by index below.
			ASSERT_NE(source, nullptr) << key;
			// Compares pointers, not names: "EE.bios" and "IOP.bios" share the short name "Bios"
			// but must be two sources.
			EXPECT_EQ(std::count(traces.begin(), traces.end(), source), 0) << key;
			traces.push_back(source);
		}
		struct TraceCase
		{
			size_t index;
			const char* key;
			const char* short_name;
			const char* name;
		};
		const TraceCase trace_cases[] = {
			{0, "MISC.sif", "SIF", "SIF (EE <-> IOP)"},
			{1, "EE.bios", "Bios", "Bios"},
			{10, "EE.cache", "Cache", "Cache"},
			{19, "EE.gif", "GIF", "GIF"},
			{20, "IOP.bios", "Bios", "Bios"},
			{24, "IOP.cop2", "COP2/GPU", "COP2"},
			{32, "IOP.mdec", "MDEC", "MDEC"},
		};
		for (const TraceCase& c : trace_cases)
		{
			SCOPED_TRACE(c.key);
			// Ties the index to the key, so a shifted key list is reported as such and not only as
			// a wrong name.
			EXPECT_STREQ(TraceLogTestKeys::KEYS[c.index], c.key);
			EXPECT_EQ(traces[c.index]->GetDescriptor().ShortName, c.short_name);
			EXPECT_EQ(traces[c.index]->GetDescriptor().Name, c.name);
		}
		EXPECT_EQ(traces[0]->GetDescriptor().Description, "");
		EXPECT_EQ(traces[10]->GetDescriptor().Description, "Execution of EE cache instructions.");
		for (const TraceLogSource* source : traces)
			EXPECT_EQ(source->GetColour(), Console::Color_Gray) << source->GetShortName();

		struct ConsoleCase
		{
			const char* short_name;
			const char* name;
			Console::Colors colour;
			const TraceLogSource* source;
		};
		const ConsoleCase console_cases[] = {
			{"ELF", "E&LF", Console::Color_Gray, &TraceLog::ELF},
			{"EErecPerf", "EErec &Performance", Console::Color_Gray, &TraceLog::EErecPerf},
			{"PGIFout", "&PGIF Console", Console::Color_Gray, &TraceLog::PGIFout},
			{"EEout", "EE C&onsole", Console::Color_Cyan, &TraceLog::EEConsole},
			{"IOPout", "&IOP Console", Console::Color_Yellow, &TraceLog::IOPConsole},
			{"DECI2", "DECI&2 Console", Console::Color_Cyan, &TraceLog::DECI2},
			{"Input Recording", "Input Recording Console", Console::Color_StrongMagenta, &TraceLog::InputRecording},
			{"Controller Info", "Controller Info", Console::Color_Red, &TraceLog::Controller},
		};
		for (const ConsoleCase& c : console_cases)
		{
			SCOPED_TRACE(c.short_name);
			// These sources are found by their short name, the trace sources above by a key with a
			// group prefix.
			EXPECT_EQ(TraceLog::FindSource(c.short_name), c.source);
			EXPECT_EQ(c.source->GetDescriptor().ShortName, c.short_name);
			EXPECT_EQ(c.source->GetDescriptor().Name, c.name);
			EXPECT_EQ(c.source->GetColour(), c.colour);
		}
		EXPECT_EQ(TraceLog::FindSource("EE.nothing"), nullptr);
	}
} // namespace
