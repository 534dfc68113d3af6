/*
 * Checks how executables are opened, from files and from memory, and how their names and the
 * disc's boot configuration are parsed. MakeElf lays out a minimal ELF file byte by byte, and the
 * tests change single fields or lengths to reach each limit. The fixture writes such files into a
 * folder of its own. The host root and the boot path hook are global, so they are reset once a
 * test has used them.
 */
#include "common/Error.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/IOP/IopHostPath.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestElfCrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ElfTests
{
	void Put16(std::vector<uint8_t>& data, size_t offset, uint16_t value)
	{
		// Copies in the host's byte order, which has to be little-endian to match these files. The
		// vector must already reach past offset + 2, as nothing grows it.
		std::memcpy(&data[offset], &value, sizeof(value));
	}

	void Put32(std::vector<uint8_t>& data, size_t offset, uint32_t value)
	{
		std::memcpy(&data[offset], &value, sizeof(value));
	}

	// A MIPS executable with one loadable segment [0x100000, 0x101000) and the entry in it.
	std::vector<uint8_t> MakeElf(uint32_t entry, uint16_t program_headers = 1)
	{
		// A 52-byte header, one 32-byte program header and 16 bytes of contents: 100 bytes, or 25
		// whole words.
		std::vector<uint8_t> data(52 + 32 + 16, 0);
		std::memcpy(data.data(), "\x7f" "ELF", 4);
		// The header's fields in order: type 2 (executable), machine 8 (MIPS), version 1, the
		// entry, the program headers' offset, then the header's size and the size and number of
		// program headers.
		Put16(data, 16, 2);
		Put16(data, 18, 8);
		Put32(data, 20, 1);
		Put32(data, 24, entry);
		Put32(data, 28, 52);
		Put16(data, 40, 52);
		Put16(data, 42, 32);
		Put16(data, 44, program_headers);
		// The program header: type 1 (loadable), its address at +8 and its size in memory at +20.
		// The size in the file, at +16, stays 0, so the text range expected below comes from the
		// memory size.
		Put32(data, 52, 1);
		Put32(data, 52 + 8, 0x100000);
		Put32(data, 52 + 20, 0x1000);
		return data;
	}

	class ElfFileTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The process id keeps test programs running at the same time out of each other's
			// folder.
			m_dir = std::filesystem::temp_directory_path() / ("elf_tests_" + std::to_string(::getpid()));
			std::filesystem::create_directories(m_dir);
		}

		void TearDown() override
		{
			// With an error code the removal reports a failure instead of throwing out of
			// TearDown.
			std::error_code ec;
			std::filesystem::remove_all(m_dir, ec);
			R3000A::ioman::ClearHostRoot();
		}

		std::string Write(const std::string& name, const std::vector<uint8_t>& data)
		{
			const std::string path = (m_dir / name).string();
			// The temporary stream closes with this statement, so the caller can open the file at
			// once.
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
			return path;
		}

		std::filesystem::path m_dir;
	};

	TEST_F(ElfFileTest, SizeLimitsAndReadErrors)
	{
		ElfObject elf;
		Error error;
		EXPECT_FALSE(elf.OpenFile(Write("short.elf", std::vector<uint8_t>(52, 0)), false, &error));
		EXPECT_EQ(error.GetDescription(), "Unexpected end of ELF file.");
		// Only the length counts here: 53 zero bytes open although they lack the ELF magic.
		EXPECT_TRUE(elf.OpenFile(Write("ok.elf", std::vector<uint8_t>(53, 0)), false, &error));

		const std::string missing = (m_dir / "missing.elf").string();
		EXPECT_FALSE(elf.OpenFile(missing, false, &error));
		EXPECT_EQ(error.GetDescription(), "Failed to read ELF from '" + missing + "'");

		// A PS-X executable is read whatever its size; a short one has no valid header.
		ElfObject psx;
		ASSERT_TRUE(psx.OpenFile(Write("tiny.exe", std::vector<uint8_t>(8, 1)), true, &error));
		EXPECT_EQ(psx.GetEntryPoint(), 0xFFFFFFFFu);
		// A file that cannot be read gives a CRC of 0, not an error.
		EXPECT_EQ(cdvdGetElfCRC(missing), 0u);

		// The 256 MB ceiling holds for either kind (a sparse file: nothing is read).
		const std::string huge = Write("huge.exe", {});
		// 0x10000000 bytes is exactly 256 MB, the first size refused.
		std::filesystem::resize_file(huge, 0x10000000);
		for (const bool is_psx : {false, true})
		{
			ElfObject big;
			EXPECT_FALSE(big.OpenFile(huge, is_psx, &error)) << is_psx;
			EXPECT_EQ(error.GetDescription(), "Illegal ELF file size over 2GB!");
			EXPECT_FALSE(big.IsOpen());
		}
	}

	TEST_F(ElfFileTest, EntryTextRangeAndCRC)
	{
		std::vector<uint8_t> data = MakeElf(0x100008);
		// A trailing partial word stays out of the CRC.
		std::vector<uint8_t> odd = data;
		// Two more bytes make 102, still 25 whole words, so the CRC must equal that of the
		// unpadded data.
		odd.push_back(0xFF);
		odd.push_back(0xFF);

		const uint32_t expected = TestElfCrc::WordXor(data);

		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(Write("game.elf", odd), false, nullptr));
		EXPECT_EQ(elf.GetEntryPoint(), 0x100008u);
		EXPECT_EQ(elf.GetCRC(), expected);
		// The pair is start and size, not start and end.
		EXPECT_EQ(elf.GetTextRange(), std::make_pair(0x100000u, 0x1000u));
		EXPECT_EQ(cdvdGetElfCRC(Write("even.elf", data)), expected);

		// The entry outside every segment, or no program headers at all: no text range.
		ElfObject outside;
		// 0x200000 lies beyond the segment's end at 0x101000.
		ASSERT_TRUE(outside.OpenData("outside", MakeElf(0x200000), false, nullptr));
		EXPECT_EQ(outside.GetTextRange(), std::make_pair(0u, 0u));
		ElfObject none;
		ASSERT_TRUE(none.OpenData("none", MakeElf(0x100008, 0), false, nullptr));
		EXPECT_EQ(none.GetTextRange(), std::make_pair(0u, 0u));

		// Program headers claimed past the end of the file are treated as absent.
		std::vector<uint8_t> broken = MakeElf(0x100008);
		// The file has 100 bytes. This offset plus one 32-byte header is 0x80000010, which also
		// passes the largest signed 32-bit value.
		Put32(broken, 28, 0x7FFFFFF0);
		ElfObject clipped;
		ASSERT_TRUE(clipped.OpenData("clipped", broken, false, nullptr));
		EXPECT_EQ(clipped.GetTextRange(), std::make_pair(0u, 0u));
		TraceLog::ELF.SetEnabled(true);
		// Logging has to cope with the absent headers too; the trace source is on for this call
		// alone.
		clipped.LogHeaders();
		TraceLog::ELF.SetEnabled(false);
	}

	TEST_F(ElfFileTest, PSXEntryPoint)
	{
		// A PS-X file is a 2048-byte header followed by its text, here 16 bytes. The entry point
		// is at 0x10 and the text size at 0x1C.
		std::vector<uint8_t> data(2048 + 16, 0);
		std::memcpy(data.data(), "PS-X EXE", 8);
		Put32(data, 0x10, 0x80010000);
		Put32(data, 0x1C, 16);
		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(Write("game.exe", data), true, nullptr));
		// Read as a PS-X file: an ELF's entry field (bytes 24 to 27) holds 0 here.
		EXPECT_EQ(elf.GetEntryPoint(), 0x80010000u);
		EXPECT_EQ(elf.GetTextRange(), std::make_pair(0u, 0u));

		// A text size that overflows 32 bits together with the header is still too large.
		for (const uint32_t text_size : {16u, 17u, 0xFFFFF800u})
		{
			// 16 fits the file exactly and 17 is one byte too many. 0xFFFFF800 + 2048 is 2^32,
			// which wraps to 0 in 32 bits and would pass for small. The wrong sizes are only
			// logged: the entry point is still returned.
			Put32(data, 0x1C, text_size);
			ElfObject sized;
			ASSERT_TRUE(sized.OpenFile(Write("sized.exe", data), true, nullptr));
			TestLogCapture log;
			EXPECT_EQ(sized.GetEntryPoint(), 0x80010000u);
			EXPECT_EQ(log.Contains("Incorrect file size in PS-EXE header"), text_size != 16) << text_size;
		}
	}

	TEST_F(ElfFileTest, LoadsByDevicePrefix)
	{
		const std::string path = Write("boot.elf", MakeElf(0x100008));
		R3000A::ioman::SetHostRoot(path);
		iomanHooks.get_boot_elf_path = nullptr;

		for (const char* guest : {"host:boot.elf", "host0:boot.elf", "host12:boot.elf"})
		{
			// The executable the VM booted is always reachable, even with host access off.
			static std::string s_booted;
			// The hook returns a reference, so the string must outlive the lambda's call; being
			// static, it also needs no capture.
			s_booted = path;
			iomanHooks.get_boot_elf_path = [] () -> const std::string& { return s_booted; };
			ElfObject elf;
			Error error;
			EXPECT_TRUE(cdvdLoadElf(&elf, guest, false, &error)) << guest << ": " << error.GetDescription();
			EXPECT_EQ(elf.GetEntryPoint(), 0x100008u) << guest;
		}
		// Left set, the hook would go on answering in later tests.
		iomanHooks.get_boot_elf_path = nullptr;

		ElfObject elf;
		Error error;
		// Digits may follow "host", as in host12, but a letter makes it an unknown device.
		EXPECT_FALSE(cdvdLoadElf(&elf, "hostx:boot.elf", false, &error));
		EXPECT_EQ(error.GetDescription(), "Unknown device in ELF path 'hostx:boot.elf'");
		// This test puts no disc in the drive, so a well-formed disc path fails as well.
		EXPECT_FALSE(cdvdLoadElf(&elf, "cdrom0:\\SLUS_123.45;1", false, &error));
	}

	TEST(ElfNamesTest, SerialsFromExecutableNames)
	{
		// A serial needs four letters, an underscore or dash, three digits, a dot and two digits.
		// SLPM_6543.21 has four digits before the dot and gives none. Lower case comes out as
		// upper case.
		static const struct
		{
			const char* path;
			const char* serial;
		} cases[] = {
			{"cdrom0:\\SCES_123.45;1", "SCES-12345"},
			{"cdrom0:\\slus_200.01;1", "SLUS-20001"},
			{"cdrom:SLPS-250.50;1", "SLPS-25050"},
			{"cdrom0:\\DIR\\SCUS_971.13", "SCUS-97113"},
			{"cdrom0:\\SLPM_6543.21;1", ""},
			{"cdrom0:\\MAIN.ELF;1", ""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(cdvdSerialFromElfPath(c.path), c.serial) << c.path;

		EXPECT_EQ(cdvdStripVersionSuffix("SCES_123.45;1"), "SCES_123.45");
		EXPECT_EQ(cdvdStripVersionSuffix("MAIN.ELF"), "MAIN.ELF");
	}

	TEST(SystemCnfTest, LinesKeysAndOverrides)
	{
		const CdvdSystemCnf ps2 = cdvdParseSystemCnf(
			"BOOT = cdrom:\\OLD.EXE;1\r\n\r\n  BOOT2 = cdrom0:\\SCES_123.45;1 \nVER = 1.02\nVMODE = PAL\nnonsense\n");
		// BOOT2 comes after BOOT and replaces both kind and path. The blank line, the spaces
		// around a line and the line without an equals sign do no harm.
		EXPECT_EQ(ps2.kind, CdvdDiscKind::PS2);
		EXPECT_EQ(ps2.elf_path, "cdrom0:\\SCES_123.45;1");
		EXPECT_EQ(ps2.version, "1.02");

		const CdvdSystemCnf ps1 = cdvdParseSystemCnf("BOOT=cdrom:\\SLUS_000.01;1\nVER=");
		EXPECT_EQ(ps1.kind, CdvdDiscKind::PS1);
		EXPECT_TRUE(ps1.version.empty());

		EXPECT_EQ(cdvdParseSystemCnf("").kind, CdvdDiscKind::Other);
		// Keys are case-sensitive.
		EXPECT_EQ(cdvdParseSystemCnf("boot2 = cdrom0:\\A.ELF").kind, CdvdDiscKind::Other);
	}
} // namespace ElfTests
