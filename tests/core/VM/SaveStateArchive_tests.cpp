/*
 * Writes save state archives into temporary folders, reads them back through SaveStateArchive, and
 * holds the results against tools and libraries outside it: zipinfo, unzip, zstd, zip, libzip and
 * libpng. The helpers build sample contents, run shell commands, or take an archive's raw bytes
 * apart so that a test can inspect or damage them. A typical test writes a file, perhaps patches
 * its bytes, opens it with a Reader and checks both the outcome and the exact error text. Tests
 * share no state, since each makes its own temporary folder, but the cases inside one test often
 * reuse a path and rely on the file being replaced.
 */
#include "common/Error.h"
#include "core/SaveStateBase.h"
#include "core/VM/SaveStateArchive.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
	// Runs a shell command and returns its standard output and error together, with "\nexit=N"
	// appended so that callers can look for "exit=0" in the same string. If the pipe can't be
	// opened the result is empty, and such a search then fails as it would for a failed command.
	std::string ArchiveRun(const std::string& command)
	{
		std::string out;
		FILE* pipe = popen((command + " 2>&1").c_str(), "r");
		if (!pipe)
			return out;
		char buf[4096];
		size_t n;
		// The output is read to its end before pclose, so the command can't block on a full pipe
		// while its exit status is awaited.
		while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
			out.append(buf, n);
		const int status = pclose(pipe);
		out += "\nexit=" + std::to_string(WEXITSTATUS(status));
		return out;
	}

	// A file that can't be opened gives an empty vector, not an error; callers see it through a
	// later size or emptiness check.
	std::vector<uint8_t> ArchiveFileBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Three entries of different content and an empty one, which is left out of the archive.
	std::unique_ptr<SaveStateEntryList> ArchiveSampleList()
	{
		// All entries share one data buffer and refer to it by offset and size. The contents are
		// computed, so each call gives an equal list: one can be handed to Write while another
		// serves as the expected result.
		auto list = std::make_unique<SaveStateEntryList>();
		auto add = [&](const char* name, size_t size, uint32_t seed) {
			// The offset has to be taken before the bytes are appended, as it is the buffer's size
			// at that moment: 0 for the first entry, 5000 for the second.
			const uint64_t offset = list->data.size();
			// The seed sets how fast the bytes climb: with seed 13, byte 8 is 104 >> 3 = 13.
			// Different seeds keep one entry's data from passing for another's.
			for (size_t i = 0; i < size; i++)
				list->data.push_back(static_cast<uint8_t>((i * seed) >> 3));
			list->entries.push_back({name, offset, size});
		};
		// The order matters to the first test: it expects it in the archive's directory and takes
		// entries[1] to be eeMemory.bin.
		add(SaveStateArchive::INTERNAL_FILENAME, 5000, 7);
		add("eeMemory.bin", 0x20000, 13);
		add("USB.bin", 0, 1);
		add("GS.bin", 777, 3);
		return list;
	}

	std::unique_ptr<SaveStateScreenshot> ArchiveSampleShot()
	{
		// The largest pixel is 0x00102030 * 11 = 0x00B16210, so the products never reach the alpha
		// byte and it is the writer that has to fill it in.
		auto shot = std::make_unique<SaveStateScreenshot>();
		shot->width = 4;
		shot->height = 3;
		for (uint32_t i = 0; i < 12; i++)
			shot->pixels.push_back(0x00102030u * i); // alpha 0: written as 255
		return shot;
	}

	// The raw (still compressed) bytes of a local entry, found by walking the local headers.
	std::vector<uint8_t> ArchiveRawEntry(const std::vector<uint8_t>& zip, const std::string& name)
	{
		// Zip fields are little-endian and unaligned, so they are put together byte by byte.
		size_t pos = 0;
		auto u16 = [&](size_t at) { return static_cast<uint32_t>(zip[at] | (zip[at + 1] << 8)); };
		auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
		// A local header has 30 fixed bytes and starts with the signature "PK\3\4". The walk ends
		// at the first other signature, which after the last entry is the central directory's.
		while (pos + 30 <= zip.size() && u32(pos) == 0x04034b50)
		{
			// The step to the next header depends on this size being in the local header itself,
			// not in a descriptor after the data.
			const uint32_t comp_size = u32(pos + 18);
			const uint32_t name_len = u16(pos + 26);
			const uint32_t extra_len = u16(pos + 28);
			const std::string entry(reinterpret_cast<const char*>(&zip[pos + 30]), name_len);
			// The data begins after the name and the extra field, both of variable length, so
			// neither can be skipped by a constant.
			const size_t data = pos + 30 + name_len + extra_len;
			if (entry == name)
				return std::vector<uint8_t>(zip.begin() + data, zip.begin() + data + comp_size);
			pos = data + comp_size;
		}
		// No entry of that name gives an empty vector, the same as an entry with no data; callers
		// assert on the size before using it.
		return {};
	}
} // namespace

// Each compression type goes through the project's own reader first and then through outside
// tools, so that a mistake shared by writer and reader would still show.
TEST(SaveStateArchive, EveryCompressionTypeLoadsBackAndPassesTheIndependentTools)
{
	struct Case
	{
		uint32_t type;
		const char* method; // as zipinfo names the data entries' method
	};
	// Type 2 is Zstandard, zip method 93, for which the expected zipinfo text is "unknown" with
	// the number.
	const Case cases[] = {{0, "none (stored)"}, {1, "deflated"}, {2, "unknown (93)"}};
	TestTempDir dir("savestate_archive");
	const std::unique_ptr<SaveStateEntryList> expected = ArchiveSampleList();

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.type);
		const std::string path = dir.File("state" + std::to_string(c.type) + ".p2s");
		Error error;
		ASSERT_TRUE(SaveStateArchive::Write(ArchiveSampleList(), ArchiveSampleShot(), path,
			SaveStateArchive::GetCompression(c.type, 1), SaveStateBase::VERSION, &error))
			<< error.GetDescription();

		SaveStateArchive::Reader reader;
		ASSERT_TRUE(reader.Open(path, &error));
		EXPECT_TRUE(reader.CheckVersion(SaveStateBase::VERSION, &error));
		EXPECT_FALSE(reader.Has("USB.bin"));
		for (const SaveStateEntryList::Entry& e : expected->entries)
		{
			// The empty entry is in the expected list but not in the archive, so reading it back
			// would fail.
			if (e.data_size == 0)
				continue;
			std::optional<std::vector<uint8_t>> data = reader.ReadEntry(e.name.c_str());
			ASSERT_TRUE(data.has_value()) << e.name;
			ASSERT_EQ(data->size(), e.data_size);
			EXPECT_EQ(std::memcmp(data->data(), expected->data.data() + e.data_offset, e.data_size), 0) << e.name;
		}
		reader.Close();

		uint32_t w = 0, h = 0;
		std::vector<uint32_t> pixels;
		ASSERT_TRUE(SaveStateArchive::ReadScreenshot(path, &w, &h, &pixels));
		ASSERT_EQ(w, 4u);
		ASSERT_EQ(h, 3u);
		// Pixel 5 is row 1, column 1 of the 4-wide image: 0x00102030 * 5 = 0x0050A0F0, which comes
		// back as 0xFF50A0F0 once alpha is 255.
		EXPECT_EQ(pixels[5], 0x00102030u * 5 | 0xFF000000u);

		// The entries in order: version and screenshot stored, the data with the configured method.
		const std::string info = ArchiveRun("zipinfo -v '" + path + "'");
		const char* order[] = {"KORVU Savestate Version.id", "KORVU Internal Structures.dat", "eeMemory.bin",
			"GS.bin", "Screenshot.png"};
		// The search position only moves forward, so a name that comes earlier in the directory
		// than expected isn't found and the order is tested along with the presence.
		size_t at = 0;
		for (const char* name : order)
		{
			const size_t found = info.find(std::string("Central directory entry #"), at);
			ASSERT_NE(found, std::string::npos) << name;
			const size_t name_at = info.find(name, found);
			ASSERT_NE(name_at, std::string::npos) << name;
			const size_t method_at = info.find("compression method:", name_at);
			ASSERT_NE(method_at, std::string::npos);
			// The text is cut at the end of its line, so a method printed for a later entry can't
			// satisfy the check.
			const std::string method = info.substr(method_at, info.find('\n', method_at) - method_at);
			// The version and the screenshot stay uncompressed whatever type is configured; the
			// other entries must show the method of the case.
			const bool stored_entry = std::strcmp(name, "KORVU Savestate Version.id") == 0 ||
									  std::strcmp(name, "Screenshot.png") == 0;
			EXPECT_NE(method.find(stored_entry ? "none (stored)" : c.method), std::string::npos)
				<< name << ": " << method;
			at = name_at;
		}

		// The stored and deflated archives are tested whole by unzip. For Zstandard the entry's
		// raw bytes are cut out and given to the zstd tool, which works only if they form a
		// complete Zstandard stream with no framing of their own.
		if (c.type != 2)
		{
			const std::string test = ArchiveRun("unzip -t '" + path + "'");
			EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
		}
		else
		{
			const std::vector<uint8_t> raw = ArchiveRawEntry(ArchiveFileBytes(path), "eeMemory.bin");
			ASSERT_FALSE(raw.empty());
			const std::string raw_path = dir.File("ee.zst");
			std::ofstream(raw_path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
			const std::string out_path = dir.File("ee.bin");
			EXPECT_NE(ArchiveRun("zstd -q -d -f '" + raw_path + "' -o '" + out_path + "'").find("exit=0"),
				std::string::npos);
			const std::vector<uint8_t> ee = ArchiveFileBytes(out_path);
			// Index 1 is eeMemory.bin, the entry extracted above.
			const SaveStateEntryList::Entry& e = expected->entries[1];
			ASSERT_EQ(ee.size(), e.data_size);
			EXPECT_EQ(std::memcmp(ee.data(), expected->data.data() + e.data_offset, e.data_size), 0);
		}
	}
}

TEST(SaveStateArchive, CompressionTableGivesTheMethodAndLevelOfEachRatio)
{
	struct Case
	{
		uint32_t type, ratio;
		int32_t method;
		uint32_t level;
	};
	// Method 8 is deflate and 93 is Zstandard. A ratio outside the table, such as 4 or 9, keeps
	// the method and gives level 0, and an unknown type gives method -1. Type 0 has level 0 even
	// with ratio 2.
	const Case cases[] = {{0, 2, 0, 0}, {1, 0, 8, 1}, {1, 2, 8, 7}, {1, 3, 8, 9}, {1, 4, 8, 0}, {2, 0, 93, 1},
		{2, 1, 93, 3}, {2, 2, 93, 10}, {2, 3, 93, 22}, {2, 9, 93, 0}, {7, 1, -1, 0}};
	for (const Case& c : cases)
	{
		const SaveStateArchive::Compression comp = SaveStateArchive::GetCompression(c.type, c.ratio);
		EXPECT_EQ(comp.method, c.method) << c.type << "/" << c.ratio;
		EXPECT_EQ(comp.level, c.level) << c.type << "/" << c.ratio;
	}
}

TEST(SaveStateArchive, ForeignVersionsAndDamagedEntriesAreRefused)
{
	TestTempDir dir("savestate_version");
	struct Case
	{
		uint32_t version;
		bool accepted;
	};
	// The refused versions differ from the accepted one either in the low half or in the high
	// half. The literals are judged against SaveStateBase::VERSION, so a new value there can call
	// for new ones here.
	const Case cases[] = {{0x9A590000, true}, {0x9A590001, false}, {0x9A580000, false}};
	for (const Case& c : cases)
	{
		const std::string path = dir.File("v.p2s");
		ASSERT_TRUE(SaveStateArchive::Write(ArchiveSampleList(), nullptr, path, SaveStateArchive::GetCompression(0, 0),
			c.version, nullptr));
		SaveStateArchive::Reader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path, &error));
		EXPECT_EQ(reader.CheckVersion(SaveStateBase::VERSION, &error), c.accepted) << std::hex << c.version;
		if (!c.accepted)
		{
			// rfind with position 0 can match only at the start, which makes this a prefix test: 0
			// means the message begins with the text, and whatever follows it is left open.
			EXPECT_EQ(error.GetDescription().rfind("This save state was created with KORVU version Unknown. It is no "
												   "longer compatible with your current KORVU version Unknown.\n\n",
						  0),
				0u)
				<< error.GetDescription();
		}
	}

	Error error;
	SaveStateArchive::Reader missing;
	EXPECT_FALSE(missing.Open(dir.File("absent.p2s"), &error));
	EXPECT_EQ(error.GetDescription(), "Savestate file does not exist.");

	// A Zstandard entry whose bytes were damaged fails its check instead of loading garbage.
	const std::string path = dir.File("z.p2s");
	ASSERT_TRUE(SaveStateArchive::Write(ArchiveSampleList(), nullptr, path, SaveStateArchive::GetCompression(2, 0),
		SaveStateBase::VERSION, nullptr));
	std::vector<uint8_t> bytes = ArchiveFileBytes(path);
	// The entry's compressed bytes are fetched first and then searched for in the whole file,
	// which gives their position without parsing the headers again.
	const std::vector<uint8_t> raw = ArchiveRawEntry(bytes, "GS.bin");
	// The flipped byte lies five from the end of the entry's data, so the data must be longer than
	// that for the damage to stay inside it and off the headers.
	ASSERT_GT(raw.size(), 8u);
	const auto it = std::search(bytes.begin(), bytes.end(), raw.begin(), raw.end());
	ASSERT_NE(it, bytes.end());
	*(it + static_cast<ptrdiff_t>(raw.size()) - 5) ^= 0x40;
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
	SaveStateArchive::Reader reader;
	ASSERT_TRUE(reader.Open(path, &error));
	// The damage is confined to one entry: the archive still opens and its other data still reads.
	EXPECT_TRUE(reader.ReadEntry("eeMemory.bin").has_value());
	EXPECT_FALSE(reader.ReadEntry("GS.bin").has_value());
}

#include <png.h>

namespace
{
	// A PNG of the given colour type and depth; every sample is `sample`.
	std::vector<uint8_t> ArchiveMakePNG(uint32_t width, uint32_t height, int color_type, int depth, uint8_t sample)
	{
		// This is declared before setjmp and is what the write callback fills; on a libpng error
		// it is dropped and an empty vector returned instead.
		std::vector<uint8_t> out;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		// libpng reports errors by jumping back here, so this must be set before the calls that
		// follow. The write structures are freed on this path too.
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return {};
		}
		// The output goes to memory: libpng passes the vector back as its I/O pointer. The flush
		// callback has nothing to do.
		png_set_write_fn(
			png, &out,
			[](png_structp p, png_bytep data, png_size_t len) {
				auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
				v->insert(v->end(), data, data + len);
			},
			[](png_structp) {});
		png_set_IHDR(png, info, width, height, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		if (color_type == PNG_COLOR_TYPE_PALETTE)
		{
			// Sample 1 picks the second colour, so a palette image of ones decodes to red 0x11,
			// green 0x22, blue 0x33.
			png_color palette[2] = {{0, 0, 0}, {0x11, 0x22, 0x33}};
			png_set_PLTE(png, info, palette, 2);
		}
		png_write_info(png, info);
		const int channels = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_PALETTE ? 1 : 3;
		// Samples of 16 bits take two bytes: a 3-pixel RGB row at that depth is 3 * 3 * 2 = 18
		// bytes. Both bytes of such a sample are equal, 0x4040 for 0x40.
		std::vector<uint8_t> row(static_cast<size_t>(width) * channels * (depth / 8 > 0 ? depth / 8 : 1), sample);
		for (uint32_t y = 0; y < height; y++)
			png_write_row(png, row.data());
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return out;
	}
} // namespace

TEST(SaveStateArchive, ScreenshotsOfEveryColourTypeReadAsRGBAAndHugeOnesAreRefused)
{
	TestTempDir dir("savestate_png");
	struct Case
	{
		const char* name;
		uint32_t width, height;
		int color_type, depth;
		uint8_t sample;
		bool ok;
		uint32_t pixel;
	};
	// Expected pixels have red in the lowest byte and alpha in the highest, so the palette colour
	// 0x11, 0x22, 0x33 reads as 0xFF332211. A 16-bit sample 0x7F7F comes down to 0x7F. The last
	// case is a valid PNG that is refused for its width of 100000.
	const Case cases[] = {
		{"palette", 3, 2, PNG_COLOR_TYPE_PALETTE, 8, 1, true, 0xFF332211u},
		{"grey", 3, 2, PNG_COLOR_TYPE_GRAY, 8, 0x80, true, 0xFF808080u},
		{"grey 16-bit", 3, 2, PNG_COLOR_TYPE_GRAY, 16, 0x40, true, 0xFF404040u},
		{"rgb 16-bit", 3, 2, PNG_COLOR_TYPE_RGB, 16, 0x7F, true, 0xFF7F7F7Fu},
		{"huge", 100000, 1, PNG_COLOR_TYPE_GRAY, 8, 0, false, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> png = ArchiveMakePNG(c.width, c.height, c.color_type, c.depth, c.sample);
		ASSERT_FALSE(png.empty());
		const std::string png_path = dir.File("Screenshot.png");
		std::ofstream(png_path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(png.data()), png.size());
		const std::string zip_path = dir.File("shot.p2s");
		// The zip tool adds to an archive that already exists, so the previous case's file is
		// removed to start from nothing.
		std::remove(zip_path.c_str());
		// Changing into the folder keeps directories out of the entry name, which has to be
		// exactly "Screenshot.png" to be found.
		ASSERT_NE(ArchiveRun("cd '" + dir.Path().string() + "' && zip -q -0 shot.p2s Screenshot.png").find("exit=0"),
			std::string::npos);

		uint32_t w = 0, h = 0;
		std::vector<uint32_t> pixels;
		EXPECT_EQ(SaveStateArchive::ReadScreenshot(zip_path, &w, &h, &pixels), c.ok);
		if (!c.ok)
		{
			// A refused image must leave the caller's vector empty, not sized or partly filled.
			EXPECT_TRUE(pixels.empty());
			continue;
		}
		ASSERT_EQ(w, c.width);
		ASSERT_EQ(h, c.height);
		ASSERT_EQ(pixels.size(), size_t{c.width} * c.height);
		EXPECT_EQ(pixels.back(), c.pixel) << std::hex << pixels.back();
	}
}

TEST(SaveStateArchive, MissingRequiredEntriesAreFoundBeforeAnythingIsRead)
{
	TestTempDir dir("savestate_locate");
	// Every table entry but the ones a case leaves out.
	auto make = [&](std::initializer_list<const char*> left_out, bool with_internal) {
		// Each entry gets two bytes of its own, enough to be written, since an empty entry would
		// be left out of the archive and count as absent.
		auto list = std::make_unique<SaveStateEntryList>();
		if (with_internal)
		{
			list->data.push_back(1);
			list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, 1});
		}
		for (const SaveStateArchive::TableEntry& e : SaveStateArchive::ENTRY_TABLE)
		{
			if (std::find_if(left_out.begin(), left_out.end(), [&](const char* n) { return std::strcmp(n, e.filename) == 0; }) !=
				left_out.end())
				continue;
			// The entry is added before its bytes, while the buffer's size is still the offset at
			// which they will start.
			list->entries.push_back({e.filename, list->data.size(), 2});
			list->data.insert(list->data.end(), {0xAB, 0xCD});
		}
		const std::string path = dir.File("locate.p2s");
		EXPECT_TRUE(SaveStateArchive::Write(std::move(list), nullptr, path, SaveStateArchive::GetCompression(2, 1),
			SaveStateBase::VERSION, nullptr));
		return path;
	};

	struct Case
	{
		const char* name;
		std::initializer_list<const char*> left_out;
		bool with_internal;
		bool ok;
	};
	const Case cases[] = {
		{"complete", {}, true, true},
		{"optional entries absent", {"USB.bin", "Achievements.bin"}, true, true},
		{"no GS.bin", {"GS.bin"}, true, false},
		{"no SPU2.bin", {"SPU2.bin"}, true, false},
		{"no internal structures", {}, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Every case writes to the same path. The cases with an absent entry hold only because
		// Write replaces the file and keeps nothing of the previous one.
		const std::string path = make(c.left_out, c.with_internal);
		SaveStateArchive::Reader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path, &error));
		bool present[SaveStateArchive::ENTRY_COUNT];
		EXPECT_EQ(reader.LocateEntries(present, &error), c.ok);
		// The presence flags are looked at only after success. Index 10 follows the order of
		// ENTRY_TABLE, so an entry inserted ahead of USB.bin there means changing it here.
		if (!c.ok)
			EXPECT_EQ(error.GetDescription(), "Some required components were not found or are incomplete.");
		else
			EXPECT_EQ(present[10], c.left_out.size() == 0); // USB.bin
	}
}

#include <zip.h>

namespace
{
	// An archive of the given entries, each stored as it is or deflated, written with libzip.
	bool ArchiveWithEntries(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
		bool deflate)
	{
		int err = 0;
		zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
		if (!zip)
			return false;
		for (const auto& [name, data] : entries)
		{
			// The last argument 0 leaves the buffer with the caller. libzip reads it only in
			// zip_close, so the entries must stay alive and unchanged until then; here they belong
			// to the caller for the whole call.
			zip_source_t* src = zip_source_buffer(zip, data.empty() ? nullptr : data.data(), data.size(), 0);
			const zip_int64_t index = src ? zip_file_add(zip, name.c_str(), src, 0) : -1;
			if (index < 0 || zip_set_file_compression(zip, index, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
			{
				// Discarding drops the pending changes, so a failure here leaves no half-written
				// archive.
				zip_discard(zip);
				return false;
			}
		}
		// The file is written at this point, so only this result tells whether the archive exists
		// as asked.
		return zip_close(zip) == 0;
	}

	// Sets the uncompressed size an entry declares, in its local and its central header.
	void ArchiveDeclareSize(std::vector<uint8_t>& zip, const std::string& name, uint32_t size)
	{
		// Only the declared size changes; the data and the compressed size stay, so the entry can
		// still be located.
		auto u16 = [&](size_t at) { return static_cast<uint32_t>(zip[at] | (zip[at + 1] << 8)); };
		auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
		// Each byte offset is tried, as headers have no fixed alignment. Stopping 46 bytes before
		// the end, the size of a central header, misses no local header because the central
		// directory comes after them.
		for (size_t pos = 0; pos + 46 <= zip.size(); pos++)
		{
			const uint32_t sig = u32(pos);
			size_t size_at, name_at, name_len;
			// The two header kinds hold the same fields at different offsets: size, name length
			// and name are at 22, 26 and 30 in the local one, and at 24, 28 and 46 in the central
			// one.
			if (sig == 0x04034b50)
				size_at = pos + 22, name_len = u16(pos + 26), name_at = pos + 30;
			else if (sig == 0x02014b50)
				size_at = pos + 24, name_len = u16(pos + 28), name_at = pos + 46;
			else
				continue;
			// The bounds are tested before the name is read, since bytes inside the data could
			// look like a signature and give any length. The name must match as well before
			// anything is patched.
			if (name_at + name_len <= zip.size() &&
				std::string(reinterpret_cast<const char*>(&zip[name_at]), name_len) == name)
			{
				// Written lowest byte first: 0x7FFFFFFF becomes FF FF FF 7F.
				for (int i = 0; i < 4; i++)
					zip[size_at + i] = static_cast<uint8_t>(size >> (8 * i));
			}
		}
	}
} // namespace

TEST(SaveStateArchive, EntriesLargerThanTheirComponentAreRefusedWithoutBeingExpanded)
{
	TestTempDir dir("savestate_caps");
	TestLogCapture log(dir);
	// 1 MiB of zeros: a few KiB deflated or in Zstandard.
	constexpr size_t size = 0x100000;
	for (uint32_t type : {0u, 1u, 2u})
	{
		SCOPED_TRACE(type);
		auto list = std::make_unique<SaveStateEntryList>();
		list->data.assign(size, 0);
		list->entries.push_back({"USB.bin", 0, size});
		const std::string path = dir.File("caps.p2s");
		ASSERT_TRUE(SaveStateArchive::Write(std::move(list), nullptr, path, SaveStateArchive::GetCompression(type, 0),
			SaveStateBase::VERSION, nullptr));
		SaveStateArchive::Reader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		// The limit is inclusive: exactly 1048576 bytes are accepted with a limit of 1048576, and
		// one byte less is refused.
		const std::optional<std::vector<uint8_t>> exact = reader.ReadEntry("USB.bin", size);
		ASSERT_TRUE(exact.has_value());
		EXPECT_EQ(exact->size(), size);
		EXPECT_FALSE(reader.ReadEntry("USB.bin", size - 1).has_value());
		EXPECT_TRUE(log.Contains("'USB.bin' holds 1048576 bytes or more, more than the 1048575 its component takes"))
			<< log.Text();
	}

	// A Zstandard entry whose headers declare 2 GiB - 1 is refused from its declaration, before any
	// buffer of that size exists; so is a stored one.
	for (uint32_t type : {0u, 2u})
	{
		SCOPED_TRACE(type);
		auto list = std::make_unique<SaveStateEntryList>();
		list->data.assign(2300, 1);
		list->entries.push_back({"GS.bin", 0, 2300});
		const std::string path = dir.File("declared.p2s");
		ASSERT_TRUE(SaveStateArchive::Write(std::move(list), nullptr, path, SaveStateArchive::GetCompression(type, 0),
			SaveStateBase::VERSION, nullptr));
		std::vector<uint8_t> bytes = ArchiveFileBytes(path);
		// The 2300 bytes of real data stay as they are while both headers claim 2147483647, so
		// only the declaration can trigger the refusal.
		ArchiveDeclareSize(bytes, "GS.bin", 0x7FFFFFFF);
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
		SaveStateArchive::Reader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		EXPECT_FALSE(reader.ReadEntry("GS.bin").has_value());
		EXPECT_TRUE(log.Contains("'GS.bin' holds 2147483647 bytes or more")) << log.Text();
	}
}

TEST(SaveStateArchive, EmptyOrShortVersionRecordsAreRefused)
{
	TestTempDir dir("savestate_short");
	// Both sizes are below the four bytes of the version number, so there is no number to compare
	// even when some bytes are present.
	for (size_t version_size : {size_t{0}, size_t{3}})
	{
		SCOPED_TRACE(version_size);
		const std::string path = dir.File("empty_version.p2s");
		ASSERT_TRUE(ArchiveWithEntries(path, {{SaveStateArchive::VERSION_FILENAME, std::vector<uint8_t>(version_size, 0x59)}},
			false));
		SaveStateArchive::Reader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path, &error));
		uint8_t record[SaveStateArchive::VERSION_RECORD_SIZE];
		// A short entry is not an error at this level: the call returns the count it got, 0 or 3,
		// and it is CheckVersion that turns the shortfall into a refusal.
		EXPECT_EQ(reader.ReadEntryInto(SaveStateArchive::VERSION_FILENAME, record, sizeof(record)),
			static_cast<int64_t>(version_size));
		EXPECT_FALSE(reader.CheckVersion(SaveStateBase::VERSION, &error));
		EXPECT_EQ(error.GetDescription(), "Savestate file does not contain version indicator.");
	}

}

TEST(SaveStateArchive, TruncatedScreenshotsFailWithoutLeaking)
{
	// A screenshot cut in its image data, and one cut in its header: the decoder fails and frees
	// what it allocated (the leak checker of the sanitized build sees the rest).
	TestTempDir dir("savestate_cut_shot");
	const std::vector<uint8_t> png = ArchiveMakePNG(64, 64, PNG_COLOR_TYPE_RGB, 8, 0x33);
	ASSERT_GT(png.size(), 100u);
	// The first cut removes the 12-byte end chunk and 8 bytes of the image chunk: its 4-byte
	// checksum and the last 4 bytes of data. The second keeps the 8-byte signature, the 25-byte
	// header chunk and 7 bytes of the next chunk's start.
	for (size_t keep : {png.size() - 20, size_t{40}})
	{
		SCOPED_TRACE(keep);
		const std::string path = dir.File("cut_shot.p2s");
		// The archive itself is intact and the cut PNG is a complete entry in it, so the failure
		// has to come from the image decoder.
		ASSERT_TRUE(ArchiveWithEntries(
			path, {{SaveStateArchive::SCREENSHOT_FILENAME, std::vector<uint8_t>(png.begin(), png.begin() + keep)}}, true));
		uint32_t w = 0, h = 0;
		std::vector<uint32_t> pixels;
		EXPECT_FALSE(SaveStateArchive::ReadScreenshot(path, &w, &h, &pixels));
		EXPECT_TRUE(pixels.empty());
	}
}

// An archive whose central directory was damaged is refused as damaged, not as missing: the
// library's "no such file" for it is not the file's absence.
TEST(SaveStateArchive, DamagedDirectoryIsAZipErrorNotAMissingFile)
{
	TestTempDir dir("savestate_damaged_dir");
	const std::string path = dir.File("damaged.p2s");
	ASSERT_TRUE(SaveStateArchive::Write(ArchiveSampleList(), nullptr, path, SaveStateArchive::GetCompression(0, 0),
		SaveStateBase::VERSION, nullptr));
	const std::vector<uint8_t> good = ArchiveFileBytes(path);
	// Each central header's compressed size (offset 20) or uncompressed size (24) or local header
	// offset (42) set to 0xFFFFFFFF, which asks for 64-bit fields the entry does not have.
	for (const size_t field : {size_t{20}, size_t{24}, size_t{42}})
	{
		SCOPED_TRACE(field);
		// Each field is damaged in a fresh copy, so the earlier damage can't be what makes Open
		// fail.
		std::vector<uint8_t> bytes = good;
		size_t changed = 0;
		for (size_t pos = 0; pos + 46 <= bytes.size(); pos++)
		{
			// These bytes are "PK\1\2", the central header's signature. The highest field, at 42,
			// ends at byte 46, so the loop's bound covers the four bytes filled below.
			if (bytes[pos] == 0x50 && bytes[pos + 1] == 0x4b && bytes[pos + 2] == 0x01 && bytes[pos + 3] == 0x02)
			{
				std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(pos + field), 4, uint8_t{0xFF});
				changed++;
			}
		}
		// Without this, a scan that matched no header would leave a good archive and the failure
		// below would point to the wrong cause.
		ASSERT_GT(changed, 0u);
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

		SaveStateArchive::Reader reader;
		Error error;
		ASSERT_FALSE(reader.Open(path, &error));
		EXPECT_NE(error.GetDescription(), "Savestate file does not exist.");
		EXPECT_EQ(error.GetDescription().rfind("Savestate zip error: ", 0), 0u) << error.GetDescription();
	}
}

// The writer's version text is shown as text: bytes that are not UTF-8, and control characters,
// appear as U+FFFD; valid UTF-8 stays as it is.
TEST(SaveStateArchive, VersionTextsThatAreNotUTF8AreShownSanitised)
{
	TestTempDir dir("savestate_version_text");
	struct Case
	{
		std::string text;
		std::string shown;
	};
	// U+FFFD is EF BF BD in UTF-8. A lone C3 is the start of a two-byte character and is replaced,
	// while C3 A9 is whole and stays. The literals around \xFF are split because a hex escape
	// would otherwise take in the following "b".
	const Case cases[] = {
		{"v2.0", "v2.0"},
		{"v\xC3\xA9", "v\xC3\xA9"},
		{"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
		{"\xC3", "\xEF\xBF\xBD"},
		{"x\ny", "x\xEF\xBF\xBDy"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// The record is the 4-byte version number followed by the text. The zero fill ends the
		// text, so it must be shorter than the space after the number.
		std::vector<uint8_t> record(SaveStateArchive::VERSION_RECORD_SIZE, 0);
		// The text appears only in the message for a refused version, so this number has to be one
		// that CheckVersion rejects.
		const uint32_t version = 0x9A580000;
		std::memcpy(record.data(), &version, 4);
		std::memcpy(record.data() + 4, c.text.data(), c.text.size());
		const std::string path = dir.File("text.p2s");
		ASSERT_TRUE(ArchiveWithEntries(path, {{SaveStateArchive::VERSION_FILENAME, record}}, false));
		SaveStateArchive::Reader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path, &error));
		EXPECT_FALSE(reader.CheckVersion(SaveStateBase::VERSION, &error));
		// The ". It is" after the text fixes where it ends, so extra characters behind the version
		// would fail the test too.
		EXPECT_EQ(error.GetDescription().rfind("This save state was created with KORVU version " + c.shown + ". It is", 0), 0u)
			<< error.GetDescription();
	}
}
