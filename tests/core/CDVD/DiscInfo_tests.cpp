/*
 * Builds small disc images from folders of files, opens them as the disc in the drive, and checks
 * what is found out about them and which executables load from them. Insert writes the files and
 * makes the image, then hands it to OpenImage, which registers the image table and the path,
 * switches the source and opens it. The drive is global state shared by the tests, so TearDown
 * empties it again. Expected checksums are worked out from the same bytes that went into the
 * image.
 */
#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/CDVD/IsoReader.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/CDVD/TestDiscTable.h"
#include "tests/core/CDVD/TestElfCrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace DiscInfoTests
{
	// An executable's bytes: an ELF header with a few distinct words after it, so that every disc's
	// CRC differs; size decides how long it is.
	std::string MakeExecutable(uint32_t seed, size_t size = 300)
	{
		// The same seed and size give the same bytes, so a test can make the contents again to
		// work out the expected CRC.
		std::string data(size, '\0');
		// The literal is split because a hex escape takes in every hex digit after it, and the E
		// would count as one. A size below 4 copies just that much of the magic.
		std::memcpy(data.data(), "\x7f" "ELF", std::min<size_t>(4, size));
		// With seed 1, byte 4 is (524 + 17) >> 2 = 135.
		for (size_t i = 4; i < size; i++)
			data[i] = static_cast<char>((i * 131 + seed * 17) >> 2);
		return data;
	}

	using TestElfCrc::WordXor;

	// Discs made by genisoimage from folders of the test's own, served through the disc-image table.
	class DiscInfoTest : public ::testing::Test
	{
	protected:
		void TearDown() override
		{
			// The drive lets go of the image before its path is cleared and before m_dir is
			// destroyed with the fixture.
			cdvdChangeSource(CdvdSourceType::NoDisc);
			cdvdClearSourcePaths();
		}

		// Writes the files into a folder of their own, makes the image and opens it as the disc in
		// the drive; returns the image's path.
		std::string Insert(const std::string& name, const std::map<std::string, std::string>& files)
		{
			const std::filesystem::path folder = m_dir.Path() / name;
			for (const auto& [path, contents] : files)
				TestDisc::WriteText(folder / path, contents);
			// With an empty map nothing above has made the folder, and the image still needs one.
			std::filesystem::create_directories(folder);
			// An ASSERT needs a function returning void, so a failure here is only recorded and
			// the open below is still tried.
			EXPECT_FALSE(TestDisc::MakeImage(folder).empty());
			return OpenImage(folder.string() + ".iso");
		}

		// Also used alone, for an image changed by hand. The table and the path are set for the
		// source type before it becomes the current one, and the open comes last since it works on
		// the current source.
		static std::string OpenImage(const std::string& image)
		{
			cdvdSetSourceTable(CdvdSourceType::IsoImage, &cdvdImageTable);
			cdvdSetSourcePath(CdvdSourceType::IsoImage, image);
			cdvdChangeSource(CdvdSourceType::IsoImage);
			Error error;
			EXPECT_TRUE(cdvdOpenSource(&error)) << image << ": " << error.GetDescription();
			return image;
		}

		// The framework makes a new fixture for each test, so image names need to differ only
		// within one test.
		TestTempDir m_dir{"disc_info"};
	};

	TEST_F(DiscInfoTest, SerialVersionKindAndCRCFromTheDisc)
	{
		const std::string ps2 = MakeExecutable(1);
		const std::string ps1 = MakeExecutable(2, 2048 + 64);
		// 301 bytes are 75 words and one byte over, so this CRC also meets a partial last word.
		const std::string lower = MakeExecutable(3, 301);

		struct Case
		{
			const char* name;
			std::map<std::string, std::string> files;
			// Comes from the name in the boot line, not from the file: the disc whose executable
			// is missing still gives SLUS-99999, with a CRC of 0.
			std::string serial;
			std::string elf_path;
			std::string version;
			// BOOT2 makes a PS2 disc and BOOT a PS1 disc; without either the kind is Other, even
			// if a version was read.
			CdvdDiscKind kind;
			uint32_t crc;
			// Logged on the way.
			std::string message;
		};
		const Case cases[] = {
			{"PS2 disc, version suffix",
				{{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.02\r\nVMODE = NTSC\r\n"}, {"SLUS_123.45", ps2}},
				"SLUS-12345", "cdrom0:\\SLUS_123.45;1", "1.02", CdvdDiscKind::PS2, WordXor(ps2),
				"(SYSTEM.CNF) Disc region type = NTSC"},
			{"PS1 disc, no version suffix",
				{{"SYSTEM.CNF", "BOOT=cdrom:\\SCES_000.01\nTCB=4\n"}, {"SCES_000.01", ps1}}, "SCES-00001",
				"cdrom:\\SCES_000.01", "", CdvdDiscKind::PS1, WordXor(ps1), "Detected PSX/PSone Disc"},
			{"executable stored in lower case",
				{{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLPS_250.01;1\nVER = 1.00\n"}, {"slps_250.01", lower}},
				"SLPS-25001", "cdrom0:\\SLPS_250.01;1", "1.00", CdvdDiscKind::PS2, WordXor(lower), ""},
			{"BOOT then BOOT2: the later line wins",
				{{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\nBOOT2 = cdrom0:\\SLUS_200.02;1\n"},
					{"SLUS_200.02", ps2}},
				"SLUS-20002", "cdrom0:\\SLUS_200.02;1", "", CdvdDiscKind::PS2, WordXor(ps2), ""},
			{"malformed last line is ignored",
				{{"SYSTEM.CNF", "VER = 1.10\nBOOT2 = cdrom0:\\SLES_512.34;1\nVER ="}, {"SLES_512.34", ps2}},
				"SLES-51234", "cdrom0:\\SLES_512.34;1", "1.10", CdvdDiscKind::PS2, WordXor(ps2),
				"(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:"},
			{"executable in a folder, no serial's shape",
				{{"SYSTEM.CNF", "BOOT2 = cdrom0:\\GAME\\MAIN.ELF;1\n"}, {"GAME/MAIN.ELF", ps2}}, "",
				"cdrom0:\\GAME\\MAIN.ELF;1", "", CdvdDiscKind::PS2, WordXor(ps2), ""},
			{"no separator in the name",
				{{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLPM6543.21;1\n"}, {"SLPM6543.21", ps2}}, "",
				"cdrom0:\\SLPM6543.21;1", "", CdvdDiscKind::PS2, WordXor(ps2), ""},
			{"executable missing",
				{{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_999.99;1\n"}}, "SLUS-99999", "cdrom0:\\SLUS_999.99;1", "",
				CdvdDiscKind::PS2, 0, "Failed to load ELF info for cdrom0:\\SLUS_999.99;1: "},
			{"SYSTEM.CNF missing", {{"README.TXT", "no console disc"}}, "", "", "", CdvdDiscKind::Other, 0,
				"Failed to get ELF name: Path component 'SYSTEM.CNF' not found"},
			{"SYSTEM.CNF without a boot line", {{"SYSTEM.CNF", "VER = 1.00\n"}}, "", "", "1.00", CdvdDiscKind::Other, 0,
				"Failed to get ELF name: Disc image is *not* a PlayStation or PS2 game"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::string name(c.name);
			// The case's name becomes a folder name: "PS2 disc, version suffix" turns into
			// "PS2_disc__version_suffix". The cast matters because isalnum is undefined for
			// negative values.
			std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
			Insert(name, c.files);

			// Starting values that no case expects show that the call also writes the empty and
			// zero results.
			std::string serial = "x", elf_path = "x", version = "x";
			uint32_t crc = 0xDEADBEEF;
			CdvdDiscKind kind = CdvdDiscKind::Other;
			// Made after Insert, so that the messages looked for come from the call below.
			TestLogCapture log(Console::LogLevel::Verbose);
			cdvdGetDiscInfo(&serial, &elf_path, &version, &crc, &kind);
			EXPECT_EQ(serial, c.serial);
			EXPECT_EQ(elf_path, c.elf_path);
			EXPECT_EQ(version, c.version);
			EXPECT_EQ(kind, c.kind);
			EXPECT_EQ(crc, c.crc);
			// An empty message means that the case makes no demand on the log.
			if (!c.message.empty())
			{
				EXPECT_TRUE(log.Contains(c.message)) << log.Text();
			}

			// Only what is asked for is filled; nothing needs the others.
			CdvdDiscKind only_kind = CdvdDiscKind::Other;
			cdvdGetDiscInfo(nullptr, nullptr, nullptr, nullptr, &only_kind);
			EXPECT_EQ(only_kind, c.kind);
			// Takes the disc out before the next case inserts its own.
			cdvdChangeSource(CdvdSourceType::NoDisc);
		}
	}

	TEST_F(DiscInfoTest, NoDiscIsNoConsoleDisc)
	{
		cdvdChangeSource(CdvdSourceType::NoDisc);
		std::string serial = "x";
		uint32_t crc = 1;
		// Starts as PS2 because Other is expected: a call that left it alone would fail the test.
		CdvdDiscKind kind = CdvdDiscKind::PS2;
		TestLogCapture log;
		cdvdGetDiscInfo(&serial, nullptr, nullptr, &crc, &kind);
		EXPECT_EQ(serial, "");
		EXPECT_EQ(crc, 0u);
		EXPECT_EQ(kind, CdvdDiscKind::Other);
		EXPECT_TRUE(log.Contains("Failed to get ELF name: "));
		EXPECT_FALSE(log.Contains("not available"));
	}

	TEST_F(DiscInfoTest, ExecutablesLoadedByDiscPath)
	{
		const std::string boot = MakeExecutable(4);
		// An ELF header is 52 bytes long. TINY is just that and is refused; SMALL, one byte
		// longer, is the shortest file that loads.
		const std::string image = Insert("paths", {{"SLUS_123.45", boot}, {"SUB/TINY.ELF", MakeExecutable(5, 52)},
													  {"SUB/SMALL.ELF", MakeExecutable(6, 53)}});

		struct Case
		{
			const char* path;
			bool loaded;
			std::string error;
			// The name without device, leading separators and version: "cdrom0:/\slus_123.45;2"
			// gives "slus_123.45". Case and inner separators stay as they were asked for.
			std::string iso_name;
		};
		const Case cases[] = {
			{"cdrom0:\\SLUS_123.45;1", true, "", "SLUS_123.45"},
			{"cdrom:SLUS_123.45", true, "", "SLUS_123.45"},
			{"cdrom0:/\\slus_123.45;2", true, "", "slus_123.45"},
			{"cdrom0:\\SUB\\SMALL.ELF;1", true, "", "SUB\\SMALL.ELF"},
			{"cdrom0:\\SUB\\TINY.ELF;1", false, "Unexpected end of ELF file.", ""},
			{"cdrom0:\\;1", false, "ISO filename is empty.", ""},
			{"cdrom0:\\MISSING.ELF;1", false, "Path component 'MISSING.ELF' not found", ""},
			{"cdrom1:\\SLUS_123.45;1", false, "Unknown device in ELF path 'cdrom1:\\SLUS_123.45;1'", ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			ElfObject elf;
			Error error;
			TestLogCapture log;
			EXPECT_EQ(cdvdLoadElf(&elf, c.path, false, &error), c.loaded) << error.GetDescription();
			// On success the expected text is empty, so this also checks that no message is left
			// behind.
			EXPECT_EQ(error.GetDescription(), c.error);
			if (c.loaded)
			{
				EXPECT_EQ(elf.GetFileName(), c.iso_name);
				EXPECT_EQ(elf.GetCRC(), WordXor(c.iso_name.find("SMALL") != std::string::npos ? MakeExecutable(6, 53) : boot));
				// Read as an ELF: its headers are looked at, which a PS-X file skips.
				EXPECT_TRUE(log.Contains("Initializing Elf: ")) << log.Text();
			}
		}

		// Through an open reader, with the PS-X flag kept.
		ISOReader reader;
		// The disc from Insert is still in the drive, and the reader opens that one.
		ASSERT_TRUE(reader.Open(nullptr));
		ElfObject psx;
		{
			TestLogCapture log;
			ASSERT_TRUE(cdvdLoadIsoElf(&psx, reader, "cdrom:\\SLUS_123.45;1", true, nullptr));
			EXPECT_FALSE(log.Contains("Initializing Elf")) << log.Text();
		}
		// The bytes begin with the ELF magic, so with the flag set no PS-X header is found and the
		// entry point is all ones.
		EXPECT_EQ(psx.GetEntryPoint(), 0xFFFFFFFFu) << "read as a PS-X file without its header";
		Error error;
		EXPECT_FALSE(cdvdLoadIsoElf(&psx, reader, "host:SLUS_123.45", false, &error));

		// A size of 256 MB or more is refused before anything is read.
		cdvdChangeSource(CdvdSourceType::NoDisc);
		std::vector<uint8_t> bytes = TestDisc::ReadBytes(image);
		const std::string stored = "SLUS_123.45;1";
		auto it = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
		size_t record = 0;
		for (; it != bytes.end(); it = std::search(it + 1, bytes.end(), stored.begin(), stored.end()))
		{
			// In an ISO 9660 directory record the byte before the name holds its length, here 13.
			// This tells the record from the same text elsewhere in the image.
			if (*(it - 1) == stored.size())
			{
				// The name starts 33 bytes into its record, so going back 33 gives the record's
				// start.
				record = static_cast<size_t>(it - bytes.begin()) - 33;
				break;
			}
		}
		// Zero can stand for "not found", since an image begins with its system area and not with
		// a directory.
		ASSERT_NE(record, 0u);
		const uint32_t huge = 0x10000000;
		// The record holds the file's size twice, little-endian at byte 10 and big-endian at byte
		// 14. Both are changed so that they agree whichever one is read.
		const uint32_t huge_be = __builtin_bswap32(huge);
		std::memcpy(&bytes[record + 10], &huge, 4);
		std::memcpy(&bytes[record + 14], &huge_be, 4);
		const std::string patched = m_dir.File("huge.iso");
		// The temporary stream is closed at the end of this statement, so the file is complete
		// before it is opened as a disc.
		std::ofstream(patched, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
		OpenImage(patched);
		ElfObject elf;
		EXPECT_FALSE(cdvdLoadElf(&elf, "cdrom0:\\SLUS_123.45;1", false, &error));
		EXPECT_EQ(error.GetDescription(), "Illegal ELF file size over 2GB!");
	}
} // namespace DiscInfoTests
