// BIOS images built by our own ROM image builder: identification by the directory walk, the search of
// the BIOS folder, loading with companions, the copy into the ROM areas and the OSD configuration.

#include "tests/core/EE/EETestSupport.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EmuFolders.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tools/romimage/RomImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
	// Checks with EXPECT because gtest's ASSERT macros need a void function. After a failed build
	// the calling test carries on with whatever bytes are in `image`.
	std::vector<uint8_t> BuildRom(const RomImage::Options& options)
	{
		std::vector<uint8_t> image;
		Error error;
		EXPECT_TRUE(RomImage::Build(options, &image, &error)) << error.GetDescription();
		return image;
	}

	// The ASSERT leaves only this helper, so the calling test goes on after a failed write and
	// fails later at its own checks.
	void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
	{
		ASSERT_TRUE(FileSystem::WriteBinaryFile(path, bytes.data(), bytes.size()));
	}

	struct ProbeResult
	{
		bool ok = false;
		uint32_t version = 0, region = 0;
		std::string description, zone, serial;
	};

	// Runs the probe on a real file, since it reads through a C file handle. `fp` is declared
	// after `dir` and is therefore destroyed first, which closes the file before its folder goes.
	// If the open fails, `ok` keeps its default of false.
	ProbeResult Probe(const std::vector<uint8_t>& bytes)
	{
		TestTempDir dir("bios_probe");
		const std::string path = dir.File("image.bin");
		WriteBytes(path, bytes);
		ProbeResult r;
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
		EXPECT_TRUE(fp);
		if (fp)
			r.ok = ProbeBIOSImageFile(fp.get(), r.version, r.description, r.region, r.zone, r.serial);
		return r;
	}

	// Leaves `image_size` at 0 so that the image is not padded to a fixed size. The percentage
	// test depends on this: it takes the image size less 16 as the walk's end.
	RomImage::Options SmallRom(const std::string& romver = "0160EC20010704")
	{
		RomImage::Options options;
		options.reset_code = {0x00, 0x00, 0x00, 0x00};
		options.romver = romver;
		options.image_size = 0;
		return options;
	}

	// The version is the major number in the high byte and the minor number below it: "0160" gives
	// 1 << 8 | 60 = 0x13C. The fifth character selects region and zone, and an unknown letter such
	// as Q becomes the zone itself with region 0. The sixth gives Console for C, Devel for D and
	// an empty word for other letters. T needs both characters: TZ and TC share region 8 but
	// differ in zone.
	TEST(BiosImageProbeTest, VersionRecordsGiveVersionRegionZoneAndDescription)
	{
		const struct
		{
			const char* romver;
			const char* extinfo;
			uint32_t version, region;
			const char* zone;
			const char* description;
		} cases[] = {
			{"0160EC20010704", "", 0x13C, 2, "Europe", "Europe  v01.60(04/07/2001)  Console "},
			{"0200JD20040615", "", 0x200, 0, "Japan", "Japan   v02.00(15/06/2004)  Devel "},
			{"0150AX20000101", "", 0x132, 1, "USA", "USA     v01.50(01/01/2000)   "},
			{"0220HC20050320", "", 0x214, 4, "Asia", "Asia    v02.20(20/03/2005)  Console "},
			{"0190CC20030101", "", 0x15A, 6, "China", "China   v01.90(01/01/2003)  Console "},
			{"0170TZ20020202", "", 0x146, 8, "COH-H", "COH-H   v01.70(02/02/2002)   "},
			{"0170TC20020202", "", 0x146, 8, "T10K", "T10K    v01.70(02/02/2002)  Console "},
			{"0100XC20000101", "", 0x100, 9, "Test", "Test    v01.00(01/01/2000)  Console "},
			{"0100PC20000101", "", 0x100, 10, "Free", "Free    v01.00(01/01/2000)  Console "},
			{"0100QC20000101", "", 0x100, 0, "Q", "Q       v01.00(01/01/2000)  Console "},
			// Base 0: the leading zero makes the minor digits octal, which stop at the 8.
			{"0108EC20010704", "", 0x100, 2, "Europe", "Europe  v01.08(04/07/2001)  Console "},
			{"0160EC20010704", "20010704-160707", 0x13C, 2, "Europe",
				"Europe  v01.60(04/07/2001)  Console 20010704-160707"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.romver);
			RomImage::Options options = SmallRom(c.romver);
			options.extinfo = c.extinfo;
			const ProbeResult r = Probe(BuildRom(options));
			ASSERT_TRUE(r.ok);
			EXPECT_EQ(r.version, c.version);
			EXPECT_EQ(r.region, c.region);
			EXPECT_EQ(r.zone, c.zone);
			EXPECT_EQ(r.description, c.description);
			// The serial is the extended info text unchanged, so it is empty in the rows without
			// one.
			EXPECT_EQ(r.serial, c.extinfo);
		}
	}

	TEST(BiosImageProbeTest, FilesWithoutADirectoryOrVersionRecordAreNoBios)
	{
		// No RESET entry anywhere: the walk starts at the last (empty) record and finds nothing.
		EXPECT_FALSE(Probe(std::vector<uint8_t>(0x1000, 0)).ok);
		// An empty file cannot even be read.
		EXPECT_FALSE(Probe({}).ok);
		// A directory without ROMVER.
		std::vector<uint8_t> image = BuildRom(SmallRom());
		// Directory entries are 16 bytes and the directory of these images starts at 0x2700, so
		// the third entry, ROMVER, is at 0x2720.
		const size_t romver_entry = 0x2700 + 2 * 16;
		// Six letters, three written zeros and the literal's own terminator make 10 bytes. They
		// replace the name and leave the rest of the entry, including the file size at offset 12,
		// as built.
		std::memcpy(&image[romver_entry], "NOTVER\0\0\0", 10);
		EXPECT_FALSE(Probe(image).ok);
	}

	TEST(BiosImageProbeTest, TruncatedImagesShowThePercentageTheyHold)
	{
		RomImage::Options options = SmallRom();
		// The large last file makes the cut at half the size fall far behind the directory at
		// 0x2700, so the walk still works on the truncated image.
		options.files.push_back({"BIG", std::vector<uint8_t>(0x10000, 0xAB)});
		const std::vector<uint8_t> whole = BuildRom(options);
		// Complete: no percentage.
		EXPECT_EQ(Probe(whole).description, "Europe  v01.60(04/07/2001)  Console ");

		// The walk's end is the last file's end less one entry.
		const int64_t end = static_cast<int64_t>(whole.size()) - 16;
		std::vector<uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
		// With S bytes in the whole image this is S/2 * 100 / (S - 16), which is 50 and a small
		// fraction, cut to "50%". The second space before the number belongs to the format.
		EXPECT_EQ(Probe(half).description, "Europe  v01.60(04/07/2001)  Console  " +
											   std::to_string(static_cast<int64_t>(half.size()) * 100 / end) + "%");

		// A 24 MiB file that claims a 48 MiB file: the product with 100 passes 32 bits.
		std::vector<uint8_t> big = whole;
		const size_t big_entry = 0x2700 + 3 * 16;
		// Stops the test if the builder's order of entries changes, since the next write would
		// otherwise alter the size of some other file.
		ASSERT_EQ(std::memcmp(&big[big_entry], "BIG", 4), 0);
		const uint32_t claimed = 0x3000000;
		std::memcpy(&big[big_entry + 12], &claimed, 4);
		// Swaps the real 0x10000 bytes of BIG for the claimed size in the sum.
		const int64_t big_end = static_cast<int64_t>(whole.size()) - 0x10000 + claimed - 16;
		// 25,165,824 * 100 is 2,516,582,400, more than a signed 32-bit integer holds. Done in 64
		// bits, the division by a little over 48 MiB gives a percentage below 50.
		big.resize(0x1800000, 0);
		const ProbeResult r = Probe(big);
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.description, "Europe  v01.60(04/07/2001)  Console  " + std::to_string(int64_t{0x1800000} * 100 / big_end) + "%");
	}

	// Gives each test its own empty BIOS folder. gtest creates a new fixture object per test, so
	// `m_dir` is new each time, while the emulator's folder setting is global and has to be saved
	// and put back.
	class BiosImageLoadTest : public EETest::EEMemoryFixture
	{
	protected:
		void SetUp() override
		{
			EEMemoryFixture::SetUp();
			// cpuReset's part of this library (the OSD read flag).
			intInstall();
			m_saved_folder = EmuFolders::Bios;
			EmuFolders::Bios = m_dir.Path().string();
			biosRomImage.clear();
		}

		void TearDown() override
		{
			EmuFolders::Bios = m_saved_folder;
			// The published values go too: other tests of this program see no BIOS.
			biosRomImage.clear();
			biosZone.clear();
			biosSerial.clear();
			biosDescription.clear();
			biosPath.clear();
			biosVersion = 0;
			EEMemoryFixture::TearDown();
			// Runs after `biosRomImage` has been emptied, because the reset copies that buffer
			// into the ROM areas and would otherwise leave this test's BIOS there.
			SysMemory::Reset();
		}

		std::string WriteRom(const std::string& name, RomImage::Options options)
		{
			const std::string path = m_dir.File(name);
			Error error;
			EXPECT_TRUE(RomImage::Write(path, options, &error)) << error.GetDescription();
			return path;
		}

		// The reset code bytes 11 22 33 44 read back as the little-endian word 0x44332211, which
		// the companion test looks for at the start of ROM.
		static RomImage::Options Rom(uint64_t size, const std::string& romver = "0160EC20010704")
		{
			RomImage::Options options;
			options.reset_code = {0x11, 0x22, 0x33, 0x44};
			options.romver = romver;
			options.image_size = size;
			return options;
		}

		TestTempDir m_dir{"bios_load"};
		std::string m_saved_folder;
	};

	TEST_F(BiosImageLoadTest, SearchSkipsImagesOutsideFourToEightMiB)
	{
		// Two different reasons to be skipped: this one is a valid image of only 3 MiB, the next
		// has the right size but no directory.
		WriteRom("small.bin", Rom(0x300000));
		WriteBytes(m_dir.File("junk.bin"), std::vector<uint8_t>(0x400000, 0x5A));
		{
			TestLogCapture log;
			EXPECT_EQ(FindBIOSImage(), "");
			EXPECT_TRUE(log.Contains("Unable to auto locate a BIOS image"));
		}
		const std::string usa = WriteRom("usa.bin", Rom(0x400000, "0200AC20040615"));
		TestLogCapture log;
		EXPECT_EQ(FindBIOSImage(), usa);
		EXPECT_TRUE(log.Contains("Using BIOS '" + usa + "' (USA     v02.00(15/06/2004)  Console  USA)"));
	}

	// A configured image is not held to the search's size limits: 3 MiB loads here. The rows
	// around 0x25A000 fix the limit for a short image: exactly that size is not short, 16 bytes
	// less is.
	TEST_F(BiosImageLoadTest, ConfiguredImageLoadsWithItsPublishedValues)
	{
		const struct
		{
			uint64_t size;
			bool short_image;
		} cases[] = {{0x300000, false}, {0x25A000, false}, {0x259FF0, true}, {0x400000, false}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.size);
			RomImage::Options options = Rom(c.size);
			options.extinfo = "SERIAL-1";
			EmuConfig.BiosFilename = "configured.bin";
			const std::string path = WriteRom("configured.bin", options);
			ASSERT_TRUE(LoadBIOSImage());
			EXPECT_EQ(biosPath, path);
			EXPECT_EQ(biosShortImage, c.short_image);
			EXPECT_EQ(biosVersion, 0x13Cu);
			EXPECT_EQ(biosZone, "Europe");
			EXPECT_EQ(biosSerial, "SERIAL-1");
			// The buffer has the full 4 MiB whatever the file's size, with zeros after a smaller
			// image.
			ASSERT_EQ(biosRomImage.size(), 0x400000u);

			std::vector<uint8_t> expected;
			Error error;
			ASSERT_TRUE(RomImage::Build(options, &expected, &error));
			expected.resize(0x400000, 0);
			EXPECT_TRUE(biosRomImage == expected);
			// The checksum is the XOR of the buffer's 32-bit words. The zero padding cannot change
			// an XOR, so the result is the same as for the file alone.
			uint32_t sum = 0;
			for (size_t i = 0; i < expected.size(); i += 4)
			{
				uint32_t w;
				std::memcpy(&w, &expected[i], 4);
				sum ^= w;
			}
			EXPECT_EQ(biosChecksum, sum);
		}
	}

	TEST_F(BiosImageLoadTest, MissingConfiguredImageFallsBackToTheSearch)
	{
		EmuConfig.BiosFilename = "gone.bin";
		const std::string found = WriteRom("found.bin", Rom(0x400000));
		TestLogCapture log;
		ASSERT_TRUE(LoadBIOSImage());
		EXPECT_EQ(biosPath, found);
		EXPECT_TRUE(log.Contains("Configured BIOS 'gone.bin' does not exist, trying to find an alternative."));

		// With the fallback gone as well, neither the configured name nor the search yields an
		// image, and loading must report failure.
		std::filesystem::remove(found);
		EXPECT_FALSE(LoadBIOSImage());
	}

	TEST_F(BiosImageLoadTest, CompanionsLoadByEitherNameAndReachTheRomAreas)
	{
		EmuConfig.BiosFilename = "bios.bin";
		WriteRom("bios.bin", Rom(0x400000));

		// Without companions the buffer holds the BIOS only and ROM1 and ROM2 stay zero.
		ASSERT_TRUE(LoadBIOSImage());
		EXPECT_EQ(biosRomImage.size(), 0x400000u);
		SysMemory::Reset();
		EXPECT_EQ(std::memcmp(Block().ROM, biosRomImage.data(), 0x400000), 0);
		EXPECT_EQ(GetWord(Block().ROM), 0x44332211u);
		const std::vector<uint8_t> zeros(0x400000, 0);
		EXPECT_EQ(std::memcmp(Block().ROM1, zeros.data(), zeros.size()), 0);
		EXPECT_EQ(std::memcmp(Block().ROM2, zeros.data(), zeros.size()), 0);

		// bios.bin.rom1 wins over bios.rom1; rom2 only under its replaced extension.
		WriteBytes(m_dir.File("bios.bin.rom1"), std::vector<uint8_t>(0x1000, 0xA1));
		WriteBytes(m_dir.File("bios.rom1"), std::vector<uint8_t>(0x1000, 0xB1));
		WriteBytes(m_dir.File("bios.rom2"), std::vector<uint8_t>(0x500000, 0xC2));
		ASSERT_TRUE(LoadBIOSImage());
		// Three slots of 4 MiB: the BIOS at 0, ROM1 at 0x400000 and ROM2 at 0x800000. A companion
		// shorter than its slot, like the 0x1000 bytes of rom1, is followed by zeros.
		ASSERT_EQ(biosRomImage.size(), 0xC00000u);
		SysMemory::Reset();
		EXPECT_EQ(Block().ROM1[0], 0xA1);
		EXPECT_EQ(Block().ROM1[0xFFF], 0xA1);
		EXPECT_EQ(Block().ROM1[0x1000], 0);
		EXPECT_EQ(Block().ROM2[0], 0xC2);
		EXPECT_EQ(Block().ROM2[0x3FFFFF], 0xC2) << "at most 4 MiB of a companion";
		// The EE reads the images at their physical places.
		EXPECT_EQ(vtlb_Read32(0xBFC00000), 0x44332211u);
		// Uncached kseg1 addresses: less 0xA0000000 they are physical 0x1E000000 for ROM1 and,
		// below, 0x1E400000 for ROM2.
		EXPECT_EQ(vtlb_Read8(0xBE000000), 0xA1);
		EXPECT_EQ(vtlb_Read8(0xBE400000), 0xC2);

		// A missing rom1 with a present rom2 leaves zeros where ROM1 goes.
		std::filesystem::remove(m_dir.File("bios.bin.rom1"));
		// Both names have to go, or the loader would fall back to this one.
		std::filesystem::remove(m_dir.File("bios.rom1"));
		TestLogCapture log;
		ASSERT_TRUE(LoadBIOSImage());
		EXPECT_TRUE(log.Contains("BIOS rom1 module not found, skipping..."));
		// The size does not shrink without rom1, since ROM2 keeps its fixed offset.
		EXPECT_EQ(biosRomImage.size(), 0xC00000u);
		EXPECT_EQ(biosRomImage[0x400000], 0);
		EXPECT_EQ(biosRomImage[0x800000], 0xC2);
	}

	TEST_F(BiosImageLoadTest, IopModuleOverwritesTheEndOfTheBiosRom)
	{
		EmuConfig.BiosFilename = "bios.bin";
		WriteRom("bios.bin", Rom(0x400000));
		ASSERT_TRUE(LoadBIOSImage());
		// Marks the first byte behind the 16-byte module. It is set in the loaded buffer, so each
		// later memory reset copies it to ROM.
		biosRomImage[0x3C0000 + 0x10] = 0x77;

		EmuConfig.IrxPath = m_dir.File("module.irx");
		WriteBytes(EmuConfig.IrxPath, std::vector<uint8_t>(0x10, 0x99));
		biosThreadListAddress = 0x1234;
		SysMemory::Reset();
		EXPECT_EQ(Block().ROM[0x3C0000], 0x99);
		EXPECT_EQ(Block().ROM[0x3C000F], 0x99);
		EXPECT_EQ(Block().ROM[0x3C0010], 0x77) << "the BIOS goes on after the module";
		EXPECT_EQ(biosThreadListAddress, 0u);

		// An unreadable module is reported and the BIOS bytes stay.
		EmuConfig.IrxPath = m_dir.File("missing.irx");
		TestLogCapture log;
		SysMemory::Reset();
		EXPECT_TRUE(log.Contains("IRX Warning: " + EmuConfig.IrxPath + " could not be read"));
		// The reset copied the BIOS again, and its padding is 0 here. The module had therefore
		// gone into the ROM area only and not into `biosRomImage`.
		EXPECT_EQ(Block().ROM[0x3C0000], 0);
		EXPECT_EQ(Block().ROM[0x3C0010], 0x77);
	}

	TEST_F(BiosImageLoadTest, OsdConfigurationIsPackedFromTheNvramBlockOncePerCpuReset)
	{
		const uint8_t block[16] = {0xA5, 0x13, 0xE7, 0x40, 0x1C, 0, 0x85};
		osdConfigLocation = 0x80;
		BiosImage::DecodeOSDConfigBlock(block);
		// 0x13 & 0x1F | 0xA5 << 5 | (0xE7 >> 5) << 13 | (0xE7 & 0x1F) << 16 | 0x01C << 21
		EXPECT_EQ(osdConfigWord, 0x13u | (0xA5u << 5) | (7u << 13) | (7u << 16) | (0x1Cu << 21));
		// The low seven bits come from byte 6 of the block, while bit 7 stays as it was set before
		// the call.
		EXPECT_EQ(osdConfigLocation, 0x85) << "bit 7 keeps its value";
		EXPECT_EQ(osdParam2[1], 0x80);
		EXPECT_EQ(osdParam2[2], 2);
		EXPECT_EQ(osdParam2[3], 7);

		// A negative time zone, the other date format and summer time with the 24-hour flag.
		const uint8_t west[16] = {0, 0, 0, 0x3F, 0xC4};
		BiosImage::DecodeOSDConfigBlock(west);
		// The time zone has 11 bits: the low three of byte 3 above all of byte 4, so 0x3F and 0xC4
		// give 0x7C4. As a signed 11-bit number that is 1988 - 2048 = -60, which the arithmetic
		// shift below recovers.
		EXPECT_EQ(osdConfigWord >> 21, 0x7C4u);
		EXPECT_EQ(static_cast<int32_t>(osdConfigWord) >> 21, -60);
		EXPECT_EQ(osdParam2[1], 0x40 | 0x30);

		// Read once: a second call before the next CPU reset keeps the words.
		cpuReset();
		ReadOSDConfigFromNVM();
		EXPECT_TRUE(osdConfigReadDone);
		// Changes the words behind the flag's back. Were the next call to read NVRAM again, the
		// 0x80 expected after it would be lost.
		BiosImage::DecodeOSDConfigBlock(block);
		ReadOSDConfigFromNVM();
		EXPECT_EQ(osdParam2[1], 0x80);
		cpuReset();
		EXPECT_FALSE(osdConfigReadDone);
		ReadOSDConfigFromNVM();
		EXPECT_EQ(osdParam2[1], 0) << "the drive's configuration block (a blank NVRAM here)";
	}

	TEST_F(BiosImageLoadTest, OsdConfigurationComesFromTheNvramOfTheBiosLayout)
	{
		const uint8_t block[16] = {0xA5, 0x13, 0xE7, 0x40, 0x1C, 0, 0x85};
		// One version on each side of 0x146, where the block moves from 0x30F to 0x2BF.
		for (const uint32_t version : {0x120u, 0x160u})
		{
			SCOPED_TRACE(version);
			cdvdSetNvramBios({"", version, 0, false});
			NvramImage.fill(0);
			std::memcpy(&NvramImage[version >= 0x146 ? 0x2BF : 0x30F], block, sizeof(block));
			osdConfigLocation = 0;
			// Clears the read-once flag, without which the second round would keep the words of
			// the first.
			cpuReset();
			ReadOSDConfigFromNVM();
			EXPECT_EQ(osdConfigWord, 0x13u | (0xA5u << 5) | (7u << 13) | (7u << 16) | (0x1Cu << 21));
			// The location started at 0 and bit 7 is not taken from the block: 0x85 & 0x7F = 0x05.
			EXPECT_EQ(osdConfigLocation, 0x05);
			EXPECT_EQ(osdParam2[1], 0x80);
		}
		// The NVRAM is global, so later tests get it back blank and without a BIOS layout.
		cdvdSetNvramBios({});
		NvramImage.fill(0);
	}
} // namespace
