// End to end: texture dumps and replacements in the frames the hardware renderer draws on Vulkan.
// Playing a dump with dumping on writes the textures the draws use as PNG files under names that
// parse back to their hash-cache keys; a recoloured dump put back as a PNG or DDS (BC1, BC2, BC3,
// BC7) replacement is drawn in the frames, loaded at once or handed over at a vertical sync.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSTextureBCDecoders.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"
#include "tests/runner/RunnerTestCache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace RunnerTextureReplacementTest
{
	using namespace RunnerFrameTest;

	// Where the dump generator puts its 64 x 64 PSMCT32 texture: the page after the frame and depth
	// buffers of its 640 x 448 frame.
	constexpr uint32_t TEXTURE_BLOCK = 2 * ((640 * 448 * 4) / 8192) * 32;
	constexpr int TEXTURE_SIZE = 64;
	// The serial the dump generator writes.
	constexpr const char* SERIAL = "SYNTH-00001";

	using Texels = std::vector<uint32_t>; // 64 x 64, RGBA8 with red in the low byte

	// The hash-cache key of the generator's texture holding `texels`, as the texture cache makes it.
	GSTextureCache::HashCacheKey KeyOfTexture(const Texels& texels)
	{
		auto mem = std::make_unique<GSLocalMemory>();
		for (int y = 0; y < TEXTURE_SIZE; y++)
		{
			for (int x = 0; x < TEXTURE_SIZE; x++)
				GSLocalMemory::WritePixel32(*mem, x, y, texels[static_cast<size_t>(y) * TEXTURE_SIZE + x], TEXTURE_BLOCK, 1);
		}
		GSTextureCache cache(mem.get());
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = TEXTURE_BLOCK;
		TEX0.TBW = 1;
		TEX0.PSM = PSMCT32;
		TEX0.TW = 6;
		TEX0.TH = 6;
		const GSTextureCache::HashCacheKey key =
			GSTextureCache::HashCacheKey::Create(&cache, TEX0, GIFRegTEXA{}, nullptr, nullptr, GSTextureCache::SourceRegion{});
		return key;
	}

	std::string DumpNameOf(const Texels& texels)
	{
		return GSTextureReplacements::GetDumpFilename(GSTextureReplacements::GetTextureName(KeyOfTexture(texels), 0), 0);
	}

	bool WritePng(const fs::path& path, const Texels& texels)
	{
		return GSTextureReplacements::WriteRGBA8Png(path.string(), TEXTURE_SIZE, TEXTURE_SIZE,
			reinterpret_cast<const uint8_t*>(texels.data()), TEXTURE_SIZE * 4);
	}

	// Names and modification times of the files of a folder.
	std::map<std::string, fs::file_time_type> FolderFiles(const fs::path& folder)
	{
		std::map<std::string, fs::file_time_type> out;
		std::error_code ec;
		for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
			out[e.path().filename().string()] = e.last_write_time();
		return out;
	}

	// The bundled sample's texture: a checkerboard whose squares swap every 16 frames.
	Texels SampleTexture(uint32_t phase)
	{
		Texels t(TEXTURE_SIZE * TEXTURE_SIZE);
		for (uint32_t y = 0; y < TEXTURE_SIZE; y++)
		{
			for (uint32_t x = 0; x < TEXTURE_SIZE; x++)
			{
				const bool dark = ((x >> 3) ^ (y >> 3) ^ phase) & 1;
				const uint32_t r = dark ? 0x20 : (0x80 + x * 2) & 0xFF;
				const uint32_t g = dark ? 0x20 : (0x80 + y * 2) & 0xFF;
				const uint32_t b = dark ? 0x60 : 0xE0;
				t[y * TEXTURE_SIZE + x] = 0x80000000u | (b << 16) | (g << 8) | r;
			}
		}
		return t;
	}

	// --- Block-compressed files --------------------------------------------------------------------
	// The replacement image is made of 4 x 4 blocks of two colours each, colours of 5:6:5 codes whose
	// decoded bytes are all odd, so that BC1, BC2, BC3 and BC7 (mode 6, both endpoints' p-bits 1)
	// store it without loss: every texel is one of its block's two endpoints.

	// The colour our decoders give a 5:6:5 code.
	uint32_t Decode565(uint16_t code)
	{
		const uint8_t block[8] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
			static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 0, 0, 0, 0};
		uint32_t texels[16];
		DecodeBC1Block(reinterpret_cast<uint8_t*>(texels), 16, block);
		return texels[0];
	}

	// The 5-bit (shift 11) or 6-bit (shift 5) channel values whose decoded byte is odd.
	std::vector<uint16_t> OddChannelValues(int shift, int bits, int byte)
	{
		std::vector<uint16_t> out;
		for (uint16_t v = 0; v < (1u << bits); v++)
		{
			if ((Decode565(static_cast<uint16_t>(v << shift)) >> (8 * byte)) & 1)
				out.push_back(v);
		}
		return out;
	}

	struct TwoColourBlock
	{
		uint16_t code[2];
		uint32_t colour[2];
		uint16_t second = 0; // bit i: texel i (row-major) takes colour 1
	};

	TwoColourBlock BlockAt(int bx, int by)
	{
		static const std::vector<uint16_t> red = OddChannelValues(11, 5, 0), green = OddChannelValues(5, 6, 1),
										   blue = OddChannelValues(0, 5, 2);
		const auto code = [](int r, int g, int b) {
			return static_cast<uint16_t>(red[static_cast<size_t>(r) % red.size()] << 11 |
										 green[static_cast<size_t>(g) % green.size()] << 5 |
										 blue[static_cast<size_t>(b) % blue.size()]);
		};
		TwoColourBlock b;
		b.code[0] = code(bx, by * 2 + bx, bx ^ by);
		b.code[1] = code(15 - by, 31 - bx, bx + by);
		for (int i = 0; i < 2; i++)
			b.colour[i] = Decode565(b.code[i]);
		b.second = static_cast<uint16_t>(0x0FF0u ^ (0x1111u << (bx & 3)));
		b.second &= 0xFFFEu; // texel 0 takes colour 0 (the BC7 anchor index has no top bit)
		return b;
	}

	Texels TwoColourImage()
	{
		Texels t(TEXTURE_SIZE * TEXTURE_SIZE);
		for (int by = 0; by < TEXTURE_SIZE / 4; by++)
		{
			for (int bx = 0; bx < TEXTURE_SIZE / 4; bx++)
			{
				const TwoColourBlock b = BlockAt(bx, by);
				for (int i = 0; i < 16; i++)
					t[static_cast<size_t>(by * 4 + i / 4) * TEXTURE_SIZE + bx * 4 + i % 4] = b.colour[(b.second >> i) & 1];
			}
		}
		return t;
	}

	void PutBits(uint8_t* block, int& pos, uint64_t value, int count)
	{
		for (int i = 0; i < count; i++, pos++)
		{
			if ((value >> i) & 1)
				block[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
		}
	}

	// One block of `format`: colour[0] at index 0, colour[1] at the index of the other endpoint.
	std::vector<uint8_t> EncodeBlock(GSTexture::Format format, const TwoColourBlock& b)
	{
		std::vector<uint8_t> out;
		const auto colour_block = [&b](std::vector<uint8_t>& o) {
			// Indices 0 and 1 name the endpoints exactly in both the four- and the three-colour form.
			const uint16_t c0 = b.code[0], c1 = b.code[1];
			uint32_t indices = 0;
			for (int i = 0; i < 16; i++)
				indices |= static_cast<uint32_t>((b.second >> i) & 1) << (2 * i);
			for (const uint32_t v : {static_cast<uint32_t>(c0), static_cast<uint32_t>(c1)})
				o.insert(o.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
			for (int i = 0; i < 4; i++)
				o.push_back(static_cast<uint8_t>(indices >> (8 * i)));
		};
		switch (format)
		{
			case GSTexture::Format::BC1:
				colour_block(out);
				break;
			case GSTexture::Format::BC2:
				out.assign(8, 0xFF); // explicit alpha 15 everywhere
				colour_block(out);
				break;
			case GSTexture::Format::BC3:
				out = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}; // both alpha endpoints 255
				colour_block(out);
				break;
			default:
			{
				// Mode 6: 7-bit RGBA endpoints with one p-bit each, 4-bit indices (weights 0 and 64 at
				// indices 0 and 15).
				out.assign(16, 0);
				int pos = 0;
				PutBits(out.data(), pos, 1u << 6, 7);
				for (int ch = 0; ch < 4; ch++)
				{
					for (int e = 0; e < 2; e++)
						PutBits(out.data(), pos, (b.colour[e] >> (8 * ch) & 0xFF) >> 1, 7);
				}
				PutBits(out.data(), pos, 1, 1);
				PutBits(out.data(), pos, 1, 1);
				for (int i = 0; i < 16; i++)
					PutBits(out.data(), pos, (b.second >> i) & 1 ? 15 : 0, i == 0 ? 3 : 4);
				break;
			}
		}
		return out;
	}

	// A DDS file of the image in `format`, one level.
	std::vector<uint8_t> EncodeDds(GSTexture::Format format)
	{
		const bool dx10 = format == GSTexture::Format::BC7;
		std::vector<uint8_t> out(dx10 ? 148 : 128, 0);
		const auto put = [&out](size_t at, uint32_t v) {
			for (int i = 0; i < 4; i++)
				out[at + i] = static_cast<uint8_t>(v >> (8 * i));
		};
		const uint32_t fourcc = format == GSTexture::Format::BC1 ? 0x31545844u : // "DXT1"
									format == GSTexture::Format::BC2 ? 0x33545844u : // "DXT3"
																	   0x35545844u; // "DXT5"
		put(0, 0x20534444u); // "DDS "
		put(4, 124);
		put(8, 0x1007); // caps, height, width, pixel format
		put(12, TEXTURE_SIZE);
		put(16, TEXTURE_SIZE);
		put(76, 32);
		put(80, 4); // four-character code
		put(84, dx10 ? 0x30315844u : fourcc); // "DX10"
		if (dx10)
		{
			put(128, 98); // BC7, normalised
			put(132, 3); // two-dimensional
			put(140, 1); // one array element
		}
		for (int by = 0; by < TEXTURE_SIZE / 4; by++)
		{
			for (int bx = 0; bx < TEXTURE_SIZE / 4; bx++)
			{
				const std::vector<uint8_t> block = EncodeBlock(format, BlockAt(bx, by));
				out.insert(out.end(), block.begin(), block.end());
			}
		}
		return out;
	}

	// The image our block decoders read from the blocks of a DDS file made by EncodeDds.
	Texels DecodeDds(GSTexture::Format format, const std::vector<uint8_t>& dds)
	{
		const size_t header = format == GSTexture::Format::BC7 ? 148 : 128;
		const size_t block_bytes = format == GSTexture::Format::BC1 ? 8 : 16;
		Texels out(TEXTURE_SIZE * TEXTURE_SIZE);
		uint8_t* const dst = reinterpret_cast<uint8_t*>(out.data());
		const size_t pitch = TEXTURE_SIZE * 4;
		for (int by = 0; by < TEXTURE_SIZE / 4; by++)
		{
			for (int bx = 0; bx < TEXTURE_SIZE / 4; bx++)
			{
				const uint8_t* block = dds.data() + header + (static_cast<size_t>(by) * (TEXTURE_SIZE / 4) + bx) * block_bytes;
				uint8_t* at = dst + static_cast<size_t>(by) * 4 * pitch + static_cast<size_t>(bx) * 16;
				switch (format)
				{
					case GSTexture::Format::BC1: DecodeBC1Block(at, pitch, block); break;
					case GSTexture::Format::BC2: DecodeBC2Block(at, pitch, block); break;
					case GSTexture::Format::BC3: DecodeBC3Block(at, pitch, block); break;
					default: DecodeBC7Block(at, pitch, block); break;
				}
			}
		}
		return out;
	}

	class RunnerTextureReplacement : public RunnerFrameDump
	{
	protected:
		void SetUp() override
		{
			RunnerFrameDump::SetUp();
			std::ofstream(m_dir / "dump.ini") << "[DovOvad/GS]\nDumpReplaceableTextures = true\n";
			std::ofstream(m_dir / "load.ini")
				<< "[DovOvad/GS]\nLoadTextureReplacements = true\nLoadTextureReplacementsAsync = false\n";
			std::ofstream(m_dir / "async.ini")
				<< "[DovOvad/GS]\nLoadTextureReplacements = true\nLoadTextureReplacementsAsync = true\n";
		}

		fs::path Home() const { return m_dir / "home"; }
		fs::path GameFolder() const { return RunnerTestCache::CacheFolderOf(Home()).parent_path() / "textures" / SERIAL; }

		// Plays `dump` with the settings file `ini` (none when empty), its log in "<label>.txt" and,
		// with `frames`, its frames in the folder `label`; the failure holds the log.
		::testing::AssertionResult Play(const char* renderer, const std::string& ini, const fs::path& dump,
			const std::string& label, bool frames, std::string* log_text = nullptr)
		{
			const fs::path log = m_dir / (label + ".txt");
			std::vector<std::string> args = {"-renderer", renderer, "-surfaceless"};
			if (frames)
				args.insert(args.end(), {"-dumpdir", (m_dir / label).string()});
			if (!ini.empty())
				args.insert(args.end(), {"-ini", (m_dir / ini).string()});
			args.push_back(dump.string());
			const int rc = RunRunner(args, Home(), log, {"LP_NUM_THREADS=2"});
			const std::string text = ReadAll(log);
			if (log_text)
				*log_text = text;
			if (rc != 0)
				return ::testing::AssertionFailure() << "exit code " << rc << "\n" << text;
			return ::testing::AssertionSuccess();
		}

		::testing::AssertionResult Generate(const fs::path& texture, const fs::path& dump, const char* frames)
		{
			fs::create_directories(dump.parent_path());
			const fs::path log = dump.parent_path() / "gsdumpgen.txt";
			const int rc = RunProgram(
				{DumpGenerator().string(), "-frames", frames, "-texture", texture.string(), dump.string()}, Home(), log);
			if (rc != 0)
				return ::testing::AssertionFailure() << "gsdumpgen: exit code " << rc << "\n" << ReadAll(log);
			return ::testing::AssertionSuccess();
		}

		static bool Close(const TestPngImage& a, const TestPngImage& b)
		{
			if (a.width != b.width || a.height != b.height)
				return false;
			const FrameDistance d = MeasureFrameDistance(a, b);
			return d.mean < 1.0 && d.far_share < 0.005;
		}
	};

	TEST_F(RunnerTextureReplacement, SampleTexturesAreDumpedOnceUnderTheirKeys)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";
		ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

		ASSERT_TRUE(Play("vulkan", "dump.ini", BundledSample(), "first", false));
		const fs::path dumps = GameFolder() / "dumps";
		const std::map<std::string, fs::file_time_type> written = FolderFiles(dumps);
		EXPECT_TRUE(fs::is_directory(GameFolder() / "replacements"));

		// The sample's two checkerboards, each once, as the texels uploaded and under the name of the
		// key the texture cache gives them; nothing else (no temporary file) is left.
		std::set<std::string> expected;
		for (uint32_t phase = 0; phase < 2; phase++)
		{
			SCOPED_TRACE(phase);
			const Texels texels = SampleTexture(phase);
			const GSTextureCache::HashCacheKey key = KeyOfTexture(texels);
			const std::string name = DumpNameOf(texels);
			expected.insert(name);
			ASSERT_TRUE(written.count(name)) << name;

			TextureName parsed;
			ASSERT_TRUE(GSTextureReplacements::ParseReplacementName(name, &parsed));
			EXPECT_TRUE(GSTextureReplacements::GetHashCacheKey(parsed) == key);

			TestPngImage png;
			std::string error;
			ASSERT_TRUE(TestReadPng((dumps / name).string(), &png, &error)) << error;
			EXPECT_EQ(png.width, 64u);
			EXPECT_EQ(png.height, 64u);
			EXPECT_TRUE(png.pixels == texels);
		}
		std::set<std::string> names;
		for (const auto& [name, time] : written)
			names.insert(name);
		EXPECT_EQ(names, expected);

		// A second run finds its dumps on disk and writes nothing.
		std::string log;
		ASSERT_TRUE(Play("vulkan", "dump.ini", BundledSample(), "second", false, &log));
		EXPECT_EQ(FolderFiles(dumps), written);
		EXPECT_FALSE(std::regex_search(log, std::regex("Dumping [0-9]+x[0-9]+ texture"))) << log;
	}

	TEST_F(RunnerTextureReplacement, RecolouredDumpIsDrawnAsTheSoftwareRendererDrawsTheImage)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		// The replacement image and the game's texture, its colours inverted.
		const Texels replacement = TwoColourImage();
		Texels original = replacement;
		for (uint32_t& t : original)
			t ^= 0x00FFFFFFu;
		ASSERT_TRUE(WritePng(m_dir / "original.png", original));
		ASSERT_TRUE(WritePng(m_dir / "recoloured.png", replacement));
		constexpr int FRAMES = 6;
		const std::string frames = std::to_string(FRAMES);
		// One file name for both, so that their frames have the same names.
		const fs::path game = m_dir / "game" / "play.gs";
		const fs::path reference = m_dir / "reference" / "play.gs";
		ASSERT_TRUE(Generate(m_dir / "original.png", game, frames.c_str()));
		ASSERT_TRUE(Generate(m_dir / "recoloured.png", reference, frames.c_str()));

		// The game's texture dumped, recoloured by the user and put back.
		ASSERT_TRUE(Play("vulkan", "dump.ini", game, "dumped", true));
		const std::map<std::string, fs::file_time_type> dumped = FolderFiles(GameFolder() / "dumps");
		ASSERT_EQ(dumped.size(), 1u);
		const std::string name = dumped.begin()->first;
		EXPECT_EQ(name, DumpNameOf(original));
		TestPngImage png;
		std::string error;
		ASSERT_TRUE(TestReadPng((GameFolder() / "dumps" / name).string(), &png, &error)) << error;
		ASSERT_TRUE(png.pixels == original);
		for (uint32_t& t : png.pixels)
			t ^= 0x00FFFFFFu;

		// What the replacement should look like: the software renderer drawing the recoloured image
		// as the game's texture; and the frames without it.
		ASSERT_TRUE(Play("sw", "", reference, "sw", true));
		std::map<std::string, TestPngImage> expected, unreplaced;
		ASSERT_TRUE(ReadFrames(m_dir / "sw", &expected, &error)) << error;
		ASSERT_TRUE(ReadFrames(m_dir / "dumped", &unreplaced, &error)) << error;
		ASSERT_EQ(expected.size(), static_cast<size_t>(FRAMES));
		ASSERT_EQ(unreplaced.size(), static_cast<size_t>(FRAMES));
		for (const auto& [frame, image] : expected)
			ASSERT_FALSE(Close(image, unreplaced[frame])) << frame << ": the replacement must show";

		// The files our decoders read back as the image: the compressed files then stand for exactly
		// what the software renderer draws.
		const GSTexture::Format block_formats[] = {
			GSTexture::Format::BC1, GSTexture::Format::BC2, GSTexture::Format::BC3, GSTexture::Format::BC7};
		std::map<GSTexture::Format, std::vector<uint8_t>> dds;
		for (const GSTexture::Format format : block_formats)
		{
			dds[format] = EncodeDds(format);
			ASSERT_TRUE(DecodeDds(format, dds[format]) == replacement) << static_cast<int>(format);
		}

		struct Case
		{
			const char* label;
			const char* ini;
			GSTexture::Format format; // Color: the recoloured PNG dump
			bool async;
		};
		const Case cases[] = {
			{"png", "load.ini", GSTexture::Format::Color, false},
			{"png_async", "async.ini", GSTexture::Format::Color, true},
			{"bc1", "load.ini", GSTexture::Format::BC1, false},
			{"bc2", "load.ini", GSTexture::Format::BC2, false},
			{"bc3", "load.ini", GSTexture::Format::BC3, false},
			{"bc7", "load.ini", GSTexture::Format::BC7, false},
		};
		const fs::path folder = GameFolder() / "replacements";
		const std::string stem = name.substr(0, name.size() - 4);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.label);
			fs::remove_all(folder);
			fs::create_directories(folder / "edited");
			if (c.format == GSTexture::Format::Color)
			{
				ASSERT_TRUE(GSTextureReplacements::WriteRGBA8Png((folder / "edited" / name).string(), 64, 64,
					reinterpret_cast<const uint8_t*>(png.pixels.data()), 256));
			}
			else
			{
				const std::vector<uint8_t>& bytes = dds[c.format];
				std::ofstream((folder / "edited" / (stem + ".dds")), std::ios::binary)
					.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
			}

			std::string log;
			ASSERT_TRUE(Play("vulkan", c.ini, game, c.label, true, &log));
			EXPECT_EQ(log.find("Failed to load replacement texture"), std::string::npos) << log;
			std::map<std::string, TestPngImage> drawn;
			ASSERT_TRUE(ReadFrames(m_dir / c.label, &drawn, &error)) << error;
			ASSERT_EQ(drawn.size(), static_cast<size_t>(FRAMES)) << log;

			if (!c.async)
			{
				// Loaded when the texture is first looked up: every frame shows it.
				ExpectFramesClose(expected, drawn, c.label);
				continue;
			}

			// Loaded in the background and handed over at a vertical sync: the first frame is drawn
			// from the game's texture, and from some frame on every frame shows the replacement (the
			// load of one small file takes far less than the frames of this run).
			int switched = -1;
			int frame_index = 0;
			for (const auto& [frame, image] : expected)
			{
				const bool replaced = Close(image, drawn[frame]);
				if (replaced && switched < 0)
					switched = frame_index;
				if (switched < 0)
					EXPECT_TRUE(Close(unreplaced[frame], drawn[frame])) << frame << " is neither picture";
				else
					EXPECT_TRUE(replaced) << frame << " after the replacement was handed over";
				frame_index++;
			}
			ASSERT_GE(switched, 0) << "the replacement never showed";
			EXPECT_GT(switched, 0) << "the first frame is drawn before the load is handed over";
		}
	}
	// A texture sampled with mip levels (the generator's mipmap scene, four levels from 64 x 64):
	// with the mipmap dump setting each level further down is dumped beside the base under the base's
	// name with "-mipN", at its own size.
	TEST_F(RunnerTextureReplacement, MipLevelsAreDumpedBesideTheirBaseTexture)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		const fs::path dump = m_dir / "mipmap" / "mipmap.gs";
		fs::create_directories(dump.parent_path());
		const fs::path gen_log = m_dir / "gsdumpgen.txt";
		ASSERT_EQ(RunProgram({DumpGenerator().string(), "-frames", "1", "-scene", "mipmap", dump.string()}, Home(), gen_log), 0)
			<< ReadAll(gen_log);
		std::ofstream(m_dir / "mipdump.ini")
			<< "[DovOvad/GS]\nDumpReplaceableTextures = true\nDumpReplaceableMipmaps = true\n";
		ASSERT_TRUE(Play("vulkan", "mipdump.ini", dump, "mipdump", false));

		const fs::path dumps = GameFolder() / "dumps";
		const std::regex mip_name(R"((.*)-mip([0-9]+)\.png)");
		std::map<std::string, std::set<uint32_t>> levels; // base file name -> levels dumped
		for (const auto& [name, time] : FolderFiles(dumps))
		{
			std::smatch m;
			if (!std::regex_match(name, m, mip_name))
				continue;
			const std::string base = m[1].str() + ".png";
			const uint32_t level = static_cast<uint32_t>(std::stoul(m[2].str()));
			levels[base].insert(level);
			TestPngImage png, base_png;
			std::string error;
			ASSERT_TRUE(TestReadPng((dumps / name).string(), &png, &error)) << error;
			ASSERT_TRUE(TestReadPng((dumps / base).string(), &base_png, &error)) << name << ": " << error;
			EXPECT_EQ(png.width, base_png.width >> level) << name;
			EXPECT_EQ(png.height, base_png.height >> level) << name;
			// Mip-level dumps are never taken for replacements.
			TextureName parsed;
			EXPECT_FALSE(GSTextureReplacements::ParseReplacementName(name, &parsed)) << name;
		}
		ASSERT_FALSE(levels.empty()) << "no mip level was dumped";
		for (const auto& [base, dumped] : levels)
			EXPECT_EQ(dumped, (std::set<uint32_t>{1, 2, 3})) << base;
	}
} // namespace RunnerTextureReplacementTest
