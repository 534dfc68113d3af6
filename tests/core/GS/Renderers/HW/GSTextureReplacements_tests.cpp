// Texture replacements at the texture cache: names and their file-name forms, the folder scan and
// its switches, dumps written once under names that parse back to the texture's key with the
// uploaded texels, replacements found at once or loaded in the background and handed over at
// VSync, serials that cannot name a folder, no dumps while a film plays, and textures with mip
// levels hashed, uploaded and dumped level by level.

#include "core/EmuFolders.h"
#include "core/FmvDetector.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/VMHooks.h"

#include "tests/TestLogCapture.h"
#include "tests/TestPngReader.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	TEST(TextureReplacementNames, FileNameForms)
	{
		struct Case
		{
			const char* file;
			bool ok;
			TextureName name;
		};
		const Case cases[] = {
			{"1a2b-3c4d-r64x32-00001593.png", true, {0x1a2b, 0x3c4d, 64, 32, 0x1593, 0}},
			{"1a2b-r64x32-00001593.dds", true, {0x1a2b, 0, 64, 32, 0x1593, 0}},
			// One hex region: minimum U 4, maximum U 44, minimum V 8, maximum V 40 -> 40 x 32.
			{"1a2b-3c4d-r00280008002c0004-00001593.png", true, {0x1a2b, 0x3c4d, 40, 32, 0x1593, 0}},
			{"1a2b-r00280008002c0004-00001593.png", true, {0x1a2b, 0, 40, 32, 0x1593, 0}},
			{"abc-def-00001234.dds", true, {0xabc, 0xdef, 0, 0, 0x1234, 0}},
			{"abc-00001234.png", true, {0xabc, 0, 0, 0, 0x1234, 0}},
			{"abc-00004000.png", true, {0xabc, 0, 0, 0, 0, 0}}, // bit 14 cleared
			{"abc-00001234.any.thing.png", true, {0xabc, 0, 0, 0, 0x1234, 0}},
			{"abc-00001234-mip1.png", false, {}},
			{"abc-00001234", false, {}},
			{"hello.png", false, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.file);
			TextureName name;
			ASSERT_EQ(GSTextureReplacements::ParseReplacementName(c.file, &name), c.ok);
			if (c.ok)
			{
				EXPECT_EQ(name, c.name);
			}
		}
	}

	TEST(TextureReplacementNames, DumpNamesParseBackAtLevelZero)
	{
		// PSMT8 (palette) and PSMCT32, with and without region; TEXA only in 16/24-bit formats.
		struct Case
		{
			uint32_t psm;
			uint32_t rw, rh;
			const char* level0;
			const char* level2;
		};
		const Case cases[] = {
			{PSMT8, 0, 0, "12ab-0-00000193.png", "12ab-0-00000193-mip2.png"},
			{PSMT8, 40, 24, "12ab-0-r40x24-00000193.png", "12ab-0-r40x24-00000193-mip2.png"},
			{PSMCT32, 0, 0, "12ab-00000180.png", "12ab-00000180-mip2.png"},
			{PSMCT32, 16, 0, "12ab-r16x0-00000180.png", "12ab-r16x0-00000180-mip2.png"},
		};
		for (const Case& c : cases)
		{
			GSTextureCache::HashCacheKey key;
			key.TEX0Hash = 0x12ab;
			key.CLUTHash = 0; // a palette name carries its CLUT hash even when 0
			key.TEX0.PSM = c.psm;
			key.TEX0.TW = 6;
			key.TEX0.TH = 0;
			key.region_width = c.rw;
			key.region_height = c.rh;
			const TextureName name = GSTextureReplacements::GetTextureName(key, 0);
			EXPECT_EQ(GSTextureReplacements::GetDumpFilename(name, 0), c.level0);
			EXPECT_EQ(GSTextureReplacements::GetDumpFilename(name, 2), c.level2);
			TextureName parsed;
			ASSERT_TRUE(GSTextureReplacements::ParseReplacementName(c.level0, &parsed));
			EXPECT_EQ(parsed, name);
			EXPECT_FALSE(GSTextureReplacements::ParseReplacementName(c.level2, &parsed));
			EXPECT_EQ(GSTextureReplacements::GetHashCacheKey(name), key);
		}
		// TEXA goes into the name (and back into the key) for 16-bit formats only.
		GSTextureCache::HashCacheKey key;
		key.TEX0.PSM = PSMCT16;
		key.TEXA.TA0 = 0x12;
		key.TEXA.AEM = 1;
		key.TEXA.TA1 = 0xfe;
		const TextureName name = GSTextureReplacements::GetTextureName(key, 0);
		EXPECT_EQ(name.bits, 0x02u | (0x12u << 15) | (1u << 23) | (0xfeu << 24));
		EXPECT_EQ(GSTextureReplacements::GetHashCacheKey(name), key);
	}

	TEST(TextureReplacementNames, SerialsThatNameOneFolder)
	{
		for (const char* ok : {"SLUS-20312", "SCES_123.45", "", "a b"})
			EXPECT_TRUE(GSTextureReplacements::IsUsableSerialFolderName(ok)) << ok;
		for (const char* bad : {".", "..", "../x", "a/b", "a\\b", "a\nb", "\x1b[31m"})
			EXPECT_FALSE(GSTextureReplacements::IsUsableSerialFolderName(bad)) << bad;
	}

	// ---- the service at the texture cache ----

	std::string s_test_serial;
	std::vector<std::pair<std::string, std::string>> s_osd_messages;

	constexpr uint32_t TEX_BP = 0x400;

	class TextureReplacementCacheTest : public TextureCacheTest
	{
	protected:
		TextureReplacementCacheTest()
		{
			m_saved_textures = EmuFolders::Textures;
			EmuFolders::Textures = m_dir.File("textures");
			fs::create_directories(EmuFolders::Textures);
			s_test_serial = "SLUS-20312";
			s_osd_messages.clear();
			VMHooks::Table table;
			table.get_disc_serial = []() { return s_test_serial; };
			table.add_keyed_osd_message = [](std::string key, std::string message, float, char32_t) {
				s_osd_messages.emplace_back(std::move(key), std::move(message));
			};
			VMHooks::Install(table);
			m_options.texture_preloading = 2;
			m_options.LoadTextureReplacementsAsync = false;

			std::mt19937 rng(99);
			uint8_t* vm = m_mem->GetStorage();
			for (size_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i++)
				vm[i] = static_cast<uint8_t>(rng());
		}

		~TextureReplacementCacheTest() override
		{
			GSTextureReplacements::Shutdown();
			VMHooks::Clear();
			EmuFolders::Textures = m_saved_textures;
		}

		fs::path GameFolder() const { return fs::path(EmuFolders::Textures) / s_test_serial; }

		static GIFRegTEX0 Tex()
		{
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = TEX_BP;
			TEX0.TBW = 1;
			TEX0.PSM = PSMCT32;
			TEX0.TW = 6;
			TEX0.TH = 5;
			return TEX0;
		}

		Source* Lookup()
		{
			GIFRegCLAMP CLAMP{};
			GIFRegFRAME FRAME{};
			GIFRegTEXA TEXA{};
			return m_cache->LookupSource(true, Tex(), TEXA, CLAMP, GSRect{0, 0, 64, 32}, nullptr, false, false, &FRAME,
				true, true);
		}

		// What local memory holds for the texture, RGBA8.
		std::vector<uint32_t> MemoryTexels()
		{
			alignas(32) static uint8_t buffer[64 * 32 * 4];
			const GSOffset off = GSLocalMemory::GetOffset(TEX_BP, 1, PSMCT32);
			GSLocalMemory::s_psmInfo[PSMCT32].readTexture(*m_mem, off, GSRect{0, 0, 64, 32}, buffer, 256, GIFRegTEXA{});
			std::vector<uint32_t> out(64 * 32);
			std::memcpy(out.data(), buffer, sizeof(buffer));
			return out;
		}

		static std::vector<uint32_t> TextureTexels(GSTexture* tex)
		{
			GSTestTexture* t = dynamic_cast<GSTestTexture*>(tex);
			std::vector<uint32_t> out(64 * 32);
			for (int y = 0; y < 32; y++)
				std::memcpy(&out[y * 64], &t->Pixels()[static_cast<size_t>(y) * t->Pitch()], 64 * 4);
			return out;
		}

		std::vector<fs::path> Files(const fs::path& folder)
		{
			std::vector<fs::path> out;
			std::error_code ec;
			for (const auto& e : fs::directory_iterator(folder, ec))
				out.push_back(e.path());
			return out;
		}

		// Dumps the test texture and returns the file's path and name; `source`, when given, receives
		// the source the lookup made.
		fs::path DumpOnce(Source** source = nullptr)
		{
			m_options.DumpReplaceableTextures = true;
			GSTextureReplacements::Initialize();
			Source* const s = Lookup();
			EXPECT_NE(s, nullptr);
			if (source)
				*source = s;
			GSTextureReplacements::WaitForLoaderIdle();
			const std::vector<fs::path> files = Files(GameFolder() / "dumps");
			EXPECT_EQ(files.size(), 1u);
			return files.empty() ? fs::path() : files[0];
		}

		TestTempDir m_dir;
		std::string m_saved_textures;
	};

	TEST_F(TextureReplacementCacheTest, DumpIsWrittenOnceWithTheUploadedTexels)
	{
		Source* s = nullptr;
		const fs::path dump = DumpOnce(&s);
		ASSERT_FALSE(dump.empty());
		ASSERT_NE(s, nullptr);
		ASSERT_NE(s->m_from_hash_cache, nullptr);
		EXPECT_TRUE(fs::is_directory(GameFolder() / "replacements"));
		EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 1u);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 64u * 32 * 4) << "one hash-cache entry";

		TextureName name;
		ASSERT_TRUE(GSTextureReplacements::ParseReplacementName(dump.filename().string(), &name));

		TestPngImage png;
		std::string error;
		ASSERT_TRUE(TestReadPng(dump.string(), &png, &error)) << error;
		EXPECT_EQ(png.width, 64u);
		EXPECT_EQ(png.height, 32u);
		EXPECT_EQ(png.pixels, MemoryTexels());
		EXPECT_EQ(png.pixels, TextureTexels(s->m_from_hash_cache->texture));
		for (const fs::path& p : Files(GameFolder() / "dumps"))
			EXPECT_EQ(p.extension(), ".png") << "no temporary file is left";

		// The name parses back to the key of the hash-cache entry: a texture handed in under it
		// takes the entry's place in the source.
		GSTexture* const handed_in = m_device.CreateTexture(64, 32, 1, GSTexture::Format::Color).release();
		m_cache->InjectHashCacheTexture(GSTextureReplacements::GetHashCacheKey(name), handed_in, {0, 255});
		EXPECT_EQ(s->m_texture, handed_in);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 0u);

		// A second renderer (new dumped set) finds the file and writes nothing new.
		const auto written = fs::last_write_time(dump);
		GSTextureReplacements::Shutdown();
		m_cache->RemoveAll(true, true, true);
		GSTextureReplacements::Initialize();
		ASSERT_NE(Lookup(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_EQ(Files(GameFolder() / "dumps").size(), 1u);
		EXPECT_EQ(fs::last_write_time(dump), written);
	}

	TEST_F(TextureReplacementCacheTest, FailedDumpLeavesNoFileBehind)
	{
		const fs::path dump = DumpOnce();
		ASSERT_FALSE(dump.empty());
		fs::remove(dump);
		// Something in the way of the file being written: the dump fails.
		fs::create_directory(dump.string() + ".tmp");
		GSTextureReplacements::Shutdown();
		m_cache->RemoveAll(true, true, true);
		{
			TestLogCapture log;
			GSTextureReplacements::Initialize();
			ASSERT_NE(Lookup(), nullptr);
			GSTextureReplacements::WaitForLoaderIdle();
			EXPECT_TRUE(log.Contains("Failed to dump texture to '" + dump.string() + "'."));
			EXPECT_FALSE(fs::exists(dump));
		}
		// Nothing left blocks the next dump once the way is clear.
		fs::remove(dump.string() + ".tmp");
		GSTextureReplacements::Shutdown();
		m_cache->RemoveAll(true, true, true);
		GSTextureReplacements::Initialize();
		ASSERT_NE(Lookup(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_TRUE(fs::exists(dump));
		EXPECT_EQ(Files(GameFolder() / "dumps").size(), 1u);
	}

	TEST_F(TextureReplacementCacheTest, DumpFolderThatCannotBeMadeIsReportedOnce)
	{
		// A file stands where the game's folder goes.
		std::ofstream(GameFolder()) << "in the way";
		m_options.DumpReplaceableTextures = true;
		GSTextureReplacements::Initialize();
		TestLogCapture log;
		for (const uint32_t bp : {TEX_BP, TEX_BP + 0x400})
		{
			GIFRegTEX0 TEX0 = Tex();
			TEX0.TBP0 = bp;
			GIFRegCLAMP CLAMP{};
			GIFRegFRAME FRAME{};
			ASSERT_NE(m_cache->LookupSource(true, TEX0, GIFRegTEXA{}, CLAMP, GSRect{0, 0, 64, 32}, nullptr, false, false,
						  &FRAME, true, true),
				nullptr);
		}
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 2u * 64 * 32 * 4) << "two textures were up for dumping";
		const std::string text = log.Text();
		const std::string line = "Textures are not dumped: the folder '" + GameFolder().string() + "' cannot be created: ";
		const size_t first = text.find(line);
		ASSERT_NE(first, std::string::npos) << text;
		EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "said once: " << text;
		EXPECT_TRUE(fs::is_regular_file(GameFolder()));
	}

	TEST_F(TextureReplacementCacheTest, ReplacementIsDrawnAtOnceOrHandedOverAtVSync)
	{
		fs::path dump = DumpOnce();
		ASSERT_FALSE(dump.empty());
		GSTextureReplacements::Shutdown();
		m_cache->RemoveAll(true, true, true);

		// Recolour the dump and place it as a replacement.
		TestPngImage png;
		std::string error;
		ASSERT_TRUE(TestReadPng(dump.string(), &png, &error)) << error;
		std::vector<uint32_t> recoloured = png.pixels;
		for (uint32_t& p : recoloured)
			p = (p ^ 0x00ffffff) | 0xff000000;
		const fs::path replacement = GameFolder() / "replacements" / "sub" / dump.filename();
		fs::create_directories(replacement.parent_path());
		ASSERT_TRUE(GSTextureReplacements::WriteRGBA8Png(
			replacement.string(), 64, 32, reinterpret_cast<const uint8_t*>(recoloured.data()), 256));

		for (const bool async : {false, true})
		{
			SCOPED_TRACE(async ? "asynchronous" : "at once");
			m_options.DumpReplaceableTextures = false;
			m_options.LoadTextureReplacements = true;
			m_options.LoadTextureReplacementsAsync = async;
			GSTextureReplacements::Initialize();
			ASSERT_TRUE(GSTextureReplacements::HasReplacementTextures());
			Source* s = Lookup();
			ASSERT_NE(s, nullptr);
			if (async)
			{
				// Drawn from memory until the VSync after the load.
				EXPECT_EQ(TextureTexels(s->m_texture), MemoryTexels());
				GSTextureReplacements::WaitForLoaderIdle();
				EXPECT_EQ(TextureTexels(s->m_texture), MemoryTexels());
				GSTextureReplacements::ProcessAsyncLoadedTextures(m_cache.get());
			}
			EXPECT_EQ(TextureTexels(s->m_texture), recoloured);
			ASSERT_NE(s->m_from_hash_cache, nullptr);
			const GSTextureCache::HashCacheEntry& e = *s->m_from_hash_cache;
			EXPECT_TRUE(e.is_replacement);
			EXPECT_EQ(e.texture, s->m_texture);
			EXPECT_TRUE(e.valid_alpha_minmax);
			EXPECT_EQ(e.alpha_minmax, (std::array<uint8_t, 2>{0xff, 0xff}));
			EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), 64u * 32 * 4);
			EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 0u);
			EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 1u);
			// Nothing is dumped for a texture that has a replacement.
			EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 0u);

			GSTextureReplacements::Shutdown();
			m_cache->RemoveAll(true, true, true);
		}

		// With loading off, the file gives nothing.
		m_options.LoadTextureReplacements = false;
		m_options.LoadTextureReplacementsAsync = false;
		GSTextureReplacements::Initialize();
		EXPECT_FALSE(GSTextureReplacements::HasReplacementTextures());
		Source* s = Lookup();
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(TextureTexels(s->m_texture), MemoryTexels());

		// Switched on through the settings: the scan runs and the next lookup is replaced.
		const KorvuConfig::GSOptions old = m_options;
		m_options.LoadTextureReplacements = true;
		GSTextureReplacements::UpdateConfig(old);
		EXPECT_TRUE(GSTextureReplacements::HasReplacementTextures());
		m_cache->RemoveAll(true, true, true);
		s = Lookup();
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(TextureTexels(s->m_texture), recoloured);
	}

	TEST_F(TextureReplacementCacheTest, PrecachedImagesAndRequestsShareOneLoad)
	{
		const fs::path folder = GameFolder() / "replacements";
		fs::create_directories(folder);
		const std::vector<uint32_t> pixels(16 * 16, 0x80402010);
		for (const char* name : {"a1-00000000.png", "a2-00000000.png", "a3-00000000.txt"})
		{
			ASSERT_TRUE(GSTextureReplacements::WriteRGBA8Png(
				(folder / name).string(), 16, 16, reinterpret_cast<const uint8_t*>(pixels.data()), 64));
		}
		m_options.LoadTextureReplacements = true;
		m_options.PrecacheTextureReplacements = true;
		GSTextureReplacements::Initialize();
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 2u);
		// Precached images wait in the image cache; nothing is handed over.
		GSTextureReplacements::ProcessAsyncLoadedTextures(m_cache.get());
		EXPECT_TRUE(GSTextureCacheTestAccess::HashCache(*m_cache).empty());

		// A lookup of a cached image needs no file.
		GSTextureCache::HashCacheKey key;
		key.TEX0Hash = 0xa1;
		bool pending = true;
		std::array<uint8_t, 2> alpha{};
		fs::remove_all(folder);
		GSTexture* tex = GSTextureReplacements::FindReplacementTexture(key, false, &pending, &alpha);
		ASSERT_NE(tex, nullptr);
		EXPECT_FALSE(pending);
		EXPECT_EQ(alpha, (std::array<uint8_t, 2>{0x80, 0x80}));
		g_render_device->Recycle(tex);
	}

	TEST_F(TextureReplacementCacheTest, SerialThatIsNotAFolderNameTurnsTheServiceOff)
	{
		// A replacements folder one level up that "../x" would reach.
		const fs::path outside = fs::path(EmuFolders::Textures).parent_path() / "x";
		fs::create_directories(outside / "replacements");
		const std::vector<uint32_t> pixels(64 * 32, 0xff0000ff);
		s_test_serial = "../x";
		ASSERT_TRUE(GSTextureReplacements::WriteRGBA8Png(
			(outside / "replacements" / "1-00000000.png").string(), 64, 32, reinterpret_cast<const uint8_t*>(pixels.data()), 256));
		TestLogCapture log;
		m_options.LoadTextureReplacements = true;
		m_options.DumpReplaceableTextures = true;
		GSTextureReplacements::Initialize();
		EXPECT_TRUE(log.Contains("Texture replacements and dumps are off: serial '../x' is not a usable folder name."));
		EXPECT_FALSE(GSTextureReplacements::HasReplacementTextures());
		ASSERT_NE(Lookup(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_FALSE(fs::exists(outside / "dumps"));
		EXPECT_TRUE(Files(EmuFolders::Textures).empty());

		// The next game with a plain serial works again.
		s_test_serial = "SLUS-20312";
		GSTextureReplacements::GameChanged();
		m_cache->RemoveAll(true, true, true);
		ASSERT_NE(Lookup(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_EQ(Files(GameFolder() / "dumps").size(), 1u);
	}

	TEST_F(TextureReplacementCacheTest, FolderInOtherLetterCaseIsReported)
	{
		fs::create_directories(fs::path(EmuFolders::Textures) / "slus-20312" / "replacements");
		m_options.LoadTextureReplacements = true;
		GSTextureReplacements::Initialize();
		ASSERT_EQ(s_osd_messages.size(), 1u);
		EXPECT_EQ(s_osd_messages[0].first, "TextureReplacementDirCaseMismatch");
		EXPECT_NE(s_osd_messages[0].second.find((fs::path(EmuFolders::Textures) / "slus-20312").string()), std::string::npos);
		EXPECT_NE(s_osd_messages[0].second.find(GameFolder().string()), std::string::npos);
	}

	TEST_F(TextureReplacementCacheTest, CompressedImageWithoutMipsWarnsOncePerProcess)
	{
		m_device.m_features.dxt_textures = true;
		ReplacementImage image;
		image.width = image.height = 4;
		image.format = GSTexture::Format::BC1;
		image.pitch = 8;
		image.data.assign(8, 0);
		for (int i = 0; i < 3; i++)
		{
			GSTexturePtr tex = GSTextureReplacements::CreateReplacementGPUTexture(image, true);
			ASSERT_TRUE(tex);
			EXPECT_EQ(tex->GetMipmapLevels(), 1);
		}
		int count = 0;
		for (const auto& [key, text] : s_osd_messages)
			count += key == "DisablingReplacementAutoGeneratedMipmap";
		EXPECT_EQ(count, 1);
	}
} // namespace

namespace
{
	TEST_F(TextureReplacementCacheTest, SwitchesAndGameChangesKeepOrDropState)
	{
		const fs::path folder = GameFolder() / "replacements";
		fs::create_directories(folder);
		const std::vector<uint32_t> pixels(16 * 16, 0x40302010);
		for (const char* name : {"a1-00000000.png", "b1-77-00000013.png"})
		{
			ASSERT_TRUE(GSTextureReplacements::WriteRGBA8Png(
				(folder / name).string(), 16, 16, reinterpret_cast<const uint8_t*>(pixels.data()), 64));
		}
		m_options.LoadTextureReplacements = true;
		m_options.DumpReplaceableTextures = true;
		GSTextureReplacements::Initialize();

		GSTextureCache::HashCacheKey key;
		key.TEX0Hash = 0xa1;
		bool pending = false;
		std::array<uint8_t, 2> alpha{};
		GSTexture* tex = GSTextureReplacements::FindReplacementTexture(key, false, &pending, &alpha);
		ASSERT_NE(tex, nullptr);
		g_render_device->Recycle(tex);
		ASSERT_NE(Lookup(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 1u);
		EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 1u);

		// A replacement for the texels under some palette: another CLUT hash still counts.
		GSTextureCache::HashCacheKey indexed;
		indexed.TEX0Hash = 0xb1;
		indexed.CLUTHash = 0x99;
		indexed.TEX0.PSM = PSMT8;
		EXPECT_TRUE(GSTextureReplacements::HasReplacementForAnyPalette(indexed));
		indexed.TEX0Hash = 0xb2;
		EXPECT_FALSE(GSTextureReplacements::HasReplacementForAnyPalette(indexed));

		// The same serial again changes nothing.
		GSTextureReplacements::GameChanged();
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 1u);
		EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 1u);

		// Dumping off forgets what was dumped; loading off forgets the replacements.
		KorvuConfig::GSOptions old = m_options;
		m_options.DumpReplaceableTextures = false;
		GSTextureReplacements::UpdateConfig(old);
		EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 0u);
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 1u);
		old = m_options;
		m_options.LoadTextureReplacements = false;
		GSTextureReplacements::UpdateConfig(old);
		EXPECT_FALSE(GSTextureReplacements::HasReplacementTextures());
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 0u);

		// Loading on again with precaching: every file is loaded in the background.
		old = m_options;
		m_options.LoadTextureReplacements = true;
		m_options.PrecacheTextureReplacements = true;
		GSTextureReplacements::UpdateConfig(old);
		GSTextureReplacements::WaitForLoaderIdle();
		EXPECT_TRUE(GSTextureReplacements::HasReplacementTextures());
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 2u);

		// Another game: its own (missing) folder.
		s_test_serial = "SLES-50000";
		GSTextureReplacements::GameChanged();
		EXPECT_FALSE(GSTextureReplacements::HasReplacementTextures());
		EXPECT_EQ(GSTextureReplacements::GetLoadedTextureCount(), 0u);
	}
} // namespace

namespace
{
	TEST_F(TextureReplacementCacheTest, InjectedTexturesMoveBetweenTheCounters)
	{
		Source* s = Lookup();
		ASSERT_NE(s, nullptr);
		ASSERT_NE(s->m_from_hash_cache, nullptr);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 64u * 32 * 4) << "one hash-cache entry";
		// The key the lookup filed the texels under (the injections below find the entry by it).
		const GSTextureCache::HashCacheKey key =
			GSTextureCache::HashCacheKey::Create(m_cache.get(), Tex(), GIFRegTEXA{}, nullptr, nullptr, s->m_region);

		// Over a normal entry: its size leaves the normal counter, the new one enters the other;
		// the source sharing the entry draws the new texture at once.
		GSTexture* first = m_device.CreateTexture(32, 32, 1, GSTexture::Format::Color).release();
		m_cache->InjectHashCacheTexture(key, first, {0x10, 0x20});
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 0u);
		EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), 32u * 32 * 4);
		EXPECT_EQ(s->m_texture, first);
		EXPECT_EQ(s->m_alpha_minmax, (std::array<uint8_t, 2>{0x10, 0x20}));

		// Twice: one entry, the first replacement gone from the counter.
		GSTexture* second = m_device.CreateTexture(16, 16, 1, GSTexture::Format::Color).release();
		m_cache->InjectHashCacheTexture(key, second, {0, 0xff});
		EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), 16u * 16 * 4);
		EXPECT_EQ(s->m_texture, second);
		const GSTextureCache::HashCacheEntry& e = *s->m_from_hash_cache;
		EXPECT_TRUE(e.is_replacement);
		EXPECT_EQ(e.texture, second);

		// A key not yet in the cache gets an entry of its own with a reference.
		GSTextureCache::HashCacheKey other = key;
		other.TEX0Hash ^= 1;
		m_cache->InjectHashCacheTexture(other, m_device.CreateTexture(8, 8, 1, GSTexture::Format::Color).release(), {0, 0});
		ASSERT_EQ(GSTextureCacheTestAccess::HashCache(*m_cache).size(), 2u);
		EXPECT_EQ(GSTextureCacheTestAccess::HashCache(*m_cache).at(other).refcount, 1u);
		EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), (16u * 16 + 8 * 8) * 4);
	}
} // namespace

namespace
{
	// Films: dumping waits while one plays unless the setting asks for dumps during films.
	TEST_F(TextureReplacementCacheTest, DumpsDuringFilmsOnlyWhenAskedFor)
	{
		struct Case
		{
			bool film;
			bool with_films;
			size_t files;
		};
		const Case cases[] = {{false, false, 1}, {true, false, 0}, {true, true, 1}, {false, true, 1}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "film " << c.film << ", dump with films " << c.with_films);
			GSTextureReplacements::Shutdown();
			m_cache->RemoveAll(true, true, true);
			fs::remove_all(GameFolder());
			fmvDetector.active = c.film;
			m_options.DumpTexturesWithFMVActive = c.with_films;
			m_options.DumpReplaceableTextures = true;
			GSTextureReplacements::Initialize();
			ASSERT_NE(Lookup(), nullptr);
			GSTextureReplacements::WaitForLoaderIdle();
			EXPECT_EQ(Files(GameFolder() / "dumps").size(), c.files);
			EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), c.files);
		}
		fmvDetector.active = false;
	}

	// A texture sampled with mip levels: the levels' texels are part of its hash-cache key, and with
	// the mipmap dump setting each level is dumped under the base texture's name with "-mipN".
	class TextureReplacementMipTest : public TextureReplacementCacheTest
	{
	protected:
		static constexpr uint32_t LEVEL_BP[3] = {TEX_BP, TEX_BP + 0x40, TEX_BP + 0x60};

		TextureReplacementMipTest()
		{
			m_options.hw_mipmap = true;
			m_cache->SetLevelTEX0Source([](uint32_t level) { return LevelTex(level); });
		}

		// Level `level` of the test texture (64 x 32 at level 0).
		static GIFRegTEX0 LevelTex(uint32_t level)
		{
			GIFRegTEX0 TEX0 = Tex();
			TEX0.TBP0 = LEVEL_BP[level];
			TEX0.TW = TEX0.TW - level;
			TEX0.TH = TEX0.TH - level;
			return TEX0;
		}

		Source* LookupLevels()
		{
			GIFRegCLAMP CLAMP{};
			GIFRegFRAME FRAME{};
			const std::array<int32_t, 2> lod = {0, 2};
			return m_cache->LookupSource(true, Tex(), GIFRegTEXA{}, CLAMP, GSRect{0, 0, 64, 32}, &lod, false, false,
				&FRAME, true, true);
		}

		std::vector<uint32_t> LevelTexels(uint32_t level)
		{
			const GIFRegTEX0 TEX0 = LevelTex(level);
			const int w = 1 << TEX0.TW, h = 1 << TEX0.TH;
			alignas(32) static uint8_t buffer[64 * 32 * 4];
			const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, PSMCT32);
			GSLocalMemory::s_psmInfo[PSMCT32].readTexture(*m_mem, off, GSRect{0, 0, w, h}, buffer, w * 4, GIFRegTEXA{});
			std::vector<uint32_t> out(static_cast<size_t>(w) * h);
			std::memcpy(out.data(), buffer, out.size() * 4);
			return out;
		}
	};

	TEST_F(TextureReplacementMipTest, LevelsAreHashedUploadedAndDumped)
	{
		m_options.DumpReplaceableTextures = true;
		m_options.DumpReplaceableMipmaps = true;
		GSTextureReplacements::Initialize();
		Source* s = LookupLevels();
		ASSERT_NE(s, nullptr);
		ASSERT_NE(s->m_from_hash_cache, nullptr);
		GSTextureReplacements::WaitForLoaderIdle();

		// Every level is uploaded from its own memory: none is left for the GPU to generate.
		EXPECT_EQ(s->m_texture->GetMipmapLevels(), 3);
		EXPECT_EQ(Test(s->m_texture)->update_calls, 3);
		const int generated = Test(s->m_texture)->generate_mipmap_calls;
		s->m_texture->GenerateMipmapsIfNeeded();
		EXPECT_EQ(Test(s->m_texture)->generate_mipmap_calls, generated);

		// The base and its two levels, each the size of its level and holding its level's texels.
		const std::array<int32_t, 2> lod = {0, 2};
		const std::string base = GSTextureReplacements::GetDumpFilename(GSTextureReplacements::GetTextureName(
			GSTextureCache::HashCacheKey::Create(m_cache.get(), Tex(), GIFRegTEXA{}, nullptr, &lod, s->m_region), 0), 0);
		const std::string stem = base.substr(0, base.size() - 4);
		const fs::path dumps = GameFolder() / "dumps";
		EXPECT_EQ(Files(dumps).size(), 3u);
		for (uint32_t level = 0; level < 3; level++)
		{
			SCOPED_TRACE(level);
			const fs::path file = dumps / (level == 0 ? base : stem + "-mip" + std::to_string(level) + ".png");
			TestPngImage png;
			std::string error;
			ASSERT_TRUE(TestReadPng(file.string(), &png, &error)) << error;
			EXPECT_EQ(png.width, 64u >> level);
			EXPECT_EQ(png.height, 32u >> level);
			EXPECT_EQ(png.pixels, LevelTexels(level));
		}
		EXPECT_EQ(GSTextureReplacements::GetDumpedTextureCount(), 3u);

		// Other texels in the smallest level make another texture.
		m_cache->RemoveAll(true, false, false);
		GSLocalMemory::WritePixel32(*m_mem, 1, 1, ~GSLocalMemory::ReadPixel32(*m_mem, 1, 1, LEVEL_BP[2], 1), LEVEL_BP[2], 1);
		ASSERT_NE(LookupLevels(), nullptr);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 2u * 64 * 32 * 4) << "two hash-cache entries";
	}

	TEST_F(TextureReplacementMipTest, LevelsAreDumpedOnlyWithTheMipmapSetting)
	{
		m_options.DumpReplaceableTextures = true;
		GSTextureReplacements::Initialize();
		ASSERT_NE(LookupLevels(), nullptr);
		GSTextureReplacements::WaitForLoaderIdle();
		const std::vector<fs::path> files = Files(GameFolder() / "dumps");
		ASSERT_EQ(files.size(), 1u);
		EXPECT_EQ(files[0].string().find("-mip"), std::string::npos) << files[0];
	}
} // namespace
