// The full-screen widget library's base: layout scale and fonts, the style stack, the palette, the
// texture cache (eviction, trim, asynchronous loads, failures, shutdown of the loader mid-pass) and
// the SVG rasteriser (placement by fit mode, comparison with rsvg-convert).

#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"
#include "tests/TestLogCapture.h"
#include "tests/TestPngReader.h"
#include "tests/TestTempDir.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenTest;

namespace
{
	class ImGuiFullscreenTest : public Fixture
	{
	};

	TEST_F(ImGuiFullscreenTest, LayoutScaleAndFontSizesFollowTheDisplay)
	{
		const struct
		{
			float width, height;
			float scale, left_offset;
			float body, title;
		} cases[] = {
			{1280, 720, 1.0f, 0.0f, 14, 22},
			{1920, 1080, 1.5f, 0.0f, 21, 33},
			{3840, 2160, 3.0f, 0.0f, 42, 66},
			{2560, 1080, 1.5f, 320.0f, 21, 33}, // wider than 16:9: centred
			{1280, 1024, 1.0f, 0.0f, 14, 22}, // narrower: the width decides
			{0, 0, 1.0f / 1280.0f, 0.0f, 1, 1}, // taken as 1 x 1
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} x {}", c.width, c.height));
			ImGui::GetIO().DisplaySize = ImVec2(c.width, c.height);
			UpdateLayoutScale();
			UpdateFontSizes();
			EXPECT_FLOAT_EQ(GetLayoutScale(), c.scale);
			EXPECT_FLOAT_EQ(GetReciprocalLayoutScale(), 1.0f / c.scale);
			EXPECT_EQ(BodyFont.second, c.body);
			EXPECT_EQ(TitleFont.second, c.title);
			// The layout's columns start at the left offset.
			float columns_x = -1.0f;
			Frame([&] {
				BeginFullscreenColumns(nullptr, 0.0f, false, false);
				columns_x = ImGui::GetCurrentWindow()->Pos.x;
				EndFullscreenColumns();
			});
			EXPECT_FLOAT_EQ(columns_x, c.left_offset);
		}
		ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
		EXPECT_TRUE(UpdateLayoutScale());
		EXPECT_FALSE(UpdateLayoutScale());
		UpdateFontSizes();
	}

	TEST_F(ImGuiFullscreenTest, LayoutStylePushesAreBalancedAndUseThePalette)
	{
		const int colours = GImGui->ColorStack.Size;
		const int vars = GImGui->StyleVarStack.Size;
		ImGuiManager::NewFrame();
		BeginLayout();
		EXPECT_EQ(GImGui->ColorStack.Size, colours + 11);
		EXPECT_EQ(GImGui->StyleVarStack.Size, vars + 12);
		const ImVec4 button = ImGui::GetStyleColorVec4(ImGuiCol_Button);
		EXPECT_FLOAT_EQ(button.x, 0x0D / 255.0f); // Dark's Secondary
		EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8.0f);
		EndLayout();
		EXPECT_EQ(GImGui->ColorStack.Size, colours);
		EXPECT_EQ(GImGui->StyleVarStack.Size, vars);
		ImGui::Render();
	}

	TEST(ImGuiFullscreenPalette, ThemesOverwriteTheWholePaletteAndUnknownNamesChangeNothing)
	{
		ApplyTheme("Dark");
		EXPECT_FLOAT_EQ(Palette::Window.x, 33 / 255.0f);
		EXPECT_FLOAT_EQ(Palette::Window.w, 1.0f);
		EXPECT_FLOAT_EQ(Palette::Popup.w, 242 / 255.0f);
		for (const char* name : {"dark", "Dark ", "", "UntouchedLagoonX", "Dar"})
		{
			ApplyTheme(name);
			EXPECT_FLOAT_EQ(Palette::Window.x, 33 / 255.0f) << name;
		}
		ApplyTheme("Light");
		const ImVec4* entries[] = {&Palette::Window, &Palette::WindowText, &Palette::Border, &Palette::Hover,
			&Palette::Popup, &Palette::Disabled, &Palette::Accent, &Palette::AccentLight, &Palette::AccentDark,
			&Palette::AccentText, &Palette::Secondary, &Palette::ToggleOn};
		const uint32_t light[] = {0xC8C8C8, 0x000000, 0xE1E2E1, 0xE1E2E1, 0xD8D8D8, 0x999999, 0x2A3E78, 0x235CD9,
			0x1D2953, 0xFFFFFF, 0x2A3E78, 0x464DB1};
		for (size_t i = 0; i < std::size(entries); i++)
		{
			EXPECT_FLOAT_EQ(entries[i]->x, ((light[i] >> 16) & 0xFF) / 255.0f) << i;
			EXPECT_FLOAT_EQ(entries[i]->y, ((light[i] >> 8) & 0xFF) / 255.0f) << i;
			EXPECT_FLOAT_EQ(entries[i]->z, (light[i] & 0xFF) / 255.0f) << i;
		}
		ApplyTheme("UntouchedLagoon");
		EXPECT_FLOAT_EQ(Palette::ToggleOn.y, 0x51 / 255.0f);
		ApplyTheme("Dark");
	}

	// --- Textures ------------------------------------------------------------------------------------

	class ImGuiFullscreenTextureTest : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			m_dir.emplace("fullscreen_textures");
		}

		std::string WritePng(const std::string& name, uint32_t w, uint32_t h, uint32_t colour)
		{
			const std::string path = m_dir->File(name);
			EXPECT_TRUE(RGBA8Image(w, h, std::vector<uint32_t>(size_t(w) * h, colour)).SaveToFile(path));
			return path;
		}

		std::optional<TestTempDir> m_dir;
	};

	TEST_F(ImGuiFullscreenTextureTest, PlaceholderComesFromTheResourcesAndStandsInForFailedLoads)
	{
		const GSTexture* placeholder = GetPlaceholderTexture().get();
		ASSERT_NE(placeholder, nullptr);
		EXPECT_EQ(MemoryDevice::Read(placeholder)->width, 128u);

		TestLogCapture log;
		// Missing, not decodable, not creatable, not uploadable: each gives the placeholder.
		EXPECT_EQ(GetCachedTexture(m_dir->File("missing.png")), placeholder);
		const std::string junk = m_dir->File("junk.png");
		ASSERT_TRUE(FileSystem::WriteBinaryFile(junk, "xyz", 3));
		EXPECT_EQ(GetCachedTexture(junk), placeholder);
		const std::string good = WritePng("good.png", 4, 2, 0xFF0000FFu);
		MemoryDevice::Get().fail_create = true;
		EXPECT_EQ(LoadTexture(good), GetPlaceholderTexture());
		MemoryDevice::Get().fail_create = false;
		const int recycled = MemoryDevice::Get().recycled;
		MemoryDevice::Get().fail_upload = true;
		EXPECT_EQ(LoadTexture(good), GetPlaceholderTexture());
		MemoryDevice::Get().fail_upload = false;
		EXPECT_EQ(MemoryDevice::Get().recycled, recycled + 1); // the texture went back to the device
		const std::string text = log.Text();
		EXPECT_NE(text.find("Failed to open texture resource"), std::string::npos);
		EXPECT_NE(text.find("Failed to read texture resource"), std::string::npos);
		EXPECT_NE(text.find("failed to create 4x2 texture for resource"), std::string::npos);
		EXPECT_NE(text.find("Failed to upload 4x2 texture for resource"), std::string::npos);

		// Cached failures are not retried; a good file is read back as written.
		EXPECT_EQ(GetCachedTexture(m_dir->File("missing.png")), placeholder);
		const GSTexture* loaded = GetCachedTexture(good);
		ASSERT_NE(loaded, placeholder);
		EXPECT_EQ(MemoryDevice::Read(loaded)->pixels, std::vector<uint32_t>(8, 0xFF0000FFu));
		EXPECT_TRUE(InvalidateCachedTexture(good));
		EXPECT_FALSE(InvalidateCachedTexture(good));
	}

	TEST_F(ImGuiFullscreenTextureTest, CacheEvictsTheLeastRecentlyUsedAndTrimsAtLayoutStart)
	{
		// A relative path is read from the resources folder.
		ASSERT_EQ(MemoryDevice::Read(GetCachedTexture("fullscreenui/no-save.png"))->width, 128u);
		EXPECT_TRUE(InvalidateCachedTexture("fullscreenui/no-save.png"));

		const std::string png = WritePng("a.png", 1, 1, 0xFFFFFFFFu);
		std::vector<std::string> keys;
		for (int i = 0; i < 128; i++)
		{
			keys.push_back(m_dir->File(fmt::format("{}.png", i)));
			std::filesystem::copy_file(png, keys.back());
			GetCachedTexture(keys.back());
		}
		// The cache's textures and the placeholder.
		EXPECT_EQ(MemoryDevice::Get().LiveCount(), 128u + 1u);
		GetCachedTexture(keys[0]); // keys[1] is now the oldest
		GetCachedTexture(png);
		// The evicted texture went back to the device (none holds it elsewhere).
		EXPECT_EQ(MemoryDevice::Get().LiveCount(), 128u + 1u);
		// Hits make no texture; the evicted path is loaded again.
		const int created = MemoryDevice::Get().created;
		GetCachedTexture(keys[0]);
		GetCachedTexture(keys[2]);
		EXPECT_EQ(MemoryDevice::Get().created, created);
		GetCachedTexture(keys[1]);
		EXPECT_EQ(MemoryDevice::Get().created, created + 1);
	}

	TEST_F(ImGuiFullscreenTextureTest, AsyncMissIsQueuedOnceAndUploadedAtALaterFrame)
	{
		const std::string png = WritePng("async.png", 3, 3, 0xFF00FF00u);
		const GSTexture* placeholder = GetPlaceholderTexture().get();
		EXPECT_EQ(GetCachedTextureAsync(png), placeholder);
		EXPECT_EQ(GetCachedTextureAsync(png), placeholder); // a hit on the cached placeholder
		// The loader works in the background; the upload happens at a frame start.
		const GSTexture* texture = placeholder;
		for (int i = 0; i < 500 && texture == placeholder; i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			Frame();
			texture = GetCachedTextureAsync(png);
		}
		ASSERT_NE(texture, placeholder);
		EXPECT_EQ(MemoryDevice::Read(texture)->pixels[0], 0xFF00FF00u);
		const int created = MemoryDevice::Get().created;
		Frame();
		EXPECT_EQ(MemoryDevice::Get().created, created); // uploaded once: queued once

		// A failed asynchronous load keeps the placeholder.
		const std::string missing = m_dir->File("missing.png");
		EXPECT_EQ(GetCachedTextureAsync(missing), placeholder);
		const ImVec2 size(16.0f, 16.0f);
		EXPECT_EQ(GetCachedSvgTextureAsync("icons/star-3.svg", size, SvgFitFit), placeholder);
		const GSTexture* svg = placeholder;
		for (int i = 0; i < 500 && svg == placeholder; i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			Frame();
			svg = GetCachedSvgTextureAsync("icons/star-3.svg", size, SvgFitFit);
		}
		EXPECT_NE(svg, placeholder);
		// A drawing is cached under its size and fit: the synchronous call finds the same texture.
		const int svg_created = MemoryDevice::Get().created;
		EXPECT_EQ(GetCachedSvgTexture("icons/star-3.svg", size, SvgFitFit), svg);
		EXPECT_EQ(MemoryDevice::Get().created, svg_created);
		EXPECT_EQ(GetCachedTextureAsync(missing), placeholder);
	}

	// A named pipe in place of an image file: the loader's open of it waits until the test opens the
	// other end, so the test holds the loader inside that request, and learns that the loader took it
	// when its own open succeeds (the loader then reads no image from it).
	class PipeImage
	{
	public:
		explicit PipeImage(std::string path) : m_path(std::move(path))
		{
			EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0) << m_path;
		}

		const std::string& Path() const { return m_path; }

		// Lets the loader on once it has taken the request; false when `give_up` came true first.
		bool Release(const std::function<bool()>& give_up = {})
		{
			for (;;)
			{
				const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
				if (fd >= 0)
				{
					close(fd);
					return true;
				}
				EXPECT_EQ(errno, ENXIO);
				if (give_up && give_up())
					return false;
				std::this_thread::yield();
			}
		}

	private:
		std::string m_path;
	};

	void WaitForQuitRequest()
	{
		while (!TestImGuiFullscreen::IsLoaderQuitRequested())
			std::this_thread::yield();
	}

	TEST_F(ImGuiFullscreenTextureTest, ShutdownMidPassFinishesThePassAndDiscardsItsResults)
	{
		PipeImage first(m_dir->File("first.png"));
		PipeImage held(m_dir->File("held.png"));
		PipeImage last(m_dir->File("last.png"));
		// The loader's pass starts with the first request; the held one is part of it.
		GetCachedTextureAsync(first.Path());
		GetCachedTextureAsync(held.Path());
		ASSERT_TRUE(first.Release());
		// The loader waits inside the held request; a picture and the last request join the pass.
		const std::string picture = WritePng("picture.png", 1, 1, 0xFFFFFFFFu);
		GetCachedTextureAsync(picture);
		GetCachedTextureAsync(last.Path());
		std::atomic<bool> ended{false};
		std::thread shutdown([&ended] {
			FullscreenUI::Shutdown(false);
			ended = true;
		});
		WaitForQuitRequest();
		// Asked to end, the loader still works through its pass: the picture, then the last request.
		EXPECT_TRUE(held.Release());
		EXPECT_TRUE(last.Release([&ended] { return ended.load(); }));
		shutdown.join();
		// The cache is empty: no path is left to drop, no texture is left alive.
		for (const std::string& path : {first.Path(), held.Path(), picture, last.Path()})
			EXPECT_FALSE(InvalidateCachedTexture(path)) << path;
		EXPECT_EQ(MemoryDevice::Get().LiveCount(), 0u);
		// The picture it read is dropped, not uploaded afterwards.
		const int created = MemoryDevice::Get().created;
		UploadAsyncTextures();
		EXPECT_EQ(MemoryDevice::Get().created, created);
		EXPECT_FALSE(InvalidateCachedTexture(picture));
	}

	TEST_F(ImGuiFullscreenTextureTest, RequestsTheLoaderHadNotLookedAtAreDroppedAtShutdown)
	{
		// A loader started with a request waiting, and asked to end at once, ends without opening it
		// when the request to end comes first. Which comes first is up to the scheduler, so the test
		// tries until it has seen that (a loader that worked through its queue at shutdown never does).
		FullscreenUI::Shutdown(false);
		// Starts a loader and ends it at once while `pipe` is released whenever the loader opens it;
		// whether it did.
		const auto start_and_end = [](PipeImage& pipe) {
			std::atomic<bool> ended{false};
			bool opened = false;
			std::thread releaser([&] { opened = pipe.Release([&] { return ended.load(); }); });
			EXPECT_TRUE(ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"));
			ImGuiFullscreen::Shutdown(false);
			ended = true;
			releaser.join();
			return opened;
		};
		std::optional<PipeImage> dropped;
		for (int attempt = 0; attempt < 50 && !dropped; attempt++)
		{
			PipeImage request(m_dir->File(fmt::format("late{}.png", attempt)));
			GetCachedTextureAsync(request.Path());
			if (!start_and_end(request))
				dropped.emplace(request);
			EXPECT_FALSE(InvalidateCachedTexture(request.Path())); // the cache was emptied
		}
		ASSERT_TRUE(dropped.has_value());
		// Dropped means gone: the next loader does not open it either.
		EXPECT_FALSE(start_and_end(*dropped));
		EXPECT_EQ(MemoryDevice::Get().LiveCount(), 0u);
	}

	// --- SVG -------------------------------------------------------------------------------------------

	// Alpha of a pixel.
	uint32_t A(const RGBA8Image& image, uint32_t x, uint32_t y)
	{
		return image.GetRow(y)[x] >> 24;
	}

	TEST(ImGuiFullscreenSvg, FitModesPlaceTheDrawing)
	{
		// A 100 x 50 drawing: the left half red, the right half blue.
		const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
			<rect x="0" y="0" width="50" height="50" fill="#ff0000"/><rect x="50" y="0" width="50" height="50" fill="#0000ff"/></svg>)";
		const struct
		{
			uint8_t fit;
			uint32_t w, h;
			// First and last opaque row, first and last red column in the middle row.
			uint32_t top, bottom, red_first, red_last, blue_last;
		} cases[] = {
			{SvgFitStretch, 64, 64, 0, 63, 0, 31, 63},
			{SvgFitFit, 64, 64, 16, 47, 0, 31, 63}, // 64 x 32, 16 transparent rows above and below
			{SvgFitFill, 64, 64, 0, 63, 0, 31, 63}, // 128 x 64 with the middle 64 columns kept
			{SvgFitFit, 40, 100, 40, 59, 0, 19, 39},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(fmt::format("fit {} at {} x {}", c.fit, c.w, c.h));
			std::optional<RGBA8Image> image = RasteriseSvgData(svg, "table", c.w, c.h, c.fit);
			ASSERT_TRUE(image.has_value());
			ASSERT_EQ(image->GetWidth(), c.w);
			ASSERT_EQ(image->GetHeight(), c.h);
			uint32_t top = c.h, bottom = 0;
			for (uint32_t y = 0; y < c.h; y++)
			{
				if (A(*image, c.w / 2, y) == 255)
				{
					top = std::min(top, y);
					bottom = y;
				}
			}
			EXPECT_EQ(top, c.top);
			EXPECT_EQ(bottom, c.bottom);
			const uint32_t mid = (c.top + c.bottom) / 2;
			EXPECT_EQ(image->GetRow(mid)[c.red_first], 0xFF0000FFu);
			EXPECT_EQ(image->GetRow(mid)[c.red_last], 0xFF0000FFu);
			EXPECT_EQ(image->GetRow(mid)[c.red_last + 1], 0xFFFF0000u);
			EXPECT_EQ(image->GetRow(mid)[c.blue_last], 0xFFFF0000u);
		}
		// In fill mode the visible part is the middle: red ends at column 31 of 64, where the
		// whole 128-wide drawing would have its boundary at 64.
	}

	TEST(ImGuiFullscreenSvg, FillRulesTransformsAndOpacity)
	{
		// Two nested squares in one path: even-odd leaves a hole, non-zero (same direction) does not.
		const auto render = [](const char* rule) {
			return *RasteriseSvgData(fmt::format(R"(<svg width="10" height="10"><path fill-rule="{}" fill="#000"
				d="M0 0H10V10H0Z M3 3H7V7H3Z"/></svg>)", rule), "rule", 10, 10, SvgFitStretch);
		};
		EXPECT_EQ(A(render("evenodd"), 5, 5), 0u);
		EXPECT_EQ(A(render("nonzero"), 5, 5), 255u);
		EXPECT_EQ(A(render("evenodd"), 1, 1), 255u);

		// A group's transform and opacities: a half-opaque white square moved to the corner.
		std::optional<RGBA8Image> image = RasteriseSvgData(R"svg(<svg width="20" height="20" viewBox="0 0 10 10">
			<g transform="translate(5 5)" opacity="0.5"><rect width="5" height="5" fill="white" fill-opacity="1"/></g>
			<circle cx="2" cy="2" r="1" fill="none"/><text>ignored</text></svg>)svg",
			"group", 20, 20, SvgFitStretch);
		ASSERT_TRUE(image);
		EXPECT_EQ(A(*image, 5, 5), 0u);
		EXPECT_NEAR(A(*image, 15, 15), 128, 1);
		EXPECT_EQ(image->GetRow(15)[15] & 0xFFFFFFu, 0xFFFFFFu);

		TestLogCapture log;
		EXPECT_FALSE(RasteriseSvgData("<html/>", "bad", 8, 8, 0).has_value());
		EXPECT_NE(log.Text().find("Failed to load svg 'bad'"), std::string::npos);
	}

	// Our icons drawn by us and by rsvg-convert at the same size agree within a small tolerance.
	TEST(ImGuiFullscreenSvg, IconsMatchAnotherRasteriser)
	{
		if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0)
			GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
		TestTempDir dir("svg_compare");
		for (const char* icon : {"fullscreenui/media-cdrom.svg", "fullscreenui/start-game.svg", "fullscreenui/exit.svg",
				 "fullscreenui/back-icon.svg", "fullscreenui/start-bios.svg", "fullscreenui/applications-system.svg",
				 "icons/star-3.svg", "icons/AppBanner.svg", "icons/ra-icon.svg"})
		{
			SCOPED_TRACE(icon);
			const std::string path = Path::Combine(EmuFolders::Resources, icon);
			std::optional<std::string> data = FileSystem::ReadFileToString(path);
			ASSERT_TRUE(data);
			std::optional<RGBA8Image> ours = RasteriseSvgData(*data, icon, 96, 96, SvgFitStretch);
			ASSERT_TRUE(ours);
			const std::string png = dir.File("out.png");
			const std::string command = fmt::format("rsvg-convert -w 96 -h 96 -o '{}' '{}'", png, path);
			ASSERT_EQ(std::system(command.c_str()), 0);
			RGBA8Image theirs;
			ASSERT_TRUE(theirs.LoadFromFile(png));
			ASSERT_EQ(theirs.GetWidth(), 96u);
			ASSERT_EQ(theirs.GetHeight(), 96u);
			double total = 0.0;
			int worst = 0;
			for (uint32_t y = 0; y < 96; y++)
			{
				for (uint32_t x = 0; x < 96; x++)
				{
					// Compared premultiplied, so that the colour of nearly transparent pixels weighs little.
					const uint32_t a = ours->GetRow(y)[x], b = theirs.GetRow(y)[x];
					for (int k = 0; k < 4; k++)
					{
						const int aa = a >> 24, ba = b >> 24;
						int ca = (a >> (8 * k)) & 0xFF, cb = (b >> (8 * k)) & 0xFF;
						if (k < 3)
						{
							ca = ca * aa / 255;
							cb = cb * ba / 255;
						}
						const int diff = std::abs(ca - cb);
						total += diff;
						worst = std::max(worst, diff);
					}
				}
			}
			EXPECT_LT(total / (96.0 * 96.0 * 4.0), 1.5);
			EXPECT_LE(worst, 96);
		}
	}
} // namespace
