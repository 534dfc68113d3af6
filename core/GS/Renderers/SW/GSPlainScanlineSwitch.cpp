/*
 * Answers per-key queries from an in-memory map backed by a text file. A query loads the file
 * while the map is empty, and an unknown key is recorded and the whole file written again from the
 * map. One lock covers lookup, load and rewrite, so the two file methods rely on Query holding it.
 */
#include "core/GS/Renderers/SW/GSPlainScanlineSwitch.h"

#include "core/GS/GS.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include "common/Console.h"
#include "common/FileSystem.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

GSPlainScanlineSwitch::GSPlainScanlineSwitch(std::string path) : m_path(std::move(path))
{
}

GSPlainScanlineSwitch* GSPlainScanlineSwitch::GetProcessSwitch()
{
	// The initializer runs once, so a null result is kept as well.
	static std::unique_ptr<GSPlainScanlineSwitch> s_switch = []() -> std::unique_ptr<GSPlainScanlineSwitch> {
		const std::optional<std::string>& path = GSGetOptions().Environment.PlainScanlineFile;
		if (!path)
			return nullptr;
		return std::make_unique<GSPlainScanlineSwitch>(*path);
	}();
	return s_switch.get();
}

bool GSPlainScanlineSwitch::Query(uint64_t key)
{
	std::lock_guard lock(m_lock);

	// Once a key is known the file is not read again, so later edits to it go unseen by this
	// object.
	if (m_keys.empty())
		ReadFile();

	if (auto it = m_keys.find(key); it != m_keys.end())
		return it->second;

	m_keys.emplace(key, false);
	WriteFile();
	return false;
}

void GSPlainScanlineSwitch::ReadFile()
{
	const std::optional<std::string> text = FileSystem::ReadFileToString(m_path);
	if (!text)
		return;

	std::string_view rest = *text;
	while (!rest.empty())
	{
		const size_t eol = rest.find('\n');
		std::string line(rest.substr(0, eol));
		// A last line without a newline needs its own case: npos + 1 wraps to 0 and would repeat
		// the line forever.
		rest = (eol == std::string_view::npos) ? std::string_view() : rest.substr(eol + 1);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();

		unsigned long long key = 0;
		char flag = 0;
		if (std::sscanf(line.c_str(), "%llx %c", &key, &flag) != 2)
		{
			Console::Warning("Failed to process line %s", line.c_str());
			continue;
		}

		const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(flag)));
		if (upper != 'N' && upper != 'Y')
			Console::Warning("Failed to parse %s: Not y/n", line.c_str());
		// A flag other than Y or N counts as N, and a repeated key takes its last line's value.
		m_keys[key] = (upper == 'Y');
	}
}

void GSPlainScanlineSwitch::WriteFile()
{
	std::string text;
	for (const auto& [key, use_plain] : m_keys)
	{
		char buffer[64];
		std::snprintf(buffer, sizeof(buffer), "%016llX %c ", static_cast<unsigned long long>(key), use_plain ? 'Y' : 'N');
		text += buffer;
		text += isa_native::GSDrawScanline::SelectorToString(GSScanlineSelector(key));
		text += '\n';
	}

	// Clearing errno keeps an older error out of the message; EIO stands in when the write sets
	// none.
	errno = 0;
	if (!FileSystem::WriteBinaryFile(m_path, text.data(), text.size()))
		Console::Warning("Failed to write C draw scanline usage config: %s", std::strerror(errno ? errno : EIO));
}
