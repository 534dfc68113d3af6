/*
 * Exercises the cdvd source layer, its block dumps and the OutputIsoFile writer, mostly against a
 * simulated disc. A typical test fills a TestDisc::Disc, calls TestDisc::Insert, opens the source
 * through the cdvd functions, then checks their results against the counters and read list in
 * TestDisc::State(). The dump tests go one step further and parse the file written while sectors
 * were read. The source type, its paths, the installed tables, EmuConfig and the TestHost captures
 * are shared by the whole process, so tests that change them put them back before they end. The
 * writer tests use OutputIsoFile directly and compare whole files byte by byte.
 */
#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/OpticalDrive.h"
#include "core/CDVD/OutputIsoFile.h"
#include "core/Config.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/CDVD/TestDiscTable.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CdvdAccessTests
{
	constexpr uint8_t DATA = CDVD_TRACK_MODE1;
	constexpr uint8_t AUDIO = CDVD_TRACK_AUDIO;

	// Images made by genisoimage from folders of the test's own, once for the suite.
	class CdvdDetectionTest : public ::testing::Test
	{
	protected:
		// Each folder isolates one thing detection looks for: a boot line, its letter case, a
		// marker file without SYSTEM.CNF, or nothing usable. Tests refer to an image by its folder
		// name.
		static void SetUpTestSuite()
		{
			s_dir = std::make_unique<TestTempDir>("cdvd_detect");
			const std::map<std::string, std::map<std::string, std::string>> folders = {
				{"ps2", {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n"}, {"SLUS_123.45", "ELF"}}},
				{"ps2lower", {{"system.cnf", "BOOT2 = cdrom0:\\SLUS_123.45;1\n"}}},
				{"ps1", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\n"}}},
				{"psxexe", {{"PSX.EXE", "PS-X EXE"}}},
				{"p2l", {{"P2L_0100.02", "x"}}},
				{"video", {{"VIDEO_TS/VIDEO_TS.IFO", "DVDVIDEO-VMG"}}},
				{"plain", {{"README.TXT", "nothing to boot"}}},
				{"noboot", {{"SYSTEM.CNF", "VER = 1.00\n"}}},
				{"short", {{"SYSTEM.CNF", "BOO"}}},
			};
			for (const auto& [name, files] : folders)
			{
				for (const auto& [file, text] : files)
					TestDisc::WriteText(s_dir->Path() / name / file, text);
				s_images[name] = TestDisc::MakeImage(s_dir->Path() / name);
			}
		}

		static void TearDownTestSuite()
		{
			s_images.clear();
			s_dir.reset();
		}

		// The inserted disc outlives the test body, so it is ejected here and the next test starts
		// without it.
		void TearDown() override { TestDisc::Eject(); }

		// Returns a disc with its own copy of the image, so a case can alter sectors without
		// spoiling the shared one. An unknown name throws from at() instead of yielding an empty
		// disc.
		static TestDisc::Disc DiscOf(const std::string& name)
		{
			TestDisc::Disc disc;
			disc.sectors = s_images.at(name);
			return disc;
		}

		static inline std::unique_ptr<TestTempDir> s_dir;
		static inline std::map<std::string, std::vector<uint8_t>> s_images;
	};

	TEST_F(CdvdDetectionTest, DetectsTheDiscType)
	{
		// A second track of audio after the image's data track.
		const auto with_audio = [](TestDisc::Disc& disc) {
			// Images consist of 2048-byte sectors, so this quotient is also the number of the
			// first sector after the data, where the audio track starts. The disc then ends 3000
			// sectors later.
			const uint32_t data_sectors = static_cast<uint32_t>(disc.sectors.size() / 2048);
			disc.tracks = {{0, DATA}, {data_sectors, AUDIO}};
			disc.sector_count = data_sectors + 3000;
		};
		// The root record's data length in its two byte orders disagrees at the words detection
		// compares, as on a DVD image.
		const auto dvd_words = [](TestDisc::Disc& disc) { disc.sectors[16 * 2048 + 171] ^= 0x55; };
		// Puts a boot record in sector 16 and the image's own volume descriptor in sector 17.
		// Finding BOOT2 on such a disc requires looking past the first descriptor.
		const auto pvd_after_boot_record = [](TestDisc::Disc& disc) {
			// The type byte at offset 0 stays zero, which ISO 9660 defines as a boot record; the
			// identifier and version that follow make it a valid descriptor.
			std::vector<uint8_t> boot_record(2048, 0);
			std::memcpy(&boot_record[1], "CD001", 5);
			boot_record[6] = 1;
			disc.overlay[16] = boot_record;
			// Copied from the image and not from the overlay, so sector 17 gets the genuine
			// descriptor, bytes 32768 to 34815 of the image, although sector 16 is already
			// overlaid.
			disc.overlay[17] = std::vector<uint8_t>(disc.sectors.begin() + 16 * 2048, disc.sectors.begin() + 17 * 2048);
		};

		struct Case
		{
			const char* name;
			const char* image;
			// Empty when the image is used as it is; the loop tests for that, because calling an
			// empty std::function throws.
			std::function<void(TestDisc::Disc&)> change;
			CdvdDiscType type;
			// Tells apart routes that end in the same type. A disc of 452,850 sectors is PS2DVD
			// after one layer question, while the P2L_0100.02 image is PS2DVD with none.
			int dual_layer_asks;
		};
		const Case cases[] = {
			{"BOOT2", "ps2", nullptr, CdvdDiscType::PS2CD, 0},
			{"BOOT2 in a lower-case system.cnf", "ps2lower", nullptr, CdvdDiscType::PS2CD, 0},
			{"BOOT", "ps1", nullptr, CdvdDiscType::PS1CD, 0},
			{"PSX.EXE only", "psxexe", nullptr, CdvdDiscType::PS1CD, 0},
			{"P2L_0100.02", "p2l", nullptr, CdvdDiscType::PS2DVD, 0},
			{"VIDEO_TS", "video", nullptr, CdvdDiscType::VideoDVD, 0},
			{"nothing bootable", "plain", nullptr, CdvdDiscType::Illegal, 0},
			{"SYSTEM.CNF without BOOT", "noboot", nullptr, CdvdDiscType::Illegal, 0},
			{"SYSTEM.CNF of 3 bytes", "short", nullptr, CdvdDiscType::Illegal, 0},
			{"BOOT2 and an audio track", "ps2", with_audio, CdvdDiscType::PS2CDWithAudio, 0},
			{"BOOT and an audio track", "ps1", with_audio, CdvdDiscType::PS1CDWithAudio, 0},
			{"PSX.EXE and an audio track", "psxexe", with_audio, CdvdDiscType::PS1CDWithAudio, 0},
			{"VIDEO_TS and an audio track", "video", with_audio, CdvdDiscType::AudioCD, 0},
			{"nothing bootable and an audio track", "plain", with_audio, CdvdDiscType::AudioCD, 0},
			{"audio tracks only", "plain",
				[](TestDisc::Disc& disc) {
					// The sectors still hold a readable file system, yet with no data track the
					// expected answer is AudioCD.
					disc.tracks = {{0, AUDIO}, {5000, AUDIO}};
					disc.sector_count = 9000;
				},
				CdvdDiscType::AudioCD, 0},
			{"452,849 sectors: a CD", "ps2", [](TestDisc::Disc& disc) { disc.sector_count = 452849; },
				CdvdDiscType::PS2CD, 0},
			{"452,850 sectors: a DVD", "ps2", [](TestDisc::Disc& disc) { disc.sector_count = 452850; },
				CdvdDiscType::PS2DVD, 1},
			{"452,850 sectors, two layers", "ps2",
				[](TestDisc::Disc& disc) {
					disc.sector_count = 452850;
					disc.dual_layer = 1;
				},
				CdvdDiscType::PS2DVD, 1},
			{"sector-16 words differ: a DVD", "ps2", dvd_words, CdvdDiscType::PS2DVD, 1},
			{"sector-16 words differ, no PlayStation files", "plain", dvd_words, CdvdDiscType::Illegal, 1},
			{"volume descriptor after a boot record", "ps2", pvd_after_boot_record, CdvdDiscType::PS2CD, 0},
			{"sector 16 unreadable at first, BOOT2", "ps2",
				[](TestDisc::Disc& disc) { disc.failing_reads_of_16 = 1; }, CdvdDiscType::PS2DVD, 0},
			{"sector 16 unreadable", "ps2", [](TestDisc::Disc& disc) { disc.failing.insert(16); },
				CdvdDiscType::Illegal, 0},
			{"tray open", "ps2", [](TestDisc::Disc& disc) { disc.tray_open = true; }, CdvdDiscType::NoDisc, 0},
			{"no disc in the drive", "ps2", [](TestDisc::Disc& disc) { disc.disc_type = 0; }, CdvdDiscType::NoDisc,
				0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			TestDisc::Disc disc = DiscOf(c.image);
			if (c.change)
				c.change(disc);
			// Inserting replaces the previous case's disc together with its counters, which is why
			// the counts below are absolute.
			TestDisc::Insert(std::move(disc));
			Error error;
			ASSERT_TRUE(cdvdOpenSource(&error)) << error.GetDescription();
			EXPECT_EQ(cdvdDetectDisc(), c.type);
			// Covers the open and the explicit detection together. A count of 1 therefore also
			// shows that the disc was not examined a second time.
			EXPECT_EQ(TestDisc::State().dual_layer_asks, c.dual_layer_asks);
		}
	}

	// Uses the image without boot files and calls detection without opening the source first. The
	// order of the reads shows whether the size alone settled the question of CD or DVD.
	TEST_F(CdvdDetectionTest, TheBoundaryDecidesWhetherSector16IsRead)
	{
		for (const uint32_t count : {452849u, 452850u})
		{
			TestDisc::Disc disc = DiscOf("plain");
			disc.sector_count = count;
			TestDisc::Insert(std::move(disc));
			// Must exist before detection runs, since the disc summary checked below is logged
			// during it.
			TestLogCapture log;
			cdvdDetectDisc();
			// The first read is the ISO reader's own unless detection looked at sector 16 itself:
			// then sector 16 is read twice in a row.
			const std::vector<TestDisc::Read>& reads = TestDisc::State().reads;
			// Stops the test here if there are too few reads, because the next lines index the
			// first two.
			ASSERT_GE(reads.size(), 2u);
			EXPECT_EQ(reads[0].lsn, 16u);
			// Compares two truth values: at 452,849 sectors the second read must be sector 16
			// again, at 452,850 it must be some other sector.
			EXPECT_EQ(reads[1].lsn == 16u, count == 452849u) << count;
			EXPECT_EQ(log.Contains(" * CDVD Disk Open: CD, 1 tracks (1 to 1):"), count == 452849u) << count;
			EXPECT_EQ(log.Contains(" * CDVD Disk Open: DVD, Single layer or unknown:"), count == 452850u) << count;
		}
	}

	// The length of the read list serves as the probe: a cached answer leaves it unchanged, a
	// fresh detection makes it grow.
	TEST_F(CdvdDetectionTest, TheTypeIsCachedUntilForgotten)
	{
		TestDisc::Insert(DiscOf("ps2"));
		TestLogCapture log;
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		EXPECT_TRUE(log.Contains(" * * Track 1: Data (Mode 1) (" + std::to_string(s_images.at("ps2").size() / 2048) +
								 " sectors)"));
		EXPECT_EQ(TestDisc::State().opened_path, "disc.iso");
		// Opening has already detected the disc, so this count is the baseline for the call that
		// should cost no read.
		const size_t reads = TestDisc::State().reads.size();
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::PS2CD);
		EXPECT_EQ(TestDisc::State().reads.size(), reads);

		// The medium-change callback the source was given, closing and changing forget it.
		ASSERT_NE(TestDisc::State().new_disc_callback, nullptr);
		// Plays the part of a drive reporting a medium change. The disc is the same, so the type
		// is again PS2CD and only the additional reads prove a new detection.
		TestDisc::State().new_disc_callback();
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::PS2CD);
		EXPECT_GT(TestDisc::State().reads.size(), reads);

		cdvdCloseSource();
		EXPECT_EQ(TestDisc::State().closes, 1);
		// The tray is opened only after the close. A type still cached from before would come back
		// as PS2CD, so NoDisc shows that closing dropped it.
		TestDisc::State().tray_open = true;
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::NoDisc);
		cdvdChangeSource(CdvdSourceType::NoDisc);
		// Changing the source closes the one being left, even after the explicit close above;
		// hence the second close.
		EXPECT_EQ(TestDisc::State().closes, 2);
	}

	// The lock is not recursive: a second attempt by the same thread returns false with a message
	// instead of waiting. The error pointer may be null.
	TEST(CdvdAccess, TheSystemLockIsHeldOnce)
	{
		Error error;
		ASSERT_TRUE(cdvdLockSystem(&error));
		EXPECT_FALSE(cdvdLockSystem(&error));
		EXPECT_EQ(error.GetDescription(), "The CDVD system is currently in use.");
		cdvdUnlockSystem();
		EXPECT_TRUE(cdvdLockSystem(nullptr));
		// Released again because the lock belongs to the process, and a later attempt to take it
		// would fail.
		cdvdUnlockSystem();
	}

	// Runs the same calls against each source type with nothing behind it. All three report no
	// disc and fail a direct read, but they differ in the open, in starting a track read and in
	// track 0.
	TEST(CdvdAccess, SourcesWithoutAReader)
	{
		// A missing image fails to open with the reason; its table then answers for an empty disc
		// (a read is accepted and finds nothing, track 0 counts no sector). The host here has no
		// optical drive.
		SetOpticalDriveHost({[] { return std::vector<std::string>(); }, nullptr});
		const struct
		{
			CdvdSourceType type;
			bool opens;
			// Stays empty for a successful open, which also checks that success leaves the error
			// untouched.
			const char* message;
			int track_read;
			int track_info;
		} cases[] = {
			{CdvdSourceType::NoDisc, true, "", -1, -1},
			{CdvdSourceType::IsoImage, false, "errno 2: No such file or directory", 0, 0},
			{CdvdSourceType::PhysicalDisc, false, "Failed to get drive for /nowhere/game.iso", 0, -1},
		};
		for (const auto& c : cases)
		{
			// Paths are kept per source type, so the path has to be set for the same type that is
			// then selected.
			cdvdSetSourcePath(c.type, "/nowhere/game.iso");
			cdvdChangeSource(c.type);
			EXPECT_EQ(cdvdGetSourceType(), c.type);
			Error error;
			EXPECT_EQ(cdvdOpenSource(&error), c.opens) << static_cast<int>(c.type);
			EXPECT_EQ(error.GetDescription(), c.message);
			EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::NoDisc);
			uint8_t sector[CDVD_SECTOR_BUFFER_SIZE];
			EXPECT_EQ(cdvdReadSector(sector, 16, 3), -1);
			EXPECT_EQ(cdvdStartTrackRead(16, 3), c.track_read);
			// Zeroed first, so the lsn check below holds for a table that fills in the structure
			// with 0 as well as for one that leaves it alone.
			CdvdTrackInfo info = {};
			EXPECT_EQ(cdvdGetTrackInfo(0, &info), c.track_info);
			EXPECT_EQ(info.lsn, 0u);
			// Precaching succeeds for NoDisc only, and is called here with neither of its two
			// pointers.
			EXPECT_EQ(cdvdPrecache(nullptr, nullptr), c.type == CdvdSourceType::NoDisc);
			cdvdCloseSource();
		}
		// Closing and changing sources leave the paths in place; only the explicit clearing below
		// removes them.
		EXPECT_EQ(cdvdGetSourcePath(CdvdSourceType::IsoImage), "/nowhere/game.iso");
		cdvdClearSourcePaths();
		for (const CdvdSourceType type : {CdvdSourceType::IsoImage, CdvdSourceType::PhysicalDisc, CdvdSourceType::NoDisc})
			EXPECT_EQ(cdvdGetSourcePath(type), "");
		cdvdChangeSource(CdvdSourceType::NoDisc);
		cdvdInstallHostSources();
	}

	TEST(CdvdAccess, SourcesBeforeTheHostsAreInstalled)
	{
		// Without the host's tables the image and the drive read as no disc; a drive list without a
		// device maker opens no drive, and without the question no path is on a removable drive.
		TestHost::Reset();
		// Messages are captured so that the test can show that setting these paths raised no
		// removable drive warning.
		TestHost::InstallOSDCapture();
		cdvdSetSourceTable(CdvdSourceType::IsoImage, nullptr);
		cdvdSetSourceTable(CdvdSourceType::PhysicalDisc, nullptr);
		cdvdSetRemovableDriveQuery(nullptr);
		SetOpticalDriveHost({[] { return std::vector<std::string>{"/dev/sr0"}; }, nullptr});
		for (const CdvdSourceType type : {CdvdSourceType::IsoImage, CdvdSourceType::PhysicalDisc})
		{
			cdvdSetSourcePath(type, "/nowhere/game.iso");
			cdvdChangeSource(type);
			Error error;
			// With no table installed the open succeeds, whereas the installed image table fails
			// on the same path with errno 2.
			EXPECT_TRUE(cdvdOpenSource(&error)) << static_cast<int>(type);
			EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::NoDisc);
			// The same answer the NoDisc source gives; the installed image and drive tables accept
			// this call and return 0.
			EXPECT_EQ(cdvdStartTrackRead(16, 3), -1);
			cdvdCloseSource();
		}
		EXPECT_TRUE(TestHost::GetAddedMessages().empty());
		Error error;
		// Calls the drive table directly, since it is no longer installed for its source type. The
		// path is in the drive list, but without a device maker the open fails.
		EXPECT_FALSE(cdvdPhysicalDiscTable.open("/dev/sr0", &error));
		EXPECT_EQ(error.GetDescription(), "Failed to get drive for /dev/sr0");

		// The host's put back: the image table reads the path again.
		cdvdInstallHostSources();
		cdvdChangeSource(CdvdSourceType::IsoImage);
		EXPECT_FALSE(cdvdOpenSource(&error));
		EXPECT_EQ(error.GetDescription(), "errno 2: No such file or directory");
		cdvdChangeSource(CdvdSourceType::NoDisc);
		cdvdClearSourcePaths();
		TestHost::Reset();
	}

	// --- Removable drives -----------------------------------------------------------------------

	bool s_removable_answer = false;
	// Every path the query received, in order. It lives outside the test because the plain
	// function below has no state of its own.
	std::vector<std::string> s_removable_asked;

	bool AnswerRemovable(const std::string& path)
	{
		s_removable_asked.push_back(path);
		return s_removable_answer;
	}

	TEST(CdvdAccess, APathOnARemovableDriveIsWarnedAbout)
	{
		TestHost::Reset();
		TestHost::InstallOSDCapture();
		cdvdSetRemovableDriveQuery(AnswerRemovable);
		// The list outlives a test run, so entries from an earlier repetition would otherwise be
		// counted.
		s_removable_asked.clear();

		s_removable_answer = false;
		cdvdSetSourcePath(CdvdSourceType::IsoImage, "/fixed/game.iso");
		// An empty path is not put to the query: three paths are set in this test, but only two
		// questions are recorded.
		cdvdSetSourcePath(CdvdSourceType::IsoImage, "");
		EXPECT_TRUE(TestHost::GetAddedMessages().empty());
		s_removable_answer = true;
		cdvdSetSourcePath(CdvdSourceType::IsoImage, "/media/stick/game.iso");

		// The host's query goes back in before the checks, because a failing ASSERT leaves the
		// function at once and would keep the fake one installed.
		cdvdInstallHostSources();
		EXPECT_EQ(s_removable_asked, (std::vector<std::string>{"/fixed/game.iso", "/media/stick/game.iso"}));
		// The warning is only advice; the path is stored all the same.
		EXPECT_EQ(cdvdGetSourcePath(CdvdSourceType::IsoImage), "/media/stick/game.iso");
		const std::vector<TestHost::OSDMessage> messages = TestHost::GetAddedMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "RemovableDriveWarning");
		EXPECT_EQ(messages[0].text,
			"Game disc location is on a removable drive, performance issues such as jittering and freezing may occur.");
		EXPECT_EQ(messages[0].duration, 10.0f);
		EXPECT_NE(messages[0].icon, 0u);
		cdvdClearSourcePaths();
		TestHost::Reset();
	}

	// The sysfs attribute of the disk that holds the path's file system, found from the device
	// number stat gives, in a sysfs tree of the test's own.
	TEST(CdvdAccess, TheRemovableAttributeOfTheDiskHoldingThePath)
	{
		TestTempDir dir("cdvd_sysfs");
		const std::string file = dir.File("game.iso");
		// The file has to exist, since its device number comes from stat.
		TestDisc::WriteText(file, "disc");
		struct stat st;
		ASSERT_EQ(::stat(file.c_str(), &st), 0);
		// sysfs names the entries of dev/block by major and minor number, so a file on device 8, 1
		// is looked up as "8:1".
		const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));

		const struct
		{
			const char* name;
			bool partition;
			const char* removable; // null: no attribute
			bool expected;
		} cases[] = {
			{"partition of a removable disk", true, "1\n", true},
			{"partition of a fixed disk", true, "0\n", false},
			{"removable whole disk", false, "1\n", true},
			{"fixed whole disk", false, "0\n", false},
			{"no attribute", false, nullptr, false},
		};
		for (const auto& c : cases)
		{
			// Each case gets a separate tree named after it. The first one is used again after the
			// loop, where it would answer true if the missing file were not noticed.
			const std::filesystem::path sysfs = dir.Path() / c.name;
			const std::filesystem::path disk = sysfs / "devices" / "block" / "sdz";
			// As in the real sysfs, a partition's directory lies inside that of its disk.
			const std::filesystem::path node = c.partition ? disk / "sdz1" : disk;
			std::filesystem::create_directories(node);
			std::filesystem::create_directories(sysfs / "dev" / "block");
			std::filesystem::create_directory_symlink(node, sysfs / "dev" / "block" / device);
			// This file marks the node as a partition. The removable attribute is written for the
			// disk alone, so for a partition the lookup must climb one level from the link's
			// target.
			if (c.partition)
				TestDisc::WriteText(node / "partition", "1\n");
			if (c.removable)
				TestDisc::WriteText(disk / "removable", c.removable);
			EXPECT_EQ(cdvdIsPathOnRemovableDrive(file, sysfs.string()), c.expected) << c.name;
		}

		// A path that is not there, and a device sysfs does not know.
		EXPECT_FALSE(cdvdIsPathOnRemovableDrive(dir.File("missing.iso"), (dir.Path() / cases[0].name).string()));
		// The folder of that name is not created, so there is no link for the device and the
		// answer is false.
		EXPECT_FALSE(cdvdIsPathOnRemovableDrive(file, dir.File("empty sysfs")));
	}

	// --- Block dumps ----------------------------------------------------------------------------

	struct DumpRecord
	{
		uint32_t lsn;
		std::vector<uint8_t> data;
	};

	struct Dump
	{
		uint32_t block_size = 0;
		uint32_t block_count = 0;
		uint32_t block_offset = 0;
		std::vector<DumpRecord> records;
	};

	// Reads a header of 16 bytes, the magic followed by three 32-bit values, then records of a
	// sector number and one block. With 2448-byte blocks each record takes 2452 bytes. The values
	// are copied in host byte order, which matches the file on a little-endian machine.
	Dump ParseDump(const std::vector<uint8_t>& bytes)
	{
		Dump dump;
		EXPECT_GE(bytes.size(), 16u);
		// EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
		// value, so a short file needs this explicit return before its bytes are indexed.
		if (bytes.size() < 16)
			return dump;
		EXPECT_EQ(std::memcmp(bytes.data(), "BDV2", 4), 0);
		std::memcpy(&dump.block_size, &bytes[4], 4);
		std::memcpy(&dump.block_count, &bytes[8], 4);
		std::memcpy(&dump.block_offset, &bytes[12], 4);
		const size_t record_size = dump.block_size + 4;
		EXPECT_EQ((bytes.size() - 16) % record_size, 0u);
		// The bound leaves out an incomplete last record; the remainder check above reports it.
		for (size_t pos = 16; pos + record_size <= bytes.size(); pos += record_size)
		{
			DumpRecord record;
			std::memcpy(&record.lsn, &bytes[pos], 4);
			record.data.assign(bytes.begin() + pos + 4, bytes.begin() + pos + record_size);
			dump.records.push_back(std::move(record));
		}
		return dump;
	}

	// A PlayStation 2 image of 60 sectors at least: a CD at its own size, a DVD when the disc says it
	// holds 452,850 sectors.
	class CdvdBlockDumpTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			TestTempDir dir("cdvd_dump_image");
			TestDisc::WriteText(dir.Path() / "disc" / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\n");
			std::string data(60 * 2048, '\0');
			// Gives each sector of the file a fill value of its own, from 1 in the first to 60 in
			// the last, so that a dump holding the wrong sector is noticed and none looks like
			// zero padding.
			for (size_t i = 0; i < data.size(); i++)
				data[i] = static_cast<char>(i / 2048 + 1);
			TestDisc::WriteText(dir.Path() / "disc" / "DATA.BIN", data);
			s_image = TestDisc::MakeImage(dir.Path() / "disc");
		}

		void SetUp() override
		{
			ASSERT_GE(s_image.size(), 60u * 2048);
			// The whole configuration is saved because opening a source can itself fill in the
			// dump folder; TearDown restores it.
			m_saved = EmuConfig;
			EmuConfig.CdvdDumpBlocks = true;
			EmuConfig.BlockDumpSaveDirectory = m_dir.Path().string();
			TestHost::Reset();
			TestHost::InstallOSDCapture();
			// Only prepared here. The tests adjust the size or the tray first and insert the disc
			// themselves.
			m_disc.sectors = s_image;
		}

		void TearDown() override
		{
			TestDisc::Eject();
			EmuConfig = m_saved;
			TestHost::Reset();
		}

		// The order of directory entries is unspecified, so callers check that there is exactly
		// one file before they use the first.
		std::vector<std::string> DumpFiles() const
		{
			std::vector<std::string> files;
			for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
				files.push_back(entry.path().string());
			return files;
		}

		// The raw frame the test disc serves for a sector, as a dump of the given block size holds it.
		static std::vector<uint8_t> RawBlock(uint32_t lsn, uint32_t block_size)
		{
			// Zeros beyond the frame are part of the expected block: 2352 bytes are read, which
			// leaves 96 zeros in a block of 2448.
			std::vector<uint8_t> block(block_size, 0);
			TestDisc::State().ReadMode(lsn, 0, block.data());
			return block;
		}

		static std::vector<uint8_t> UserData(uint32_t lsn)
		{
			// Sector 5, for example, is bytes 10240 up to but not including 12288 of the image.
			return std::vector<uint8_t>(s_image.begin() + lsn * 2048, s_image.begin() + (lsn + 1) * 2048);
		}

		static inline std::vector<uint8_t> s_image;
		TestTempDir m_dir{"cdvd_dump"};
		KorvuConfig m_saved;
		TestDisc::Disc m_disc;
	};

	TEST_F(CdvdBlockDumpTest, ACDIsDumpedAsRawBlocks)
	{
		TestDisc::Insert(m_disc, "/games/Some Game.iso");
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		const std::vector<std::string> files = DumpFiles();
		ASSERT_EQ(files.size(), 1u);
		const std::string name = std::filesystem::path(files[0]).filename().string();
		EXPECT_TRUE(name.starts_with("Some Game (")) << name;
		EXPECT_TRUE(name.ends_with(").dump")) << name;
		// The time of creation varies, so only the length of the name is compared with a sample.
		EXPECT_EQ(name.size(), std::string("Some Game (2026-01-01 00-00-00).dump").size()) << name;
		const std::vector<TestHost::OSDMessage> messages = TestHost::GetAddedMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "BlockDumpCreate");
		EXPECT_EQ(messages[0].text, "Saving CDVD block dump to '" + files[0] + "'.");
		EXPECT_EQ(messages[0].duration, 5.0f);

		uint8_t buffer[2352];
		// User data: the sector read again raw for the dump, and only once.
		ASSERT_EQ(cdvdReadSector(buffer, 20, 3), 0);
		// The repeated sector must not add a record; the count of three records at the end depends
		// on it.
		ASSERT_EQ(cdvdReadSector(buffer, 20, 3), 0);
		// A raw two-step read: the caller's data, without another read.
		TestDisc::State().reads.clear();
		ASSERT_EQ(cdvdStartTrackRead(21, 0), 0);
		ASSERT_EQ(cdvdGetTrackBuffer(buffer), 0);
		// Starting the read and fetching its buffer cost one disc read together.
		EXPECT_EQ(TestDisc::State().reads.size(), 1u);
		// A two-step read of user data: read again raw.
		ASSERT_EQ(cdvdStartTrackRead(22, 3), 0);
		ASSERT_EQ(cdvdGetTrackBuffer(buffer), 0);
		// One read from the raw step before, plus two here: the user data for the caller and the
		// raw frame for the dump.
		EXPECT_EQ(TestDisc::State().reads.size(), 3u);
		// A failed read records nothing; nor does a sector past the disc's end.
		TestDisc::State().failing.insert(23);
		EXPECT_EQ(cdvdReadSector(buffer, 23, 3), -1);
		TestDisc::State().failing.clear();
		// Shrunk only after the open, so the header still carries the full size. Sector 30 is read
		// without error but lies past the new end and is left out of the dump.
		TestDisc::State().sector_count = 25;
		ASSERT_EQ(cdvdStartTrackRead(30, 0), 0);
		ASSERT_EQ(cdvdGetTrackBuffer(buffer), 0);
		// Closing ends the dump, so the file is complete before it is parsed.
		cdvdCloseSource();

		const Dump dump = ParseDump(TestDisc::ReadBytes(files[0]));
		EXPECT_EQ(dump.block_size, 2448u);
		EXPECT_EQ(dump.block_count, s_image.size() / 2048);
		EXPECT_EQ(dump.block_offset, 0u);
		ASSERT_EQ(dump.records.size(), 3u);
		for (size_t i = 0; i < 3; i++)
		{
			// Records follow the order of the reads, here 20, 21 and 22.
			EXPECT_EQ(dump.records[i].lsn, 20u + i);
			// The raw frame, then zeros where a 2448-byte block holds more than the 2352 read.
			EXPECT_EQ(dump.records[i].data, RawBlock(20 + static_cast<uint32_t>(i), 2448)) << i;
		}
	}

	TEST_F(CdvdBlockDumpTest, ADVDIsDumpedAsUserData)
	{
		// Only the reported size makes this a DVD. The image stays small, so the sectors read
		// below must lie within it.
		m_disc.sector_count = 452850;
		TestDisc::Insert(m_disc, "/games/dvd.iso");
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		ASSERT_EQ(DumpFiles().size(), 1u);
		uint8_t buffer[2352];
		ASSERT_EQ(cdvdReadSector(buffer, 5, 3), 0);
		ASSERT_EQ(cdvdStartTrackRead(40, 3), 0);
		ASSERT_EQ(cdvdGetTrackBuffer(buffer), 0);
		// Ends the dump by changing the source, without a separate close.
		cdvdChangeSource(CdvdSourceType::NoDisc);

		const Dump dump = ParseDump(TestDisc::ReadBytes(DumpFiles()[0]));
		EXPECT_EQ(dump.block_size, 2048u);
		// The count is the size the disc reports, not the number of sectors the image holds.
		EXPECT_EQ(dump.block_count, 452850u);
		ASSERT_EQ(dump.records.size(), 2u);
		EXPECT_EQ(dump.records[0].lsn, 5u);
		EXPECT_EQ(dump.records[0].data, UserData(5));
		EXPECT_EQ(dump.records[1].lsn, 40u);
		EXPECT_EQ(dump.records[1].data, UserData(40));
	}

	TEST_F(CdvdBlockDumpTest, NoDumpWithoutADiscOrWhenOff)
	{
		m_disc.tray_open = true;
		TestDisc::Insert(m_disc);
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::NoDisc);

		// Second half: now a disc is present but dumping is off. The folder is checked once at the
		// end for both halves.
		EmuConfig.CdvdDumpBlocks = false;
		m_disc.tray_open = false;
		TestDisc::Insert(m_disc);
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		uint8_t buffer[2352];
		// Shows that the disc really is readable, so the missing dump is due to the setting alone.
		ASSERT_EQ(cdvdReadSector(buffer, 5, 3), 0);

		EXPECT_TRUE(DumpFiles().empty());
		EXPECT_TRUE(TestHost::GetAddedMessages().empty());
	}

	TEST_F(CdvdBlockDumpTest, WithoutAFolderTheWorkingDirectoryIsTakenAndKept)
	{
		EmuConfig.BlockDumpSaveDirectory.clear();
		const std::filesystem::path previous = std::filesystem::current_path();
		std::filesystem::current_path(m_dir.Path());
		TestDisc::Insert(m_disc, "");
		// The result is kept and asserted later, so that the working directory is restored even
		// when the open fails.
		const bool opened = cdvdOpenSource(nullptr);
		cdvdCloseSource();
		std::filesystem::current_path(previous);

		ASSERT_TRUE(opened);
		// Opening stored the working directory in the configuration, where it remains after the
		// close.
		EXPECT_EQ(EmuConfig.BlockDumpSaveDirectory, m_dir.Path().string());
		const std::vector<std::string> files = DumpFiles();
		ASSERT_EQ(files.size(), 1u);
		EXPECT_TRUE(std::filesystem::path(files[0]).filename().string().starts_with("Untitled (")) << files[0];
	}

	// --- The writer -----------------------------------------------------------------------------

	TEST(OutputIsoFileTest, ABlockDumpKeepsTheFirstCopyOfEachSector)
	{
		TestTempDir dir("output_iso");
		const std::string path = dir.File("out.dump");
		OutputIsoFile file;
		ASSERT_TRUE(file.Create(path, 2));
		EXPECT_TRUE(file.IsOpened());
		// The size before a header has set another one.
		EXPECT_EQ(file.GetBlockSize(), 2048u);
		// The arguments are offset, block size and count, while the file stores block size, count
		// and offset. The offset of 4 also tells WriteSector to skip that many bytes at the start
		// of each buffer, so the 0xEE bytes must not reach the file.
		file.WriteHeader(4, 8, 100);
		EXPECT_EQ(file.GetBlockSize(), 8u);
		const uint8_t first[12] = {0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8};
		const uint8_t second[12] = {0xEE, 0xEE, 0xEE, 0xEE, 9, 9, 9, 9, 9, 9, 9, 9};
		file.WriteSector(first, 16);
		file.WriteSector(second, 16);
		// A lower sector number after a higher one: records are appended as they arrive, not
		// sorted.
		file.WriteSector(second, 3);
		file.Close();
		EXPECT_FALSE(file.IsOpened());
		EXPECT_EQ(file.GetBlockSize(), 0u);

		const std::vector<uint8_t> bytes = TestDisc::ReadBytes(path);
		const std::vector<uint8_t> expected = {'B', 'D', 'V', '2', 8, 0, 0, 0, 100, 0, 0, 0, 4, 0, 0, 0, //
			16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, //
			3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
		EXPECT_EQ(bytes, expected);
	}

	TEST(OutputIsoFileTest, AnotherVersionWritesSectorsInPlace)
	{
		TestTempDir dir("output_iso");
		const std::string path = dir.File("out.iso");
		OutputIsoFile file;
		ASSERT_TRUE(file.Create(path, 1));
		// For this version no header reaches the file, whose expected size is exactly three blocks
		// of 4 bytes.
		file.WriteHeader(0, 4, 3);
		const uint8_t a[4] = {1, 1, 1, 1};
		const uint8_t b[4] = {2, 2, 2, 2};
		// Sector 2 goes to byte 8, its number times the block size. Sector 1 is not written at all
		// and reads back as zeros.
		file.WriteSector(b, 2);
		file.WriteSector(a, 0);
		// Here a later copy replaces the earlier one, unlike in a block dump, which keeps the
		// first.
		file.WriteSector(a, 2);
		file.Close();
		EXPECT_EQ(TestDisc::ReadBytes(path), (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
	}

	TEST(OutputIsoFileTest, FailuresCloseTheFile)
	{
		TestTempDir dir("output_iso");
		// One object is used throughout, so a failed Create must leave it fit for another.
		OutputIsoFile file;
		{
			TestLogCapture log;
			EXPECT_FALSE(file.Create(dir.File("missing folder/out.dump"), 2));
			EXPECT_TRUE(log.Contains("(OutputIsoFile::Create) Unable to open the file '" +
									 dir.File("missing folder/out.dump") + "' for writing: 2"));
		}
		EXPECT_FALSE(file.IsOpened());
		EXPECT_EQ(file.GetBlockSize(), 0u);

		// A device that is always full: the first write fails, is reported and closes the file;
		// nothing after it is written or reported.
		TestHost::Reset();
		ASSERT_TRUE(file.Create("/dev/full", 2));
		// The header's first write is its 4-byte magic, hence the byte count in the report. The
		// error has to surface during this call, as the file is expected to be closed right after
		// it.
		file.WriteHeader(0, 2048, 10);
		EXPECT_FALSE(file.IsOpened());
		const uint8_t sector[2048] = {};
		// Writing to the closed file does nothing, so the list below still holds a single report.
		file.WriteSector(sector, 16);
		EXPECT_EQ(TestHost::GetErrorReports(),
			(std::vector<std::string>{"Write Error: errno 28 when trying to write 4 bytes to block dump file.\n\nClosing file."}));
		TestHost::Reset();
	}
} // namespace CdvdAccessTests
