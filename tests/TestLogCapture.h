// Sends the log to a file, without timestamps, for the lifetime of the object, so a test can read
// what was logged.
#pragma once

#include "common/Console.h"
#include "tests/TestTempDir.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

class TestLogCapture
{
public:
	explicit TestLogCapture(Console::LogLevel level = Console::LogLevel::Info)
	{
		m_dir.emplace("log_capture");
		m_path = m_dir->File("capture.log");
		Start(level);
	}

	// The log goes into the given folder instead of a folder of its own.
	explicit TestLogCapture(const TestTempDir& dir, Console::LogLevel level = Console::LogLevel::Info)
		: m_path(dir.File("capture.log"))
	{
		Start(level);
	}

	~TestLogCapture()
	{
		Console::SetFileOutputLevel(Console::LogLevel::None, "");
		Console::SetTimestampsEnabled(m_timestamps);
	}

	TestLogCapture(const TestLogCapture&) = delete;
	TestLogCapture& operator=(const TestLogCapture&) = delete;

	std::string Text() const
	{
		std::ifstream in(m_path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
	void Start(Console::LogLevel level)
	{
		m_timestamps = Console::AreTimestampsEnabled();
		Console::SetTimestampsEnabled(false);
		Console::SetFileOutputLevel(level, m_path);
	}

	std::optional<TestTempDir> m_dir;
	std::string m_path;
	bool m_timestamps = false;
};
