/*
 * Splits SYSTEM.CNF into key=value lines, takes the boot path, version and disc kind from them,
 * and derives serial and CRC from the boot path. One ISOReader serves both the SYSTEM.CNF read and
 * the later load of the executable. The kind gates the rest: while it stays Other, serial and CRC
 * are left empty and 0.
 */
#include "core/CDVD/DiscInfo.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "core/CDVD/Elf.h"
#include "core/CDVD/IsoReader.h"

#include <vector>

CdvdSystemCnf cdvdParseSystemCnf(std::string_view text)
{
	std::vector<std::string_view> lines;
	size_t start = 0;
	while (start <= text.size())
	{
		// With "A=1\n" the second pass starts at 4, the text's size, finds nothing, adds no line
		// and moves start to 5, which ends the loop.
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
		// Only the last non-empty line is dropped for having no value; earlier ones still take
		// effect.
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
	Error error;
	CdvdSystemCnf cnf;
	ISOReader reader;
	const bool reader_open = reader.Open(&error);
	std::vector<uint8_t> data;
	if (reader_open && reader.ReadFile("SYSTEM.CNF", &data, &error))
	{
		cnf = cdvdParseSystemCnf(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
		// Set after a successful read, so the log below has a reason when the file names no BOOT
		// or BOOT2.
		error.SetString("Disc image is *not* a PlayStation or PS2 game");
	}
	if (cnf.kind == CdvdDiscKind::Other)
		Console::ErrorFmt("Failed to get ELF name: {}", error.GetDescription());

	if (out_crc)
	{
		*out_crc = 0;
		// A kind other than Other implies the reader opened, so it can be reused here.
		if (cnf.kind != CdvdDiscKind::Other)
		{
			ElfObject elf;
			Error elf_error;
			if (cdvdLoadIsoElf(&elf, reader, cnf.elf_path, cnf.kind == CdvdDiscKind::PS1, &elf_error))
				*out_crc = elf.GetCRC();
			else
				Console::ErrorFmt("Failed to load ELF info for {}: {}", cnf.elf_path, elf_error.GetDescription());
		}
	}
	if (out_serial)
		*out_serial = (cnf.kind == CdvdDiscKind::Other) ? std::string() : cdvdSerialFromElfPath(cnf.elf_path);
	if (out_elf_path)
		*out_elf_path = cnf.elf_path;
	if (out_version)
		*out_version = cnf.version;
	if (out_kind)
		*out_kind = cnf.kind;
}
