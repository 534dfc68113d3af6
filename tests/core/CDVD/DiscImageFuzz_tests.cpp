// Mutation fuzzing of the disc-image readers (CSO, ZSO, gzip with its index file, CHD, block dumps)
// through the image front, and of the ISO 9660 reader over a disc in memory. Each target starts
// from small images built here and runs a fixed number of mutants (seeded: a failure repeats); the
// sanitizers catch what goes wrong, the test that each image either opens and reads or is refused
// with a message.
#include "chd/chd.h"
#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscImageFile.h"
#include "core/CDVD/IsoReader.h"
#include "core/Host.h"
#include "tests/TestFuzz.h"
#include "tests/chd/ChdTestFiles.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace DiscImageFuzzTests
{
	using Bytes = TestFuzz::Bytes;

	// The mutants of one target: about this many run within a few seconds in the sanitized tree;
	// the time is a bound for a slow machine.
	constexpr size_t MUTANTS = 400;
	constexpr double SECONDS = 20.0;

	// A small ISO 9660 image: a boot configuration, a nested file and a few sectors of data.
	const Bytes& SmallIso()
	{
		static const Bytes iso = []() {
			const std::filesystem::path folder = TestImages::Dir().Path() / "fuzz_disc";
			TestDisc::WriteText(folder / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n");
			TestDisc::WriteText(folder / "SLUS_123.45", "ELF");
			std::string data(6000, '\0');
			for (size_t i = 0; i < data.size(); i++)
				data[i] = static_cast<char>(i * 7 + i / 300);
			TestDisc::WriteText(folder / "sub" / "deeper" / "DATA.BIN", data);
			return TestDisc::MakeImage(folder);
		}();
		return iso;
	}

	void Put32(Bytes& out, size_t at, uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out[at + i] = static_cast<uint8_t>(value >> (8 * i));
	}

	// A CSO (deflate) or ZSO (LZ4) file of the data: every `plain` frame stored as it is, positions
	// aligned to 2^shift.
	Bytes MakeFrameImage(const Bytes& data, bool lz4, uint32_t frame, uint32_t shift, uint32_t plain)
	{
		const uint32_t frames = static_cast<uint32_t>((data.size() + frame - 1) / frame);
		auto align = [shift](size_t p) { return (p + (size_t{1} << shift) - 1) >> shift << shift; };
		Bytes out(align(24 + 4 * (frames + 1)), 0);
		std::memcpy(out.data(), lz4 ? "ZISO" : "CISO", 4);
		Put32(out, 4, 24);
		Put32(out, 8, static_cast<uint32_t>(data.size()));
		Put32(out, 16, frame);
		out[20] = 1;
		out[21] = static_cast<uint8_t>(shift);
		for (uint32_t i = 0; i < frames; i++)
		{
			const size_t start = size_t(i) * frame;
			const size_t size = std::min<size_t>(frame, data.size() - start);
			Bytes stored;
			if (lz4)
			{
				stored.resize(LZ4_compressBound(static_cast<int>(size)));
				stored.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(&data[start]),
					reinterpret_cast<char*>(stored.data()), static_cast<int>(size), static_cast<int>(stored.size()))));
			}
			else
			{
				stored = ChdTestFiles::Deflate(&data[start], size, -15, 6);
			}
			const bool as_is = (plain && i % plain == 0) || stored.size() >= size;
			if (as_is)
				stored.assign(data.begin() + static_cast<ptrdiff_t>(start), data.begin() + static_cast<ptrdiff_t>(start + size));
			Put32(out, 24 + 4 * i, static_cast<uint32_t>(out.size() >> shift) | (as_is ? 0x80000000u : 0));
			out.insert(out.end(), stored.begin(), stored.end());
			out.resize(align(out.size()), 0);
		}
		Put32(out, 24 + 4 * frames, static_cast<uint32_t>(out.size() >> shift));
		return out;
	}

	// A CHD of the data in hunks of `hunk` bytes and units of `unit` bytes: hunks deflated, stored as
	// they are, or copies of an earlier hunk, in turn; with CD track metadata when given.
	Bytes MakeChd(const Bytes& data, uint32_t hunk, uint32_t unit, const std::string& track)
	{
		ChdTestFiles::Layout layout;
		layout.compression[0] = CHD_CODEC_ZLIB;
		layout.hunkbytes = hunk;
		layout.unitbytes = unit;
		layout.logicalbytes = data.size();
		std::vector<ChdTestFiles::Hunk> hunks;
		for (size_t start = 0; start < data.size(); start += hunk)
		{
			Bytes h(hunk, 0);
			std::copy(data.begin() + static_cast<ptrdiff_t>(start), data.begin() + static_cast<ptrdiff_t>(std::min<size_t>(start + hunk, data.size())), h.begin());
			ChdTestFiles::Hunk entry;
			entry.crc = ChdCrc16(h.data(), h.size());
			const size_t n = hunks.size();
			if (n % 5 == 4)
			{
				entry.kind = 5;
				entry.reference = n - 1;
			}
			else if (n % 3 == 1)
			{
				entry.kind = 4;
				entry.stored = h;
			}
			else
			{
				entry.kind = 0;
				entry.stored = ChdTestFiles::Deflate(h.data(), h.size(), -15, 6);
			}
			hunks.push_back(std::move(entry));
		}
		std::vector<ChdTestFiles::Metadata> metadata;
		if (!track.empty())
			metadata.push_back({CDROM_TRACK_METADATA2_TAG, track});
		const std::string path = TestImages::Dir().File("fuzz_seed.chd");
		ChdTestFiles::WriteChd(path, layout, hunks, metadata);
		return TestDisc::ReadBytes(path);
	}

	Bytes Gzip(const Bytes& data)
	{
		return ChdTestFiles::Deflate(data.data(), data.size(), 31, 6);
	}

	class DiscImageFuzz : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The gzip reader reads its index template from the base layer.
			TestImages::BaseLayerWithoutGzipIndexTemplate();
		}

		void TearDown() override { cdvdImageTable.close(); }

		// Opens the image through the front and reads what a drive would: the volume descriptor's
		// sector, the first and last sectors in every read mode, a queued read, the table of
		// contents and the layer information. A refused image says why.
		static void TryImage(const std::string& path)
		{
			Error error;
			if (!cdvdImageTable.open(path, &error))
			{
				EXPECT_FALSE(error.GetDescription().empty()) << path;
				EXPECT_TRUE(TestImages::NoImageOpen());
				return;
			}
			const uint32_t blocks = TestImages::OpenBlockCount();
			std::vector<uint8_t> buffer(4096);
			for (const uint32_t lsn : {16u, 0u, 17u, blocks / 2, blocks - 1, blocks})
			{
				for (int32_t mode = 0; mode < 4; mode++)
					cdvdImageTable.readSector(buffer.data(), lsn, mode);
			}
			if (cdvdImageTable.readTrack(blocks / 3, 0) == 0)
				cdvdImageTable.getBuffer(buffer.data());
			cdvdImageTable.getTOC(buffer.data());
			int32_t dual = 0;
			uint32_t layer1 = 0;
			cdvdImageTable.getDualLayerInfo(&dual, &layer1);
			cdvdImageTable.close();
		}

		static void Fuzz(const std::vector<Bytes>& seeds, const std::string& name, uint64_t seed, std::function<void(const std::string&)> after_write = {})
		{
			const std::string path = TestImages::Dir().File(name);
			TestFuzz fuzz(seed);
			const size_t mutants = fuzz.Run(seeds, MUTANTS, SECONDS, [&](std::span<const uint8_t> bytes) {
				TestImages::WriteBytes(path, Bytes(bytes.begin(), bytes.end()));
				if (after_write)
					after_write(path);
				TryImage(path);
			});
			EXPECT_GT(mutants, 0u);
		}
	};

	TEST_F(DiscImageFuzz, CsoAndZsoImages)
	{
		const Bytes& iso = SmallIso();
		Fuzz({MakeFrameImage(iso, false, 2048, 0, 0), MakeFrameImage(iso, false, 8192, 2, 3)}, "fuzz.cso", 11);
		Fuzz({MakeFrameImage(iso, true, 2048, 0, 0), MakeFrameImage(iso, true, 16384, 4, 2)}, "fuzz.zso", 12);
	}

	// The stream without an index (each open scans it), then the index file of a good stream.
	TEST_F(DiscImageFuzz, GzipImagesAndTheirIndexFiles)
	{
		const Bytes gz = Gzip(SmallIso());
		Fuzz({gz}, "fuzz.gz", 21, [](const std::string& path) { std::filesystem::remove(path + ".pindex.tmp"); });

		const std::string path = TestImages::Dir().File("fuzz_index.gz");
		TestImages::WriteBytes(path, gz);
		std::filesystem::remove(path + ".pindex.tmp");
		TryImage(path);
		const Bytes index = TestDisc::ReadBytes(path + ".pindex.tmp");
		ASSERT_FALSE(index.empty());
		TestFuzz fuzz(22);
		const std::vector<Bytes> index_seeds = {index};
		fuzz.Run(index_seeds, MUTANTS, SECONDS, [&](std::span<const uint8_t> bytes) {
			TestImages::WriteBytes(path + ".pindex.tmp", Bytes(bytes.begin(), bytes.end()));
			TryImage(path);
		});
	}

	TEST_F(DiscImageFuzz, ChdImages)
	{
		const Bytes& iso = SmallIso();
		Bytes frames;
		for (uint32_t lsn = 0; lsn < iso.size() / 2048; lsn++)
			TestImages::AppendRawSector(frames, iso.data() + lsn * 2048, lsn, 2448);
		const std::string track = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW_RAW FRAMES:" + std::to_string(iso.size() / 2048) +
								  " PREGAP:0 PGTYPE:MODE2 PGSUB:RW POSTGAP:0";
		Fuzz({MakeChd(iso, 8192, 2048, ""), MakeChd(frames, 2448 * 4, 2448, track)}, "fuzz.chd", 31);
	}

	// Block dumps: the header, then records of a sector number and the sector, in the order read.
	TEST_F(DiscImageFuzz, BlockDumps)
	{
		const Bytes& iso = SmallIso();
		Bytes dump = {'B', 'D', 'V', '2'};
		dump.resize(16, 0);
		Put32(dump, 4, 2048);
		Put32(dump, 8, static_cast<uint32_t>(iso.size() / 2048));
		for (const uint32_t lsn : {16u, 17u, 0u, 18u, 19u, 20u, 21u, 22u, 23u, 24u})
		{
			if (lsn >= iso.size() / 2048)
				continue;
			const size_t at = dump.size();
			dump.resize(at + 4);
			Put32(dump, at, lsn);
			dump.insert(dump.end(), iso.begin() + lsn * 2048, iso.begin() + (lsn + 1) * 2048);
		}
		Fuzz({dump}, "fuzz.dump", 35);
	}

	// The ISO 9660 reader over the disc in memory: the volume descriptor, directories walked by path
	// and whole files.
	TEST_F(DiscImageFuzz, Iso9660Reader)
	{
		TestFuzz fuzz(41);
		const std::vector<Bytes> seeds = {SmallIso()};
		const size_t mutants = fuzz.Run(seeds, MUTANTS * 5, SECONDS, [](std::span<const uint8_t> bytes) {
			TestDisc::Disc disc;
			disc.sectors.assign(bytes.begin(), bytes.end());
			TestDisc::Insert(std::move(disc));
			ISOReader reader;
			Error error;
			if (reader.Open(&error))
			{
				std::vector<uint8_t> data;
				for (const char* path : {"SYSTEM.CNF", "sub/deeper/DATA.BIN", "/", "sub", "SLUS_123.45", "sub/deeper/missing"})
				{
					Error file_error;
					if (!reader.ReadFile(path, &data, &file_error))
					{
						EXPECT_FALSE(file_error.GetDescription().empty()) << path;
					}
					reader.FileExists(path, nullptr);
				}
			}
			else
			{
				EXPECT_FALSE(error.GetDescription().empty());
			}
			TestDisc::Eject();
		});
		EXPECT_GT(mutants, 0u);
	}
} // namespace DiscImageFuzzTests
