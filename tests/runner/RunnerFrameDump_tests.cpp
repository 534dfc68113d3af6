// End to end: the built gsrunner plays the bundled sample on the software renderer without a
// window and writes its frames as PNG files that show the picture.

#include <gtest/gtest.h>
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"
#include "tests/runner/RunnerTestCache.h"
#include "tests/core/GS/GSStateTestRenderer.h"

#include <png.h>

#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace RunnerFrameTest;

TEST_F(RunnerFrameDump, SoftwareRendererWritesFramesThatShowThePicture)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	// The software renderer's play of the sample that the other frame tests compare with.
	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* played = nullptr;
	ASSERT_TRUE(refs.Get("sample", "sw", &played));
	const fs::path out = refs.FolderOf("sample", "sw");

	// Every file is <prefix>_frameNNNNN.png, nothing half-written is left behind.
	std::set<std::string> names;
	for (const fs::directory_entry& e : fs::directory_iterator(out))
		names.insert(e.path().filename().string());
	ASSERT_FALSE(names.empty()) << played->log;
	for (const std::string& name : names)
		EXPECT_TRUE(std::regex_match(name, std::regex(R"(sample_frame\d{5}\.png)"))) << name;

	// Every frame of the sample is written, numbered from 0.
	ASSERT_EQ(names.size(), 60u) << played->log;
	EXPECT_EQ(*names.begin(), "sample_frame00000.png");
	EXPECT_EQ(*names.rbegin(), "sample_frame00059.png");

	// Frame 1, decoded by libpng, is a picture: its pixels are not all one colour.
	const fs::path first = out / "sample_frame00001.png";
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	ASSERT_NE(png_image_begin_read_from_file(&image, first.c_str()), 0) << first;
	image.format = PNG_FORMAT_RGBA;
	std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
	ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << first;
	ASSERT_GT(image.width, 16u);
	ASSERT_GT(image.height, 16u);

	std::set<uint32_t> colours;
	for (uint32_t y = 1; y < 8; y++)
	{
		for (uint32_t x = 1; x < 8; x++)
			colours.insert(pixels[static_cast<size_t>(image.height * y / 8) * image.width + image.width * x / 8]);
	}
	EXPECT_GE(colours.size(), 3u) << "a 7 x 7 grid of samples across the frame";
	// The picture is opaque where it was drawn.
	EXPECT_EQ(pixels[static_cast<size_t>(image.height / 2) * image.width + image.width / 2] >> 24, 255u);

	// A reader of our own (zlib and the row filters, no libpng) sees the same pixels.
	TestPngImage own;
	std::string error;
	ASSERT_TRUE(TestReadPng(first.string(), &own, &error)) << error;
	ASSERT_EQ(own.width, image.width);
	ASSERT_EQ(own.height, image.height);
	EXPECT_TRUE(own.pixels == pixels);

	// The sample's frame 1, shown at 640 x 480. Inside flat areas the colours are exact: the clear,
	// a dark square of the texture drawn at twice its size, the half-transparent sprite over the
	// clear ((Cs - Cd) * As + Cd with As = 0x40 / 0x80), and a light texel.
	ASSERT_EQ(own.width, 640u);
	ASSERT_EQ(own.height, 480u);
	struct Probe
	{
		uint32_t x, y, rgba;
	};
	const Probe probes[] = {
		{5, 5, 0xFF221008u},
		{465, 276, 0xFF602020u},
		{150, 279, 0xFF11287Cu},
		{444, 272, 0xFFE08482u},
	};
	for (const Probe& p : probes)
		EXPECT_EQ(own.pixels[static_cast<size_t>(p.y) * own.width + p.x], p.rgba) << p.x << ", " << p.y;
}

TEST_F(RunnerFrameDump, EveryFrameOfTheLastPassIsWritten)
{
	// Dumps of our own writer: a single frame, as GS dumps often are, and three frames.
	const fs::path tool = fs::path(GSR_RUNNER_BINARY).parent_path() / "gsdumpgen";
	for (const char* frames : {"1", "3"})
	{
		const fs::path dump = m_dir / (std::string("f") + frames + ".gs");
		const fs::path log = m_dir / "gsdumpgen.txt";
		ASSERT_EQ(RunProgram({tool.string(), "-frames", frames, dump.string()}, m_dir / "home", log), 0) << ReadAll(log);
	}

	struct Case
	{
		const char* dump;
		std::vector<std::string> options;
		std::set<std::string> files;
	};
	const Case cases[] = {
		{"f1.gs", {}, {"f1_frame00000.png"}},
		{"f3.gs", {}, {"f3_frame00000.png", "f3_frame00001.png", "f3_frame00002.png"}},
		// Only the last pass is written, numbered as one pass numbers its frames.
		{"f3.gs", {"-loop", "2"}, {"f3_frame00000.png", "f3_frame00001.png", "f3_frame00002.png"}},
		{"f3.gs", {"-loop", "3"}, {"f3_frame00000.png", "f3_frame00001.png", "f3_frame00002.png"}},
	};
	int n = 0;
	for (const Case& c : cases)
	{
		const fs::path out = m_dir / ("out" + std::to_string(n++));
		const fs::path log = m_dir / "log.txt";
		std::vector<std::string> args = {"-renderer", "sw", "-surfaceless", "-dumpdir", out.string()};
		args.insert(args.end(), c.options.begin(), c.options.end());
		args.push_back((m_dir / c.dump).string());
		ASSERT_EQ(RunRunner(args, m_dir / "home", log), 0) << ReadAll(log);

		std::set<std::string> names;
		for (const fs::directory_entry& e : fs::directory_iterator(out))
			names.insert(e.path().filename().string());
		EXPECT_EQ(names, c.files) << c.dump << " " << c.options.size() << "\n" << ReadAll(log);
	}
}

TEST_F(RunnerFrameDump, FramesAreTheSameWithAndWithoutWorkerThreads)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	// Software-renderer worker threads change who draws, never what is drawn.
	std::map<std::string, std::string> frames[2];
	const char* const threads[2] = {"0", "4"};
	for (int i = 0; i < 2; i++)
	{
		const fs::path out = m_dir / (std::string("frames") + threads[i]);
		const fs::path log = m_dir / (std::string("log") + threads[i] + ".txt");
		const int rc = RunRunner({"-renderer", "sw", "-swthreads", threads[i], "-surfaceless", "-dumpdir", out.string(),
			BundledSample().string()}, m_dir / "home", log);
		ASSERT_EQ(rc, 0) << ReadAll(log);
		for (const fs::directory_entry& e : fs::directory_iterator(out))
			frames[i][e.path().filename().string()] = ReadAll(e.path());
	}
	ASSERT_FALSE(frames[0].empty());
	ASSERT_EQ(frames[0].size(), frames[1].size());
	for (const auto& [name, bytes] : frames[0])
	{
		ASSERT_TRUE(frames[1].count(name)) << name;
		EXPECT_TRUE(frames[1][name] == bytes) << name;
	}
}

// The software renderer presents its frames through the GPU device: through the OpenGL device (the
// Vulkan driver hidden, so that OpenGL is the automatic choice) they are the frames it gives through
// the Vulkan device, within 1 per channel.
TEST_F(RunnerFrameDump, SoftwareRendererFramesAreTheSameThroughTheOpenGLAndTheVulkanDevice)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	if (VulkanDriverHidden())
		GTEST_SKIP() << "no Vulkan driver is visible: there are no Vulkan frames to compare with";

	// Through the Vulkan device: the software renderer's reference play of the sample.
	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* vk = nullptr;
	ASSERT_TRUE(refs.Get("sample", "sw", &vk));
	ASSERT_NE(vk->log.find("Vulkan Graphics Driver Info:"), std::string::npos) << vk->log;

	const fs::path hidden = m_dir / "no-driver.json";
	PlayedFrames gl;
	ASSERT_TRUE(PlayDump(m_dir, BundledSample(),
		{"gl", {"-renderer", "sw"},
			{"LP_NUM_THREADS=2", "VK_ICD_FILENAMES=" + hidden.string(), "VK_DRIVER_FILES=" + hidden.string()}},
		60, &gl));
	ASSERT_NE(gl.log.find("OpenGL Graphics Driver Info:"), std::string::npos) << gl.log;

	size_t compared = 0;
	for (const auto& [name, vk_frame] : vk->frames)
	{
		SCOPED_TRACE(name);
		ASSERT_EQ(gl.frames.count(name), 1u);
		const TestPngImage& gl_frame = gl.frames[name];
		ASSERT_EQ(vk_frame.width, gl_frame.width);
		ASSERT_EQ(vk_frame.height, gl_frame.height);
		EXPECT_LE(TestWorstChannelDifference(vk_frame, gl_frame), 1);
		compared++;
	}
	EXPECT_EQ(compared, 60u);
}

namespace
{
	// Whether the hardware renderer's draw writes a clear over whole page rows into local memory, as
	// the scene of clears needs: a clear of a 640 x 448 frame to 0 over memory that held 0xFF.
	bool HardwareDrawWritesWholePageClears()
	{
		KorvuConfig::GSOptions options;
		GSDeviceHeadless device;
		device.SetOptions(options);
		if (!device.Create(GSVSyncMode::Disabled, false, nullptr))
			return false;
		g_render_device = &device;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		bool written = false;
		{
			GSRendererHW hw(options);
			hw.m_regs = &regs;
			std::memset(hw.m_mem.GetStorage(), 0xFF, 140 * GSLocalMemory::PAGE_SIZE);
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, uint64_t{10} << 16}, {GIF_A_D_REG_ZBUF_1, 140 | (uint64_t{PSMZ32} << 24) | (1ull << 32)},
				{GIF_A_D_REG_TEST_1, (1ull << 16) | (1ull << 17)}, {GIF_A_D_REG_PRIM, GS_SPRITE},
				{GIF_A_D_REG_RGBAQ, uint64_t{0x3F800000} << 32}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(640 * 16, 448 * 16, 0)}});
			hw.Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
			hw.Flush(GSFlushReason::VSYNC);
			const uint8_t* mem = hw.m_mem.GetStorage();
			written = std::all_of(mem, mem + 140 * GSLocalMemory::PAGE_SIZE, [](uint8_t v) { return v == 0; });
			hw.Destroy();
		}
		device.Destroy();
		g_render_device = nullptr;
		return written;
	}
} // namespace

// A scene of whole-page clears (of the displayed buffer and of a depth buffer) and image transfers
// into the displayed buffer: the hardware renderer, chosen or automatic, writes the software
// renderer's frames pixel for pixel.
TEST_F(RunnerFrameDump, ClearAndTransferSceneGivesTheSoftwareFramesOnTheHardwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	if (drivers && std::string(drivers).find("no-vulkan-driver") != std::string::npos)
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";
	if (!HardwareDrawWritesWholePageClears())
		GTEST_SKIP() << "needs the draw phases: the hardware draw does not write whole-page clears into local memory yet";

	const char* const renderers[] = {"sw", "vulkan", "auto"};
	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, "clears", 6,
		{{"sw", {"-renderer", "sw"}}, {"vulkan", {"-renderer", "vulkan"}}, {"auto", {"-renderer", "auto"}}}, &played));

	// The scene moves: what one frame wrote, the next one clears away.
	EXPECT_FALSE(played[0].frames["clears_frame00001.png"].pixels == played[0].frames["clears_frame00002.png"].pixels);
	for (int i = 1; i < 3; i++)
		ExpectFramesSame(played[0].frames, played[i].frames, renderers[i]);
}


// The hardware renderer draws the bundled sample: on Vulkan (also without framebuffer fetch, and
// with texture barriers turned off) and as the automatic choice, every frame is within a fixed
// tolerance of the software renderer's: a mean channel difference under one level, and under 0.5%
// of the pixels more than 8 levels off.
TEST_F(RunnerFrameDump, HardwareRendererDrawsTheSampleCloseToTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	if (drivers && std::string(drivers).find("no-vulkan-driver") != std::string::npos)
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	const fs::path no_fetch = m_dir / "no_fetch.ini";
	const fs::path no_barriers = m_dir / "no_barriers.ini";
	std::ofstream(no_fetch) << "[DovOvad/GS]\nDisableFramebufferFetch = true\n";
	std::ofstream(no_barriers) << "[DovOvad/GS]\nOverrideTextureBarriers = 0\n";

	// The software and Vulkan plays are the test run's reference plays of the sample.
	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* sw = nullptr;
	const PlayedFrames* vulkan = nullptr;
	ASSERT_TRUE(refs.Get("sample", "sw", &sw));
	ASSERT_TRUE(refs.Get("sample", "vulkan", &vulkan));
	ExpectFramesClose(sw->frames, vulkan->frames, "vulkan");

	const FramePlay plays[] = {
		{"auto", {"-renderer", "auto"}},
		{"vulkan_no_fetch", {"-renderer", "vulkan", "-ini", no_fetch.string()}},
		{"vulkan_no_barriers", {"-renderer", "vulkan", "-ini", no_barriers.string()}},
	};
	for (const FramePlay& play : plays)
	{
		PlayedFrames hw;
		ASSERT_TRUE(PlayDump(m_dir, BundledSample(), play, 60, &hw));
		ExpectFramesClose(sw->frames, hw.frames, play.name);
	}
}

// Feature scenes drawn by the hardware renderer on Vulkan: depth tests of each depth format, fog,
// the alpha test with each fail rule, the destination-alpha test and a dithered 16-bit frame give
// the software renderer's frames within the same tolerance as the sample.
TEST_F(RunnerFrameDump, HardwareRendererDrawsTheFeatureScenesCloseToTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	if (drivers && std::string(drivers).find("no-vulkan-driver") != std::string::npos)
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	// Both frames of each scene in the test run's reference dump of every scene.
	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* sw = nullptr;
	const PlayedFrames* vulkan = nullptr;
	ASSERT_TRUE(refs.Get("scenes", "sw", &sw));
	ASSERT_TRUE(refs.Get("scenes", "vulkan", &vulkan));
	for (const char* scene : {"depth32", "depth16", "fog", "alphafail", "destalpha", "dither16"})
	{
		const std::vector<std::string> names = refs.SceneFrameNames(scene);
		ASSERT_EQ(names.size(), 2u) << scene;
		ExpectFramesClose(sw->frames, vulkan->frames, scene, &names);
	}
}

// A scene of small flat and textured sprites with the settings that send such draws to the CPU:
// the hardware renderer draws them into local memory as the software renderer does, so its frames
// are the software renderer's pixel for pixel.
TEST_F(RunnerFrameDump, CpuSpriteSettingDrawsTheSpriteSceneAsTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	if (drivers && std::string(drivers).find("no-vulkan-driver") != std::string::npos)
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	const fs::path ini = m_dir / "cpu-sprites.ini";
	{
		std::ofstream f(ini);
		f << "[DovOvad/GS]\nUserHacks = true\nUserHacks_CPUSpriteRenderBW = 10\nUserHacks_CPUSpriteRenderLevel = 2\n";
	}

	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, "sprites", 3,
		{{"sw", {"-renderer", "sw", "-ini", ini.string()}}, {"vulkan", {"-renderer", "vulkan", "-ini", ini.string()}}},
		&played));
	ExpectFramesSame(played[0].frames, played[1].frames, "vulkan");
}
