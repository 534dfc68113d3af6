#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CsoFileReader.h"
#include "core/CDVD/DiscImageFile.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace CsoFileReaderTests
{
	using TestImages::Iso;
	using TestImages::IsoSectors;

	// Frame-compressed images made with Python: deflate frames from its zlib module, LZ4 blocks from
	// the lz4 module. Frames are stored uncompressed every `plain` frames (and wherever compressing
	// does not help), positions are aligned to 2^shift, and frame `short` is compressed from half of
	// its bytes only.
	const char* MAKE_CSO = R"(
import struct, sys, zlib
import lz4.block
src, dst, kind, frame, shift, plain, header_size, short = sys.argv[1:9]
frame, shift, plain, header_size, short = int(frame), int(shift), int(plain), int(header_size), int(short)
data = open(src, 'rb').read()
frames = (len(data) + frame - 1) // frame
def align(p):
    a = 1 << shift
    return (p + a - 1) // a * a
cur = align(24 + 4 * (frames + 1))
entries, blobs = [], []
for i in range(frames):
    raw = data[i * frame:(i + 1) * frame]
    source = raw[:len(raw) // 2] if i == short else raw
    if kind == 'cso':
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        comp = c.compress(source) + c.flush()
    else:
        comp = lz4.block.compress(source, store_size=False)
    stored_plain = i != short and ((plain and i % plain == 0) or len(comp) >= len(raw))
    blob = raw if stored_plain else comp
    entries.append((cur >> shift) | (0x80000000 if stored_plain else 0))
    blobs.append((cur, blob))
    cur = align(cur + len(blob))
entries.append(cur >> shift)
out = bytearray(cur)
magic = b'CISO' if kind == 'cso' else b'ZISO'
out[0:24] = magic + struct.pack('<IQIBBH', header_size, len(data), frame, 1, shift, 0)
for i, e in enumerate(entries):
    out[24 + 4 * i:28 + 4 * i] = struct.pack('<I', e)
for p, b in blobs:
    out[p:p + len(b)] = b
open(dst, 'wb').write(out)
)";

	struct Making
	{
		std::string kind = "cso";
		uint32_t frame = 2048;
		uint32_t shift = 0;
		uint32_t plain = 0;
		uint32_t header_size = 24;
		int short_frame = -1;
	};

	// Compresses the bytes into a file of that kind; the file's bytes.
	std::vector<uint8_t> Make(const std::vector<uint8_t>& data, const Making& m, const std::string& name)
	{
		const std::string src = TestImages::Dir().File("cso_source.bin");
		const std::string dst = TestImages::Dir().File(name);
		TestImages::WriteBytes(src, data);
		const std::string args = "'" + src + "' '" + dst + "' " + m.kind + " " + std::to_string(m.frame) + " " +
								 std::to_string(m.shift) + " " + std::to_string(m.plain) + " " +
								 std::to_string(m.header_size) + " " + std::to_string(m.short_frame);
		EXPECT_EQ(TestImages::RunPython(MAKE_CSO, args), 0) << "python3-lz4 is needed";
		return TestDisc::ReadBytes(dst);
	}

	std::string OpenImage(const std::string& path)
	{
		Error error;
		if (cdvdImageTable.open(path, &error))
			return "";
		return error.GetDescription().empty() ? "(no message)" : error.GetDescription();
	}

	void ExpectImageReadsAsIso()
	{
		std::vector<uint8_t> user(2048);
		for (uint32_t lsn = 0; lsn < IsoSectors(); lsn++)
		{
			ASSERT_EQ(cdvdImageTable.readSector(user.data(), lsn, 3), 0) << lsn;
			ASSERT_EQ(std::memcmp(user.data(), Iso().data() + lsn * 2048, 2048), 0) << lsn;
		}
	}

	class CsoImage : public ::testing::Test
	{
	protected:
		void TearDown() override { cdvdImageTable.close(); }
	};

	TEST_F(CsoImage, ImagesReadBackAsTheyWereMade)
	{
		const struct
		{
			const char* extension;
			Making making;
		} cases[] = {
			{"cso", {"cso", 2048, 0, 0, 24, -1}},
			// A header size of 32 leaves the index at byte 24 all the same.
			{"cso", {"cso", 8192, 2, 5, 32, -1}},
			{"zso", {"zso", 2048, 0, 0, 24, -1}},
			{"zso", {"zso", 4096, 3, 3, 24, -1}},
			// Frames of four sectors aligned to 16 bytes: the last holds the image's odd sector and
			// is stored with padding after its block.
			{"zso", {"zso", 8192, 4, 0, 24, -1}},
			{"cso", {"cso", 8192, 4, 0, 24, -1}},
		};
		ASSERT_NE(IsoSectors() % 4, 0u) << "the image's last frame of four sectors is to be short";
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.extension << " frame " << c.making.frame << " shift " << c.making.shift);
			const std::string path = TestImages::Dir().File(std::string("image.") + c.extension);
			Make(Iso(), c.making, std::string("image.") + c.extension);
			{
				TestLogCapture log;
				ASSERT_EQ(OpenImage(path), "");
				EXPECT_TRUE(log.Contains("  Image type  = CD\n")) << log.Text();
			}
			EXPECT_EQ(TestImages::OpenBlockCount(), IsoSectors());
			ExpectImageReadsAsIso();

			// Precached: frames come from memory, with the file gone.
			auto progress = ProgressCallback::CreateNullProgressCallback();
			Error error;
			ASSERT_TRUE(cdvdImageTable.precache(progress.get(), &error)) << error.GetDescription();
			std::filesystem::remove(path);
			ExpectImageReadsAsIso();
			cdvdImageTable.close();
		}
	}

	TEST_F(CsoImage, AnImageEndingInsideAFrameHasOneFrameMore)
	{
		// The ISO and 1000 bytes more: the last frame holds them (compressed, decoding to less than a
		// frame), the sector count leaves them out.
		std::vector<uint8_t> data = Iso();
		data.push_back(0x77);
		data.resize(data.size() + 999, 0);
		for (const char* kind : {"cso", "zso"})
		{
			SCOPED_TRACE(kind);
			Make(data, {kind, 2048, 0, 0, 24, -1}, "tail.cso");
			CsoFileReader reader;
			ASSERT_TRUE(reader.Open(TestImages::Dir().File("tail.cso"), nullptr));
			EXPECT_EQ(reader.GetBlockCount(), IsoSectors());
			EXPECT_EQ(reader.GetChunk(static_cast<uint64_t>(IsoSectors()) * 2048).id, IsoSectors());
			EXPECT_EQ(reader.GetChunk(data.size()).id, -1);
			std::vector<uint8_t> frame(2048, 0xEE);
			ASSERT_EQ(reader.ReadChunk(frame.data(), IsoSectors()), 2048);
			EXPECT_EQ(frame[0], 0x77);
			EXPECT_EQ(frame[1], 0);
			EXPECT_EQ(frame[1500], 0);
			reader.Close();
		}
	}

	TEST_F(CsoImage, DamagedFilesAreRefused)
	{
		const std::vector<uint8_t> good = Make(Iso(), {}, "good.cso");
		const uint32_t frames = IsoSectors();
		auto put32 = [](std::vector<uint8_t>& v, size_t offset, uint32_t value) {
			for (int i = 0; i < 4; i++)
				v[offset + i] = static_cast<uint8_t>(value >> (8 * i));
		};
		auto entry = [&](uint32_t i) {
			return static_cast<uint32_t>(good[24 + 4 * i] | (good[25 + 4 * i] << 8) | (good[26 + 4 * i] << 16) |
										 (good[27 + 4 * i] << 24));
		};
		auto with = [&](std::function<void(std::vector<uint8_t>&)> change) {
			std::vector<uint8_t> v = good;
			change(v);
			return v;
		};
		const struct
		{
			const char* name;
			std::vector<uint8_t> bytes;
			const char* message;
		} cases[] = {
			{"magic", with([](auto& v) { v[0] = 'X'; }), "File is not a CSO or ZSO."},
			{"magic end", with([](auto& v) { v[3] = 'X'; }), "File is not a CSO or ZSO."},
			{"version 2", with([](auto& v) { v[20] = 2; }), "Only CSOv1 files are supported."},
			{"ZSO version 2", with([](auto& v) { v[0] = 'Z'; v[20] = 2; }), "Only CSOv1 files are supported."},
			{"frame size 0", with([&](auto& v) { put32(v, 16, 0); }), "CSO frame size must be at least one sector."},
			{"frame size 1024", with([&](auto& v) { put32(v, 16, 1024); }), "CSO frame size must be at least one sector."},
			{"frame size 3000", with([&](auto& v) { put32(v, 16, 3000); }), "CSO frame size must be a power of two."},
			// One frame of 2 GiB would be the whole image (its index fits): its buffer is never allocated.
			{"frame size 2^31", with([&](auto& v) { put32(v, 16, 0x80000000u); }), "CSO frame size is too large."},
			{"frame size 32 MiB", with([&](auto& v) { put32(v, 16, 32u << 20); }), "CSO frame size is too large."},
			{"cut in the header", TestImages::Slice(good, 0, 20), "Failed to read CSO file header."},
			// The index of a lying total size does not fit in the file: nothing is allocated for it.
			{"total size 1 TiB", with([&](auto& v) { put32(v, 12, 256); }), "Unable to read index data from CSO."},
			{"total size 2^64 - 1", with([&](auto& v) { put32(v, 8, 0xFFFFFFFF); put32(v, 12, 0xFFFFFFFF); }),
				"Unable to read index data from CSO."},
			{"cut in the index", TestImages::Slice(good, 0, 24 + 4 * frames), "Unable to read index data from CSO."},
			{"cut in the frames", TestImages::Slice(good, 0, good.size() - 100), "CSO index is corrupted."},
			{"entry going back", with([&](auto& v) { put32(v, 24 + 4 * 10, entry(9) - 1); }), "CSO index is corrupted."},
			{"entry past the end", with([&](auto& v) { put32(v, 24 + 4 * 10, static_cast<uint32_t>(good.size() + 1)); }),
				"CSO index is corrupted."},
			{"index shift 40", with([](auto& v) { v[21] = 40; }), "CSO index shift is too large."},
		};
		for (const auto& c : cases)
		{
			const std::string path = TestImages::Dir().File("bad.cso");
			TestImages::WriteBytes(path, c.bytes);
			EXPECT_EQ(OpenImage(path), c.message) << c.name;
			EXPECT_TRUE(TestImages::NoImageOpen()) << c.name;
		}
	}

	TEST_F(CsoImage, DamagedFramesFailTheirReads)
	{
		std::vector<uint8_t> cso = Make(Iso(), {}, "frames.cso");
		auto entry = [&](uint32_t i) {
			return static_cast<uint32_t>(cso[24 + 4 * i] | (cso[25 + 4 * i] << 8) | (cso[26 + 4 * i] << 16) |
										 (cso[27 + 4 * i] << 24));
		};
		// Frame 500 (a compressed one: the padding after the files) with its bytes flipped; frame 17
		// (the descriptor set's end) claiming the stored data of 180 frames, more than a frame can
		// hold, and the frames after it none.
		ASSERT_EQ(entry(500) & 0x80000000u, 0u);
		for (uint32_t p = entry(500); p < (entry(501) & 0x7FFFFFFFu); p++)
			cso[p] ^= 0x5A;
		ASSERT_EQ(entry(17) & 0x80000000u, 0u);
		const uint32_t far = entry(200) & 0x7FFFFFFFu;
		ASSERT_GT(far - entry(17), 262144u);
		for (uint32_t i = 18; i < 200; i++)
			for (int b = 0; b < 4; b++)
				cso[24 + 4 * i + b] = static_cast<uint8_t>(far >> (8 * b));
		const std::string path = TestImages::Dir().File("frames.cso");
		TestImages::WriteBytes(path, cso);

		TestLogCapture log;
		ASSERT_EQ(OpenImage(path), "");
		std::vector<uint8_t> user(2048);
		for (const uint32_t lsn : {17u, 18u, 150u, 500u})
			EXPECT_EQ(cdvdImageTable.readSector(user.data(), lsn, 3), -1) << lsn;
		EXPECT_TRUE(log.Contains("Unable to decompress CSO frame using zlib"));
		// Frames the damage did not reach still read.
		ASSERT_EQ(cdvdImageTable.readSector(user.data(), 450, 3), 0);
		EXPECT_EQ(std::memcmp(user.data(), Iso().data() + 450 * 2048, 2048), 0);
		cdvdImageTable.close();

		// A frame that decodes to half a frame is no frame, in either format.
		for (const char* kind : {"cso", "zso"})
		{
			SCOPED_TRACE(kind);
			Make(Iso(), {kind, 2048, 0, 0, 24, 300}, "short.zso");
			TestLogCapture short_log;
			ASSERT_EQ(OpenImage(TestImages::Dir().File("short.zso")), "");
			EXPECT_EQ(cdvdImageTable.readSector(user.data(), 300, 3), -1);
			EXPECT_TRUE(short_log.Contains(std::string("Unable to decompress CSO frame using ") +
										   (std::string(kind) == "cso" ? "zlib" : "lz4")));
			ASSERT_EQ(cdvdImageTable.readSector(user.data(), 301, 3), 0);
			EXPECT_EQ(std::memcmp(user.data(), Iso().data() + 301 * 2048, 2048), 0);
			cdvdImageTable.close();
		}
	}
} // namespace CsoFileReaderTests
