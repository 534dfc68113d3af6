/*
 * Compresses one generated image with several tools and checks that it reads back the same through
 * the image table and through the reader itself. The first open of a stream scans it and saves an
 * index file; later opens use that file, unless it is damaged and has to be built again. Compress
 * deletes the default index, so the next open starts with a scan. Where the index goes depends on
 * a setting in the base layer, which the fixture clears before and after each test.
 */
#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscImageFile.h"
#include "core/CDVD/GzippedFileReader.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestDiscImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace GzippedFileReaderTests
{
	// The image: the ISO and varied sectors after it, 9.5 MiB and a half sector: three spans of
	// 4 MiB, the last one short.
	const std::vector<uint8_t>& Image()
	{
		// Built on first use and then shared, as every test compares against the same 9.5 MiB.
		static const std::vector<uint8_t> image = []() {
			// The ISO comes first so that the file is recognized as a disc.
			std::vector<uint8_t> v = TestImages::Iso();
			// 9962496 bytes, which is 4864 sectors and a half.
			const size_t size = 9 * 1048576 + 524288 + 1024;
			// A fixed start gives the same bytes in every run.
			uint32_t x = 7;
			while (v.size() < size)
			{
				// Unsigned arithmetic wraps at 32 bits. The top five bits give a run of 1 to 32
				// bytes, and bits 16 to 23 the byte's value.
				x = x * 1664525u + 1013904223u;
				// Runs of one byte, some long, some short: compressible, never the same twice.
				v.insert(v.end(), 1 + (x >> 27), static_cast<uint8_t>(x >> 16));
			}
			// The last run can overshoot by up to 31 bytes, which are cut off here.
			v.resize(size);
			return v;
		}();
		return image;
	}

	// The image compressed by each tool into name; the compressed file's path.
	std::string Compress(const std::string& tool, const std::string& name)
	{
		const std::string src = TestImages::Dir().File("gz_source.bin");
		const std::string dst = TestImages::Dir().File(name);
		// The uncompressed source is written once and serves all tools and tests, as its contents
		// never change.
		if (!std::filesystem::exists(src))
			TestImages::WriteBytes(src, Image());
		// An index left from an earlier stream of the same name would be tried in place of a scan.
		std::filesystem::remove(dst + ".pindex.tmp");
		// Any name but gzip and pigz goes to Python's zlib, whose output has a zlib header instead
		// of a gzip one. pigz compresses with four threads.
		int status;
		if (tool == "gzip")
			status = TestImages::Run("gzip -c -6 '" + src + "' > '" + dst + "'");
		else if (tool == "pigz")
			status = TestImages::Run("pigz -c -p 4 '" + src + "' > '" + dst + "'");
		else
			status = TestImages::RunPython("import sys, zlib\nopen(sys.argv[2], 'wb').write(zlib.compress(open(sys.argv[1], 'rb').read(), 6))\n",
				"'" + src + "' '" + dst + "'");
		EXPECT_EQ(status, 0) << tool << " (packages gzip and pigz) is needed";
		return dst;
	}

	// Returns an empty string on success. A failure without a text gives "(no message)", so that
	// it cannot be taken for success.
	std::string OpenImage(const std::string& path)
	{
		Error error;
		if (cdvdImageTable.open(path, &error))
			return "";
		return error.GetDescription().empty() ? "(no message)" : error.GetDescription();
	}

	// An ASSERT that fails in here ends only this function; the test that called it goes on.
	void ExpectReadsAsImage()
	{
		const std::vector<uint8_t>& image = Image();
		// Rounds up, so the half sector at the end counts: 4865 sectors.
		const uint32_t sectors = static_cast<uint32_t>((image.size() + 2047) / 2048);
		EXPECT_EQ(TestImages::OpenBlockCount(), sectors);
		std::vector<uint8_t> user(2048);
		// The stream ends half-way into its last sector, which is counted. Reads spread over the
		// spans, forwards, then back to the start.
		for (uint32_t lsn : {16u, 17u, 300u, 2047u, 2048u, 2049u, 4000u, 4095u, 4096u, 4700u, 100u, 0u})
		{
			// Sectors 2047 and 2048 meet at 4 MiB, 4095 and 4096 at 8 MiB, the borders of the
			// spans. The highest, 4700, lies wholly inside the image, so the comparison does not
			// run past its end.
			ASSERT_EQ(cdvdImageTable.readSector(user.data(), lsn, 3), 0) << lsn;
			ASSERT_EQ(std::memcmp(user.data(), image.data() + static_cast<size_t>(lsn) * 2048, 2048), 0) << lsn;
		}
	}

	int64_t IndexPoints(const std::string& index)
	{
		const int64_t size = static_cast<int64_t>(std::filesystem::file_size(index));
		// An index is a 48-byte header and 32788 bytes for each point: 20 bytes of fields and
		// 32768 more, the size of deflate's window. Three points make 98412 bytes.
		EXPECT_EQ((size - 48) % 32788, 0);
		return (size - 48) / 32788;
	}

	class GzipImage : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_base = TestImages::BaseLayerWithoutGzipIndexTemplate();
		}

		void TearDown() override
		{
			// The image is closed before the setting goes. The deletion is made under the settings
			// lock, and the next test finds no template.
			cdvdImageTable.close();
			auto lock = Host::GetSettingsLock();
			m_base->DeleteValue("DovOvad", "GzipIsoIndexTemplate");
		}

		void SetTemplate(const std::string& value)
		{
			auto lock = Host::GetSettingsLock();
			m_base->SetStringValue("DovOvad", "GzipIsoIndexTemplate", value.c_str());
		}

		// Points to the base settings layer, which is not the fixture's to delete.
		SettingsInterface* m_base = nullptr;
	};

	TEST_F(GzipImage, StreamsOfEachToolReadBackAndTheirIndexIsKept)
	{
		for (const char* tool : {"gzip", "pigz", "zlib"})
		{
			SCOPED_TRACE(tool);
			// All three tools write to the same name, so each round also replaces the stream of
			// the one before.
			const std::string path = Compress(tool, "image.gz");
			const std::string index = path + ".pindex.tmp";
			{
				// The inner block ends this capture before the second open, whose log must not
				// contain the first one's scan.
				TestLogCapture log;
				ASSERT_EQ(OpenImage(path), "");
				EXPECT_TRUE(log.Contains("Scanning compressed file to generate a quick access index"));
				EXPECT_TRUE(log.Contains("Gzip quick access index file saved to disk: '" + index + "'"));
			}
			ExpectReadsAsImage();
			cdvdImageTable.close();
			// A point at the start and at least one in each later span.
			EXPECT_GE(IndexPoints(index), 3);
			// No partly written index may stay beside the finished one.
			EXPECT_FALSE(std::filesystem::exists(index + ".part"));

			TestLogCapture log;
			// The second open has to find the saved file and do without a scan.
			ASSERT_EQ(OpenImage(path), "");
			EXPECT_TRUE(log.Contains("Gzip quick access index read from disk: '" + index + "'"));
			EXPECT_FALSE(log.Contains("Scanning"));
			ExpectReadsAsImage();
			cdvdImageTable.close();
		}
	}

	TEST_F(GzipImage, ChunksContinueTheDecoderOrRestartAtAPoint)
	{
		const std::string path = Compress("gzip", "chunks.gz");
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		const std::vector<uint8_t>& image = Image();
		const int span = GzippedFileReader::SPAN;
		std::vector<uint8_t> chunk(span);
		// In order (each continues the last), again (a restart), backwards, and the short last chunk.
		for (const int64_t id : {0, 1, 2, 1, 1, 0, 2})
		{
			// Chunks 0 and 1 are full. Chunk 2 holds what is left, 9962496 - 2 * 4194304 = 1573888
			// bytes. The id is 64 bits wide, so the product is too.
			const int expected = static_cast<int>(std::min<int64_t>(span, static_cast<int64_t>(image.size()) - id * span));
			ASSERT_EQ(reader.ReadChunk(chunk.data(), id), expected) << id;
			ASSERT_EQ(std::memcmp(chunk.data(), image.data() + id * span, expected), 0) << id;
		}
		EXPECT_EQ(reader.ReadChunk(chunk.data(), -1), -1);
		// The image's size is the first offset past its end and belongs to no chunk; one byte less
		// is still in chunk 2.
		EXPECT_EQ(reader.GetChunk(image.size()).id, -1);
		EXPECT_EQ(reader.GetChunk(image.size() - 1).id, 2);
		// The length is that of a whole span even for the short last chunk. Only ReadChunk's
		// result tells how many bytes there are.
		EXPECT_EQ(reader.GetChunk(image.size() - 1).length, static_cast<uint32_t>(span));
		reader.Close();
	}

	TEST_F(GzipImage, IndexTemplates)
	{
		const TestTempDir root("gz_root");
		// The data root is global and is put back at the end of the test. Relative templates are
		// resolved against it.
		const std::string saved_root = EmuFolders::DataRoot;
		EmuFolders::DataRoot = root.Path().string();
		const std::string invalid =
			"\nTemplate must contain exactly one '%s' and must not end with it. Aborting.";
		// $(f) stands for the image's full path when the template starts with it, and for the file
		// name alone after a folder. Blanks around the template are dropped.
		const struct
		{
			std::string tmpl;
			std::string path;
			std::string message;
		} cases[] = {
			{"$(f).pindex.tmp", "/discs/game.gz.pindex.tmp", ""},
			{"  $(f).idx \t", "/discs/game.gz.idx", ""},
			{"index/$(f).idx", root.Path().string() + "/index/game.gz.idx", ""},
			{"/cache/$(f).idx", "/cache/game.gz.idx", ""},
			{"$(f)", "", "Invalid gzip index template '$(f)'." + invalid},
			{"a/$(f)", "", "Invalid gzip index template 'a/$(f)'." + invalid},
			{"$(f)/$(f).idx", "", "Invalid gzip index template '$(f)/$(f).idx'." + invalid},
			{"index.idx", "", "Invalid gzip index template 'index.idx'." + invalid},
		};
		for (const auto& c : cases)
		{
			Error error;
			EXPECT_EQ(GzippedFileReader::GetIndexPath("/discs/game.gz", c.tmpl, &error), c.path) << c.tmpl;
			EXPECT_EQ(error.GetDescription(), c.message) << c.tmpl;
		}

		// Through the setting: an unusable template fails the open; one whose folder cannot be
		// written to opens the image all the same, without an index file.
		const std::string path = Compress("gzip", "templated.gz");
		SetTemplate("$(f)");
		EXPECT_EQ(OpenImage(path), "Invalid gzip index template '$(f)'." + invalid);
		SetTemplate("/nonexistent-folder/$(f).idx");
		ASSERT_EQ(OpenImage(path), "");
		ExpectReadsAsImage();
		cdvdImageTable.close();
		// The folder has to be there before the open, as the case above shows that an index
		// without its folder is not written.
		std::filesystem::create_directories(root.Path() / "index");
		SetTemplate("index/$(f).idx");
		ASSERT_EQ(OpenImage(path), "");
		cdvdImageTable.close();
		EXPECT_GE(IndexPoints(root.Path().string() + "/index/templated.gz.idx"), 3);
		EmuFolders::DataRoot = saved_root;
	}

	TEST_F(GzipImage, DamagedIndexFilesAreRebuilt)
	{
		const std::string path = Compress("gzip", "reindex.gz");
		const std::string index = path + ".pindex.tmp";
		// This first open writes the intact index that the cases below damage.
		ASSERT_EQ(OpenImage(path), "");
		cdvdImageTable.close();
		const std::vector<uint8_t> good = TestDisc::ReadBytes(index);
		const int64_t points = IndexPoints(index);
		// The cases change points 1 and 2, so there must be at least three.
		ASSERT_GE(points, 3);
		const int64_t gz_size = static_cast<int64_t>(std::filesystem::file_size(path));

		// Works on a copy: each case carries a single change and the good bytes stay as they are.
		auto with = [&](std::function<void(std::vector<uint8_t>&)> change) {
			std::vector<uint8_t> v = good;
			change(v);
			return v;
		};
		auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t value) { std::memcpy(v.data() + at, &value, 4); };
		auto put64 = [](std::vector<uint8_t>& v, size_t at, int64_t value) { std::memcpy(v.data() + at, &value, 8); };
		// Point i starts at 48 + 32788 i: out at +0, in at +8, bits at +16.
		auto point = [](int64_t i) { return static_cast<size_t>(48 + 32788 * i); };
		// The header fields changed are the magic at 0, the number of points at 20, the span at 36
		// and the image's length at 40. The cases on points break their order, their bit count or
		// their offsets.
		const struct
		{
			const char* name;
			std::vector<uint8_t> bytes;
			const char* logged;
		} cases[] = {
			{"one byte longer", with([](auto& v) { v.push_back(0); }), "Unexpected size of gzip index"},
			{"count negative", with([&](auto& v) { put32(v, 20, static_cast<uint32_t>(-1)); }), "Unexpected size of gzip index"},
			{"magic", with([](auto& v) { v[0] = 'X'; }), "Incompatible gzip index"},
			{"empty", {}, "Invalid gzip index size: 0"},
			{"span 0", with([&](auto& v) { put32(v, 36, 0); }), "Incompatible gzip index"},
			{"span negative", with([&](auto& v) { put32(v, 36, 0x80000000u); }), "Incompatible gzip index"},
			// A span is one chunk, read into a buffer of its size: 2 GiB is never allocated.
			{"span 0x7FFFFFFF", with([&](auto& v) { put32(v, 36, 0x7FFFFFFFu); }), "Incompatible gzip index"},
			{"length negative", with([&](auto& v) { put64(v, 40, -5); }), "Incompatible gzip index"},
			{"bits 9", with([&](auto& v) { put32(v, point(1) + 16, 9); }), "Incompatible gzip index"},
			{"bits negative", with([&](auto& v) { put32(v, point(1) + 16, static_cast<uint32_t>(-1)); }), "Incompatible gzip index"},
			{"points out of order", with([&](auto& v) { put64(v, point(2), 1); }), "Incompatible gzip index"},
			{"point before the start", with([&](auto& v) { put64(v, point(0), 4096); }), "Incompatible gzip index"},
			{"compressed offsets back", with([&](auto& v) { put64(v, point(2) + 8, 0); }), "Incompatible gzip index"},
			{"offset past the file", with([&](auto& v) { put64(v, point(points - 1) + 8, gz_size + 1); }), "Incompatible gzip index"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			TestImages::WriteBytes(index, c.bytes);
			TestLogCapture log;
			// A damaged index never fails the open: the reader logs why it was refused and scans
			// the stream again.
			ASSERT_EQ(OpenImage(path), "");
			EXPECT_TRUE(log.Contains(c.logged));
			EXPECT_TRUE(log.Contains("Scanning compressed file"));
			ExpectReadsAsImage();
			cdvdImageTable.close();
			// The new index equals the first byte for byte, so the scan gives the same result each
			// time and the damaged file was replaced.
			EXPECT_EQ(TestDisc::ReadBytes(index), good);
		}

		// Only the magic's first four bytes are checked.
		TestImages::WriteBytes(index, with([](auto& v) { std::memcpy(v.data() + 4, "XXXXXXXXXXXXXXXX", 16); }));
		// The sixteen bytes overwritten end at offset 19, just before the number of points.
		TestLogCapture log;
		ASSERT_EQ(OpenImage(path), "");
		EXPECT_FALSE(log.Contains("Scanning"));
		ExpectReadsAsImage();
	}

	TEST_F(GzipImage, DamagedStreamsFailTheOpen)
	{
		const std::vector<uint8_t> gz = TestDisc::ReadBytes(Compress("gzip", "damaged.gz"));
		std::vector<uint8_t> flipped = gz;
		// Changes 64 bytes in the middle and leaves the header intact, so the damage shows only
		// once the scan gets there.
		for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; i++)
			flipped[i] ^= 0xA5;
		const struct
		{
			const char* name;
			std::vector<uint8_t> bytes;
		} cases[] = {
			{"cut", TestImages::Slice(gz, 0, gz.size() / 2)},
			{"flipped", flipped},
			{"not compressed", TestImages::Slice(Image(), 0, 1 << 20)},
		};
		const std::string path = TestImages::Dir().File("damaged.gz");
		for (const auto& c : cases)
		{
			TestImages::WriteBytes(path, c.bytes);
			// The damage has to be found by a scan, so no index may be there to take its place.
			std::filesystem::remove(path + ".pindex.tmp");
			EXPECT_EQ(OpenImage(path), "ERROR (-3): Index could not be generated for file '" + path + "'") << c.name;
			// A scan that fails half-way must not leave an index behind for the next open to find.
			EXPECT_FALSE(std::filesystem::exists(path + ".pindex.tmp")) << c.name;
		}
	}
} // namespace GzippedFileReaderTests
