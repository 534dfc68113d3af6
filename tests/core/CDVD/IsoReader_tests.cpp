#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/IsoReader.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/CDVD/TestDiscTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace IsoReaderTests
{
	// A folder with what the reader has to find: a lower-case SYSTEM.CNF, an empty file, a file of
	// several sectors two folders down, a folder of 80 files (two sectors of records) and VIDEO_TS.
	class IsoReaderTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_dir = std::make_unique<TestTempDir>("iso_reader");
			const std::filesystem::path root = s_dir->Path() / "disc";
			TestDisc::WriteText(root / "system.cnf", "BOOT2 = cdrom0:\\SLUS_123.45;1\nVER = 1.00\n");
			TestDisc::WriteText(root / "EMPTY.TXT", "");
			std::string big(5000, '\0');
			for (size_t i = 0; i < big.size(); i++)
				big[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
			TestDisc::WriteText(root / "sub" / "deeper" / "BIG.BIN", big);
			for (int i = 1; i <= 80; i++)
				TestDisc::WriteText(root / "sub" / ("F" + std::to_string(i) + ".TXT"), std::to_string(i * i));
			TestDisc::WriteText(root / "VIDEO_TS" / "VIDEO_TS.IFO", "DVDVIDEO-VMG");
			s_image = TestDisc::MakeImage(root);
		}

		static void TearDownTestSuite() { s_dir.reset(); }

		void SetUp() override
		{
			ASSERT_FALSE(s_image.empty());
			TestDisc::Disc disc;
			disc.sectors = s_image;
			TestDisc::Insert(std::move(disc));
		}

		void TearDown() override { TestDisc::Eject(); }

		static std::filesystem::path Root() { return s_dir->Path() / "disc"; }
		static std::string ImagePath() { return Root().string() + ".iso"; }

		// The offset of the directory record of a name in the image (not of its path table entry:
		// a record's name follows its length byte).
		static size_t RecordOffset(const std::vector<uint8_t>& image, const std::string& stored_name)
		{
			for (auto it = image.begin() + 33; it != image.end(); ++it)
			{
				it = std::search(it, image.end(), stored_name.begin(), stored_name.end());
				if (it == image.end())
					break;
				if (*(it - 1) == stored_name.size())
					return static_cast<size_t>(it - image.begin()) - 33;
			}
			ADD_FAILURE() << "no record of " << stored_name;
			return 0;
		}

		// Sets a record's data length, both byte orders.
		static void SetDataLength(std::vector<uint8_t>& image, size_t record, uint32_t length)
		{
			std::memcpy(&image[record + 10], &length, 4);
			const uint32_t big_endian = __builtin_bswap32(length);
			std::memcpy(&image[record + 14], &big_endian, 4);
		}

		static inline std::unique_ptr<TestTempDir> s_dir;
		static inline std::vector<uint8_t> s_image;
	};

	// Every path isoinfo lists is found: files with the bytes put into the image, under their own
	// name, in upper case and with backslashes; folders as folders.
	TEST_F(IsoReaderTest, FindsWhatIsoinfoLists)
	{
		const std::vector<std::string> listed = TestDisc::ListImage(ImagePath());
		ASSERT_GE(listed.size(), 87u);

		ISOReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(&error)) << error.GetDescription();
		for (const std::string& entry : listed)
		{
			SCOPED_TRACE(entry);
			const size_t version = entry.find(';');
			const std::string path = entry.substr(0, version);
			std::string other_form = path;
			std::transform(other_form.begin(), other_form.end(), other_form.begin(), [](char ch) {
				return (ch == '/') ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
			});

			if (version == std::string::npos)
			{
				const IsoDirectoryRecord record = reader.LocateFile(path, &error);
				ASSERT_TRUE(record.valid) << error.GetDescription();
				EXPECT_TRUE(record.IsDirectory());
				EXPECT_FALSE(reader.FileExists(path, nullptr));
				continue;
			}

			const std::vector<uint8_t> expected = TestDisc::ReadBytes((Root() / path.substr(1)).string());
			for (const std::string& form : {path, other_form})
			{
				EXPECT_TRUE(reader.FileExists(form, &error)) << form << ": " << error.GetDescription();
				std::vector<uint8_t> data = {1, 2, 3};
				ASSERT_TRUE(reader.ReadFile(form, &data, &error)) << form << ": " << error.GetDescription();
				EXPECT_EQ(data, expected) << form;
			}
		}
	}

	TEST_F(IsoReaderTest, FailedLookupsSayWhy)
	{
		ISOReader reader;
		ASSERT_TRUE(reader.Open(nullptr));
		const struct
		{
			const char* path;
			const char* message;
		} cases[] = {
			{"SYSTEM.CNF/BOOT.ELF", "Looking for directory 'SYSTEM.CNF' but got file"},
			{"MISSING.TXT", "Path component 'MISSING.TXT' not found"},
			{"sub/deeper/MISSING", "Path component 'MISSING' not found"},
			{"SYSTEM", "Path component 'SYSTEM' not found"},
			{"sub/", "Empty path component in /"},
		};
		for (const auto& c : cases)
		{
			Error error;
			const IsoDirectoryRecord record = reader.LocateFile(c.path, &error);
			EXPECT_FALSE(record.valid) << c.path;
			EXPECT_EQ(error.GetDescription(), c.message) << c.path;
			EXPECT_FALSE(reader.FileExists(c.path, nullptr)) << c.path;
			std::vector<uint8_t> data;
			EXPECT_FALSE(reader.ReadFile(c.path, &data, nullptr)) << c.path;
		}

		Error error;
		std::vector<uint8_t> data;
		EXPECT_FALSE(reader.ReadFile("VIDEO_TS", &data, &error));
		EXPECT_EQ(error.GetDescription(), "File is a directory");
	}

	TEST_F(IsoReaderTest, RootAndEmptyFiles)
	{
		ISOReader reader;
		ASSERT_TRUE(reader.Open(nullptr));

		// The root directory's data, as the volume descriptor's root record places it.
		uint32_t root_extent, root_length;
		std::memcpy(&root_extent, &s_image[16 * 2048 + 156 + 2], 4);
		std::memcpy(&root_length, &s_image[16 * 2048 + 156 + 10], 4);
		const std::vector<uint8_t> root(
			s_image.begin() + root_extent * 2048, s_image.begin() + root_extent * 2048 + root_length);
		for (const char* path : {"", "/", "\\", "//"})
		{
			std::vector<uint8_t> data;
			ASSERT_TRUE(reader.ReadFile(path, &data, nullptr)) << path;
			EXPECT_EQ(data, root) << path;
			EXPECT_FALSE(reader.FileExists(path, nullptr)) << path;
			EXPECT_TRUE(reader.LocateFile(path, nullptr).IsDirectory()) << path;
		}

		// A file of 0 bytes reads without a sector read.
		const IsoDirectoryRecord record = reader.LocateFile("EMPTY.TXT", nullptr);
		ASSERT_TRUE(record.valid);
		const size_t reads = TestDisc::State().reads.size();
		std::vector<uint8_t> data = {1};
		EXPECT_TRUE(reader.ReadRecordData(record, &data, nullptr));
		EXPECT_TRUE(data.empty());
		EXPECT_EQ(TestDisc::State().reads.size(), reads);

		// Every sector went through the access layer as user data.
		for (const TestDisc::Read& read : TestDisc::State().reads)
			EXPECT_EQ(read.mode, 3);
	}

	TEST_F(IsoReaderTest, FindsTheVolumeDescriptorAfterAnother)
	{
		// Sector 16 a boot record, the volume descriptor at 17.
		std::vector<uint8_t> boot_record(2048, 0);
		boot_record[0] = 0;
		std::memcpy(&boot_record[1], "CD001", 5);
		boot_record[6] = 1;
		TestDisc::State().overlay[16] = boot_record;
		TestDisc::State().overlay[17] = std::vector<uint8_t>(s_image.begin() + 16 * 2048, s_image.begin() + 17 * 2048);

		TestLogCapture log(Console::LogLevel::Verbose);
		ISOReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(&error)) << error.GetDescription();
		EXPECT_TRUE(log.Contains("ISOReader: PVD found at index 1"));
		EXPECT_TRUE(reader.FileExists("SYSTEM.CNF", nullptr));
	}

	TEST_F(IsoReaderTest, OpenFailures)
	{
		struct Case
		{
			const char* name;
			void (*change)(TestDisc::Disc& disc);
			const char* message;
		};
		const Case cases[] = {
			{"unreadable sector", [](TestDisc::Disc& disc) { disc.failing.insert(16); }, "Failed to read sector LSN #16"},
			{"no descriptor in 256 sectors",
				[](TestDisc::Disc& disc) {
					disc.sectors.assign(300 * 2048, 0);
				},
				"Failed to find the Primary Volume Descriptor."},
			{"disc ends before the search does",
				[](TestDisc::Disc& disc) {
					disc.sectors.assign(100 * 2048, 0);
				},
				"Failed to read sector LSN #100"},
		};
		for (const Case& c : cases)
		{
			TestDisc::Disc disc;
			disc.sectors = s_image;
			c.change(disc);
			TestDisc::Insert(std::move(disc));

			ISOReader reader;
			Error error;
			EXPECT_FALSE(reader.Open(&error)) << c.name;
			EXPECT_EQ(error.GetDescription(), c.message) << c.name;
		}
	}

	// A record's length or extent reaching past the disc is refused before anything is allocated or
	// read for it; near 4 GiB the sector count would otherwise wrap in 32 bits.
	TEST_F(IsoReaderTest, RecordsReachingPastTheDiscAreRefused)
	{
		const uint32_t disc_sectors = static_cast<uint32_t>(s_image.size() / 2048);
		struct Case
		{
			const char* name;
			const char* stored_name; // the record changed
			uint32_t length; // 0: unchanged
			bool extent_at_end;
			const char* path;
		};
		const Case cases[] = {
			{"file of 4 GiB - 1", "BIG.BIN;1", 0xFFFFFFFFu, false, "sub/deeper/BIG.BIN"},
			{"file of 4 GiB - 2047", "BIG.BIN;1", 0xFFFFF801u, false, "sub/deeper/BIG.BIN"},
			{"file one byte past the end", "BIG.BIN;1", 0, true, "sub/deeper/BIG.BIN"},
			{"folder of 4 GiB - 1", "deeper", 0xFFFFFFFFu, false, "sub/deeper/BIG.BIN"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint8_t> image = s_image;
			const size_t record = RecordOffset(image, c.stored_name);
			if (c.length)
				SetDataLength(image, record, c.length);
			if (c.extent_at_end)
			{
				// The last sector of the disc, with more than one sector of data.
				const uint32_t extent = disc_sectors - 1;
				std::memcpy(&image[record + 2], &extent, 4);
			}
			TestDisc::Disc disc;
			disc.sectors = image;
			TestDisc::Insert(std::move(disc));

			ISOReader reader;
			ASSERT_TRUE(reader.Open(nullptr));
			const size_t reads = TestDisc::State().reads.size();
			Error error;
			std::vector<uint8_t> data;
			EXPECT_FALSE(reader.ReadFile(c.path, &data, &error));
			EXPECT_NE(error.GetDescription().find("reaches past the end of the disc"), std::string::npos)
				<< error.GetDescription();
			// The end is the disc's own sector count.
			EXPECT_NE(error.GetDescription().find("(" + std::to_string(disc_sectors) + " sectors)"), std::string::npos)
				<< error.GetDescription();
			EXPECT_TRUE(data.empty());
			// Only the folders on the way were read: the root, the two sectors of "sub", "deeper".
			EXPECT_LE(TestDisc::State().reads.size() - reads, 4u);
		}
	}

	// The disc's last sector is the last one a file may use: a file that ends in it is read whole,
	// one that needs a byte or a sector more is refused.
	TEST_F(IsoReaderTest, AFileMayEndInTheDiscsLastSector)
	{
		const uint32_t disc_sectors = static_cast<uint32_t>(s_image.size() / 2048);
		struct Case
		{
			const char* name;
			uint32_t length;
			uint32_t sectors_before_end; // where the extent starts, counted back from the disc's end
			bool read;
		};
		const Case cases[] = {
			{"three sectors, ending in the last one", 5000, 3, true},
			{"exactly three whole sectors", 3 * 2048, 3, true},
			{"one byte past the last sector", 3 * 2048 + 1, 3, false},
			{"one sector past the last sector", 5000, 2, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint8_t> image = s_image;
			const size_t record = RecordOffset(image, "BIG.BIN;1");
			uint32_t old_extent;
			std::memcpy(&old_extent, &image[record + 2], 4);
			const uint32_t extent = disc_sectors - c.sectors_before_end;
			// The file's bytes move with it, as far as the disc holds them.
			const size_t moved = std::min<size_t>(c.length, image.size() - size_t{extent} * 2048);
			std::vector<uint8_t> expected(image.begin() + size_t{old_extent} * 2048,
				image.begin() + size_t{old_extent} * 2048 + moved);
			std::copy(expected.begin(), expected.end(), image.begin() + size_t{extent} * 2048);
			std::memcpy(&image[record + 2], &extent, 4);
			const uint32_t extent_big_endian = __builtin_bswap32(extent);
			std::memcpy(&image[record + 6], &extent_big_endian, 4);
			SetDataLength(image, record, c.length);
			TestDisc::Disc disc;
			disc.sectors = image;
			TestDisc::Insert(std::move(disc));

			ISOReader reader;
			ASSERT_TRUE(reader.Open(nullptr));
			Error error;
			std::vector<uint8_t> data;
			EXPECT_EQ(reader.ReadFile("sub/deeper/BIG.BIN", &data, &error), c.read) << error.GetDescription();
			if (c.read)
			{
				EXPECT_EQ(data, expected);
			}
			else
			{
				EXPECT_NE(error.GetDescription().find("reaches past the end of the disc"), std::string::npos)
					<< error.GetDescription();
				EXPECT_TRUE(data.empty());
			}
		}
	}
} // namespace IsoReaderTests
