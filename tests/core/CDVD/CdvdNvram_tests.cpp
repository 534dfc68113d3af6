/*
 * Exercises the 1024-byte NVRAM image and the mechanism controller version, both globals shared
 * with the drive code. A test first names a BIOS path, version and region; from these follow the
 * file names, the memory layout and the defaults. Loading then fills the globals from the two
 * files or from defaults, and the word, byte-range and configuration-block calls work on the image
 * in memory until a save writes it out. Tests of those calls skip the files and set image bytes
 * directly. Because the state is global, the fixture clears it around each test.
 */
#include "core/CDVD/CdvdNvram.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestHost.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace CdvdNvramTests
{
	using Image = std::array<uint8_t, CDVD_NVRAM_SIZE>;

	// Default images hold these eight bytes at 0x1C0 in the old layout and at 0x1E0 in the new
	// one.
	constexpr uint8_t ILINK_ID[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};

	// A path that cannot be opened gives an empty vector, the same as an empty file, so a check
	// that a file exists needs its size or contents compared with something non-empty.
	std::vector<uint8_t> ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Truncates first, so shorter contents leave no tail of an earlier case. The stream is a
	// temporary that closes at the end of the statement, so the bytes are on file before the code
	// under test opens it.
	void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
	{
		std::ofstream(path, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	// Identifies the file behind a path, which tells a file written in place (same number) from a
	// new file renamed over it (another number). When stat fails, the test is marked failed and 0
	// is returned.
	ino_t Inode(const std::string& path)
	{
		struct stat st = {};
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
		return st.st_ino;
	}

	// Copies without a bounds check: offset plus the number of bytes must stay within the image.
	void Put(Image& image, uint32_t offset, std::initializer_list<uint8_t> bytes)
	{
		std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
	}

	class CdvdNvramTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			NvramImage.fill(0);
			MechaconVersion = 0;
			// Discards messages left by an earlier test, since the controller version test
			// compares the complete list.
			TestHost::TakeErrorMessages();
		}

		void TearDown() override
		{
			// The path points into this test's own folder and the query may be a lambda of one
			// test, so neither may stay behind in the globals for the next test.
			cdvdSetNvramBios({});
			cdvdSetNvramFastBootQuery(nullptr);
			NvramImage.fill(0);
		}

		// A BIOS "scph.bin" in the test's folder (the file itself is never opened here).
		void UseBios(uint32_t version, uint32_t region = 0, bool short_image = false)
		{
			// Only the settings change here. The image stays as it is until a load, so a test can
			// switch the layout under an image it has already filled.
			cdvdSetNvramBios({m_dir.File("scph.bin"), version, region, short_image});
		}

		std::string Nvm() const { return m_dir.File("scph.nvm"); }
		std::string Mec() const { return m_dir.File("scph.mec"); }

		TestTempDir m_dir{"cdvd_nvram"};
	};

	// The image a console of a BIOS version and region starts with.
	Image ExpectedDefaults(uint32_t version, uint32_t region)
	{
		// Indexed by region. Seven characters are copied from each, without the terminating zero.
		static const char* const params[] = {"JJjpnJJ", "AAengAU", "EEengEE", "EEengEO", "HHengJA", "ERengER",
			"CCschJC", "AAspaAM"};
		// The layout changes between 0x145 and 0x146; identifier, language block and configuration
		// areas all move with it.
		const bool new_layout = version >= 0x146;
		// For 0x220 the high byte is 2 and the low byte 0x20, so the parameters are expected;
		// 0x20A fails the second test and 0x160 the first.
		const bool region_in_nvram = (version >> 8) == 2 && (version & 0xFF) != 0x0A;

		// Starts from zeros because the whole image is compared: a stray byte anywhere in the
		// defaults fails the test.
		Image image = {};
		if (region_in_nvram && region < 8)
			std::memcpy(&image[0x180], params[region], 7);
		std::memcpy(&image[new_layout ? 0x1E0 : 0x1C0], ILINK_ID, 8);
		if (new_layout)
			Put(image, 0x1E8, {0x00, 0x18});

		// Each list below is 17 bytes long, so in the new layout the last value lands at 0x2D0,
		// just behind the 16-byte block at 0x2C0.
		const uint32_t language = new_layout ? 0x2C0 : 0x310;
		// Regions 0 and 6 have values of their own, 1 to 5 and 7 share the last list, and region 8
		// gets none.
		if (region == 0)
			Put(image, language, {0x20, 0x20, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30});
		else if (region == 6)
			Put(image, language, {0x30, 0x2B, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4B});
		else if (region < 8)
			Put(image, language, {0x30, 0x21, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41});
		return image;
	}

	TEST_F(CdvdNvramTest, MissingFileGivesTheDefaultsOfTheBiosVersionAndRegion)
	{
		// Old layout; new layout; a 2.xx BIOS that keeps its region parameters in the NVRAM; 2.10,
		// which does not.
		for (const uint32_t version : {0x120u, 0x160u, 0x220u, 0x20Au})
		{
			// Region 8 is one past the parameter table: the identifier is still expected, but
			// neither region parameters nor language bytes.
			for (uint32_t region = 0; region <= 8; region++)
			{
				SCOPED_TRACE(testing::Message() << "version 0x" << std::hex << version << " region " << region);
				UseBios(version, region);
				// Makes each pass start without an image, whatever the pass before did.
				std::filesystem::remove(Nvm());
				TestLogCapture log;
				cdvdReadNvramFile();
				EXPECT_TRUE(log.Contains("Failed to open or read NVRAM at " + Nvm()));
				EXPECT_EQ(NvramImage, ExpectedDefaults(version, region));
				EXPECT_FALSE(std::filesystem::exists(Nvm())) << "loading writes no image";
			}
		}
	}

	TEST_F(CdvdNvramTest, ShortOrIncompleteFilesAreReplacedByTheDefaults)
	{
		// The defaults leave 0x100 at zero, so this byte tells an image that was kept from one
		// that was replaced.
		Image complete = ExpectedDefaults(0x220, 1);
		complete[0x100] = 0x5A;

		struct Case
		{
			const char* name;
			uint32_t version;
			std::vector<uint8_t> file;
			bool replaced;
		};
		std::vector<uint8_t> without_language(complete.begin(), complete.end());
		// The default byte 0x41 at 0x2D0 stays set, so the block has to count as missing on its 16
		// bytes alone.
		std::fill_n(without_language.begin() + 0x2C0, 16, 0);
		std::vector<uint8_t> without_region(complete.begin(), complete.end());
		// Covers the seven parameter characters and the five bytes after them. The language block
		// stays valid, so the region check alone decides between the 2.xx and the 1.xx case.
		std::fill_n(without_region.begin() + 0x180, 12, 0);
		const std::vector<uint8_t> whole(complete.begin(), complete.end());
		std::vector<uint8_t> longer = whole;
		// The filler lies past the image; the comparison below runs over the image's length and so
		// ignores it.
		longer.resize(2000, 0xEE);

		const Case cases[] = {
			{"one byte short", 0x220, std::vector<uint8_t>(whole.begin(), whole.end() - 1), true},
			{"empty", 0x220, {}, true},
			{"language block zero", 0x220, without_language, true},
			{"region parameters zero on a 2.xx BIOS", 0x220, without_region, true},
			{"region parameters zero on a 1.xx BIOS", 0x160, without_region, false},
			{"complete", 0x220, whole, false},
			{"longer: the first 1024 bytes", 0x220, longer, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			UseBios(c.version, 1);
			WriteFile(Nvm(), c.file);
			cdvdReadNvramFile();
			if (c.replaced)
				EXPECT_EQ(NvramImage, ExpectedDefaults(c.version, 1));
			else
				EXPECT_TRUE(std::equal(NvramImage.begin(), NvramImage.end(), c.file.begin()));
			EXPECT_EQ(ReadFile(Nvm()), c.file) << "loading leaves the file alone";
		}

		// The defaults that replaced a short file are written whole at the next save.
		WriteFile(Nvm(), std::vector<uint8_t>(100, 1));
		// Still version 0x220 and region 1 from the last case. The save has to notice that the 100
		// bytes on disk differ from the image and write all 1024.
		cdvdReadNvramFile();
		cdvdWriteNvramFile();
		const std::vector<uint8_t> saved = ReadFile(Nvm());
		EXPECT_EQ(saved, std::vector<uint8_t>(NvramImage.begin(), NvramImage.end()));
	}

	TEST_F(CdvdNvramTest, SavingReplacesTheFileOnlyWhenTheImageChanged)
	{
		UseBios(0x160, 2);
		// There is no file yet, so this loads defaults, and the save that follows has to create
		// one.
		cdvdReadNvramFile();
		{
			TestLogCapture log;
			cdvdWriteNvramFile();
			EXPECT_TRUE(log.Contains("NVRAM saved to " + Nvm() + "."));
		}
		const ino_t first = Inode(Nvm());

		{
			// Opened at Verbose so that the message about the skipped write is captured.
			TestLogCapture log(Console::LogLevel::Verbose);
			cdvdReadNvramFile();
			cdvdWriteNvramFile();
			EXPECT_TRUE(log.Contains("NVRAM has not changed, not writing to disk."));
			EXPECT_EQ(Inode(Nvm()), first) << "an unchanged image leaves the file as it is";
		}

		// A change goes to a new file renamed over the old one, never into the old one.
		NvramImage[0x2C5] = 0x42;
		// In the defaults of region 2 byte 0x2C5 is 0x70, so 0x42 is a real change. The old file
		// still exists while its replacement is written, so the two cannot share an inode number.
		cdvdWriteNvramFile();
		EXPECT_NE(Inode(Nvm()), first);
		const std::vector<uint8_t> saved = ReadFile(Nvm());
		ASSERT_EQ(saved.size(), CDVD_NVRAM_SIZE);
		EXPECT_EQ(saved[0x2C5], 0x42);
		std::set<std::string> files;
		for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
			files.insert(entry.path().filename().string());
		// The first load created the .mec file. The BIOS itself is never written, and a leftover
		// temporary file would show up as a third name.
		EXPECT_EQ(files, (std::set<std::string>{"scph.mec", "scph.nvm"})) << "no temporary file stays behind";

		// A folder that cannot take the file: logged, nothing else happens.
		cdvdSetNvramBios({m_dir.File("missing/scph.bin"), 0x160, 2, false});
		// A new capture, so the message must come from this save. The text after the colon is left
		// unchecked.
		TestLogCapture log;
		cdvdWriteNvramFile();
		EXPECT_TRUE(log.Contains("Failed to save NVRAM to " + m_dir.File("missing/scph.nvm") + ": "));
	}

	TEST_F(CdvdNvramTest, MechanismControllerVersionFile)
	{
		UseBios(0x160);

		// Missing: the default version, and the file is created with it.
		{
			TestLogCapture log;
			cdvdReadNvramFile();
			EXPECT_TRUE(log.Contains("Failed to open or read MEC file at " + Mec()));
		}
		EXPECT_EQ(MechaconVersion, CDVD_DEFAULT_MECHACON_VERSION);
		// The default is 0x00020603, stored from its lowest byte up.
		EXPECT_EQ(ReadFile(Mec()), (std::vector<uint8_t>{0x03, 0x06, 0x02, 0x00}));

		// Present: least significant byte first. Too short: replaced by the default.
		WriteFile(Mec(), {0x78, 0x56, 0x34, 0x12});
		cdvdReadNvramFile();
		EXPECT_EQ(MechaconVersion, 0x12345678u);
		WriteFile(Mec(), {0x78, 0x56});
		cdvdReadNvramFile();
		EXPECT_EQ(MechaconVersion, CDVD_DEFAULT_MECHACON_VERSION);
		// Unlike the NVRAM image, this file is rewritten by the load itself: two bytes have become
		// four.
		EXPECT_EQ(ReadFile(Mec()).size(), 4u);
		EXPECT_TRUE(TestHost::TakeErrorMessages().empty());

		// A file that cannot be created is reported to the user.
		cdvdSetNvramBios({m_dir.File("missing/scph.bin"), 0x160, 0, false});
		cdvdReadNvramFile();
		EXPECT_EQ(MechaconVersion, CDVD_DEFAULT_MECHACON_VERSION);
		// Exactly one message: the missing NVRAM file in the same folder is not reported to the
		// user.
		EXPECT_EQ(TestHost::TakeErrorMessages(),
			std::vector<std::string>{"Failed to write MEC file. Check your BIOS setup/permission settings."});
	}

	TEST_F(CdvdNvramTest, FilesSitBesideTheBiosWithTheirOwnExtension)
	{
		struct Case
		{
			std::string bios;
			std::string nvm;
		};
		const Case cases[] = {
			{"/roms/scph39001.bin", "/roms/scph39001.nvm"},
			{"/roms/v2.00/scph", "/roms/v2.00/scph.nvm"},
			// A BIOS without an extension, or one named like the NVRAM, is never taken for it.
			{"/roms/scph39001", "/roms/scph39001.nvm"},
			{"/roms/scph39001.nvm", "/roms/scph39001.nvm.nvm"},
			{"", ""},
		};
		for (const Case& c : cases)
		{
			// Nothing is opened for these paths, so the folders need not exist. In the second case
			// the dot belongs to a folder name and must not be taken for the start of an
			// extension.
			cdvdSetNvramBios({c.bios, 0x160, 0, false});
			EXPECT_EQ(cdvdGetNvramFilePath("nvm"), c.nvm) << c.bios;
		}

		// A BIOS without an extension keeps its bytes through a load and a save.
		const std::string bios = m_dir.File("scph");
		// At 4096 non-zero bytes the BIOS would pass the length and content checks of an NVRAM
		// file, and read as a version file it would give 0x3C3C3C3C. Either mix-up therefore
		// shows.
		const std::vector<uint8_t> rom(4096, 0x3C);
		WriteFile(bios, rom);
		cdvdSetNvramBios({bios, 0x160, 0, false});
		cdvdReadNvramFile();
		EXPECT_EQ(MechaconVersion, CDVD_DEFAULT_MECHACON_VERSION);
		cdvdWriteNvramFile();
		EXPECT_EQ(ReadFile(bios), rom);
		EXPECT_EQ(ReadFile(bios + ".nvm").size(), CDVD_NVRAM_SIZE);

		// Without a BIOS file the NVRAM stays in memory: defaults, and no file anywhere.
		const std::filesystem::path cwd = std::filesystem::current_path();
		// A name built from an empty path would be relative, such as ".nvm"; this makes it land
		// where the checks below look. The working directory belongs to the whole process, so it
		// is put back.
		std::filesystem::current_path(m_dir.Path());
		cdvdSetNvramBios({"", 0x160, 1, false});
		cdvdReadNvramFile();
		cdvdWriteNvramFile();
		std::filesystem::current_path(cwd);
		EXPECT_EQ(NvramImage, ExpectedDefaults(0x160, 1));
		EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / ".nvm"));
		EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / ".mec"));
	}

	TEST_F(CdvdNvramTest, ClippedCopies)
	{
		// Neighbouring bytes differ, so a copy from a shifted offset is noticed.
		for (uint32_t i = 0; i < CDVD_NVRAM_SIZE; i++)
			NvramImage[i] = static_cast<uint8_t>(i * 7 + 1);
		const Image original = NvramImage;

		struct Case
		{
			uint32_t offset;
			uint32_t length;
			uint32_t inside;
		};
		// 1020 + 8 passes the end by four bytes, so four are inside. The last case wraps in 32
		// bits: 0xFFFFFFF0 + 32 is 16, which a plain check of the end would accept.
		const Case cases[] = {{0, 16, 16}, {1016, 8, 8}, {1020, 8, 4}, {1023, 16, 1}, {1024, 4, 0}, {0xFFFFFFF0u, 32, 0}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
			const bool clipped = c.inside < c.length;

			// The filler tells zeros written by the call from bytes it never touched: what lies
			// outside the image must read as 0.
			std::vector<uint8_t> read(c.length, 0xCC);
			{
				TestLogCapture log;
				cdvdNvramRead(read.data(), c.offset, c.length);
				// Compared with the flag so that it works both ways: a copy that fits must not log
				// the message.
				EXPECT_EQ(log.Contains(fmt::format("CDVD: Out of bounds NVRAM read: offset={}, bytes={}", c.offset,
							  c.length)),
					clipped);
			}
			for (uint32_t i = 0; i < c.length; i++)
				EXPECT_EQ(read[i], i < c.inside ? original[c.offset + i] : 0) << i;

			const std::vector<uint8_t> source(c.length, 0xAB);
			{
				TestLogCapture log;
				cdvdNvramWrite(source.data(), c.offset, c.length);
				EXPECT_EQ(log.Contains(fmt::format("CDVD: Out of bounds NVRAM write: offset={}, bytes={}", c.offset,
							  c.length)),
					clipped);
			}
			for (uint32_t i = 0; i < CDVD_NVRAM_SIZE; i++)
			{
				const bool written = c.inside > 0 && i >= c.offset && i < c.offset + c.inside;
				ASSERT_EQ(NvramImage[i], written ? 0xAB : original[i]) << i;
			}
			// The next case expects untouched bytes to match the original again.
			NvramImage = original;
		}
	}

	TEST_F(CdvdNvramTest, NvramWords)
	{
		Put(NvramImage, 0x220, {0x12, 0x34});
		Put(NvramImage, 0x3FE, {0xAB, 0xCD});
		uint16_t value = 0;
		// A page is 512 bytes and an index counts words, most significant byte first: 1 x 512 +
		// 0x10 x 2 = 0x220, and index 0xFF of page 1 gives 0x3FE.
		ASSERT_TRUE(cdvdNvramReadWord(1, 0x10, &value));
		EXPECT_EQ(value, 0x1234) << "page 1, index 0x10: bytes 0x220 and 0x221";
		ASSERT_TRUE(cdvdNvramReadWord(1, 0xFF, &value));
		EXPECT_EQ(value, 0xABCD) << "the last word of the image";

		ASSERT_TRUE(cdvdNvramWriteWord(0, 3, 0xBEEF));
		EXPECT_EQ(NvramImage[6], 0xBE);
		EXPECT_EQ(NvramImage[7], 0xEF);
		ASSERT_TRUE(cdvdNvramReadWord(0, 3, &value));
		EXPECT_EQ(value, 0xBEEF);

		// Pages above 1 are refused and change nothing.
		const Image before = NvramImage;
		// A value no word here holds, to show that a refused read leaves the output alone.
		value = 0x5555;
		EXPECT_FALSE(cdvdNvramReadWord(2, 0, &value));
		EXPECT_EQ(value, 0x5555);
		EXPECT_FALSE(cdvdNvramWriteWord(0xFF, 0xFF, 0x1111));
		EXPECT_EQ(NvramImage, before);
	}

	TEST_F(CdvdNvramTest, OsdConfigurationCopyStartsOneByteBeforeTheLanguageBlock)
	{
		for (const uint32_t version : {0x145u, 0x146u})
		{
			SCOPED_TRACE(version);
			UseBios(version);
			const uint32_t offset = version >= 0x146 ? 0x2BF : 0x30F;
			// Fills one byte on either side of the sixteen as well: 0x90 before and 0xA1 after.
			// The copy must run from 0x91 to 0xA0, so a shift by one byte either way is caught.
			for (uint32_t i = 0; i < 18; i++)
				NvramImage[offset - 1 + i] = static_cast<uint8_t>(0x90 + i);
			uint8_t block[17];
			std::memset(block, 0xEE, sizeof(block));
			cdvdCopyConfigBlock(block);
			for (uint32_t i = 0; i < 16; i++)
				EXPECT_EQ(block[i], 0x91 + i) << i;
			EXPECT_EQ(block[16], 0xEE) << "sixteen bytes only";
			EXPECT_EQ(cdvdNvramLanguageOffset(), offset + 1);
		}
	}

	TEST_F(CdvdNvramTest, ConfigurationBlocksAreRead)
	{
		UseBios(0x160);
		// Each byte holds the number of its 16-byte block, so the first byte of an answer tells
		// where it came from: 0x2B0 gives 0x2B.
		for (uint32_t i = 0; i < CDVD_NVRAM_SIZE; i++)
			NvramImage[i] = static_cast<uint8_t>(i / 16);
		const auto block_at = [](uint32_t offset) { return static_cast<uint8_t>(offset / 16); };

		struct Case
		{
			const char* name;
			uint8_t mode, area, count;
			// Per read: the answer and the first byte of the block (0xEE: left as it was).
			std::vector<std::pair<int, uint8_t>> reads;
			uint8_t final_index;
		};
		// Count and area size are separate limits. Past the area's last block the call still
		// answers 0 with a zeroed block and the index stops; once the index reaches the count it
		// answers 1 and leaves the buffer alone. Reading while opened for writing also answers 1,
		// but fills in 0x80 and zeros.
		const Case cases[] = {
			{"area 1, count 2", 0, 1, 2, {{0, block_at(0x2B0)}, {0, block_at(0x2C0)}, {1, 0xEE}}, 2},
			{"area 0 stops after its 4 blocks", 0, 0, 6,
				{{0, block_at(0x270)}, {0, block_at(0x280)}, {0, block_at(0x290)}, {0, block_at(0x2A0)}, {0, 0},
					{0, 0}},
				4},
			{"area 2 has 7 blocks", 0, 2, 8,
				{{0, block_at(0x200)}, {0, 0x21}, {0, 0x22}, {0, 0x23}, {0, 0x24}, {0, 0x25}, {0, 0x26}, {0, 0}}, 7},
			{"opened for writing", 1, 0, 2, {{1, 0x80}, {1, 0x80}}, 0},
			{"count 0", 0, 0, 0, {{1, 0xEE}}, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The caller keeps the index and the call advances it, so it must live across all
			// reads of a case.
			uint8_t index = 0;
			for (size_t i = 0; i < c.reads.size(); i++)
			{
				uint8_t block[16];
				std::memset(block, 0xEE, sizeof(block));
				EXPECT_EQ(cdvdReadConfigBlock(block, c.mode, c.area, c.count, &index), c.reads[i].first) << i;
				EXPECT_EQ(block[0], c.reads[i].second) << i;
				if (c.reads[i].second == 0x80)
				{
					EXPECT_EQ(block[1], 0) << "0x80 and fifteen zeros";
				}
			}
			EXPECT_EQ(index, c.final_index);
		}

		// Old layout: area 0 at 0x280, area 1 at 0x300.
		UseBios(0x145);
		uint8_t block[16];
		uint8_t index = 0;
		cdvdReadConfigBlock(block, 0, 0, 1, &index);
		EXPECT_EQ(block[0], block_at(0x280));
		// The read before moved the index to 1, which with a count of 1 would refuse this one.
		index = 0;
		cdvdReadConfigBlock(block, 0, 1, 1, &index);
		EXPECT_EQ(block[0], block_at(0x300));
	}

	TEST_F(CdvdNvramTest, SecondBlockOfArea1FlagsShortBiosOrFastBoot)
	{
		// Static because a lambda without captures cannot reach an ordinary local.
		static bool s_fast_boot;
		cdvdSetNvramFastBootQuery([]() { return s_fast_boot; });
		const struct
		{
			// Either condition sets bit 7 of byte 2 in the second block: 0x05 becomes 0x85.
			bool short_image, fast_boot;
			uint8_t byte2;
		} cases[] = {{false, false, 0x05}, {true, false, 0x85}, {false, true, 0x85}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.short_image << c.fast_boot);
			UseBios(0x160, 0, c.short_image);
			s_fast_boot = c.fast_boot;
			NvramImage[0x2B0 + 2] = 0x05;
			NvramImage[0x2C0 + 2] = 0x05;
			uint8_t index = 0;
			uint8_t block[16];
			ASSERT_EQ(cdvdReadConfigBlock(block, 0, 1, 2, &index), 0);
			EXPECT_EQ(block[2], 0x05) << "block 0 is never flagged";
			ASSERT_EQ(cdvdReadConfigBlock(block, 0, 1, 2, &index), 0);
			EXPECT_EQ(block[2], c.byte2);
			EXPECT_EQ(NvramImage[0x2C0 + 2], 0x05) << "the image keeps its byte";
		}
	}

	TEST_F(CdvdNvramTest, ConfigurationBlocksAreWritten)
	{
		UseBios(0x160);
		uint8_t block[16];
		std::memset(block, 0x77, sizeof(block));

		// Area 2 takes 7 blocks; an eighth is dropped.
		uint8_t index = 0;
		// The eighth write also answers 0, so only the index and the image show that it was
		// dropped.
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(cdvdWriteConfigBlock(block, 1, 2, 8, &index), 0) << i;
		EXPECT_EQ(index, 7);
		// Seven blocks of 16 bytes from 0x200 end at 0x270, where area 0 begins; it must stay
		// zero.
		for (uint32_t i = 0; i < CDVD_NVRAM_SIZE; i++)
			ASSERT_EQ(NvramImage[i], (i >= 0x200 && i < 0x270) ? 0x77 : 0) << i;

		// Opened for reading, or every block written: refused.
		index = 0;
		EXPECT_EQ(cdvdWriteConfigBlock(block, 0, 0, 4, &index), 1);
		EXPECT_EQ(cdvdWriteConfigBlock(block, 1, 0, 0, &index), 1);
		EXPECT_EQ(index, 0);
		EXPECT_EQ(NvramImage[0x270], 0);
	}

	TEST_F(CdvdNvramTest, OtherAreasStayInsideTheImage)
	{
		// An area number other than 0 and 2 is served from area 1 without a block limit: a game's
		// count walks towards the end of the image and past it.
		UseBios(0x145);
		NvramImage.fill(0x11);
		uint8_t block[16];
		std::memset(block, 0x22, sizeof(block));

		uint8_t index = 0;
		TestLogCapture log;
		// Area 1 starts at 0x300 in the old layout, so 16 writes reach the end of the image and
		// the seventeenth starts at 768 + 16 x 16 = 1024. Each later one must be dropped while
		// still answering 0.
		for (int i = 0; i < 255; i++)
			ASSERT_EQ(cdvdWriteConfigBlock(block, 1, 7, 255, &index), 0) << i;
		EXPECT_EQ(index, 255);
		EXPECT_TRUE(log.Contains("CDVD: Out of bounds NVRAM write: offset=1024, bytes=16"));
		for (uint32_t i = 0; i < CDVD_NVRAM_SIZE; i++)
			ASSERT_EQ(NvramImage[i], i >= 0x300 ? 0x22 : 0x11) << i;

		index = 0;
		for (int i = 0; i < 255; i++)
		{
			std::memset(block, 0xEE, sizeof(block));
			ASSERT_EQ(cdvdReadConfigBlock(block, 0, 3, 255, &index), 0) << i;
			ASSERT_EQ(block[0], i < 16 ? 0x22 : 0) << i;
		}
		// The last of the 255 reads starts at 768 + 254 x 16 = 4832.
		EXPECT_TRUE(log.Contains("CDVD: Out of bounds NVRAM read: offset=4832, bytes=16"));
	}
} // namespace CdvdNvramTests
