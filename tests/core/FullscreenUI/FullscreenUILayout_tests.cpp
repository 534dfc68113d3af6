// How the "UI" settings set the button glyphs and face-button swaps, and where the custom background
// lands on the background draw list.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "common/Error.h"
#include "common/RGBA8Image.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/Input/InputManager.h"
#include "tests/TestLogCapture.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tools/romimage/RomImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace FullscreenUILayoutTest
{
	using FullscreenUITest::Fixture;

	// --- Glyphs and swaps ----------------------------------------------------------------------------

	class LayoutSettingsTest : public Fixture
	{
	protected:
		// A BIOS image of our own whose version record names the region letter.
		void WriteBios(const char* name, char region)
		{
			// For 'J' this gives "0160JC20010704": the region letter is the fifth character,
			// between four fixed digits and a fixed tail, so the test images differ only in their
			// region.
			RomImage::Options options;
			options.romver = std::string("0160") + region + "C20010704";
			Error error;
			// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this
			// helper: the calling test goes on with the failure recorded.
			ASSERT_TRUE(RomImage::Write(Path::Combine(EmuFolders::Bios, name), options, &error))
				<< error.GetDescription();
		}
	};

	// One row of the table: five inputs, then the three results expected after they are applied.
	// The settings are kept as raw text, so a row can also hold a text the code doesn't accept.
	struct LayoutCase
	{
		const char* swap_ok;
		const char* nintendo_layout;
		const char* glyph_style;
		// Cast to InputLayout. In the rows 1 is the Xbox pad, 2 the PlayStation pad and 3 the
		// Nintendo pad, while 0 has no glyphs of its own and ends with the generic ones.
		uint8_t controller;
		// A file name inside the BIOS folder; "" selects none.
		const char* bios;
		const char* south_glyph; // the confirm glyph the footer draws (face-down of the layout in use)
		// Kept apart from the confirm swap because the two are decided separately: pad 3 with swap
		// "false" and Nintendo layout "auto" swaps north/west but not confirm.
		bool north_west_swapped;
		bool confirm_swapped;
	};

	// Each row writes all four settings and the pad before applying them, so no row relies on what
	// the one before left behind.
	TEST_F(LayoutSettingsTest, SettingsTable)
	{
		WriteBios("japan.bin", 'J');
		WriteBios("usa.bin", 'A');
		WriteBios("europe.bin", 'E');
		WriteBios("asia.bin", 'H');
		WriteBios("china.bin", 'C');
		// This file exists but holds no ROM, so it yields no region. "auto" must then leave
		// confirm unswapped, just as for "missing.bin", which is never written.
		std::ofstream(Path::Combine(EmuFolders::Bios, "broken.bin")) << "not a ROM";

		// Each layout draws its bottom face button with a different arrow, so this one glyph is
		// enough to tell which layout is in use.
		constexpr const char* XBOX = "\u21D3";
		constexpr const char* PLAYSTATION = "\u21E3";
		constexpr const char* NINTENDO = "\u21D2";
		constexpr const char* GENERIC = "\u21A7";
		// Texts must match exactly. "yes" does not count as "true", and "Xbox" with a capital
		// overrides nothing, so the pad decides and pad 0 gives the generic glyph.
		const LayoutCase cases[] = {
			// Swap texts, with no BIOS selected and an Xbox pad.
			{"true", "false", "auto", 1, "", XBOX, false, true},
			{"false", "false", "auto", 1, "", XBOX, false, false},
			{"auto", "false", "auto", 1, "", XBOX, false, false},
			{"yes", "false", "auto", 1, "", XBOX, false, false},
			// "auto" follows the BIOS region: Japan, Asia and China confirm with the east button.
			{"auto", "false", "auto", 2, "japan.bin", PLAYSTATION, false, true},
			{"auto", "false", "auto", 2, "asia.bin", PLAYSTATION, false, true},
			{"auto", "false", "auto", 2, "china.bin", PLAYSTATION, false, true},
			{"auto", "false", "auto", 2, "usa.bin", PLAYSTATION, false, false},
			{"auto", "false", "auto", 2, "europe.bin", PLAYSTATION, false, false},
			{"auto", "false", "auto", 2, "broken.bin", PLAYSTATION, false, false},
			{"auto", "false", "auto", 2, "missing.bin", PLAYSTATION, false, false},
			{"false", "false", "auto", 2, "japan.bin", PLAYSTATION, false, false},
			// A Nintendo pad swaps confirm under "auto" whatever the BIOS; north/west with "true" or "auto".
			{"auto", "false", "auto", 3, "usa.bin", NINTENDO, false, true},
			{"auto", "true", "auto", 3, "", NINTENDO, true, true},
			{"false", "auto", "auto", 3, "", NINTENDO, true, false},
			{"false", "auto", "auto", 1, "", XBOX, false, false},
			{"false", "true", "auto", 2, "", PLAYSTATION, false, false},
			// The glyph style overrides the pad's own glyphs.
			{"false", "false", "xbox", 3, "", XBOX, false, false},
			{"false", "false", "playstation", 1, "", PLAYSTATION, false, false},
			{"false", "false", "nintendo", 1, "", NINTENDO, false, false},
			{"false", "false", "generic", 1, "", GENERIC, false, false},
			{"false", "false", "Xbox", 0, "", GENERIC, false, false},
		};
		for (const LayoutCase& c : cases)
		{
			// The int() is needed because a uint8_t would be streamed as a character, not as a
			// number.
			SCOPED_TRACE(::testing::Message() << c.swap_ok << " " << c.nintendo_layout << " " << c.glyph_style
											  << " pad " << int(c.controller) << " " << c.bios);
			SetBase("UI", "SwapOKFullscreenUI", c.swap_ok);
			SetBase("UI", "SDL2NintendoLayout", c.nintendo_layout);
			SetBase("UI", "FullscreenUIGlyphStyle", c.glyph_style);
			SetBase("Filenames", "BIOS", c.bios);
			// The pad has to be set before the settings are applied, because "auto" depends on it:
			// with "usa.bin" pad 3 swaps confirm and pad 2 does not.
			ImGuiFullscreen::SetGamepadLayout(static_cast<InputLayout>(c.controller));
			FullscreenUI::ApplyLayoutSettings();
			EXPECT_STREQ(ImGuiFullscreen::GetControllerButtonIcons()[0], c.south_glyph);
			EXPECT_EQ(ImGuiManager::IsGamepadNorthWestSwapped(), c.north_west_swapped);
			EXPECT_EQ(ImGuiCompat::GetNavSwapGamepadButtons(), c.confirm_swapped);
		}
		// All of this is global state that outlives the test, so the pad, both overrides and both
		// swaps are put back to neutral values.
		ImGuiFullscreen::SetGamepadLayout(InputLayout::Unknown);
		ImGuiFullscreen::SetGamepadLayoutOverride(InputLayout::Unknown);
		InputManager::SetLayoutOverride(InputLayout::Unknown);
		ImGuiManager::SetSwapGamepadNorthWest(false);
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	// The glyph style also reaches the input manager, whose override names the bound buttons' glyphs.
	TEST_F(LayoutSettingsTest, TheGlyphStyleReachesTheInputManager)
	{
		// "Xbox" comes after "generic" on purpose of order: Unknown in that row shows that an
		// unmatched text clears the earlier override instead of keeping it.
		const std::pair<const char*, InputLayout> cases[] = {
			{"auto", InputLayout::Unknown},
			{"xbox", InputLayout::Xbox},
			{"playstation", InputLayout::Playstation},
			{"nintendo", InputLayout::Nintendo},
			{"generic", InputLayout::Generic},
			{"Xbox", InputLayout::Unknown},
		};
		for (const auto& [style, layout] : cases)
		{
			SCOPED_TRACE(style);
			SetBase("UI", "FullscreenUIGlyphStyle", style);
			FullscreenUI::ApplyLayoutSettings();
			EXPECT_EQ(InputManager::GetLayoutOverride(), layout);
		}
		// Applying "auto" takes the override away again. The swaps are then cleared directly,
		// whatever the settings made of them.
		SetBase("UI", "FullscreenUIGlyphStyle", "auto");
		FullscreenUI::ApplyLayoutSettings();
		ImGuiManager::SetSwapGamepadNorthWest(false);
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	TEST_F(LayoutSettingsTest, AnotherBIOSReappliesTheSwapOnTheNextStep)
	{
		WriteBios("japan.bin", 'J');
		SetBase("UI", "SwapOKFullscreenUI", "auto");
		SetBase("Filenames", "BIOS", "japan.bin");
		// Starting from the unswapped state makes the later check meaningful: only
		// CheckForConfigChanges can have turned the swap on, as nothing here calls
		// ApplyLayoutSettings.
		ImGuiCompat::SetNavSwapGamepadButtons(false);
		// The copy must be taken before the BIOS name changes. The old and the current
		// configuration then differ in that name alone, and this difference is what triggers the
		// new swap.
		KorvuConfig old_config = EmuConfig;
		EmuConfig.BiosFilename = "japan.bin";
		FullscreenUI::CheckForConfigChanges(old_config);
		EXPECT_TRUE(ImGuiCompat::GetNavSwapGamepadButtons());
		EmuConfig = KorvuConfig();
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	// --- Background --------------------------------------------------------------------------------------

	struct DrawnImage
	{
		// Two opposite corners of the quad in display pixels, followed by the texture coordinates
		// at the same corners and the tint of the first one.
		ImVec2 min;
		ImVec2 max;
		ImVec2 uv_min;
		ImVec2 uv_max;
		ImU32 colour;
	};

	class BackgroundTest : public Fixture
	{
	protected:
		// The expected corners and tile counts in these tests are worked out for 1920 x 1080, so a
		// change of this size means working them all out again.
		int DisplayWidth() const override { return 1920; }
		int DisplayHeight() const override { return 1080; }

		// Writes an image of one opaque colour, since the tests look only at its size and place.
		// The save is checked with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function
		// that returns a value.
		std::string WriteImage(const char* name, uint32_t width, uint32_t height)
		{
			const std::string path = File(name);
			RGBA8Image image(width, height, std::vector<uint32_t>(size_t(width) * height, 0xFF336699u));
			EXPECT_TRUE(image.SaveToFile(path));
			return path;
		}

		// The quads of the background texture on the background draw list of the last frame.
		std::vector<DrawnImage> BackgroundImages()
		{
			std::vector<DrawnImage> images;
			// Without a loaded background the result is empty, the same as when one is loaded but
			// not drawn. Tests that must tell these apart also ask IsCustomBackgroundReady.
			GSTexture* const texture = TestFullscreenUI::GetCustomBackground();
			if (!texture)
				return images;
			const ImDrawList* const dl = ImGui::GetBackgroundDrawList();
			for (const ImDrawCmd& cmd : dl->CmdBuffer)
			{
				if (cmd.TextureId != ImGuiFullscreen::GetTextureHandle(texture))
					continue;
				// ImGui draws a rectangle as two triangles with the indices 0, 1, 2, 0, 2, 3. The
				// first index of each six is thus the top left corner and the third the bottom
				// right; 12 tiles take 72 indices.
				for (unsigned int i = 0; i + 6 <= cmd.ElemCount; i += 6)
				{
					// Indices count from the command's VtxOffset, so it must be added. With 16-bit
					// indices this matters for the tile test, where 16384 tiles of four vertices
					// already make 65536.
					const ImDrawVert& a = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
					const ImDrawVert& c = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i + 2] + cmd.VtxOffset];
					images.push_back(DrawnImage{a.pos, c.pos, a.uv, c.uv, a.col});
				}
			}
			return images;
		}

		// Nothing is called to load the image: the rendered frames notice the changed settings
		// themselves. The second frame starts with the change already taken up.
		void ShowBackground(const std::string& path, const char* mode)
		{
			SetBase("UI", "FSUIBackgroundPath", path.c_str());
			SetBase("UI", "FSUIBackgroundMode", mode);
			RenderFrame();
			RenderFrame();
		}
	};

	// The upper left texture corner is expected at 0, 0 for every image, so cropping may only cut
	// the right and bottom edges. Texture coordinates run from 0 to 1 and need much tighter
	// tolerances than pixels.
	void ExpectImage(const DrawnImage& d, ImVec2 min, ImVec2 max, ImVec2 uv_max)
	{
		EXPECT_NEAR(d.min.x, min.x, 0.01f);
		EXPECT_NEAR(d.min.y, min.y, 0.01f);
		EXPECT_NEAR(d.max.x, max.x, 0.01f);
		EXPECT_NEAR(d.max.y, max.y, 0.01f);
		EXPECT_NEAR(d.uv_min.x, 0.0f, 1e-6f);
		EXPECT_NEAR(d.uv_min.y, 0.0f, 1e-6f);
		EXPECT_NEAR(d.uv_max.x, uv_max.x, 1e-5f);
		EXPECT_NEAR(d.uv_max.y, uv_max.y, 1e-5f);
	}

	struct ModeCase
	{
		// A text that names no mode, such as "unknown" in the table, is expected to behave as
		// "fit".
		const char* mode;
		uint32_t width;
		uint32_t height;
		// The corners may lie outside the display, as "fill" lets the image hang over two edges.
		ImVec2 min;
		ImVec2 max;
	};

	// "fit" scales by the smaller ratio and centres: 400x100 gives min(4.8, 10.8) = 4.8, so
	// 1920x480 from y = (1080 - 480) / 2 = 300 to 780. "fill" takes the larger: 10.8 gives
	// 4320x1080 from x = (1920 - 4320) / 2 = -1200 to 3120.
	TEST_F(BackgroundTest, EachModePlacesTheImageOnTheDisplay)
	{
		// A 1920 x 1080 display (aspect 1.78) with a wide (4:1) and a tall (1:2) image.
		const ModeCase cases[] = {
			{"fit", 400, 100, {0, 300}, {1920, 780}},
			{"fit", 100, 200, {690, 0}, {1230, 1080}},
			{"unknown", 400, 100, {0, 300}, {1920, 780}},
			{"fill", 400, 100, {-1200, 0}, {3120, 1080}},
			{"fill", 100, 200, {0, -1380}, {1920, 2460}},
			{"center", 400, 100, {760, 490}, {1160, 590}},
			{"stretch", 100, 200, {0, 0}, {1920, 1080}},
		};
		for (const ModeCase& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << c.mode << " " << c.width << "x" << c.height);
			// The size is part of the name, so two sizes never share a path, while rows of equal
			// size write the same picture again.
			const std::string path = WriteImage(fmt::format("bg_{}x{}.png", c.width, c.height).c_str(), c.width, c.height);
			ShowBackground(path, c.mode);
			const std::vector<DrawnImage> images = BackgroundImages();
			ASSERT_EQ(images.size(), 1u);
			// The full texture is expected even for "fill": the part beyond the display is left
			// hanging over, not cut off through the texture coordinates.
			ExpectImage(images[0], c.min, c.max, ImVec2(1.0f, 1.0f));
			EXPECT_EQ(images[0].colour, IM_COL32(255, 255, 255, 255));
		}
	}

	TEST_F(BackgroundTest, TilesCropTheLastRowAndColumnAndAreCapped)
	{
		ShowBackground(WriteImage("tile.png", 500, 400), "tile");
		std::vector<DrawnImage> images = BackgroundImages();
		// 4 columns (the last 420 wide) and 3 rows (the last 280 high).
		ASSERT_EQ(images.size(), 12u);
		ExpectImage(images[0], {0, 0}, {500, 400}, {1, 1});
		// Tiles go row by row, so index 3 ends the first row and index 11 the last. Of 500 pixels
		// 420 fit, so the texture is cut at 0.84 and not squeezed into the smaller space.
		ExpectImage(images[3], {1500, 0}, {1920, 400}, {420.0f / 500.0f, 1});
		ExpectImage(images[11], {1500, 800}, {1920, 1080}, {420.0f / 500.0f, 280.0f / 400.0f});

		// 1920 x 1080 tiles of one pixel would be over two million: they are enlarged instead.
		ShowBackground(WriteImage("dot.png", 1, 1), "tile");
		images = BackgroundImages();
		// The enlarged side is sqrt(1920 * 1080 / 16384) = 11.25, which gives 170.67, so 171
		// columns, and 96 rows: 16416 tiles. Partly visible tiles count too, hence the allowance
		// of 256 above 16384.
		EXPECT_LE(images.size(), 16384u + 256u);
		EXPECT_GT(images.size(), 16000u);
		const float side = std::sqrt(1920.0f * 1080.0f / 16384.0f);
		EXPECT_NEAR(images[0].max.x, side, 0.01f);
		EXPECT_NEAR(images.back().max.x, 1920.0f, 0.01f);
		EXPECT_NEAR(images.back().max.y, 1080.0f, 0.01f);
	}

	TEST_F(BackgroundTest, OpacityIsClampedBeforeItBecomesTheAlpha)
	{
		const std::string path = WriteImage("opacity.png", 64, 64);
		// 50 percent of 255 is 127.5 and is cut to 127. Values above 100 end at 255 and negative
		// ones at 0, so none can wrap round into another alpha.
		const std::pair<const char*, ImU32> cases[] = {
			{"100", 255},
			{"50", 127},
			{"0", 0},
			{"150", 255},
			{"1000", 255},
			{"-20", 0},
		};
		for (const auto& [opacity, alpha] : cases)
		{
			SCOPED_TRACE(opacity);
			SetBase("UI", "FSUIBackgroundOpacity", opacity);
			// "stretch" draws exactly one quad, so there is a single colour to check.
			ShowBackground(path, "stretch");
			const std::vector<DrawnImage> images = BackgroundImages();
			if (alpha == 0)
			{
				// ImGui drops a fully transparent image.
				EXPECT_TRUE(images.empty());
				continue;
			}
			ASSERT_EQ(images.size(), 1u);
			EXPECT_EQ(images[0].colour, IM_COL32(255, 255, 255, alpha));
		}
	}

	TEST_F(BackgroundTest, UnsupportedMissingAndUndecodableFilesAreRefused)
	{
		std::ofstream(File("broken.png")) << "not an image";
		// The letter case of the extension must not matter. ".gif" is the special one:
		// std::filesystem sees a name without an extension there, yet the GIF message is expected.
		for (const char* name : {"anim.gif", "ANIM.GIF", "Anim.Gif", "still.webp", "STILL.WebP", ".gif"})
			std::ofstream(File(name)) << "x";

		struct RefusedCase
		{
			// The path as written in the setting; the expected log line holds the full path, which
			// differs for the relative ".gif".
			std::string path;
			std::string line;
		};
		const RefusedCase cases[] = {
			{File("anim.gif"), "GIF files aren't supported as backgrounds: " + File("anim.gif")},
			{File("ANIM.GIF"), "GIF files aren't supported as backgrounds: " + File("ANIM.GIF")},
			{File("Anim.Gif"), "GIF files aren't supported as backgrounds: " + File("Anim.Gif")},
			{File("still.webp"), "WebP files aren't supported as backgrounds: " + File("still.webp")},
			{File("STILL.WebP"), "WebP files aren't supported as backgrounds: " + File("STILL.WebP")},
			// A relative name is found in the data root.
			{".gif", "GIF files aren't supported as backgrounds: " + File(".gif")},
			{File("missing.png"), "Custom background file not found: " + File("missing.png")},
			{File("broken.png"), "Failed to load custom background: " + File("broken.png")},
		};
		const std::string good = WriteImage("good.png", 8, 8);
		for (const RefusedCase& c : cases)
		{
			SCOPED_TRACE(c.path);
			// A good image is loaded before each refused one, so the null texture and the empty
			// path below show that a refusal also removes the background shown before.
			ShowBackground(good, "fit");
			ASSERT_TRUE(TestFullscreenUI::IsCustomBackgroundReady());
			// Created only after the good image is loaded, so the captured log covers the refused
			// file alone.
			TestLogCapture log;
			ShowBackground(c.path, "fit");
			EXPECT_TRUE(log.Contains(c.line)) << log.Text();
			EXPECT_FALSE(TestFullscreenUI::IsCustomBackgroundReady());
			EXPECT_EQ(TestFullscreenUI::GetCustomBackground(), nullptr);
			EXPECT_EQ(TestFullscreenUI::GetCustomBackgroundPath(), "");
		}
	}

	TEST_F(BackgroundTest, ShownOnlyWithoutAVMAndChangedOnTheNextFrame)
	{
		const std::string first = WriteImage("first.png", 16, 9);
		const std::string second = WriteImage("second.png", 32, 18);
		ShowBackground(first, "stretch");
		ASSERT_EQ(BackgroundImages().size(), 1u);
		// The windows draw no background of their own over it, and get it back after the frame.
		EXPECT_EQ(ImGuiFullscreen::Palette::Window.w, 1.0f);

		// One frame is enough to change the image. The two files differ in width, 16 and 32, so
		// the texture's width tells which of them is loaded.
		SetBase("UI", "FSUIBackgroundPath", second.c_str());
		RenderFrame();
		EXPECT_EQ(TestFullscreenUI::GetCustomBackgroundPath(), second);
		EXPECT_EQ(ImGuiFullscreen::GetTextureWidth(TestFullscreenUI::GetCustomBackground()), 32u);

		// Never drawn over a VM, not even in the settings window.
		VMManager::SetState(VMState::Running);
		FullscreenUI::SwitchToSettings();
		RenderFrame();
		EXPECT_TRUE(BackgroundImages().empty());
		VMManager::SetState(VMState::Shutdown);
		FullscreenUI::SwitchToLanding();
		RenderFrame();
		EXPECT_EQ(BackgroundImages().size(), 1u);

		// An empty path means no background: the loaded image is let go, not just hidden.
		SetBase("UI", "FSUIBackgroundPath", "");
		RenderFrame();
		EXPECT_FALSE(TestFullscreenUI::IsCustomBackgroundReady());
		EXPECT_TRUE(BackgroundImages().empty());
	}
} // namespace FullscreenUILayoutTest
