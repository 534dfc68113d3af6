/*
 * Feeds text to a ConsoleLogSource in pieces and checks, through a TestLogCapture, what has
 * reached the log after each step.
 */
#include "core/TraceLog.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(ConsoleLogSource, WritesWholeLinesAndDropsControlBytes)
{
	ConsoleLogSource source("Test Console", Console::LogLevel::Info);
	TestLogCapture log;

	source.WriteText("Hel");
	EXPECT_EQ(log.Text(), "");
	// The first newline completes the held "Hel"; the second, with nothing before it, still gives
	// an empty line.
	source.WriteText("lo\t\x01\r world\n\n");
	// UTF-8 bytes are kept; other control bytes than the newline are dropped.
	source.WriteText("\xE3\x81\x82!\n");
	EXPECT_EQ(log.Text(), "Hello world\n\n\xE3\x81\x82!\n");
}

TEST(ConsoleLogSource, LongLinesAreWrittenOutEvery4096Bytes)
{
	ConsoleLogSource source("Test Console", Console::LogLevel::Info);
	TestLogCapture log;
	source.WriteText(std::string(5000, 'x'));
	// No newline has come yet: 4096 bytes are out, and the other 5000 - 4096 = 904 wait for one.
	EXPECT_EQ(log.Text(), std::string(4096, 'x') + "\n");
	source.WriteText("\n");
	EXPECT_EQ(log.Text(), std::string(4096, 'x') + "\n" + std::string(904, 'x') + "\n");
}
