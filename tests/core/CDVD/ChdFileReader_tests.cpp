#include "core/CDVD/ChdFileReader.h"

#include "chd/ChdCdrom.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/DiscImageFile.h"
#include "tests/TestTempDir.h"
#include "tests/chd/ChdTestFiles.h"
#include "tests/core/CDVD/TestDiscTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ChdFileReaderTests
{
	void WriteBytes(const std::string& path, const std::vector<uint8_t>& data)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	}

	bool RunChdman(const std::string& args)
	{
		return ChdTestFiles::Chdman(args);
	}

	// The ISO's sectors as Mode 2 Form 1 frames: sync, header (MSF from 00:02:00), sub-header, data,
	// EDC left zero, parity.
	std::vector<uint8_t> ToMode2Frames(const std::vector<uint8_t>& iso)
	{
		const size_t sectors = iso.size() / 2048;
		std::vector<uint8_t> frames(sectors * 2352, 0);
		for (size_t lba = 0; lba < sectors; lba++)
		{
			uint8_t* sector = &frames[lba * 2352];
			std::memcpy(sector, ChdCdSyncHeader, 12);
			const uint32_t frame = static_cast<uint32_t>(lba) + 150;
			auto bcd = [](uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
			sector[12] = bcd(frame / 75 / 60);
			sector[13] = bcd((frame / 75) % 60);
			sector[14] = bcd(frame % 75);
			sector[15] = 2;
			sector[18] = sector[22] = 0x08;
			std::memcpy(sector + 24, &iso[lba * 2048], 2048);
			ChdCdGenerateEcc(sector);
		}
		return frames;
	}

	// Log lines written while it lives (through the log file sink).
	class LogCapture
	{
	public:
		explicit LogCapture(const std::string& path) : m_path(path) { Console::SetFileOutputLevel(Console::LogLevel::Verbose, m_path); }
		~LogCapture() { Console::SetFileOutputLevel(Console::LogLevel::None, ""); }
		std::string Text() const
		{
			std::ifstream in(m_path);
			return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}

	private:
		std::string m_path;
	};

	class ChdFileReaderTest : public ::testing::Test
	{
	protected:
		static constexpr uint32_t kAudioFrames = 30;

		static void SetUpTestSuite()
		{
			s_dir = std::make_unique<TestTempDir>("chd_reader");
			const std::filesystem::path root = s_dir->Path() / "disc";
			TestDisc::WriteText(root / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\nVER = 1.00\n");
			std::string big(300000, '\0');
			for (size_t i = 0; i < big.size(); i++)
				big[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
			TestDisc::WriteText(root / "DATA.BIN", big);
			s_iso = TestDisc::MakeImage(root);
			s_track1 = ToMode2Frames(s_iso);
			std::vector<uint8_t> audio(kAudioFrames * 2352);
			for (size_t i = 0; i < audio.size(); i++)
				audio[i] = static_cast<uint8_t>(i * 3 + (i >> 9));
			WriteBytes(File("track1.bin"), s_track1);
			WriteBytes(File("track2.bin"), audio);
			TestDisc::WriteText(s_dir->Path() / "disc.cue",
				"FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
				"FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
			RunChdman("createcd -np 1 -f -i " + File("disc.cue") + " -o " + File("disc.chd"));
			RunChdman("createraw -np 1 -f -i " + File("disc.iso") + " -o " + File("dvd.chd") + " -hs 16384 -us 2048 -c lzma,zlib");
		}

		static void TearDownTestSuite() { s_dir.reset(); }

		static std::string File(const std::string& name) { return s_dir->File(name); }
		static uint32_t Track1Frames() { return static_cast<uint32_t>(s_track1.size() / 2352); }

		static inline std::unique_ptr<TestTempDir> s_dir;
		static inline std::vector<uint8_t> s_iso;
		static inline std::vector<uint8_t> s_track1;
	};

	// A CD image of a data track and an audio track presents the data track's frames only; each
	// sector occupies a 2448-byte unit, of which the reader delivers the sector size asked for.
	TEST_F(ChdFileReaderTest, CdImagePresentsTrackOneInUnitsOfItsOwnSize)
	{
		LogCapture log(File("cd.log"));
		ChdFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(File("disc.chd"), &error)) << error.GetDescription();
		EXPECT_EQ(reader.GetBlockCount(), Track1Frames());
		EXPECT_NE(log.Text().find("Ignoring track 2 in CHD."), std::string::npos);

		std::vector<uint8_t> buffer(2448 * 4, 0xcc);
		reader.SetSectorSize(2352);
		for (const uint32_t sector : {0u, 16u, 17u, Track1Frames() - 1})
		{
			SCOPED_TRACE(sector);
			ASSERT_EQ(reader.ReadBlocksNow(buffer.data(), sector, 1), 2352);
			EXPECT_EQ(std::memcmp(buffer.data(), &s_track1[size_t(sector) * 2352], 2352), 0);
		}
		// Three sectors of 2048 bytes: the first 2048 bytes of three units.
		reader.SetSectorSize(2048);
		ASSERT_EQ(reader.ReadBlocksNow(buffer.data(), 15, 3), 6144);
		for (uint32_t i = 0; i < 3; i++)
			EXPECT_EQ(std::memcmp(&buffer[i * 2048], &s_track1[(15 + i) * 2352], 2048), 0) << i;
		// Past the end of the image nothing is delivered.
		EXPECT_EQ(reader.ReadBlocksNow(buffer.data(), 1000000, 1), 0);
		reader.Close();

		DiscImageFile image;
		ASSERT_TRUE(image.Open(File("disc.chd"), &error)) << error.GetDescription();
		EXPECT_EQ(image.GetType(), DiscImageType::CD);
		EXPECT_NE(log.Text().find("  blocksize   = 2352\n"), std::string::npos) << log.Text();
		EXPECT_EQ(image.GetBlockCount(), Track1Frames());
		std::vector<uint8_t> sector(CDVD_SECTOR_BUFFER_SIZE, 0);
		ASSERT_GT(image.ReadSectorNow(sector.data(), 16), 0);
		EXPECT_EQ(std::memcmp(sector.data() + image.GetBlockOffset(), &s_track1[16 * 2352], 2352), 0);
		image.Close();
	}

	// A raw image without track metadata (a DVD) has unit bytes x unit count, with a warning.
	TEST_F(ChdFileReaderTest, RawImageWithoutTracksTakesTheUnitCount)
	{
		LogCapture log(File("dvd.log"));
		DiscImageFile image;
		Error error;
		ASSERT_TRUE(image.Open(File("dvd.chd"), &error)) << error.GetDescription();
		EXPECT_NE(log.Text().find("Failed to parse CHD TOC, file size may be incorrect."), std::string::npos);
		EXPECT_NE(log.Text().find("  blocksize   = 2048\n"), std::string::npos) << log.Text();
		EXPECT_EQ(image.GetBlockCount(), s_iso.size() / 2048);
		std::vector<uint8_t> sector(CDVD_SECTOR_BUFFER_SIZE, 0);
		for (const uint32_t lsn : {0u, 16u, image.GetBlockCount() - 1})
		{
			ASSERT_GT(image.ReadSectorNow(sector.data(), lsn), 0);
			EXPECT_EQ(std::memcmp(sector.data() + image.GetBlockOffset(), &s_iso[size_t(lsn) * 2048], 2048), 0) << lsn;
		}
		image.Close();
	}

	// Children find their parent in their own folder: the first through the folder scan (an upper-case
	// extension counts), the second through the header cache. A parent elsewhere, even one opened
	// before, or one whose name ends in ".chd" and a further extension, is not found. The whole chain
	// can be precached, after which reads come from memory.
	TEST_F(ChdFileReaderTest, ParentsAreFoundInTheChildsFolderThroughScanAndCache)
	{
		const std::filesystem::path folder = s_dir->Path() / "family";
		const std::filesystem::path other = s_dir->Path() / "elsewhere";
		const std::filesystem::path decoy = s_dir->Path() / "decoy";
		for (const auto& f : {folder, other, decoy})
			std::filesystem::create_directories(f);
		std::vector<uint8_t> child1 = s_iso;
		std::vector<uint8_t> child2 = s_iso;
		for (size_t i = 0; i < 5000; i++)
		{
			child1[40000 + i] ^= 0x11;
			child2[90000 + i] ^= 0x22;
		}
		WriteBytes(File("child1.iso"), child1);
		WriteBytes(File("child2.iso"), child2);
		const std::string parent = (folder / "PARENT.CHD").string();
		ASSERT_TRUE(RunChdman("createraw -np 1 -f -i " + File("disc.iso") + " -o " + parent + " -hs 16384 -us 2048 -c zlib"));
		for (const auto& [name, data] : {std::pair{"child1", File("child1.iso")}, std::pair{"child2", File("child2.iso")}})
			ASSERT_TRUE(RunChdman("createraw -np 1 -f -i " + data + " -o " + (folder / (std::string(name) + ".chd")).string() + " -op " +
								  parent + " -hs 16384 -us 2048 -c zlib"));
		std::filesystem::copy_file(folder / "child1.chd", other / "child1.chd");
		std::filesystem::copy_file(folder / "child1.chd", decoy / "child1.chd");
		std::filesystem::copy_file(parent, decoy / "parent.chd.bak");

		struct Case
		{
			std::filesystem::path path;
			const std::vector<uint8_t>* data; // null: the open fails
			const char* log;
		};
		const Case cases[] = {
			{folder / "child1.chd", &child1, "Using parent CHD 'PARENT.CHD' for 'child1.chd'."},
			{folder / "child2.chd", &child2, "Using parent CHD 'PARENT.CHD' from cache for 'child2.chd'."},
			{other / "child1.chd", nullptr, "Failed to find parent CHD, it must be in the same directory."},
			{decoy / "child1.chd", nullptr, "Failed to find parent CHD, it must be in the same directory."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path.string());
			LogCapture log(File("parents.log"));
			ChdFileReader reader;
			Error error;
			const bool opened = reader.Open(c.path.string(), &error);
			EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
			if (!c.data)
			{
				EXPECT_FALSE(opened);
				EXPECT_EQ(error.GetDescription(), "Failed to find parent CHD, it must be in the same directory.");
				continue;
			}
			ASSERT_TRUE(opened) << error.GetDescription();
			ASSERT_EQ(reader.GetBlockCount(), c.data->size() / 2048);
			std::vector<uint8_t> all(c.data->size());
			ASSERT_EQ(reader.ReadBlocksNow(all.data(), 0, reader.GetBlockCount()), static_cast<int>(all.size()));
			EXPECT_TRUE(all == *c.data);

			std::unique_ptr<ProgressCallback> progress = ProgressCallback::CreateNullProgressCallback();
			ASSERT_TRUE(reader.Precache(progress.get(), &error)) << error.GetDescription();
			std::fill(all.begin(), all.end(), 0);
			ASSERT_EQ(reader.ReadBlocksNow(all.data(), 0, reader.GetBlockCount()), static_cast<int>(all.size()));
			EXPECT_TRUE(all == *c.data) << "after precaching";
			reader.Close();
		}
	}

	// A chain of differential CHDs made by chdman: 32 of them open (levels 0 to 31 may need a parent),
	// 33 are too many.
	TEST_F(ChdFileReaderTest, ChainOfThirtyThreeChildrenHasTooManyParents)
	{
		const std::filesystem::path folder = s_dir->Path() / "chain";
		std::filesystem::create_directories(folder);
		auto chd = [&](int i) { return (folder / ("level" + std::to_string(i) + ".chd")).string(); };
		std::vector<uint8_t> data(s_iso.begin(), s_iso.begin() + 64 * 2048);
		WriteBytes(File("chain.iso"), data);
		ASSERT_TRUE(RunChdman("createraw -np 1 -f -i " + File("chain.iso") + " -o " + chd(0) + " -hs 8192 -us 2048 -c zlib"));
		for (int i = 1; i <= 33; i++)
		{
			data[i * 1000] ^= 0x5a;
			WriteBytes(File("chain.iso"), data);
			ASSERT_TRUE(RunChdman("createraw -np 1 -f -i " + File("chain.iso") + " -o " + chd(i) + " -op " + chd(i - 1) + " -hs 8192 -us 2048 -c zlib"));
			if (i == 32)
			{
				ChdFileReader reader;
				Error error;
				ASSERT_TRUE(reader.Open(chd(32), &error)) << error.GetDescription();
				std::vector<uint8_t> all(data.size());
				ASSERT_EQ(reader.ReadBlocksNow(all.data(), 0, reader.GetBlockCount()), static_cast<int>(all.size()));
				EXPECT_TRUE(all == data);
				reader.Close();
			}
		}
		LogCapture log(File("chain.log"));
		ChdFileReader reader;
		Error error;
		EXPECT_FALSE(reader.Open(chd(33), &error));
		EXPECT_EQ(error.GetDescription(), "Too many parent files");
		EXPECT_NE(log.Text().find("Too many parent files"), std::string::npos);
	}

	// Damaged files fail the open or the read with a message; nothing is delivered from a hunk that
	// fails its checks.
	TEST_F(ChdFileReaderTest, DamagedFilesFailWithAMessage)
	{
		const std::vector<uint8_t> good = TestDisc::ReadBytes(File("dvd.chd"));
		struct Case
		{
			const char* name;
			size_t cut; // 0: whole
			size_t flip; // 0: none
			bool opens;
		};
		const Case cases[] = {
			{"header only", 124, 0, false},
			{"half", good.size() / 2, 0, false},
			{"flipped hunk byte", 0, 2000, true},
			{"hunk size zero", 0, 58, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint8_t> bytes = good;
			if (c.cut)
				bytes.resize(c.cut);
			if (c.flip == 58)
				bytes[56] = bytes[57] = bytes[58] = bytes[59] = 0;
			else if (c.flip)
				bytes[c.flip] ^= 0xff;
			WriteBytes(File("damaged.chd"), bytes);
			ChdFileReader reader;
			Error error;
			const bool opened = reader.Open(File("damaged.chd"), &error);
			EXPECT_EQ(opened, c.opens);
			if (!opened)
			{
				EXPECT_FALSE(error.GetDescription().empty());
				continue;
			}
			std::vector<uint8_t> all(size_t(reader.GetBlockCount()) * 2048);
			EXPECT_LT(reader.ReadBlocksNow(all.data(), 0, reader.GetBlockCount()), static_cast<int>(all.size()));
			reader.Close();
		}
	}

	// A CD image whose first track entry names itself as the next one: the chain is walked once and
	// the image refused at open with the message (each track lookup walked it again, in time that
	// grew with the square of the file's size).
	TEST_F(ChdFileReaderTest, MetadataChainThatLoopsIsRefusedAtOpen)
	{
		std::vector<uint8_t> bytes = TestDisc::ReadBytes(File("disc.chd"));
		const uint64_t first = ChdReadBE64(&bytes[48]);
		ASSERT_GT(first, 0u);
		ASSERT_LT(first + 16, bytes.size());
		ChdTestFiles::PutBE(bytes, first + 8, first, 8);
		WriteBytes(File("loop.chd"), bytes);

		ChdFileReader reader;
		Error error;
		EXPECT_FALSE(reader.Open(File("loop.chd"), &error));
		EXPECT_EQ(error.GetDescription(), chd_error_string(CHDERR_INVALID_METADATA));
	}
} // namespace ChdFileReaderTests
