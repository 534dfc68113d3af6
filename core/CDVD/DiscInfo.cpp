#include "core/CDVD/DiscInfo.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "core/CDVD/Elf.h"

#include <vector>

CdvdSystemCnf cdvdParseSystemCnf(std::string_view text)
{
	std::vector<std::string_view> lines;
	size_t start = 0;
	while (start <= text.size())
	{
		size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		if (end > start)
			lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}

	CdvdSystemCnf cnf;
	for (size_t i = 0; i < lines.size(); i++)
	{
		const std::string_view line = StringUtil::StripWhitespace(lines[i]);
		const size_t eq = line.find('=');
		if (eq == std::string_view::npos)
			continue;

		const std::string_view key = StringUtil::StripWhitespace(line.substr(0, eq));
		const std::string_view value = StringUtil::StripWhitespace(line.substr(eq + 1));
		if (value.empty() && i + 1 == lines.size())
		{
			Console::Warning("(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:");
			Console::VerboseWriteLnFmt("  {}", line);
			continue;
		}

		if (key == "VER")
		{
			cnf.version = value;
			Console::WriteLnFmt("(SYSTEM.CNF) Software version = {}", value);
		}
		else if (key == "BOOT")
		{
			cnf.elf_path = value;
			cnf.kind = CdvdDiscKind::PS1;
			Console::WriteLnFmt("(SYSTEM.CNF) Detected PSX/PSone Disc = {}", value);
		}
		else if (key == "BOOT2")
		{
			cnf.elf_path = value;
			cnf.kind = CdvdDiscKind::PS2;
			Console::WriteLnFmt("(SYSTEM.CNF) Detected PS2 Disc = {}", value);
		}
		else if (key == "VMODE")
		{
			Console::WriteLnFmt("(SYSTEM.CNF) Disc region type = {}", value);
		}
	}
	return cnf;
}

void cdvdGetDiscInfo(std::string* out_serial, std::string* out_elf_path, std::string* out_version,
	uint32_t* out_crc, CdvdDiscKind* out_kind)
{
	// No disc's SYSTEM.CNF is read through the ISO 9660 reader yet.
	const std::string error = "The disc image reader is not available.";
	const CdvdSystemCnf cnf;
	Console::ErrorFmt("Failed to get ELF name: {}", error);

	if (out_crc)
		*out_crc = 0;
	if (out_serial)
		*out_serial = (cnf.kind == CdvdDiscKind::Other) ? std::string() : cdvdSerialFromElfPath(cnf.elf_path);
	if (out_elf_path)
		*out_elf_path = cnf.elf_path;
	if (out_version)
		*out_version = cnf.version;
	if (out_kind)
		*out_kind = cnf.kind;
}
