// The renderer's frame outputs: snapshot requests, the in-memory snapshot on the headless device,
// screenshot files, GS dump recording, generated names, the OXLE schedule and the register dump.

#include "core/GS/Renderers/Base/GSRenderer.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/RunFailure.h"
#include "common/RGBA8Image.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestDeviceHost.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	// Red sits in the lowest byte and alpha in the highest, the order that the display textures
	// and ReadPng share, so one value can be both input and expectation: (200, 100, 50, 255) packs
	// to 0xFF3264C8. Channels are not masked, so a value above 255 would spill into the next one.
	constexpr uint32_t SnapshotPixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	class GSSnapshotTestRenderer final : public GSRenderer
	{
	public:
		explicit GSSnapshotTestRenderer(const KorvuConfig::GSOptions& options)
			: GSRenderer(options)
		{
		}

		void Draw() override {}
		// With no texture from either circuit, a VSync merges nothing of its own and leaves the
		// device's display texture alone. The picture in a screenshot is therefore the one
		// ShowFrame merged beforehand.
		GSTexture* GetOutput(int i, float& scale, int& y_offset) override { return nullptr; }

		bool HasDump() const { return m_dump != nullptr; }
		// The request waiting for the next vsync: the path without its extension, and the frames a GS
		// dump still has to record.
		using GSRenderer::m_dump_frames;
		using GSRenderer::m_snapshot;
	};

	// An independent reading of a PNG file: width, height and RGBA pixels; empty when unreadable.
	struct DecodedPng
	{
		// A zero size doubles as the mark of a failed read, so check the size before indexing the
		// pixels.
		uint32_t width = 0;
		uint32_t height = 0;
		std::vector<uint32_t> pixels;
	};

	// Uses libpng's simplified interface: the header gives the size, then the pixels are decoded.
	// The result is filled in after both steps succeed, so a damaged file cannot show up as a size
	// without pixels.
	DecodedPng ReadPng(const fs::path& path)
	{
		DecodedPng out;
		png_image image = {};
		// libpng refuses the structure unless the version is set before the first call.
		image.version = PNG_IMAGE_VERSION;
		if (!png_image_begin_read_from_file(&image, path.c_str()))
			return out;
		// Reading the header stored the file's own format here. Replacing it asks for conversion
		// to 8-bit RGBA, the four bytes per pixel that the buffer is sized for.
		image.format = PNG_FORMAT_RGBA;
		std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
		// A row stride of 0 means tightly packed rows, so pixel (x, y) is found at y * width + x.
		// No background colour is needed because alpha is kept.
		if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
			return out;
		out.width = image.width;
		out.height = image.height;
		out.pixels = std::move(pixels);
		return out;
	}

	// Formats in local time, as the generated names do, so the expectations hold whatever the
	// machine's time zone. The 14 digits and the terminator take 15 of the 16 bytes.
	std::string TimeText(std::time_t t)
	{
		struct tm local = {};
		localtime_r(&t, &local);
		char text[16];
		std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
		return text;
	}
} // namespace

// Gives each test its own temporary snapshots folder, headless device and renderer. The folder
// setting, the aspect ratios and the render device are process globals, so SetUp saves or replaces
// them and TearDown puts them back for the tests that follow.
class GSRendererSnapshotTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp overwrites the XXXXXX in place with a unique suffix, which is why the template
		// has to be a mutable string and is read back afterwards as the folder's name.
		std::string templ = (fs::temp_directory_path() / "gsr_snapshot_XXXXXX").string();
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		m_dir = templ;
		m_saved_snapshots = EmuFolders::Snapshots;
		EmuFolders::Snapshots = m_dir.string();
		m_saved_config_aspect = EmuConfig.ActiveAspectRatio;
		m_saved_aspect = GSGetActiveAspectRatio();
		m_saved_custom = GSGetActiveCustomAspectRatio();
		// Automatic with no custom ratio is the starting point the expected sizes rely on: a 512 x
		// 448 frame becomes 448 x 4/3 = 597 wide.
		GSSetActiveAspectRatio(AspectRatioType::RAuto4_3_3_2, 0.0f);

		std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
		// The global device is set before the renderer is built and cleared after it is destroyed,
		// so the renderer has a device for its whole life.
		g_render_device = &m_device;
		m_renderer = std::make_unique<GSSnapshotTestRenderer>(m_options);
		// The renderer borrows the fixture's register block. A test can therefore write registers
		// between vsyncs without handing them over again.
		m_renderer->m_regs = &m_regs;
	}

	void TearDown() override
	{
		// Screenshots are written on threads of their own. They have to finish before the device
		// goes away and before their folder is deleted below.
		GSJoinSnapshotThreads();
		m_renderer.reset();
		m_device.Destroy();
		g_render_device = nullptr;
		EmuFolders::Snapshots = m_saved_snapshots;
		GSSetActiveAspectRatio(m_saved_aspect, m_saved_custom);
		EmuConfig.ActiveAspectRatio = m_saved_config_aspect;
		fs::remove_all(m_dir);
	}

	// Makes a width x height display texture of one colour current on the device.
	void ShowFrame(int width, int height, uint32_t color)
	{
		// This texture is just the source of the merge. It is released on return, while the merged
		// picture stays on the device as its display texture.
		const std::unique_ptr<GSTexture> frame =
			m_device.CreateSurface(GSTexture::Type::Texture, width, height, 1, GSTexture::Format::Color);
		const std::vector<uint32_t> px(static_cast<size_t>(width) * height, color);
		ASSERT_TRUE(frame->Update(frame->GetRect(), px.data(), width * 4, 0));
		// The slots are circuit 1, circuit 2 and the feedback picture. The frame goes in as
		// circuit 2, which matches the PMODE value 2 (EN2 alone) passed to Merge.
		const std::array<GSTexture*, 3> src = {nullptr, frame.get(), nullptr};
		const std::array<GSRectF, 3> src_rect = {GSRectF{}, GSRectF{0, 0, 1, 1}, GSRectF{}};
		const std::array<GSRectF, 3> dst_rect = {
			GSRectF{}, GSRectF{0, 0, static_cast<float>(width), static_cast<float>(height)}, GSRectF{}};
		m_device.Merge(src, src_rect, dst_rect, GSSize{width, height}, 2, 0, 0, false);
	}

	// Tests change these options after the renderer exists and expect the next VSync or snapshot
	// to follow, so the renderer must keep seeing this object and not a copy made at construction.
	KorvuConfig::GSOptions m_options;
	GSPrivRegSet m_regs;
	GSDeviceHeadless m_device;
	// Declared after the device it refers to, so that it is built later and destroyed earlier.
	TestDeviceHost::HostOf m_device_host{m_device};
	std::unique_ptr<GSSnapshotTestRenderer> m_renderer;
	fs::path m_dir;
	std::string m_saved_snapshots;
	AspectRatioType m_saved_aspect = AspectRatioType::RAuto4_3_3_2;
	// The CPU thread's configuration and the GS thread's active ratio are separate values, and one
	// test sets them apart on purpose, so both are saved.
	AspectRatioType m_saved_config_aspect = AspectRatioType::RAuto4_3_3_2;
	float m_saved_custom = 0.0f;
};

TEST_F(GSRendererSnapshotTest, RequestsTakePngPathsAndOnlyTheFirstCounts)
{
	struct Case
	{
		const char* path;
		const char* base; // null: a generated name in the snapshots folder
	};
	// The extension is matched without regard to case and then removed. A bare ".png" leaves no
	// name, and another extension is not accepted even with a folder in front, so both fall back
	// to a generated name.
	const Case cases[] = {
		{"/x/shot.PNG", "/x/shot"},
		{"a.png", "a"},
		{".png", nullptr},
		{"/x/shot.jpg", nullptr},
	};
	for (const Case& c : cases)
	{
		// Drops the request of the previous case. Without this the new one would be ignored, since
		// the first pending request wins.
		m_renderer->StopGSDump();
		m_renderer->QueueSnapshot(c.path, 3);
		if (c.base)
		{
			EXPECT_EQ(m_renderer->m_snapshot, c.base) << c.path;
		}
		else
		{
			const std::string& pending = m_renderer->m_snapshot;
			// The last component may carry a counter such as "_(2)", because two of the cases
			// generate names and can fall within the same second.
			EXPECT_EQ(fs::path(pending).parent_path(), m_dir) << c.path;
			// No title and no serial here: an underscore and the time.
			EXPECT_TRUE(std::regex_match(fs::path(pending).filename().string(), std::regex(R"(_\d{14}(_\(\d+\))?)")))
				<< pending;
		}
		EXPECT_EQ(m_renderer->m_dump_frames, 3) << c.path;
	}

	// A second request before the vsync is ignored, dump frames included.
	m_renderer->QueueSnapshot("/y/other.png", -1);
	// The pending request is still that of the last case. Had the second one been taken, the count
	// would now be -1.
	EXPECT_EQ(m_renderer->m_dump_frames, 3);
	EXPECT_NE(m_renderer->m_snapshot, "/y/other");

	m_renderer->StopGSDump();
	EXPECT_TRUE(m_renderer->m_snapshot.empty());
	EXPECT_EQ(m_renderer->m_dump_frames, 0);
}

TEST_F(GSRendererSnapshotTest, MemorySnapshotFitsThePictureAndCentresIt)
{
	// The outputs start out non-empty so that the failed call can be seen to reset them.
	uint32_t w = 1;
	uint32_t h = 1;
	std::vector<uint32_t> px(4, 1u);
	EXPECT_FALSE(m_renderer->SaveMemorySnapshot(640, 480, true, false, &w, &h, &px)) << "no display texture yet";
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(h, 0u);
	EXPECT_TRUE(px.empty());

	// The source alpha of 0x40 must not reach the image: picture pixels come out with alpha 255,
	// while the borders stay 0 in all four channels.
	const uint32_t color = SnapshotPixel(200, 100, 50, 0x40);
	const uint32_t opaque = SnapshotPixel(200, 100, 50, 255);
	ShowFrame(512, 448, color);

	// 16:9 in a 640 x 480 image: 640 x 360 in the middle, transparent black above and below. The
	// presenter follows the GS thread's copy of the ratio, not the CPU thread's configuration.
	GSSetActiveAspectRatio(AspectRatioType::R16_9, 0.0f);
	// If the presenter used this 4:3 value, the picture would fill all 480 rows and the border
	// checks below would fail.
	EmuConfig.ActiveAspectRatio = AspectRatioType::R4_3;
	ASSERT_TRUE(m_renderer->SaveMemorySnapshot(640, 480, true, false, &w, &h, &px));
	ASSERT_EQ(w, 640u);
	ASSERT_EQ(h, 480u);
	ASSERT_EQ(px.size(), 640u * 480u);
	// Captures by reference, so after a later snapshot it indexes the new image with the new
	// width.
	auto at = [&](uint32_t x, uint32_t y) { return px[static_cast<size_t>(y) * w + x]; };
	EXPECT_EQ(at(0, 0), 0u);
	// The 480 - 360 = 120 spare rows are split evenly, so row 59 is the last of the upper border,
	// row 60 the first of the picture, row 419 its last and row 420 border again.
	EXPECT_EQ(at(639, 59), 0u);
	EXPECT_EQ(at(0, 60), opaque);
	EXPECT_EQ(at(320, 240), opaque);
	EXPECT_EQ(at(639, 419), opaque);
	EXPECT_EQ(at(320, 420), 0u);
	EXPECT_EQ(at(639, 479), 0u);

	// With the borders cropped the image is just the picture.
	ASSERT_TRUE(m_renderer->SaveMemorySnapshot(640, 480, true, true, &w, &h, &px));
	EXPECT_EQ(w, 640u);
	EXPECT_EQ(h, 360u);

	// 4:3 fills 640 x 480 exactly.
	GSSetActiveAspectRatio(AspectRatioType::R4_3, 0.0f);
	ASSERT_TRUE(m_renderer->SaveMemorySnapshot(640, 480, true, false, &w, &h, &px));
	EXPECT_EQ(w, 640u);
	EXPECT_EQ(h, 480u);
	EXPECT_EQ(at(0, 0), opaque);
	EXPECT_EQ(at(639, 479), opaque);

	// Without a window: the texture's own size, or stretched to the configured ratio (never squeezed).
	ASSERT_TRUE(m_renderer->SaveMemorySnapshot(0, 0, false, true, &w, &h, &px));
	EXPECT_EQ(w, 512u);
	EXPECT_EQ(h, 448u);
	// The active ratio is still 4:3, which would give a width of 597. The expected 796 shows that
	// the ratio in the options decides when there is no window size.
	m_options.AspectRatio = AspectRatioType::R16_9;
	ASSERT_TRUE(m_renderer->SaveMemorySnapshot(0, 0, true, true, &w, &h, &px));
	EXPECT_EQ(w, 796u); // 16/9 x 448
	EXPECT_EQ(h, 448u);
}

TEST_F(GSRendererSnapshotTest, VSyncWritesTheScreenshotFile)
{
	ShowFrame(512, 448, SnapshotPixel(10, 200, 30, 0x80));

	// A request does nothing until the next VSync takes it; the path's extension is replaced by
	// that of the chosen format.
	m_renderer->QueueSnapshot((m_dir / "shot.png").string(), 0);
	m_renderer->VSync(0, false, false);
	// The request is cleared within the VSync, before the file is finished, so an empty string
	// does not mean the file is on disk. Join the threads before reading it.
	EXPECT_TRUE(m_renderer->m_snapshot.empty());
	GSJoinSnapshotThreads();

	// No window: the internal size made 4:3 (597 x 448), opaque.
	const DecodedPng png = ReadPng(m_dir / "shot.png");
	ASSERT_EQ(png.width, 597u);
	ASSERT_EQ(png.height, 448u);
	EXPECT_EQ(png.pixels[0], SnapshotPixel(10, 200, 30, 255));
	// 448 * 597 / 2 is the start of row 224, so this is column 300 of the middle row.
	EXPECT_EQ(png.pixels[448 * 597 / 2 + 300], SnapshotPixel(10, 200, 30, 255));
	// No temporary file may remain beside the finished screenshot.
	EXPECT_FALSE(fs::exists(m_dir / "shot.png.tmp"));

	// "ScreenshotSize" 2 takes the internal size without aspect correction.
	m_options.ScreenshotSize = 2;
	// A 16:9 ratio makes the check meaningful: if it were applied, the width would be 796 instead
	// of 512.
	m_options.AspectRatio = AspectRatioType::R16_9;
	m_renderer->QueueSnapshot((m_dir / "internal.png").string(), 0);
	m_renderer->VSync(0, false, false);
	GSJoinSnapshotThreads();
	const DecodedPng internal = ReadPng(m_dir / "internal.png");
	EXPECT_EQ(internal.width, 512u);
	EXPECT_EQ(internal.height, 448u);

	// Every format the settings allow is written; the lossy ones come back close to the frame.
	m_options.ScreenshotSize = 0;
	m_options.AspectRatio = AspectRatioType::RAuto4_3_3_2;
	for (const auto& [format, extension] : {std::pair<uint8_t, const char*>{1, "jpg"}, {2, "webp"}})
	{
		SCOPED_TRACE(extension);
		m_options.ScreenshotFormat = format;
		// The path still ends in .png, yet the file to look for is "other.jpg" or "other.webp":
		// the setting picks the format, not the requested extension.
		m_renderer->QueueSnapshot((m_dir / "other.png").string(), 0);
		m_renderer->VSync(0, false, false);
		GSJoinSnapshotThreads();
		EXPECT_TRUE(m_renderer->m_snapshot.empty());
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromFile((m_dir / (std::string("other.") + extension)).string()));
		ASSERT_EQ(image.GetWidth(), 597u);
		ASSERT_EQ(image.GetHeight(), 448u);
		const uint32_t centre = image.GetRow(224)[300];
		// Lossy coding may move a colour channel by a few steps, so each gets a tolerance of 6.
		// Alpha must be exact.
		EXPECT_NEAR(static_cast<int>(centre & 0xFF), 10, 6);
		EXPECT_NEAR(static_cast<int>((centre >> 8) & 0xFF), 200, 6);
		EXPECT_NEAR(static_cast<int>((centre >> 16) & 0xFF), 30, 6);
		EXPECT_EQ(centre >> 24, 255u);
	}

	// Nothing to show: the picture is what the screen shows, black, and the request is done.
	m_options.ScreenshotFormat = 0;
	m_device.ReleaseDisplayTextures();
	m_renderer->QueueSnapshot((m_dir / "none.png").string(), 0);
	m_renderer->VSync(0, false, false);
	GSJoinSnapshotThreads();
	EXPECT_TRUE(m_renderer->m_snapshot.empty());
	RGBA8Image blank;
	ASSERT_TRUE(blank.LoadFromFile((m_dir / "none.png").string()));
	// The size of an empty picture is not pinned down here; it just has to be positive for the
	// middle pixel to exist. Alpha is masked out of the comparison.
	ASSERT_GT(blank.GetWidth(), 0u);
	ASSERT_GT(blank.GetHeight(), 0u);
	EXPECT_EQ(blank.GetRow(blank.GetHeight() / 2)[blank.GetWidth() / 2] & 0xFFFFFFu, 0u);
}

TEST_F(GSRendererSnapshotTest, ScreenshotThatCannotBeWrittenNamesItsFullPath)
{
	ShowFrame(64, 32, SnapshotPixel(1, 2, 3, 4));

	// The folder is missing: the message names the whole path, so that the folder can be found.
	const fs::path shot = m_dir / "missing" / "shot.png";
	// The failure record is global to the process, so it is emptied first to keep an earlier
	// failure from passing for this one, and again at the end to keep this one from leaking into
	// later tests.
	RunFailure::Clear();
	TestLogCapture capture;
	m_renderer->QueueSnapshot(shot.string(), 0);
	m_renderer->VSync(0, false, false);
	// The message is logged when the write fails on the snapshot thread, so the log and the
	// failure record are read after the join.
	GSJoinSnapshotThreads();
	EXPECT_FALSE(fs::exists(shot));
	// With the reason the system gave.
	const std::string message = "Failed to save screenshot to '" + shot.string() + "'. errno 2: No such file or directory";
	EXPECT_TRUE(capture.Contains(message + "\n")) << capture.Text();
	// A file asked for by name that cannot be written fails the run.
	EXPECT_TRUE(RunFailure::HasFailed());
	EXPECT_EQ(RunFailure::GetMessage(), message);
	RunFailure::Clear();
}

TEST_F(GSRendererSnapshotTest, GSDumpRecordsTheRequestedFrames)
{
	ShowFrame(64, 32, SnapshotPixel(1, 2, 3, 4));
	// Compression 0 is what gives the dump the plain ".gs" name looked for below.
	m_options.GSDumpCompression = 0;
	m_renderer->QueueSnapshot((m_dir / "dump.png").string(), 2);
	m_renderer->VSync(0, false, false);
	ASSERT_TRUE(m_renderer->HasDump());
	EXPECT_EQ(m_renderer->m_dump_frames, 2) << "the starting vsync records no frame";

	// The count runs 2, 2, 1, 0 over the request and the next three vsyncs: the first opens the
	// dump, the other two each record a frame.
	m_renderer->VSync(1, false, false);
	EXPECT_EQ(m_renderer->m_dump_frames, 1);
	m_renderer->VSync(0, false, false);
	EXPECT_EQ(m_renderer->m_dump_frames, 0);
	// A count of 0 does not close the dump at once. Further vsyncs with alternating fields are
	// allowed for it, and the limit of 10 keeps a dump that stays open from hanging the test.
	for (int i = 0; i < 10 && m_renderer->HasDump(); i++)
		m_renderer->VSync(static_cast<uint32_t>(i & 1), false, false);
	EXPECT_FALSE(m_renderer->HasDump());
	GSJoinSnapshotThreads();

	// A dump starts from a saved GS state, so a usable file must be larger than that state alone.
	EXPECT_GT(fs::file_size(m_dir / "dump.gs"), static_cast<uintmax_t>(GSState::FREEZE_SIZE));
	EXPECT_TRUE(fs::exists(m_dir / "dump.png"));
}

TEST_F(GSRendererSnapshotTest, GeneratedNames)
{
	const std::time_t t0 = 1700000000;
	const std::string time0 = TimeText(t0);

	// Three names in one second are told apart; a new second starts over.
	EXPECT_EQ(GSFormatCaptureFileName("Game: Title", "SLUS-123", t0), "Game_ Title_SLUS-123_" + time0);
	// The colon cannot stay in a file name and becomes an underscore. The counter belongs to the
	// second, not to the name: the next call has an empty title and still gets "_(3)".
	EXPECT_EQ(GSFormatCaptureFileName("Game: Title", "SLUS-123", t0), "Game_ Title_SLUS-123_" + time0 + "_(2)");
	EXPECT_EQ(GSFormatCaptureFileName("", "", t0), "_" + time0 + "_(3)");
	EXPECT_EQ(GSFormatCaptureFileName("", "", t0 + 1), "_" + TimeText(t0 + 1));
	EXPECT_EQ(GSFormatCaptureFileName("T", "", t0 + 2), "T_" + TimeText(t0 + 2));

	// Long titles are cut to 219 bytes without splitting a character.
	const std::string time3 = "_" + TimeText(t0 + 3);
	EXPECT_EQ(GSFormatCaptureFileName(std::string(219, 'a'), "", t0 + 3), std::string(219, 'a') + time3);
	// The two-byte character would occupy bytes 219 and 220, so it is dropped whole. Starting one
	// byte earlier, as in the next case, it ends exactly at 219 and stays. Each call uses a fresh
	// second to keep the counter out of the name.
	EXPECT_EQ(GSFormatCaptureFileName(std::string(218, 'a') + "\xC3\xA9" + "b", "", t0 + 4),
		std::string(218, 'a') + "_" + TimeText(t0 + 4));
	EXPECT_EQ(GSFormatCaptureFileName(std::string(217, 'a') + "\xC3\xA9" + "b", "", t0 + 5),
		std::string(217, 'a') + "\xC3\xA9" + "_" + TimeText(t0 + 5));
}

TEST_F(GSRendererSnapshotTest, OXLEScheduleParsing)
{
	// Each item is read as leading digits: "5x" counts as 5, while an empty item and " 7" with its
	// leading space are dropped. Order and duplicates are kept, because a duplicate means a second
	// screenshot.
	EXPECT_EQ(GSOXLESchedule::ParseShotFrames("0,5,,5x, 7"), (std::vector<uint64_t>{0, 5, 5}));
	// The second number is the largest 64-bit value and is accepted. One more overflows, and that
	// item is dropped instead of wrapping to 0.
	EXPECT_EQ(GSOXLESchedule::ParseShotFrames("12abc,18446744073709551615,18446744073709551616"),
		(std::vector<uint64_t>{12, 18446744073709551615ull}));
	EXPECT_TRUE(GSOXLESchedule::ParseShotFrames("").empty());
	EXPECT_TRUE(GSOXLESchedule::ParseShotFrames(",,-1,+2").empty());

	struct SizeCase
	{
		const char* value;
		GSSize size;
	};
	// One bad dimension discards the whole value: "1280x0" yields the default 1920 x 1080, not
	// 1280 with a default height.
	const SizeCase sizes[] = {
		{nullptr, {1920, 1080}},
		{"1280x720", {1280, 720}},
		{"1280x0", {1920, 1080}},
		{"-5x10", {1920, 1080}},
		{"wide", {1920, 1080}},
	};
	for (const SizeCase& c : sizes)
		EXPECT_EQ(GSOXLESchedule::ParseCaptureSize(c.value), c.size) << (c.value ? c.value : "unset");
}

TEST_F(GSRendererSnapshotTest, OXLEScheduleSteps)
{
	GSOXLESchedule schedule;
	schedule.capture_path = "/tmp/capture.mp4";
	schedule.shot_frames = {0, 5, 5};
	schedule.exit_frame = 7;

	// Advance is called once per vsync and counts from 0, so the index into this list is the vsync
	// number.
	std::vector<GSOXLESchedule::Actions> steps;
	for (int i = 0; i <= 700; i++)
		steps.push_back(schedule.Advance());
	EXPECT_TRUE(steps[0].start_capture);
	EXPECT_EQ(steps[0].screenshots, 1u);
	EXPECT_EQ(steps[5].screenshots, 2u);
	EXPECT_EQ(steps[6].screenshots, 0u);
	EXPECT_TRUE(steps[7].exit);
	// The capture starts at vsync 0 and the default length is 600 frames, so it stops at 600. The
	// exit at 7 does not halt the schedule; it merely reports the action.
	EXPECT_TRUE(steps[600].stop_capture);
	for (int i = 1; i <= 700; i++)
	{
		EXPECT_FALSE(steps[static_cast<size_t>(i)].start_capture) << i;
		EXPECT_EQ(steps[static_cast<size_t>(i)].stop_capture, i == 600) << i;
		EXPECT_EQ(steps[static_cast<size_t>(i)].exit, i == 7) << i;
	}

	// Exit frame 0 means none; without a capture path nothing is captured.
	GSOXLESchedule quiet;
	// Vsync 0 would match this start frame, so the empty path alone has to prevent the capture.
	quiet.capture_from = 0;
	for (int i = 0; i < 3; i++)
	{
		const GSOXLESchedule::Actions a = quiet.Advance();
		EXPECT_FALSE(a.exit || a.start_capture || a.stop_capture);
	}
}

// The schedule comes from the environment values the options were loaded with.
TEST_F(GSRendererSnapshotTest, OXLEScheduleFromTheOptions)
{
	GSOptions::EnvironmentOptions environment;
	environment.Capture = "/tmp/part.mp4";
	// Start 3 plus 2 frames puts the stop at vsync 5.
	environment.CaptureFrom = 3;
	environment.CaptureFrames = 2;
	environment.ExitFrame = 9;
	environment.ShotFrames = "1,1,x";
	GSOXLESchedule schedule = GSOXLESchedule::FromOptions(environment);
	EXPECT_EQ(schedule.capture_path, "/tmp/part.mp4");
	EXPECT_EQ(schedule.shot_frames, (std::vector<uint64_t>{1, 1}));
	for (uint64_t vsync = 0; vsync <= 10; vsync++)
	{
		const GSOXLESchedule::Actions a = schedule.Advance();
		EXPECT_EQ(a.start_capture, vsync == 3) << vsync;
		EXPECT_EQ(a.stop_capture, vsync == 5) << vsync;
		EXPECT_EQ(a.screenshots, vsync == 1 ? 2u : 0u) << vsync;
		EXPECT_EQ(a.exit, vsync == 9) << vsync;
	}

	// Options never loaded from an environment: no capture, no screenshots, no end.
	GSOXLESchedule quiet = GSOXLESchedule::FromOptions(GSOptions::EnvironmentOptions());
	EXPECT_TRUE(quiet.capture_path.empty());
	EXPECT_TRUE(quiet.shot_frames.empty());
	EXPECT_EQ(quiet.capture_frames, 600u);
	EXPECT_EQ(quiet.exit_frame, 0u);
}

TEST_F(GSRendererSnapshotTest, RegisterDumpText)
{
	using namespace GSDisplayRegs;
	GSPrivRegSet regs = {};
	// The value is 0xFF22: bit 1 is EN2, bit 5 MMOD and bits 8 to 15 ALP.
	Write(regs, PMODE, 0x0000FF02 | (1u << 5)); // EN2, MMOD 1, ALP 255
	// The base pointer is printed in units 32 times finer than the register's: 0x12 x 32 = 0x240.
	Write(regs, DISPFB2, 0x12 | (10u << 9) | (2u << 15) | (uint64_t{3} << 32) | (uint64_t{4} << 43));
	Write(regs, DISPLAY2, 636 | (uint64_t{50} << 12) | (uint64_t{3} << 23) | (uint64_t{2559} << 32) | (uint64_t{447} << 44));
	Write(regs, BGCOLOR, 0x112233);
	Write(regs, 0x1000, 0x551B4000);

	const std::string text = GSFormatPrivRegDump(regs);
	// The text numbers the circuits from 0, so DISPFB0 is circuit 1, and DISPFB2 as written above
	// appears as DISPFB1. A disabled circuit is left out.
	EXPECT_EQ(text.find("DISPFB0"), std::string::npos) << "circuit 1 is off";
	// rfind with position 0 can match at the very start alone, so these three lines must open the
	// dump.
	EXPECT_EQ(text.rfind("DISPFB1: { BP: 0x00240, BW: 10, PSM: 2, DBX: 3, DBY: 4 }\n"
						 "DISPLAY1: { DX: 636, DY: 50, DW: 2559, DH: 447, MAGH: 3, MAGV: 0 }\n"
						 "PMODE: { EN1: 0, EN2: 1, CRTMD: 0, MMOD: 1, AMOD: 0, SLBG: 0, ALP: 255 }\n",
				  0),
		0u)
		<< text;
	// The leading newline ties the match to the start of a line. Blue is printed first but lies in
	// the highest of the three bytes, so 0x112233 reads B 17, G 34, R 51.
	EXPECT_NE(text.find("\nCSR: { U32_0: 0x551b4000, U32_1: 0x00000000 }\nBGCOLOR: { B: 17, G: 34, R: 51 }\n"),
		std::string::npos)
		<< text;
	EXPECT_NE(text.find("\nEXTWRITE: { EN: 0 }\n"), std::string::npos);
	EXPECT_EQ(text.back(), '\n');
}

TEST_F(GSRendererSnapshotTest, PerFrameDebugDumps)
{
	m_options.DumpGSData = true;
	m_options.SaveInfo = true;
	m_options.SaveFrameStats = true;
	m_options.SaveDrawCount = -1;
	m_options.SWDumpDirectory = m_dir.string();
	GSDisplayRegs::Write(m_regs, GSDisplayRegs::PMODE, 1);

	// Both counters are read before the VSync because the file names carry their values on entry.
	// With 7 and 3 the register file would be "00007_f00003_vsync_gs_reg.txt".
	const long long s = GSState::s_n;
	const long long f = g_perfmon.GetFrame();
	m_renderer->VSync(0, false, false);

	const fs::path regs = m_dir / fmt::format("{:05d}_f{:05d}_vsync_gs_reg.txt", s, f);
	// Read as binary so that the bytes are compared unchanged. A missing file gives an empty text
	// and fails the comparison.
	std::ifstream in(regs, std::ios::binary);
	const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(text, GSFormatPrivRegDump(m_regs)) << regs;
	EXPECT_TRUE(fs::exists(m_dir / fmt::format("{:05d}_f{:05d}_frame_stats.txt", s, f)));

	// Without dumping asked for, nothing is written.
	fs::remove_all(m_dir);
	// The folder has to exist again, since is_empty throws for a path that does not.
	fs::create_directory(m_dir);
	// SaveInfo and SaveFrameStats stay on, which shows that this one option switches off both
	// kinds of file.
	m_options.DumpGSData = false;
	m_renderer->VSync(0, false, false);
	EXPECT_TRUE(fs::is_empty(m_dir));
}
