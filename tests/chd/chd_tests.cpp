#include "chd/ChdCdrom.h"
#include "chd/chd.h"
#include "tests/TestTempDir.h"
#include "tests/chd/ChdTestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ChdTests
{
	using namespace ChdTestFiles;

	constexpr uint32_t kRawHunk = 4096;
	constexpr uint32_t kRawUnit = 512;

	// Hunks of every kind a writer meets: zeros, text, a stereo tone (16-bit little-endian samples),
	// noise (stored as it is), copies of an earlier hunk; then a partial hunk.
	std::vector<uint8_t> MakeRawData(uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::vector<uint8_t> data;
		for (int hunk = 0; hunk < 30; hunk++)
		{
			std::vector<uint8_t> h(kRawHunk, 0);
			switch (hunk % 5)
			{
				case 0:
					break;
				case 1:
				{
					const std::string text = "Hunk " + std::to_string(hunk) + " of the test image, seed " + std::to_string(seed) + ". ";
					for (size_t i = 0; i < h.size(); i++)
						h[i] = static_cast<uint8_t>(text[i % text.size()] ^ ((i / 512) & 1));
					break;
				}
				case 2:
					for (size_t i = 0; i < h.size() / 4; i++)
					{
						const int16_t left = static_cast<int16_t>(9000 * std::sin((i + hunk * 1024) * 0.031));
						const int16_t right = static_cast<int16_t>(7000 * std::sin((i + hunk * 1024) * 0.047 + 1.0));
						h[i * 4 + 0] = static_cast<uint8_t>(left);
						h[i * 4 + 1] = static_cast<uint8_t>(left >> 8);
						h[i * 4 + 2] = static_cast<uint8_t>(right);
						h[i * 4 + 3] = static_cast<uint8_t>(right >> 8);
					}
					break;
				case 3:
					for (uint8_t& b : h)
						b = static_cast<uint8_t>(rng());
					break;
				case 4:
					h.assign(data.begin() + kRawHunk * 1, data.begin() + kRawHunk * 2);
					break;
			}
			data.insert(data.end(), h.begin(), h.end());
		}
		for (int i = 0; i < 1000; i++)
			data.push_back(static_cast<uint8_t>(i * 3));
		return data;
	}

	// A Mode 1 sector at a frame: sync, header (MSF from 00:02:00), data, EDC, zeros, parity.
	void MakeMode1Sector(uint8_t* sector, uint32_t lba, uint32_t seed)
	{
		std::memcpy(sector, ChdCdSyncHeader, 12);
		const uint32_t frame = lba + 150;
		auto bcd = [](uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
		sector[12] = bcd(frame / 75 / 60);
		sector[13] = bcd((frame / 75) % 60);
		sector[14] = bcd(frame % 75);
		sector[15] = 1;
		for (uint32_t i = 0; i < 2048; i++)
			sector[16 + i] = static_cast<uint8_t>((i % 7 == 0) ? (lba * 13 + seed) : ("CD sector data "[i % 15]));
		// EDC: CRC-32 of bytes 0..2063 with the reflected polynomial 0xD8018001, no inversion.
		uint32_t edc = 0;
		for (uint32_t i = 0; i < 2064; i++)
		{
			edc ^= sector[i];
			for (int bit = 0; bit < 8; bit++)
				edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
		}
		for (int i = 0; i < 4; i++)
			sector[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
		std::memset(sector + 2068, 0, 8);
		ChdCdGenerateEcc(sector);
	}

	class ChdTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_dir = std::make_unique<TestTempDir>("chd");
			s_raw = MakeRawData(1);
			WriteFile(File("raw.bin"), s_raw);
		}
		static void TearDownTestSuite() { s_dir.reset(); }

		static std::string File(const std::string& name) { return s_dir->File(name); }

		// Opens a file without a parent, reads it whole and expects it to equal `expected`.
		static void ExpectReadsBack(const std::string& path, const std::vector<uint8_t>& expected)
		{
			chd_file* chd = nullptr;
			ASSERT_EQ(Open(path, nullptr, &chd), CHDERR_NONE) << path;
			chd_error err;
			const std::vector<uint8_t> data = ReadAll(chd, &err);
			EXPECT_EQ(err, CHDERR_NONE) << chd_error_string(err);
			EXPECT_TRUE(data == expected) << path << ": " << data.size() << " bytes read, " << expected.size() << " expected";
			chd_close(chd);
		}

		static inline std::unique_ptr<TestTempDir> s_dir;
		static inline std::vector<uint8_t> s_raw;
	};

	// Every codec chdman offers for raw data, alone and together, and no compression at all: the hunks
	// read back as chdman extracts them, which is the data it was made from.
	TEST_F(ChdTest, RawImagesOfEveryCodecReadBackAsChdmanExtractsThem)
	{
		for (const char* codecs : {"none", "zlib", "lzma", "huff", "flac", "zlib,lzma,huff,flac"})
		{
			SCOPED_TRACE(codecs);
			std::string name = std::string("raw-") + codecs;
			for (char& c : name)
				c = (c == ',') ? '-' : c;
			const std::string chd = File(name + ".chd");
			const std::string extracted = File(name + ".out");
			ASSERT_TRUE(Chdman("createraw -np 1 -f -i " + File("raw.bin") + " -o " + chd + " -hs 4096 -us 512 -c " + codecs));
			ASSERT_TRUE(Chdman("extractraw -f -i " + chd + " -o " + extracted));
			ASSERT_TRUE(ReadFile(extracted) == s_raw);
			ExpectReadsBack(chd, ReadFile(extracted));

			chd_header header;
			std::FILE* fp = std::fopen(chd.c_str(), "rb");
			ASSERT_NE(fp, nullptr);
			std::fseek(fp, 77, SEEK_SET);
			EXPECT_EQ(chd_read_header_file(fp, &header), CHDERR_NONE);
			EXPECT_EQ(std::ftell(fp), 77) << "the stream's position is kept";
			std::fclose(fp);
			EXPECT_EQ(header.hunkbytes, kRawHunk);
			EXPECT_EQ(header.unitbytes, kRawUnit);
			EXPECT_EQ(header.logicalbytes, s_raw.size());
			EXPECT_EQ(header.unitcount, (s_raw.size() + kRawUnit - 1) / kRawUnit);
			EXPECT_EQ(header.hunkcount, (s_raw.size() + kRawHunk - 1) / kRawHunk);
		}
	}

	// A child made against a parent refers to the parent's units for what they share: it needs the
	// parent (code 7 without it), refuses a parent made from other data, and reads back its own data
	// with it.
	TEST_F(ChdTest, ChildReadsThroughItsParent)
	{
		std::vector<uint8_t> child = s_raw;
		for (size_t i = 0; i < 3000; i++)
			child[kRawHunk * 6 + 100 + i] ^= 0x5a;
		// A hunk that equals a parent hunk at an offset of a few units.
		std::memcpy(&child[kRawHunk * 9], &s_raw[kRawHunk * 2 + kRawUnit * 3], kRawHunk);
		WriteFile(File("child.bin"), child);
		std::vector<uint8_t> other = MakeRawData(2);
		WriteFile(File("other.bin"), other);
		for (const char* codecs : {"zlib", "lzma,huff"})
		{
			SCOPED_TRACE(codecs);
			const std::string parent = File(std::string("parent-") + codecs + ".chd");
			const std::string path = File(std::string("child-") + codecs + ".chd");
			const std::string wrong = File(std::string("other-") + codecs + ".chd");
			ASSERT_TRUE(Chdman("createraw -np 1 -f -i " + File("raw.bin") + " -o " + parent + " -hs 4096 -us 512 -c " + codecs));
			ASSERT_TRUE(Chdman("createraw -np 1 -f -i " + File("other.bin") + " -o " + wrong + " -hs 4096 -us 512 -c " + codecs));
			ASSERT_TRUE(Chdman("createraw -np 1 -f -i " + File("child.bin") + " -o " + path + " -op " + parent + " -hs 4096 -us 512 -c " + codecs));
			ASSERT_TRUE(Chdman("extractraw -f -i " + path + " -ip " + parent + " -o " + File("child.out")));
			ASSERT_TRUE(ReadFile(File("child.out")) == child);

			chd_file* chd = nullptr;
			EXPECT_EQ(Open(path, nullptr, &chd), CHDERR_REQUIRES_PARENT);
			EXPECT_EQ(chd, nullptr);

			chd_file* wrongParent = nullptr;
			ASSERT_EQ(Open(wrong, nullptr, &wrongParent), CHDERR_NONE);
			EXPECT_EQ(Open(path, wrongParent, &chd), CHDERR_INVALID_PARENT);

			chd_file* parentChd = nullptr;
			ASSERT_EQ(Open(parent, nullptr, &parentChd), CHDERR_NONE);
			ASSERT_EQ(Open(path, parentChd, &chd), CHDERR_NONE);
			chd_error err;
			EXPECT_TRUE(ReadAll(chd, &err) == child);
			EXPECT_EQ(err, CHDERR_NONE) << chd_error_string(err);
			chd_close(chd);
		}
	}

	// The parity of a sector, checked against the code's definition rather than the way it is computed:
	// each P column (24 bytes and its 2 parity bytes) and each Q diagonal (43 and 2) is a codeword of
	// the Reed-Solomon code whose checks are the plain sum and the sum weighted by powers of alpha.
	TEST(ChdCdromTest, GeneratedParityFormsCodewords)
	{
		auto mul2 = [](uint8_t v) { return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1d : 0)); };
		for (const uint8_t mode : {1, 2})
		{
			SCOPED_TRACE(static_cast<int>(mode));
			std::vector<uint8_t> sector(CD_MAX_SECTOR_DATA);
			std::mt19937 rng(mode);
			for (uint8_t& b : sector)
				b = static_cast<uint8_t>(rng());
			sector[15] = mode;
			std::vector<uint8_t> header(sector.begin() + 12, sector.begin() + 16);
			ChdCdGenerateEcc(sector.data());
			EXPECT_TRUE(std::equal(header.begin(), header.end(), sector.begin() + 12)) << "the header is kept";
			auto byteAt = [&](uint32_t offset) -> uint8_t {
				// Offsets from the header; in Mode 2 the header counts as zero.
				return (mode == 2 && offset < 4) ? 0 : sector[12 + offset];
			};
			auto check = [&](const std::vector<uint32_t>& offsets) {
				uint8_t sum = 0;
				uint8_t weighted = 0;
				for (uint32_t offset : offsets)
				{
					sum ^= byteAt(offset);
					weighted = static_cast<uint8_t>(mul2(weighted) ^ byteAt(offset));
				}
				return sum == 0 && weighted == 0;
			};
			for (uint32_t column = 0; column < 86; column++)
			{
				std::vector<uint32_t> offsets;
				for (uint32_t row = 0; row < 24; row++)
					offsets.push_back(row * 86 + column);
				offsets.push_back(2064 + column);
				offsets.push_back(2064 + 86 + column);
				EXPECT_TRUE(check(offsets)) << "P column " << column;
			}
			for (uint32_t diagonal = 0; diagonal < 52; diagonal++)
			{
				std::vector<uint32_t> offsets;
				for (uint32_t i = 0; i < 43; i++)
					offsets.push_back(2 * ((43 * (diagonal / 2) + 44 * i) % 1118) + (diagonal & 1));
				offsets.push_back(2236 + diagonal);
				offsets.push_back(2236 + 52 + diagonal);
				EXPECT_TRUE(check(offsets)) << "Q diagonal " << diagonal;
			}
		}
	}

	// A CD image of a Mode 1 track and an audio track: chdman leaves out the sync and parity of the
	// data sectors and the reader rebuilds them. Each track starts on a multiple of 4 frames; audio is
	// kept with its samples' bytes swapped. The track list is in the metadata chain.
	class ChdCdTest : public ChdTest
	{
	protected:
		static constexpr uint32_t kDataFrames = 150;
		static constexpr uint32_t kAudioFrames = 41;

		static void SetUpTestSuite()
		{
			ChdTest::SetUpTestSuite();
			s_data.assign(size_t(kDataFrames) * CD_MAX_SECTOR_DATA, 0);
			for (uint32_t lba = 0; lba < kDataFrames; lba++)
				MakeMode1Sector(&s_data[size_t(lba) * CD_MAX_SECTOR_DATA], lba, 7);
			s_audio.resize(size_t(kAudioFrames) * CD_MAX_SECTOR_DATA);
			for (size_t i = 0; i < s_audio.size() / 2; i++)
			{
				const int16_t sample = static_cast<int16_t>(12000 * std::sin(i * 0.02));
				s_audio[i * 2] = static_cast<uint8_t>(sample);
				s_audio[i * 2 + 1] = static_cast<uint8_t>(sample >> 8);
			}
			WriteFile(File("track1.bin"), s_data);
			WriteFile(File("track2.bin"), s_audio);
			WriteText(File("disc.cue"), "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
										"FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
		}

		// The frames a CD CHD holds for the disc: the sectors of each track padded to 4 frames, each
		// followed by 96 bytes of sub-channel data.
		static std::vector<uint8_t> ExpectedFrames(const std::vector<uint8_t>& subcode)
		{
			std::vector<uint8_t> frames;
			auto addTrack = [&](const std::vector<uint8_t>& sectors, bool swap) {
				const size_t count = sectors.size() / CD_MAX_SECTOR_DATA;
				for (size_t i = 0; i < (count + 3) / 4 * 4; i++)
				{
					std::vector<uint8_t> frame(CD_FRAME_SIZE, 0);
					if (i < count)
						std::memcpy(frame.data(), &sectors[i * CD_MAX_SECTOR_DATA], CD_MAX_SECTOR_DATA);
					if (swap)
						for (size_t b = 0; b < CD_MAX_SECTOR_DATA; b += 2)
							std::swap(frame[b], frame[b + 1]);
					if (!subcode.empty())
						std::memcpy(&frame[CD_MAX_SECTOR_DATA], &subcode[(frames.size() / CD_FRAME_SIZE % 8) * CD_MAX_SUBCODE_DATA], CD_MAX_SUBCODE_DATA);
					frames.insert(frames.end(), frame.begin(), frame.end());
				}
			};
			addTrack(s_data, false);
			addTrack(s_audio, true);
			return frames;
		}

		static inline std::vector<uint8_t> s_data;
		static inline std::vector<uint8_t> s_audio;
	};

	TEST_F(ChdCdTest, CdImagesOfEveryCdCodecReadBackAsChdmanExtractsThem)
	{
		for (const char* codecs : {"cdzl", "cdlz", "cdfl", "cdlz,cdzl,cdfl", "none"})
		{
			SCOPED_TRACE(codecs);
			std::string name = std::string("cd-") + codecs;
			for (char& c : name)
				c = (c == ',') ? '-' : c;
			const std::string chd = File(name + ".chd");
			ASSERT_TRUE(Chdman("createcd -np 1 -f -i " + File("disc.cue") + " -o " + chd + " -c " + codecs));
			ASSERT_TRUE(Chdman("extractcd -f -i " + chd + " -o " + File(name + ".cue") + " -ob " + File(name + ".bin")));
			std::vector<uint8_t> extracted = ReadFile(File(name + ".bin"));
			std::vector<uint8_t> source = s_data;
			source.insert(source.end(), s_audio.begin(), s_audio.end());
			ASSERT_TRUE(extracted == source) << "chdman's own round trip";

			chd_file* file = nullptr;
			ASSERT_EQ(Open(chd, nullptr, &file), CHDERR_NONE);
			const chd_header* header = chd_get_header(file);
			EXPECT_EQ(header->unitbytes, CD_FRAME_SIZE);
			EXPECT_EQ(header->hunkbytes % CD_FRAME_SIZE, 0u);
			chd_error err;
			const std::vector<uint8_t> frames = ReadAll(file, &err);
			EXPECT_EQ(err, CHDERR_NONE) << chd_error_string(err);
			const std::vector<uint8_t> expected = ExpectedFrames({});
			ASSERT_GE(frames.size(), expected.size());
			EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frames.begin()));

			char text[256] = {};
			uint32_t length = 0;
			uint32_t tag = 0;
			ASSERT_EQ(chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, 0, text, sizeof(text), &length, &tag, nullptr), CHDERR_NONE);
			EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
			EXPECT_EQ(length, std::strlen(text) + 1);
			EXPECT_STREQ(text, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:150 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
			ASSERT_EQ(chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, 1, text, sizeof(text), &length, nullptr, nullptr), CHDERR_NONE);
			EXPECT_EQ(std::string(text).substr(0, 35), "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRA");
			// A short buffer gets what fits and the whole length.
			char shortText[8] = {};
			ASSERT_EQ(chd_get_metadata(file, 0, 1, shortText, sizeof(shortText), &length, &tag, nullptr), CHDERR_NONE);
			EXPECT_EQ(std::string(shortText, 8), "TRACK:2 ");
			EXPECT_EQ(chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, 2, text, sizeof(text), &length, nullptr, nullptr), CHDERR_METADATA_NOT_FOUND);
			EXPECT_EQ(chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, 0, text, sizeof(text), &length, nullptr, nullptr), CHDERR_METADATA_NOT_FOUND);
			chd_close(file);
		}
	}

	std::vector<uint8_t> ZstdCompress(const uint8_t* data, size_t size)
	{
		std::vector<uint8_t> out(ZSTD_compressBound(size));
		out.resize(ZSTD_compress(out.data(), out.size(), data, size, 19));
		return out;
	}

	// chdman writes no Zstandard hunks: these files hold hunks compressed here with libzstd, beside
	// stored hunks and copies of earlier hunks.
	TEST_F(ChdTest, ZstdHunksCompressedWithLibzstdReadBack)
	{
		Layout layout;
		layout.compression[0] = CHD_CODEC_ZSTD;
		layout.hunkbytes = kRawHunk;
		layout.unitbytes = kRawUnit;
		layout.logicalbytes = s_raw.size();
		std::vector<uint8_t> padded = s_raw;
		padded.resize((s_raw.size() + kRawHunk - 1) / kRawHunk * kRawHunk, 0);
		std::vector<Hunk> hunks;
		for (size_t i = 0; i < padded.size() / kRawHunk; i++)
		{
			const uint8_t* data = &padded[i * kRawHunk];
			Hunk hunk;
			hunk.crc = ChdCrc16(data, kRawHunk);
			if (i % 5 == 4)
			{
				hunk.kind = 5;
				hunk.reference = 1;
				hunk.crc = 0;
			}
			else if (i % 5 == 3)
			{
				hunk.stored.assign(data, data + kRawHunk);
			}
			else
			{
				hunk.kind = 0;
				hunk.stored = ZstdCompress(data, kRawHunk);
			}
			hunks.push_back(hunk);
		}
		WriteChd(File("zstd.chd"), layout, hunks);
		ExpectReadsBack(File("zstd.chd"), s_raw);
	}

	// CD frames in cdzs hunks made here: sectors and sub-channel data as two Zstandard streams, the
	// Mode 1 sectors without sync and parity (rebuilt on reading), sub-channel bytes that are not zero.
	TEST_F(ChdCdTest, CdzsHunksCompressedWithLibzstdReadBackWithParityRebuilt)
	{
		std::vector<uint8_t> subcode(8 * CD_MAX_SUBCODE_DATA);
		for (size_t i = 0; i < subcode.size(); i++)
			subcode[i] = static_cast<uint8_t>(i * 5 + 1);
		const std::vector<uint8_t> frames = ExpectedFrames(subcode);
		constexpr uint32_t kFramesPerHunk = 8;
		Layout layout;
		layout.compression[0] = CHD_CODEC_CD_ZSTD;
		layout.hunkbytes = kFramesPerHunk * CD_FRAME_SIZE;
		layout.unitbytes = CD_FRAME_SIZE;
		layout.logicalbytes = frames.size();
		const size_t hunkCount = (frames.size() + layout.hunkbytes - 1) / layout.hunkbytes;
		std::vector<uint8_t> padded = frames;
		padded.resize(hunkCount * layout.hunkbytes, 0);
		std::vector<Hunk> hunks;
		uint32_t elided = 0;
		for (size_t h = 0; h < hunkCount; h++)
		{
			const uint8_t* hunkData = &padded[h * layout.hunkbytes];
			std::vector<uint8_t> sectors(kFramesPerHunk * CD_MAX_SECTOR_DATA);
			std::vector<uint8_t> sub(kFramesPerHunk * CD_MAX_SUBCODE_DATA);
			uint8_t eccBits = 0;
			for (uint32_t f = 0; f < kFramesPerHunk; f++)
			{
				uint8_t* sector = &sectors[f * CD_MAX_SECTOR_DATA];
				std::memcpy(sector, hunkData + f * CD_FRAME_SIZE, CD_MAX_SECTOR_DATA);
				std::memcpy(&sub[f * CD_MAX_SUBCODE_DATA], hunkData + f * CD_FRAME_SIZE + CD_MAX_SECTOR_DATA, CD_MAX_SUBCODE_DATA);
				if (std::memcmp(sector, ChdCdSyncHeader, 12) == 0)
				{
					eccBits |= static_cast<uint8_t>(1 << f);
					std::memset(sector, 0, 12);
					std::memset(sector + 2076, 0, CD_MAX_SECTOR_DATA - 2076);
					elided++;
				}
			}
			const std::vector<uint8_t> base = ZstdCompress(sectors.data(), sectors.size());
			const std::vector<uint8_t> rest = ZstdCompress(sub.data(), sub.size());
			Hunk hunk;
			hunk.kind = 0;
			hunk.crc = ChdCrc16(hunkData, layout.hunkbytes);
			hunk.stored = {eccBits, static_cast<uint8_t>(base.size() >> 8), static_cast<uint8_t>(base.size())};
			hunk.stored.insert(hunk.stored.end(), base.begin(), base.end());
			hunk.stored.insert(hunk.stored.end(), rest.begin(), rest.end());
			hunks.push_back(hunk);
		}
		EXPECT_EQ(elided, kDataFrames);
		WriteChd(File("cdzs.chd"), layout, hunks, {{CDROM_TRACK_METADATA2_TAG, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW_RAW FRAMES:150 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"}});
		ExpectReadsBack(File("cdzs.chd"), frames);
	}

	// Damaged and lying files fail to open or to read, with the code that says why; nothing reads out
	// of bounds, divides by zero or loops (the sanitizers watch).
	TEST_F(ChdTest, DamagedFilesFailCleanly)
	{
		const std::string good = File("damage-source.chd");
		ASSERT_TRUE(Chdman("createraw -np 1 -f -i " + File("raw.bin") + " -o " + good + " -hs 4096 -us 512 -c zlib"));
		const std::vector<uint8_t> original = ReadFile(good);
		const uint64_t mapOffset = ChdReadBE64(&original[40]);
		const uint32_t mapBytes = ChdReadBE32(&original[mapOffset]);

		struct Case
		{
			const char* name;
			std::function<void(std::vector<uint8_t>&)> damage;
			chd_error open;
			chd_error read; // when the open succeeds
		};
		auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { PutBE(f, at, v, 4); };
		auto put64 = [](std::vector<uint8_t>& f, size_t at, uint64_t v) { PutBE(f, at, v, 8); };
		const std::vector<Case> cases = {
			{"not a CHD", [](auto& f) { f[0] = 'X'; }, CHDERR_INVALID_FILE, CHDERR_NONE},
			{"version 4", [&](auto& f) { put32(f, 12, 4); }, CHDERR_UNSUPPORTED_VERSION, CHDERR_NONE},
			{"version 3", [&](auto& f) { put32(f, 12, 3); }, CHDERR_UNSUPPORTED_VERSION, CHDERR_NONE},
			{"header length", [&](auto& f) { put32(f, 8, 100); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"hunk bytes 0", [&](auto& f) { put32(f, 56, 0); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"unit bytes 0", [&](auto& f) { put32(f, 60, 0); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"unit larger than a hunk", [&](auto& f) { put32(f, 60, 8192); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"hunk count past 32 bits", [&](auto& f) { put64(f, 32, ~uint64_t(0)); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"more hunks than the map can describe", [&](auto& f) { put64(f, 32, uint64_t(1) << 40); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"map offset past the file", [&](auto& f) { put64(f, 40, f.size() + 4096); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"map offset near 2^64", [&](auto& f) { put64(f, 40, ~uint64_t(0) - 4); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"map length past the file", [&](auto& f) { put32(f, mapOffset, mapBytes + 100000); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"map cut", [&](auto& f) { f.resize(mapOffset + 16 + mapBytes / 2); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"map bit flipped", [&](auto& f) { f[mapOffset + 16 + mapBytes / 2] ^= 0x10; }, CHDERR_DECOMPRESSION_ERROR, CHDERR_NONE},
			{"map CRC", [&](auto& f) { f[mapOffset + 10] ^= 1; }, CHDERR_DECOMPRESSION_ERROR, CHDERR_NONE},
			{"unknown codec", [&](auto& f) { put32(f, 16, ChdFourCC('a', 'b', 'c', 'd')); }, CHDERR_UNSUPPORTED_FORMAT, CHDERR_NONE},
			{"CD codec with hunks of no whole frames", [&](auto& f) { put32(f, 16, CHD_CODEC_CD_ZLIB); }, CHDERR_UNSUPPORTED_FORMAT, CHDERR_NONE},
			{"header cut", [](auto& f) { f.resize(100); }, CHDERR_READ_ERROR, CHDERR_NONE},
			{"hunk data flipped", [](auto& f) { f[400] ^= 0xff; }, CHDERR_NONE, CHDERR_DECOMPRESSION_ERROR},
			{"hunks cut away", [&](auto& f) { f.erase(f.begin() + 2000, f.begin() + mapOffset); }, CHDERR_INVALID_DATA, CHDERR_NONE},
			{"parent digest set", [](auto& f) { f[110] = 1; }, CHDERR_REQUIRES_PARENT, CHDERR_NONE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint8_t> bytes = original;
			c.damage(bytes);
			WriteFile(File("damaged.chd"), bytes);
			chd_file* chd = nullptr;
			const chd_error err = Open(File("damaged.chd"), nullptr, &chd);
			EXPECT_EQ(err, c.open) << chd_error_string(err);
			if (err != CHDERR_NONE)
			{
				EXPECT_EQ(chd, nullptr);
				EXPECT_STRNE(chd_error_string(err), "");
				continue;
			}
			chd_error readErr;
			ReadAll(chd, &readErr);
			EXPECT_EQ(readErr, c.read) << chd_error_string(readErr);
			chd_close(chd);
		}
	}

	// Map entries and metadata chains a writer would not make: a hunk copied from itself or from a
	// later hunk, a stored hunk past the file, a compressed stream that decodes short, a metadata
	// entry pointing back at itself or past the file.
	TEST_F(ChdTest, LyingMapEntriesAndMetadataChainsFail)
	{
		std::vector<uint8_t> zeros(kRawHunk, 0);
		const uint16_t zeroCrc = ChdCrc16(zeros.data(), zeros.size());
		Layout layout;
		layout.compression[0] = CHD_CODEC_ZLIB;
		layout.hunkbytes = kRawHunk;
		layout.unitbytes = kRawUnit;
		layout.logicalbytes = 3 * kRawHunk;
		auto deflated = [&](size_t size) {
			Hunk h;
			h.kind = 0;
			h.stored = ChdTestFiles::Deflate(zeros.data(), size, -MAX_WBITS, 9);
			h.crc = zeroCrc;
			return h;
		};
		Hunk self;
		self.kind = 5;

		struct Case
		{
			const char* name;
			std::vector<Hunk> hunks;
			chd_error read;
		};
		Hunk selfHunk0 = self;
		Hunk selfHunk2 = self;
		selfHunk2.reference = 2;
		Hunk selfHunk1 = self;
		selfHunk1.reference = 1;
		Hunk wrongCrc = deflated(kRawHunk);
		wrongCrc.crc ^= 1;
		const std::vector<Case> cases = {
			{"copies of earlier hunks", {deflated(kRawHunk), selfHunk0, selfHunk1}, CHDERR_NONE},
			{"copy of itself", {deflated(kRawHunk), selfHunk1, deflated(kRawHunk)}, CHDERR_INVALID_DATA},
			{"copy of a later hunk", {deflated(kRawHunk), selfHunk2, deflated(kRawHunk)}, CHDERR_INVALID_DATA},
			{"stream decodes short", {deflated(kRawHunk), deflated(kRawHunk - 1), deflated(kRawHunk)}, CHDERR_DECOMPRESSION_ERROR},
			{"hunk CRC", {deflated(kRawHunk), wrongCrc, deflated(kRawHunk)}, CHDERR_DECOMPRESSION_ERROR},
			{"parent unit without a parent", {deflated(kRawHunk), Hunk{6, {}, 0, 0}, deflated(kRawHunk)}, CHDERR_REQUIRES_PARENT},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			WriteChd(File("lying.chd"), layout, c.hunks);
			chd_file* chd = nullptr;
			ASSERT_EQ(Open(File("lying.chd"), nullptr, &chd), CHDERR_NONE);
			chd_error err;
			ReadAll(chd, &err);
			EXPECT_EQ(err, c.read) << chd_error_string(err);
			chd_close(chd);
		}

		// Metadata: a chain of two entries, then the second pointing back at the first, then past the file.
		const std::vector<Hunk> plain = {deflated(kRawHunk), deflated(kRawHunk), deflated(kRawHunk)};
		WriteChd(File("meta.chd"), layout, plain, {{CDROM_TRACK_METADATA_TAG, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4"}, {ChdFourCC('X', 'Y', 'Z', 'W'), "x"}});
		std::vector<uint8_t> bytes = ReadFile(File("meta.chd"));
		const uint64_t first = ChdReadBE64(&bytes[48]);
		const uint64_t second = ChdReadBE64(&bytes[first + 8]);
		char text[64];
		uint32_t length = 0;
		chd_file* chd = nullptr;
		ASSERT_EQ(Open(File("meta.chd"), nullptr, &chd), CHDERR_NONE);
		EXPECT_EQ(chd_get_metadata(chd, ChdFourCC('X', 'Y', 'Z', 'W'), 0, text, sizeof(text), &length, nullptr, nullptr), CHDERR_NONE);
		EXPECT_STREQ(text, "x");
		chd_close(chd);

		// A chain that loops (back to the first entry, or the first entry onto itself) or leaves the
		// file is refused at open: no lookup walks it again.
		const std::vector<uint8_t> chained = bytes;
		const struct
		{
			const char* name;
			uint64_t at;
			uint64_t next;
		} chains[] = {{"second back to the first", second + 8, first}, {"first onto itself", first + 8, first},
			{"past the file", second + 8, bytes.size() + 100}, {"header cut by the end", second + 8, bytes.size() - 8}};
		for (const auto& c : chains)
		{
			SCOPED_TRACE(c.name);
			bytes = chained;
			PutBE(bytes, c.at, c.next, 8);
			WriteFile(File("meta-loop.chd"), bytes);
			EXPECT_EQ(Open(File("meta-loop.chd"), nullptr, &chd), CHDERR_INVALID_METADATA);
			EXPECT_EQ(chd, nullptr);
		}

		bytes = chained;
		PutBE(bytes, first + 4, 0x01ffffff, 4);
		WriteFile(File("meta-long.chd"), bytes);
		ASSERT_EQ(Open(File("meta-long.chd"), nullptr, &chd), CHDERR_NONE);
		EXPECT_EQ(chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, 0, text, sizeof(text), &length, nullptr, nullptr), CHDERR_INVALID_METADATA);
		chd_close(chd);
	}

	// Sizes that would make a reader allocate gigabytes are refused at open, before any of it is
	// allocated: a hunk of 2 GiB (in a file that stores none), and a logical size of 1 TiB in 4 KiB
	// hunks whose compressed map is large enough to describe them all in runs of copies (3 GiB of
	// decoded map).
	TEST_F(ChdTest, SizesBeyondAnyWriterAreRefusedAtOpen)
	{
		auto header = [](uint32_t codec, uint64_t logical, uint32_t hunkbytes, uint32_t unitbytes) {
			std::vector<uint8_t> out(CHD_V5_HEADER_SIZE, 0);
			std::memcpy(out.data(), "MComprHD", 8);
			PutBE(out, 8, CHD_V5_HEADER_SIZE, 4);
			PutBE(out, 12, 5, 4);
			PutBE(out, 16, codec, 4);
			PutBE(out, 32, logical, 8);
			PutBE(out, 40, CHD_V5_HEADER_SIZE, 8);
			PutBE(out, 56, hunkbytes, 4);
			PutBE(out, 60, unitbytes, 4);
			return out;
		};

		// One uncompressed hunk of 0x7FFFF800 bytes, its map entry 0 (a hunk of zeros).
		std::vector<uint8_t> huge_hunk = header(CHD_CODEC_NONE, 0x7FFFF800, 0x7FFFF800, 2048);
		huge_hunk.resize(huge_hunk.size() + 4, 0);

		// 2^28 hunks; a map of 123,000 bytes could code that many hunks in runs.
		const uint32_t map_bytes = 123000;
		std::vector<uint8_t> huge_map = header(CHD_CODEC_ZLIB, uint64_t(1) << 40, 4096, 512);
		ASSERT_LE((uint64_t(1) << 28), uint64_t(map_bytes) * 8 * 273);
		huge_map.resize(huge_map.size() + 16 + map_bytes, 0);
		PutBE(huge_map, CHD_V5_HEADER_SIZE, map_bytes, 4);
		huge_map[CHD_V5_HEADER_SIZE + 12] = 24;
		huge_map[CHD_V5_HEADER_SIZE + 13] = 32;
		huge_map[CHD_V5_HEADER_SIZE + 14] = 32;

		for (const auto& [name, bytes] : {std::pair{"hunk of 2 GiB", huge_hunk}, std::pair{"map of 3 GiB", huge_map}})
		{
			SCOPED_TRACE(name);
			WriteFile(File("huge.chd"), bytes);
			chd_file* chd = nullptr;
			EXPECT_EQ(Open(File("huge.chd"), nullptr, &chd), CHDERR_INVALID_DATA);
			EXPECT_EQ(chd, nullptr);
		}
	}
} // namespace ChdTests
