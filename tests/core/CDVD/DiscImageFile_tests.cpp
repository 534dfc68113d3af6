/*
 * Builds disc images and block dumps from the shared test ISO, writes them to the test directory,
 * and checks that what is read back equals the ISO's bytes. Most tests go through cdvdImageTable,
 * a global that holds the open image, so an image is opened, read and closed before the next one
 * takes its place. One test goes through the access layer above the table, and others use a
 * FlatFileReader or BlockdumpFileReader directly to see chunk limits and return values the table
 * does not show. Damaged or unsuitable files are checked by the error text that their open gives.
 */
#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/BlockdumpFileReader.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscImageFile.h"
#include "core/CDVD/FlatFileReader.h"
#include "core/CDVD/OutputIsoFile.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace DiscImageFileTests
{
	using TestImages::Iso;
	using TestImages::IsoSectors;

	// Opens an image through the disc-image table; the error text when it fails.
	std::string OpenImage(const std::string& path)
	{
		// An empty result means success, so a test can compare one string for both outcomes.
		Error error;
		if (cdvdImageTable.open(path, &error))
			return "";
		// A failed open that set no description still has to differ from success, hence the
		// placeholder text.
		return error.GetDescription().empty() ? "(no message)" : error.GetDescription();
	}

	// Shared fixture that leaves the global table closed after a test.
	class DiscImage : public ::testing::Test
	{
	protected:
		// Runs also when a failed ASSERT has left the test body early, and after tests that opened
		// nothing in the table or closed it already. TableAnswersForTheImage relies on it, as it
		// has no close of its own.
		void TearDown() override { cdvdImageTable.close(); }
	};

	// Writes the same ISO at several block sizes, with and without a gap in front, and expects the
	// open to find the layout from the file alone. The user data must then be the same whichever
	// layout holds it.
	TEST_F(DiscImage, PlainImagesReadBackAtEveryLayout)
	{
		const struct
		{
			uint32_t block_size;
			// In bytes, and not scaled by the block size: 307200 is 150 * 2048, and the same
			// number of bytes is used with blocks of 2352 and 2448.
			uint32_t gap;
			// Where a block starts within a raw CD frame: user data follows 12 bytes of sync, 4 of
			// header and 8 of subheader, so 24. Blocks of 2336 bytes begin at the subheader, so
			// 16, and whole frames begin at 0.
			int32_t block_offset;
		} layouts[] = {
			{2048, 0, 24}, {2336, 0, 16}, {2352, 0, 0}, {2448, 0, 0}, {2048, 307200, 24}, {2352, 307200, 0}, {2448, 307200, 0},
		};
		const std::vector<uint8_t>& iso = Iso();
		const uint32_t sectors = IsoSectors();
		for (const auto& layout : layouts)
		{
			SCOPED_TRACE(testing::Message() << "block size " << layout.block_size << " gap " << layout.gap);
			const std::string path = TestImages::Dir().File("layout.bin");
			TestImages::WriteBytes(path, TestImages::Convert(iso, layout.block_size, layout.gap));
			{
				// The capture ends with this scope, before the long read loops. It is set to
				// Verbose for the layout lines checked below.
				TestLogCapture log(Console::LogLevel::Verbose);
				ASSERT_EQ(OpenImage(path), "");
				// The layout the open found, as it reports it.
				EXPECT_TRUE(log.Contains("  Image type  = CD\n")) << log.Text();
				EXPECT_TRUE(log.Contains("  blocks      = " + std::to_string(sectors) + "\n")) << log.Text();
				EXPECT_TRUE(log.Contains("  offset      = " + std::to_string(layout.gap) + "\n")) << log.Text();
				EXPECT_TRUE(log.Contains("  blocksize   = " + std::to_string(layout.block_size) + "\n")) << log.Text();
				EXPECT_TRUE(log.Contains("  blockoffset = " + std::to_string(layout.block_offset) + "\n")) << log.Text();
			}

			EXPECT_EQ(cdvdImageTable.getDiscType(), static_cast<int>(CdvdDiscType::PS2CD));
			CdvdTrackInfo info = {};
			// Track 0 stands for the end of the disc, so its position is the sector count and not
			// the start of a track.
			ASSERT_EQ(cdvdImageTable.getTrackInfo(0, &info), 0);
			EXPECT_EQ(info.lsn, sectors);

			// Every sector's user data, synchronously and in two steps.
			std::vector<uint8_t> user(2048);
			for (uint32_t lsn = 0; lsn < sectors; lsn++)
			{
				ASSERT_EQ(cdvdImageTable.readSector(user.data(), lsn, 3), 0) << lsn;
				ASSERT_EQ(std::memcmp(user.data(), iso.data() + lsn * 2048, 2048), 0) << lsn;
			}
			for (uint32_t lsn = 0; lsn < sectors; lsn += 7)
			{
				// Cleared so that data left from the sector read before cannot pass for this one.
				std::fill(user.begin(), user.end(), 0);
				ASSERT_EQ(cdvdImageTable.readTrack(lsn, 3), 0);
				ASSERT_EQ(cdvdImageTable.getBuffer(user.data()), 0);
				ASSERT_EQ(std::memcmp(user.data(), iso.data() + lsn * 2048, 2048), 0) << lsn;
			}

			// A raw read fills a destination of the named size, not a byte more, and holds the block at
			// its offset in the frame.
			const uint32_t lsn = sectors / 2;
			// 0xEE marks bytes that a read did not touch.
			std::vector<uint8_t> raw(CDVD_SECTOR_BUFFER_SIZE, 0xEE);
			ASSERT_EQ(cdvdImageTable.readSector(raw.data(), lsn, 0), 0);
			const std::vector<uint8_t> block = TestImages::RawSector(iso, lsn, layout.block_size);
			EXPECT_EQ(TestImages::Slice(raw, layout.block_offset, layout.block_size), block);
			// A frame that starts at 0 puts the first sync byte, 0x00, here. With an offset of 16
			// or 24 the synchronous read leaves the bytes before the block alone, unlike readTrack
			// with getBuffer, which fills in a header for user-data images.
			EXPECT_EQ(raw[0], (layout.block_offset == 0) ? 0x00 : 0xEE);

			// Counting back from the end.
			ASSERT_EQ(cdvdImageTable.readSector(user.data(), static_cast<uint32_t>(-1), 3), 0);
			EXPECT_EQ(std::memcmp(user.data(), iso.data() + (sectors - 1) * 2048, 2048), 0);
			ASSERT_EQ(cdvdImageTable.readTrack(static_cast<uint32_t>(-2), 3), 0);
			ASSERT_EQ(cdvdImageTable.getBuffer(user.data()), 0);
			EXPECT_EQ(std::memcmp(user.data(), iso.data() + (sectors - 2) * 2048, 2048), 0);

			// Past the end.
			EXPECT_EQ(cdvdImageTable.readSector(user.data(), sectors, 3), -1);
			// The next layout is written to the same path, so the image is closed first.
			cdvdImageTable.close();
		}
	}

	// Checks the two-step read in each mode listed against the exact bytes it should deliver, both
	// for images that have raw frames and for images whose headers must be made up.
	TEST_F(DiscImage, ReadModesCutTheRawFrameAndAUserDataImageGetsItsHeader)
	{
		const std::vector<uint8_t>& iso = Iso();
		// Disc addresses run 150 ahead of sector numbers: 300 + 150 = 450, and at 75 sectors a
		// second that is 6 seconds.
		const uint32_t lsn = 300; // address 450: 00:06:00
		const struct
		{
			uint32_t block_size;
			// Modes 0, 1 and 2 start at byte 0, 12 and 24 of the frame and run to its end at 2352,
			// which gives 2352, 2340 and 2328 bytes. Mode 3 is the 2048 bytes of user data. From a
			// 2448-byte block, mode 0 still gives 2352 bytes, without the 96 that follow.
			int32_t mode;
			std::vector<uint8_t> expected;
		} cases[] = {
			// Raw images: the frame as it is.
			{2352, 0, TestImages::RawSector(iso, lsn, 2352)},
			{2352, 1, TestImages::Slice(TestImages::RawSector(iso, lsn, 2352), 12, 2340)},
			{2352, 2, TestImages::Slice(TestImages::RawSector(iso, lsn, 2352), 24, 2328)},
			{2352, 3, TestImages::Slice(iso, lsn * 2048, 2048)},
			{2448, 0, TestImages::RawSector(iso, lsn, 2352)},
			// User data only: zeros before the data, the address and mode 2 in the header.
			{2048, 0, [&]() {
				 // Bytes 12 to 14 are the address in BCD and byte 15 is the mode. With the data
				 // from byte 24 on, the result is 24 + 2048 = 2072 bytes.
				 std::vector<uint8_t> v(24, 0);
				 v[12] = 0x00;
				 v[13] = 0x06;
				 v[14] = 0x00;
				 v[15] = 2;
				 v.insert(v.end(), iso.begin() + lsn * 2048, iso.begin() + lsn * 2048 + 2048);
				 return v;
			 }()},
			{2048, 1, [&]() {
				 // Mode 1 leaves out the first 12 bytes, so the made-up address comes first and
				 // the data starts at 12, for 2060 bytes in all.
				 std::vector<uint8_t> v = {0x00, 0x06, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0};
				 v.insert(v.end(), iso.begin() + lsn * 2048, iso.begin() + lsn * 2048 + 2048);
				 return v;
			 }()},
			{2048, 3, TestImages::Slice(iso, lsn * 2048, 2048)},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "block size " << c.block_size << " mode " << c.mode);
			const std::string path = TestImages::Dir().File("modes.bin");
			TestImages::WriteBytes(path, TestImages::Convert(iso, c.block_size, 0));
			ASSERT_EQ(OpenImage(path), "");
			// Has to be longer than the longest expected result, 2352 bytes, because the byte
			// right after the result is checked too.
			std::vector<uint8_t> out(CDVD_SECTOR_BUFFER_SIZE, 0xEE);
			ASSERT_EQ(cdvdImageTable.readTrack(lsn, c.mode), 0);
			ASSERT_EQ(cdvdImageTable.getBuffer(out.data()), 0);
			EXPECT_EQ(TestImages::Slice(out, 0, c.expected.size()), c.expected);
			// The rest of the mode's length is not written.
			EXPECT_EQ(out[c.expected.size()], 0xEE);
			cdvdImageTable.close();
		}
	}

	// Covers the sizes around the smallest image that can be identified, then paths and files that
	// the open must refuse while leaving no image open.
	TEST_F(DiscImage, SmallAndUnknownImages)
	{
		const std::string path = TestImages::Dir().File("small.iso");
		// 16 sectors: too small to hold a volume descriptor.
		TestImages::WriteBytes(path, std::vector<uint8_t>(16 * 2048, 0));
		// The volume descriptor is sector 16, so a file needs at least 17 sectors to have one. The
		// message names the file without its directory.
		EXPECT_EQ(OpenImage(path), "Unable to identify the ISO image type for 'small.iso'");
		EXPECT_TRUE(TestImages::NoImageOpen());

		// 17 sectors without a volume descriptor: raw sectors of an audio CD.
		TestImages::WriteBytes(path, std::vector<uint8_t>(17 * 2048, 0));
		{
			TestLogCapture log(Console::LogLevel::Verbose);
			ASSERT_EQ(OpenImage(path), "");
			EXPECT_TRUE(log.Contains("  Image type  = Audio CD\n")) << log.Text();
			EXPECT_TRUE(log.Contains("  blocksize   = 2448\n")) << log.Text();
		}
		// The size is now counted in 2448-byte blocks and the part block is dropped: 34816 / 2448
		// gives 14.
		EXPECT_EQ(TestImages::OpenBlockCount(), 17u * 2048 / 2448);
		EXPECT_EQ(cdvdImageTable.getDiscType(), static_cast<int>(CdvdDiscType::AudioCD));
		cdvdImageTable.close();

		const struct
		{
			std::string path;
			std::string message;
		} refused[] = {
			{"", "No filename specified."},
			{TestImages::Dir().File("missing.iso"), "errno 2: No such file or directory"},
			{TestImages::Dir().File("empty.iso"), "Failed to determine file size."},
			{TestImages::Dir().File("game.CHD"), "Not a CHD file"},
		};
		// These files have to exist before the loop, while missing.iso is left unwritten on
		// purpose. game.CHD holds a good ISO, so it is the extension, matched in upper case as
		// well, that sends it to the CHD reader.
		TestImages::WriteBytes(TestImages::Dir().File("empty.iso"), {});
		TestImages::WriteBytes(TestImages::Dir().File("game.CHD"), Iso());
		for (const auto& r : refused)
		{
			EXPECT_EQ(OpenImage(r.path), r.message) << r.path;
			EXPECT_TRUE(TestImages::NoImageOpen());
			// With no image open the disc type is 0.
			EXPECT_EQ(cdvdImageTable.getDiscType(), 0);
		}
	}

	// Checks what the table reports about a CD image apart from its sectors: tracks, subchannel Q,
	// table of contents, layers and tray.
	TEST_F(DiscImage, TableAnswersForTheImage)
	{
		const std::string path = TestImages::Dir().File("toc.iso");
		TestImages::WriteBytes(path, Iso());
		ASSERT_EQ(OpenImage(path), "");
		const uint32_t blocks = IsoSectors();

		CdvdTrackRange range = {};
		ASSERT_EQ(cdvdImageTable.getTrackRange(&range), 0);
		EXPECT_EQ(range.first, 1);
		EXPECT_EQ(range.last, 1);
		// The type is preset to 0x55 to show that a query for track 0 sets only the position.
		// Track 1 below does overwrite it.
		CdvdTrackInfo info = {0, 0x55};
		ASSERT_EQ(cdvdImageTable.getTrackInfo(0, &info), 0);
		EXPECT_EQ(info.lsn, blocks);
		EXPECT_EQ(info.type, 0x55);
		ASSERT_EQ(cdvdImageTable.getTrackInfo(1, &info), 0);
		EXPECT_EQ(info.lsn, 0u);
		EXPECT_EQ(info.type, 0x41);

		CdvdSubQ subq = {};
		ASSERT_EQ(cdvdImageTable.readSubQ(4500, &subq), 0);
		// The times are BCD minutes, seconds and frames. For sector 4500 the first is 4500 + 150 =
		// 4650 frames, or 62 seconds, 01:02:00; the second is 150 frames later, 4800, or 01:04:00.
		const uint8_t expected_subq[10] = {0x14, 1, 1, 0x01, 0x02, 0x00, 0, 0x01, 0x04, 0x00};
		EXPECT_EQ(std::memcmp(&subq, expected_subq, 10), 0);

		// Filled with 0xEE so that the comparison also proves that the zeros between the entries
		// were written.
		std::vector<uint8_t> toc(1024, 0xEE);
		ASSERT_EQ(cdvdImageTable.getTOC(toc.data()), 0);
		std::vector<uint8_t> expected(1024, 0);
		expected[0] = 0x41;
		expected[2] = 0xA0;
		expected[7] = 1;
		expected[12] = 0xA1;
		expected[17] = 1;
		expected[22] = 0xA2;
		// Entries are ten bytes long, with the time in their last three. The end of the disc is
		// the sector count plus 150, as BCD: 4500 sectors would give 4650 frames, so 01, 02, 00.
		// Track 1 starts at sector 0, hence its 2 seconds at byte 48.
		expected[27] = TestImages::ToBCD((blocks + 150) / 4500);
		expected[28] = TestImages::ToBCD((blocks + 150) / 75 % 60);
		expected[29] = TestImages::ToBCD((blocks + 150) % 75);
		expected[40] = 0x41;
		expected[42] = 1;
		expected[48] = 0x02;
		EXPECT_EQ(toc, expected);

		int32_t dual = -1;
		uint32_t layer1 = 0;
		ASSERT_EQ(cdvdImageTable.getDualLayerInfo(&dual, &layer1), 0);
		EXPECT_EQ(dual, 0);
		// With a single layer the layer 1 start is given as the block count.
		EXPECT_EQ(layer1, blocks);
		EXPECT_EQ(cdvdImageTable.getTrayStatus(), 0);
	}

	// Turns the CD image into a DVD image by editing its descriptor, then varies what follows the
	// volume: a second descriptor, zeros or nothing. Only the first of these counts as a second
	// layer.
	TEST_F(DiscImage, DvdImagesFindTheirSecondLayer)
	{
		// A DVD: the root directory is longer than one sector. Layer 1 starts where the first volume
		// ends (its size in the descriptor), with a descriptor of its own.
		std::vector<uint8_t> dvd = Iso();
		const uint32_t volume = IsoSectors();
		uint8_t* pvd = dvd.data() + 16 * 2048;
		// The low bytes of the root directory's length, little-endian: 0x1000 is 4096 bytes, two
		// sectors.
		pvd[166] = 0x00;
		pvd[167] = 0x10;
		// The volume size at byte 80 is where the open looks for layer 1, so the cases below only
		// hold if it equals the length of the ISO.
		ASSERT_EQ(pvd[80] | (pvd[81] << 8) | (pvd[82] << 16) | (pvd[83] << 24), static_cast<int>(volume));
		const std::vector<uint8_t> descriptor(pvd, pvd + 2048);

		const struct
		{
			const char* name;
			uint32_t extra;
			bool second_descriptor;
		} cases[] = {{"two layers", 20, true}, {"zeros after the volume", 20, false}, {"nothing after the volume", 0, false}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint8_t> image = dvd;
			// Empty when extra is 0. The copied descriptor goes into the first sector of the
			// addition, which is sector number volume of the image.
			std::vector<uint8_t> layer(c.extra * 2048, 0);
			if (c.second_descriptor)
				std::memcpy(layer.data(), descriptor.data(), 2048);
			image.insert(image.end(), layer.begin(), layer.end());
			const std::string path = TestImages::Dir().File("dvd.iso");
			TestImages::WriteBytes(path, image);
			TestLogCapture log;
			ASSERT_EQ(OpenImage(path), "");
			const uint32_t blocks = volume + c.extra;
			EXPECT_TRUE(log.Contains("  Image type  = DVD\n")) << log.Text();
			EXPECT_EQ(cdvdImageTable.getDiscType(), static_cast<int>(CdvdDiscType::PS2DVD));

			int32_t dual = -1;
			uint32_t layer1 = 0;
			ASSERT_EQ(cdvdImageTable.getDualLayerInfo(&dual, &layer1), 0);
			EXPECT_EQ(dual, c.second_descriptor ? 1 : 0);
			EXPECT_EQ(layer1, c.second_descriptor ? volume : blocks);

			std::vector<uint8_t> toc(2048, 0xEE);
			ASSERT_EQ(cdvdImageTable.getTOC(toc.data()), 0);
			const uint8_t single[] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
			const uint8_t dual_head[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
			EXPECT_EQ(std::memcmp(toc.data(), c.second_descriptor ? dual_head : single, 6), 0);
			// Sectors are numbered from 0x30000 here, so n of them end at 0x30000 + n - 1: 1000
			// would end at 0x303E7. With two layers this is the end of layer 0. The number is
			// stored high byte first.
			const uint32_t end = (c.second_descriptor ? volume : blocks) + 0x2FFFF;
			EXPECT_EQ(TestImages::Slice(toc, 20, 4),
				(std::vector<uint8_t>{static_cast<uint8_t>(end >> 24), static_cast<uint8_t>(end >> 16),
					static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end)}));
			EXPECT_EQ(toc[14], c.second_descriptor ? 0x21 : 0x01);
			// The last byte has lost its 0xEE, so a DVD's table of contents fills 2048 bytes where
			// a CD's fills 1024.
			EXPECT_EQ(toc[2047], 0);
			// The warning is for data after the volume that is no descriptor. An image that ends
			// with its volume gives none.
			EXPECT_EQ(log.Contains("isoFile: Invalid layer1 Primary Volume Descriptor"), c.extra != 0 && !c.second_descriptor);
			cdvdImageTable.close();
		}
	}

	TEST_F(DiscImage, TheAccessLayerOpensAndIdentifiesAnImage)
	{
		const std::string path = TestImages::Dir().File("boot.iso");
		TestImages::WriteBytes(path, Iso());
		// The path is set before the source is changed and opened, as the open takes no path
		// itself.
		cdvdSetSourcePath(CdvdSourceType::IsoImage, path);
		cdvdChangeSource(CdvdSourceType::IsoImage);
		Error error;
		ASSERT_TRUE(cdvdOpenSource(&error)) << error.GetDescription();
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::PS2CD);
		std::vector<uint8_t> user(2048);
		ASSERT_EQ(cdvdReadSector(user.data(), 20, 3), 0);
		EXPECT_EQ(std::memcmp(user.data(), Iso().data() + 20 * 2048, 2048), 0);
		cdvdCloseSource();
		// Source and paths are global as well, and the fixture closes only the table, so they are
		// put back here for later tests.
		cdvdChangeSource(CdvdSourceType::NoDisc);
		cdvdClearSourcePaths();
	}

	TEST_F(DiscImage, PlainImagesPrecacheAndCutTheirLastChunk)
	{
		const std::string path = TestImages::Dir().File("chunks.iso");
		// One byte more than a chunk of 131072: the second chunk is cut to one byte, and that byte
		// is too little for a block, so the count stays at 131072 / 2048 = 64.
		std::vector<uint8_t> bytes(131073);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = static_cast<uint8_t>(i * 13);
		TestImages::WriteBytes(path, bytes);
		FlatFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		const ThreadedFileReader::ChunkDescriptor chunk = reader.GetChunk(131072);
		EXPECT_EQ(chunk.id, 1);
		EXPECT_EQ(chunk.offset, 131072u);
		EXPECT_EQ(chunk.length, 1u);
		EXPECT_EQ(reader.GetChunk(0).length, 131072u);
		// An offset equal to the file size is already outside, and the id -1 says so.
		EXPECT_EQ(reader.GetChunk(131073).id, -1);
		EXPECT_EQ(reader.GetBlockCount(), 64u);

		// Precached, the image no longer needs its file.
		auto progress = ProgressCallback::CreateNullProgressCallback();
		ASSERT_TRUE(reader.Precache(progress.get(), nullptr));
		std::filesystem::remove(path);
		std::vector<uint8_t> out(2048);
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 63, 1), 2048);
		EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 63 * 2048, 2048), 0);
		// The buffer is only as long as the cut chunk, so a read of a full chunk would overrun it.
		std::vector<uint8_t> last(1);
		EXPECT_EQ(reader.ReadChunk(last.data(), 1), 1);
		EXPECT_EQ(last[0], bytes[131072]);
		reader.Close();
	}

	// --- Block dumps ----------------------------------------------------------------------------

	// A dump written by our writer: the given sectors of the ISO (raw frames for 2448-byte blocks).
	std::string WriteDump(const std::string& name, uint32_t block_size, uint32_t block_count,
		const std::vector<uint32_t>& sectors)
	{
		const std::string path = TestImages::Dir().File(name);
		OutputIsoFile dump;
		EXPECT_TRUE(dump.Create(path, OutputIsoFile::BLOCK_DUMP_VERSION));
		// The block count is only what the header claims. It need not match the number of records
		// written, as the dump of 1000 blocks with three writes below shows.
		dump.WriteHeader(0, block_size, block_count);
		for (const uint32_t lsn : sectors)
		{
			// Block sizes other than 2048 get raw frames of 2448 bytes, so 2048 and 2448 are the
			// sizes this helper can be used with.
			const std::vector<uint8_t> block =
				(block_size == 2048) ? TestImages::Slice(Iso(), lsn * 2048, 2048) : TestImages::RawSector(Iso(), lsn, 2448);
			dump.WriteSector(block.data(), lsn);
		}
		// Closed before the path is returned, since callers open, extend or read the file at once.
		dump.Close();
		return path;
	}

	TEST_F(DiscImage, BlockDumpsReadBackWhatWasRecorded)
	{
		// Every sector, in an order of its own: the image reads back as the disc.
		std::vector<uint32_t> order;
		// Sector 16 goes first and comes up again in the descending run, so the dump is neither in
		// order nor free of repeated writes.
		order.push_back(16);
		for (uint32_t lsn = IsoSectors(); lsn-- > 0;)
			order.push_back(lsn);
		const std::string path = WriteDump("whole.dump", 2048, IsoSectors(), order);
		ASSERT_EQ(OpenImage(path), "");
		EXPECT_EQ(TestImages::OpenBlockCount(), IsoSectors());
		std::vector<uint8_t> user(2048);
		for (uint32_t lsn = 0; lsn < IsoSectors(); lsn++)
		{
			ASSERT_EQ(cdvdImageTable.readSector(user.data(), lsn, 3), 0) << lsn;
			ASSERT_EQ(std::memcmp(user.data(), Iso().data() + lsn * 2048, 2048), 0) << lsn;
		}
		cdvdImageTable.close();

		// Raw blocks of two sectors, and 100 bytes of a record cut short after them.
		const std::string partial = WriteDump("partial.dump", 2448, 1000, {16, 20, 16});
		{
			// A full record is 4 bytes of sector number and 2448 of data. These 100 bytes would
			// begin a record for sector 0x78787878, 'x' being 0x78, and the read of that number
			// below must find nothing.
			std::ofstream out(partial, std::ios::binary | std::ios::app);
			out << std::string(100, 'x');
		}
		BlockdumpFileReader reader;
		ASSERT_TRUE(reader.Open(partial, nullptr));
		EXPECT_EQ(reader.GetBlockCount(), 1000u);
		std::vector<uint8_t> block(2448);
		for (const uint32_t lsn : {16u, 20u})
		{
			ASSERT_EQ(reader.ReadChunk(block.data(), lsn), 2448);
			EXPECT_EQ(block, TestImages::RawSector(Iso(), lsn, 2448));
		}
		EXPECT_EQ(reader.ReadChunk(block.data(), 17), -1);
		EXPECT_EQ(reader.ReadChunk(block.data(), 0x78787878), -1);
		// For a sector that was not recorded, ReadBlocksNow gives 0 bytes where ReadChunk gives
		// -1.
		EXPECT_EQ(reader.ReadBlocksNow(block.data(), 17, 1), 0);
		ASSERT_EQ(reader.ReadBlocksNow(block.data(), 20, 1), 2448);
		EXPECT_EQ(block, TestImages::RawSector(Iso(), 20, 2448));
		reader.Close();
	}

	TEST_F(DiscImage, BlockDumpsOfOneByteBlocksOpenAndReadTheirRecords)
	{
		// 65,536 records of one byte each, the first 32 sectors of the disc written back to front:
		// a sector is 2048 chunks of the dump.
		constexpr uint32_t RECORDS = 65536;
		const std::string path = TestImages::Dir().File("bytes.dump");
		{
			OutputIsoFile dump;
			ASSERT_TRUE(dump.Create(path, OutputIsoFile::BLOCK_DUMP_VERSION));
			dump.WriteHeader(0, 1, RECORDS);
			// Each record holds the single byte at its own offset, so block numbers are byte
			// offsets into the ISO while the file holds them in reverse.
			for (uint32_t offset = RECORDS; offset-- > 0;)
				dump.WriteSector(Iso().data() + offset, offset);
			dump.Close();
		}
		// A header of 16 bytes, then records of a 4-byte number and one data byte: 16 + 65536 * 5
		// = 327696.
		ASSERT_EQ(std::filesystem::file_size(path), 16u + RECORDS * 5u);
		ASSERT_EQ(OpenImage(path), "");
		EXPECT_EQ(TestImages::OpenBlockCount(), RECORDS);
		cdvdImageTable.close();

		BlockdumpFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		std::vector<uint8_t> sector(2048);
		for (const uint32_t lsn : {0u, 16u, 31u})
		{
			// Position and count are in blocks of one byte, so sector 16 starts at block 32768,
			// and its 2048 bytes come from 2048 separate records.
			ASSERT_EQ(reader.ReadBlocksNow(sector.data(), lsn * 2048, 2048), 2048) << lsn;
			EXPECT_EQ(std::memcmp(sector.data(), Iso().data() + lsn * 2048, 2048), 0) << lsn;
		}
		EXPECT_EQ(reader.ReadChunk(sector.data(), RECORDS), -1);
		reader.Close();

		// A sector recorded twice (a writer of another kind): the first record is the one read,
		// wherever the records of other sectors fall around it.
		std::vector<uint8_t> bytes = {'B', 'D', 'V', '2', 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
		// The header above gives blocks of one byte and a count of 9. Each record is a
		// little-endian number and its value; 7 and 3 come twice with different values, so a
		// reader that took the later one would return 0xC3 or 0xE5.
		for (const auto& [lsn, value] : std::vector<std::pair<uint8_t, uint8_t>>{
				 {7, 0xA1}, {3, 0xB2}, {7, 0xC3}, {8, 0xD4}, {3, 0xE5}, {2, 0xF6}})
			bytes.insert(bytes.end(), {lsn, 0, 0, 0, value});
		const std::string twice = TestImages::Dir().File("twice.dump");
		TestImages::WriteBytes(twice, bytes);
		ASSERT_TRUE(reader.Open(twice, nullptr));
		for (const auto& [lsn, value] : std::vector<std::pair<int64_t, uint8_t>>{{7, 0xA1}, {3, 0xB2}, {8, 0xD4}, {2, 0xF6}})
		{
			uint8_t got = 0;
			ASSERT_EQ(reader.ReadChunk(&got, lsn), 1) << lsn;
			EXPECT_EQ(got, value) << lsn;
		}
		uint8_t got = 0;
		// Sector 4 is within the count of 9 but has no record, while 9 is the first number past
		// the count. Both fail alike.
		EXPECT_EQ(reader.ReadChunk(&got, 4), -1);
		EXPECT_EQ(reader.ReadChunk(&got, 9), -1);
		reader.Close();
	}

	TEST_F(DiscImage, DamagedBlockDumpsAreRefused)
	{
		const std::vector<uint8_t> good = TestDisc::ReadBytes(WriteDump("good.dump", 2048, 100, {16, 17}));
		// Overwrites bytes in a copy of the good dump without changing its length, so the bytes
		// must fit inside it.
		auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
			std::vector<uint8_t> v = good;
			std::copy(bytes.begin(), bytes.end(), v.begin() + offset);
			return v;
		};
		// The magic is at byte 0 and the little-endian block size at byte 4: 0x91, 0x09 is 0x0991
		// = 2449, one more than the 2448-byte blocks that open elsewhere in these tests. Cuts at 3
		// and 10 bytes end inside the magic and inside the 16-byte header.
		const struct
		{
			const char* name;
			std::vector<uint8_t> bytes;
			const char* message;
		} cases[] = {
			{"magic", with(0, {'B', 'D', 'V', '1'}), "Block dump signature is invalid."},
			{"cut in the magic", TestImages::Slice(good, 0, 3), "Block dump signature is invalid."},
			{"cut in the header", TestImages::Slice(good, 0, 10), "Failed to read block dump information."},
			{"block size 0", with(4, {0, 0, 0, 0}), "Failed to read block dump information."},
			{"block size 2449", with(4, {0x91, 0x09, 0, 0}), "Failed to read block dump information."},
			{"block size 4 GiB", with(4, {0xFF, 0xFF, 0xFF, 0xFF}), "Failed to read block dump information."},
		};
		for (const auto& c : cases)
		{
			const std::string path = TestImages::Dir().File("bad.dump");
			TestImages::WriteBytes(path, c.bytes);
			EXPECT_EQ(OpenImage(path), c.message) << c.name;
		}
	}
} // namespace DiscImageFileTests
