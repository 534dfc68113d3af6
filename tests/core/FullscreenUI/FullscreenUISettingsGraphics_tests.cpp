// The graphics settings page through the widget recorder: which sections and rows it draws for each
// renderer, scope and advanced flag; how many "Internal Resolution" choices the adapter, the extended
// flag and the stored multiplier give (and which one is current, found by number); the adapter list
// read only when the renderer it is needed for changes; rows enabled by another setting following it
// in the next frame (the manual fixes in the same one); and what picks store.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/FullscreenUISettingsGraphics.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace FullscreenUISettingsGraphicsTest
{
	using SettingsWidgetRecorderTest::Recorder;
	using SettingsWidgetRecorderTest::RecordedRow;

	constexpr const char* GS = "DovOvad/GS";

	// What the page asks the GS, answered by the test: the preferred renderer, and per renderer type
	// the adapters, with every question counted.
	struct FakeGS
	{
		static inline GSRendererType preferred = GSRendererType::VK;
		static inline std::vector<GSAdapterEntry> adapters;
		// The types that have adapters (the others have none, as on a machine without them).
		static inline std::vector<GSRendererType> adapter_types;
		static inline std::vector<GSRendererType> asked;

		static GSRendererType Preferred() { return preferred; }
		static std::vector<GSAdapterEntry> AdapterInfo(GSRendererType renderer)
		{
			asked.push_back(renderer);
			for (GSRendererType type : adapter_types)
			{
				if (type == renderer)
					return adapters;
			}
			return {};
		}
		static constexpr FullscreenUI::Internal::GraphicsPageSources SOURCES = {&Preferred, &AdapterInfo};
	};

	GSAdapterEntry Adapter(const char* name, uint32_t max_multiplier)
	{
		GSAdapterEntry entry;
		entry.name = name;
		entry.max_upscale_multiplier = max_multiplier;
		return entry;
	}

	std::string T(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, title);
	}

	const std::string INTERNAL_RESOLUTION = T("\uF08E", "Internal Resolution");

	class GraphicsPageTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			m_saved_textures = EmuFolders::Textures;
			FakeGS::preferred = GSRendererType::VK;
			FakeGS::adapters = {Adapter("Adapter A", 16)};
			FakeGS::adapter_types = {GSRendererType::DX11, GSRendererType::OGL, GSRendererType::VK, GSRendererType::DX12};
			FakeGS::asked.clear();
			TestFullscreenUI::SetGraphicsPageSources(&FakeGS::SOURCES);
			TestFullscreenUI::ResetGraphicsAdapterCache();
		}

		void TearDown() override
		{
			TestFullscreenUI::SetGraphicsPageSources(nullptr);
			TestFullscreenUI::ResetGraphicsAdapterCache();
			TestFullscreenUI::SetGameSettings(nullptr);
			EmuFolders::Textures = m_saved_textures;
			FullscreenUITest::Fixture::TearDown();
		}

		// Opens a game's settings in a file of the test folder (empty store), or closes them.
		void SetScope(bool game)
		{
			if (game)
				TestFullscreenUI::SetGameSettings(std::make_unique<INISettingsInterface>(File("game.ini")));
			else
				TestFullscreenUI::SetGameSettings(nullptr);
		}

		SettingsInterface* Store(bool game) { return FullscreenUI::GetEditingSettingsInterface(game); }

		// One frame of the page, drawn with the settings lock held as the settings window draws it.
		void DrawPage(bool game, bool advanced = false)
		{
			m_rec.NewFrame();
			Frame([&]() {
				auto lock = Host::GetSettingsLock();
				FullscreenUI::DrawGraphicsSettingsPage(Store(game), advanced);
			});
		}

		void Set(bool game, const char* key, const char* value, const char* section = GS)
		{
			auto lock = Host::GetSettingsLock();
			if (value)
				Store(game)->SetStringValue(section, key, value);
			else
				Store(game)->DeleteValue(section, key);
		}

		std::optional<std::string> Stored(bool game, const char* key, const char* section = GS)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!Store(game)->GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		bool Drawn(const std::string& title) const { return m_rec.Row(title) != nullptr; }

		bool Enabled(const std::string& title) const
		{
			const RecordedRow* row = m_rec.Row(title);
			EXPECT_NE(row, nullptr) << title;
			return row && row->enabled;
		}

		// The choices of the "Internal Resolution" row (its dialog opened and dismissed).
		std::vector<std::string> ResolutionChoices(bool game)
		{
			m_rec.Press(INTERNAL_RESOLUTION);
			DrawPage(game);
			std::vector<std::string> texts;
			if (!m_rec.choice.has_value())
			{
				ADD_FAILURE() << "the row opened no dialog";
				return texts;
			}
			for (const auto& [text, checked] : m_rec.choice->options)
				texts.push_back(text);
			m_rec.AnswerChoice(-1);
			return texts;
		}

		Recorder m_rec;
		std::string m_saved_textures;
	};

	TEST_F(GraphicsPageTest, SectionsAndRowsFollowRendererScopeAndAdvancedFlag)
	{
		struct Case
		{
			const char* renderer; // stored "Renderer" (null: none stored)
			GSRendererType preferred;
			bool hardware;
			bool rov;
			bool extended; // the adapter allows more than 12x
		};
		const Case cases[] = {
			{nullptr, GSRendererType::OGL, true, false, true},
			{"-1", GSRendererType::VK, true, true, true},
			{"3", GSRendererType::VK, true, true, true},
			{"11", GSRendererType::VK, false, false, false},
			{"12", GSRendererType::VK, true, false, true},
			{"13", GSRendererType::VK, false, false, false},
			{"14", GSRendererType::OGL, true, true, true},
			{"15", GSRendererType::VK, true, true, true},
			{"17", GSRendererType::VK, true, true, false},
			{"99", GSRendererType::VK, false, false, false},
		};
		// The manual fixes on in the base layer only: a game's settings follow it.
		Set(false, "UserHacks", "true");
		for (const Case& c : cases)
		{
			for (const bool game : {false, true})
			{
				for (const bool advanced : {false, true})
				{
					SCOPED_TRACE(testing::Message() << "renderer " << (c.renderer ? c.renderer : "(none)") << " game "
													<< game << " advanced " << advanced);
					FakeGS::preferred = c.preferred;
					TestFullscreenUI::ResetGraphicsAdapterCache();
					SetScope(game);
					Set(false, "Renderer", c.renderer);
					DrawPage(game, advanced);

					std::vector<std::string> headings = {"Graphics API", "Display", "Rendering"};
					if (game && c.hardware)
						headings.insert(headings.end(), {"Hardware Fixes", "Upscaling Fixes"});
					if (c.hardware)
						headings.insert(headings.end(), {"Texture Replacement", "Texture Dumping"});
					headings.insert(headings.end(), {"Post-Processing", "Filters"});
					if (advanced)
						headings.push_back("Advanced");
					EXPECT_EQ(m_rec.headings, headings);

					EXPECT_EQ(Drawn(INTERNAL_RESOLUTION), c.hardware);
					EXPECT_EQ(Drawn(T("\uF140", "Mipmapping")), true);
					EXPECT_EQ(Drawn(T("\uF0C0", "Software Rendering Threads")), !c.hardware);
					EXPECT_EQ(Drawn(T("\uF5FD", "Rasterizer Ordered View")), c.rov);
					EXPECT_EQ(Drawn(T("\uF26C", "Apply Widescreen Patches")), !game);
					EXPECT_EQ(Drawn(T("\uF26C", "Apply No-Interlacing Patches")), !game);
					EXPECT_EQ(Drawn(T("\uF07C", "Search Directory")), c.hardware && !game);
					EXPECT_EQ(Drawn(T("\uF552", "Manual Hardware Renderer Fixes")), c.hardware && game);
					EXPECT_EQ(Drawn(T("\uF61F", "CPU Sprite Render Size")), c.hardware && game);
					EXPECT_EQ(Drawn(T("\uF53F", "Unscaled Palette Texture Draws")), c.hardware && game);
					EXPECT_EQ(Drawn(T("\uF2DB", "Hardware Download Mode")), advanced && game);
					if (advanced)
					{
						const std::string stored = c.renderer ? c.renderer : "-1";
						EXPECT_EQ(Enabled(T("\uF24D", "Use Blit Swap Chain")), stored == "3");
						EXPECT_EQ(Enabled(T("\uF065", "Allow Exclusive Fullscreen")), stored == "-1" || stored == "14");
						EXPECT_EQ(Enabled(T("\uF08E", "Extended Upscaling Multipliers")), c.extended);
					}
				}
			}
		}
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, GameFileRendererOverridesTheGlobalOne)
	{
		Set(false, "Renderer", "13");
		SetScope(true);
		DrawPage(true);
		EXPECT_FALSE(Drawn(INTERNAL_RESOLUTION)) << "the global software renderer applies";
		Set(true, "Renderer", "14");
		DrawPage(true);
		EXPECT_TRUE(Drawn(INTERNAL_RESOLUTION));
		EXPECT_EQ(m_rec.Row(T("\uF1FC", "Graphics API"))->value, "Vulkan");
		SetScope(false);
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(T("\uF1FC", "Graphics API"))->value, "Software Renderer");
	}

	TEST_F(GraphicsPageTest, MultiplierCountFollowsAdapterExtendedFlagAndStoredMultiplier)
	{
		struct Case
		{
			int adapter_max; // 0: no adapter at all
			bool extended_in_game; // else "ExtendedUpscalingMultipliers" is on only in the global settings
			const char* stored; // the game's "upscale_multiplier" (null: none)
			size_t count;
			const char* last;
			const char* value;
		};
		const Case cases[] = {
			{0, true, "16", 13, "16x Native (~5760px)", "16x Native (~5760px)"},
			{0, true, "1.5", 12, "12x Native (~4320px/8K UHD)", "Unknown"},
			{12, true, "4", 12, "12x Native (~4320px/8K UHD)", "4x Native (~1440px/QHD)"},
			{12, true, "2.000000", 12, "12x Native (~4320px/8K UHD)", "2x Native (~720px/HD)"},
			{12, true, "12", 12, "12x Native (~4320px/8K UHD)", "12x Native (~4320px/8K UHD)"},
			{12, true, nullptr, 12, "12x Native (~4320px/8K UHD)", "Use Global Setting"},
			{13, true, "4", 13, "13x Native (~4680px)", "4x Native (~1440px/QHD)"},
			{13, false, "4", 12, "12x Native (~4320px/8K UHD)", "4x Native (~1440px/QHD)"},
			{13, false, "13", 13, "13x Native (~4680px)", "13x Native (~4680px)"},
			{20, true, "16", 20, "20x Native (~7200px)", "16x Native (~5760px)"},
			{20, true, "30", 20, "20x Native (~7200px)", "Unknown"},
			{20, false, "16.000000", 13, "16x Native (~5760px)", "16x Native (~5760px)"},
			{20, false, "16.5", 12, "12x Native (~4320px/8K UHD)", "Unknown"},
			{30, true, "1.5", 25, "25x Native (~9000px)", "Unknown"},
			{30, true, "25.000000", 25, "25x Native (~9000px)", "25x Native (~9000px)"},
			{30, false, "30", 12, "12x Native (~4320px/8K UHD)", "Unknown"},
			{30, false, "-2", 12, "12x Native (~4320px/8K UHD)", "Unknown"},
		};
		Set(false, "Renderer", "14");
		SetScope(true);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "adapter " << c.adapter_max << " extended in game " << c.extended_in_game
											<< " stored " << (c.stored ? c.stored : "(none)"));
			FakeGS::adapters.clear();
			if (c.adapter_max != 0)
				FakeGS::adapters.push_back(Adapter("Adapter A", static_cast<uint32_t>(c.adapter_max)));
			TestFullscreenUI::ResetGraphicsAdapterCache();
			Set(false, "ExtendedUpscalingMultipliers", "true");
			Set(true, "ExtendedUpscalingMultipliers", c.extended_in_game ? "true" : nullptr);
			Set(true, "upscale_multiplier", c.stored);

			DrawPage(true);
			ASSERT_TRUE(Drawn(INTERNAL_RESOLUTION));
			EXPECT_EQ(m_rec.Row(INTERNAL_RESOLUTION)->value, c.value);
			const std::vector<std::string> choices = ResolutionChoices(true);
			ASSERT_EQ(choices.size(), c.count + 1) << "\"Use Global Setting\" first";
			EXPECT_EQ(choices.front(), "Use Global Setting");
			EXPECT_EQ(choices[1], "Native (PS2)");
			EXPECT_EQ(choices.back(), c.last);
		}
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, InternalResolutionMatchesByNumberAndStoresTheChoiceText)
	{
		Set(false, "Renderer", "14");
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(INTERNAL_RESOLUTION)->value, "Native (PS2)") << "the default \"1.000000\"";
		{
			auto lock = Host::GetSettingsLock();
			Base().SetFloatValue(GS, "upscale_multiplier", 2.0f);
		}
		ASSERT_EQ(Stored(false, "upscale_multiplier"), "2.000000");
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(INTERNAL_RESOLUTION)->value, "2x Native (~720px/HD)");

		// A pick writes the option's own value, and the global change is flagged.
		const std::vector<std::string> choices = ResolutionChoices(false);
		ASSERT_EQ(choices.size(), 12u);
		m_rec.Press(INTERNAL_RESOLUTION);
		DrawPage(false);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_TRUE(m_rec.choice->options[1].second) << "the current choice is checked";
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(false, "upscale_multiplier"), "3");
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		EXPECT_FALSE(m_rec.choice.has_value()) << "the dialog closes itself";
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(INTERNAL_RESOLUTION)->value, "3x Native (~1080px/FHD)");

		// In a game's settings the first choice returns to the global value.
		SetScope(true);
		Set(true, "upscale_multiplier", "4");
		m_rec.Press(INTERNAL_RESOLUTION);
		DrawPage(true);
		m_rec.AnswerChoice(0);
		EXPECT_EQ(Stored(true, "upscale_multiplier"), std::nullopt);
		m_rec.Press(INTERNAL_RESOLUTION);
		DrawPage(true);
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(true, "upscale_multiplier"), "2");
		EXPECT_EQ(Stored(false, "upscale_multiplier"), "3");
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, AdapterNamePicksItsEntryOrTheFirst)
	{
		FakeGS::adapters = {Adapter("Small", 12), Adapter("Big", 20), Adapter("Bigger", 24)};
		struct Case
		{
			bool game;
			const char* adapter_global;
			const char* adapter_game;
			size_t count;
		};
		const Case cases[] = {
			{false, nullptr, nullptr, 12},
			{false, "Big", nullptr, 20},
			{false, "Bigger", nullptr, 24},
			{false, "Bi", nullptr, 12}, // a prefix is no match
			{false, "Nope", nullptr, 12},
			{true, "Big", nullptr, 12}, // read from the game's file alone
			{true, nullptr, "Big", 20},
		};
		Set(false, "Renderer", "14");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "game " << c.game << " global " << (c.adapter_global ? c.adapter_global : "")
											<< " game " << (c.adapter_game ? c.adapter_game : ""));
			SetScope(c.game);
			Set(false, "Adapter", c.adapter_global);
			Set(false, "ExtendedUpscalingMultipliers", "true");
			if (c.game)
			{
				Set(true, "Adapter", c.adapter_game);
				Set(true, "ExtendedUpscalingMultipliers", "true");
			}
			EXPECT_EQ(ResolutionChoices(c.game).size(), c.count + (c.game ? 1 : 0));
		}
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, AdapterListIsReadOnlyWhenTheTargetRendererChanges)
	{
		FakeGS::preferred = GSRendererType::VK;
		struct Step
		{
			const char* renderer;
			size_t asked;
		};
		const Step steps[] = {
			{"-1", 1}, // automatic: the preferred renderer's list
			{"-1", 1},
			{"14", 1}, // what automatic resolved to: the list is kept
			{"12", 2},
			{"12", 2},
			{"13", 3}, // read for the software renderer too (and empty)
			{"-1", 4},
		};
		for (const Step& s : steps)
		{
			Set(false, "Renderer", s.renderer);
			DrawPage(false);
			DrawPage(false);
			EXPECT_EQ(FakeGS::asked.size(), s.asked) << s.renderer;
		}
		EXPECT_EQ(FakeGS::asked,
			(std::vector<GSRendererType>{GSRendererType::VK, GSRendererType::OGL, GSRendererType::SW, GSRendererType::VK}));
	}

	TEST_F(GraphicsPageTest, KeyEnabledRowsFollowTheirKeyInTheNextFrame)
	{
		struct Case
		{
			std::string key_row;
			std::vector<std::string> dependents;
		};
		const Case cases[] = {
			{T("\uF302", "Load Textures"),
				{T("\uF110", "Asynchronous Texture Loading"), T("\uF1C0", "Precache Textures")}},
			{T("\uF019", "Dump Textures"), {T("\uF302", "Dump Mipmaps"), T("\uF03D", "Dump FMV Textures")}},
			{T("\uF3A5", "Shade Boost"),
				{T("\uF185", "Brightness"), T("\uF0EB", "Contrast"), T("\uF5C7", "Gamma"), T("\uF043", "Saturation")}},
		};
		Set(false, "Renderer", "14");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.key_row);
			DrawPage(false);
			for (const std::string& row : c.dependents)
				EXPECT_FALSE(Enabled(row)) << row;
			// Switched on in this frame: the rows below it were drawn with the value read before it.
			m_rec.Press(c.key_row);
			DrawPage(false);
			for (const std::string& row : c.dependents)
				EXPECT_FALSE(Enabled(row)) << row;
			DrawPage(false);
			for (const std::string& row : c.dependents)
				EXPECT_TRUE(Enabled(row)) << row;
		}

		// The sharpening mode through its choice list.
		const std::string cas = T("\uF185", "Contrast Adaptive Sharpening");
		const std::string sharpness = T("\uF303", "Sharpness");
		DrawPage(false);
		EXPECT_FALSE(Enabled(sharpness));
		m_rec.Press(cas);
		DrawPage(false);
		m_rec.AnswerChoice(1);
		EXPECT_EQ(Stored(false, "CASMode"), "1");
		DrawPage(false);
		EXPECT_TRUE(Enabled(sharpness));

		// A game's settings without the key follow the global value; its own value wins.
		SetScope(true);
		DrawPage(true);
		EXPECT_TRUE(Enabled(T("\uF110", "Asynchronous Texture Loading")));
		Set(true, "LoadTextureReplacements", "false");
		DrawPage(true);
		EXPECT_FALSE(Enabled(T("\uF110", "Asynchronous Texture Loading")));
		Set(false, "ShadeBoost", "false");
		Set(true, "ShadeBoost", "true");
		DrawPage(true);
		EXPECT_TRUE(Enabled(T("\uF185", "Brightness")));
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, ManualFixesFollowTheirSwitchInTheSameFrame)
	{
		const std::string manual = T("\uF552", "Manual Hardware Renderer Fixes");
		const std::string first_fix = T("\uF61F", "CPU Sprite Render Size");
		Set(false, "Renderer", "14");
		Set(false, "UserHacks", "true");
		SetScope(true);

		struct Step
		{
			const char* mark_after; // the switch in the game's file after the press
			std::optional<std::string> stored;
			bool fixes;
		};
		// Use Global Setting -> on -> off -> Use Global Setting (the base layer's true).
		const Step steps[] = {
			{"on", "true", true},
			{"off", "false", false},
			{"global", std::nullopt, true},
		};
		DrawPage(true);
		EXPECT_TRUE(Drawn(first_fix)) << "the global switch applies";
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.mark_after);
			m_rec.Press(manual);
			DrawPage(true);
			EXPECT_EQ(Stored(true, "UserHacks"), s.stored);
			EXPECT_EQ(Drawn(first_fix), s.fixes) << "in the frame of the press";
			EXPECT_EQ(std::count(m_rec.headings.begin(), m_rec.headings.end(), "Upscaling Fixes"), s.fixes ? 1 : 0);
			DrawPage(true);
			EXPECT_EQ(m_rec.Row(manual)->marks, s.mark_after);
		}
		SetScope(false);
	}

	TEST_F(GraphicsPageTest, PicksStoreTheirValues)
	{
		Set(false, "Renderer", "14");
		const std::string trilinear = T("\uF009", "Trilinear Filtering");
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(trilinear)->value, "Automatic (Default)");
		m_rec.Press(trilinear);
		DrawPage(false);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->options[1].first, "Off (None)");
		m_rec.AnswerChoice(1);
		EXPECT_EQ(Stored(false, "TriFilter"), "0");

		const std::string anisotropy = T("\uF2A8", "Anisotropic Filtering");
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(anisotropy)->value, "Off (Default)");
		m_rec.Press(anisotropy);
		DrawPage(false);
		m_rec.AnswerChoice(4);
		EXPECT_EQ(Stored(false, "MaxAnisotropy"), "16");

		const std::string exclusive = T("\uF065", "Allow Exclusive Fullscreen");
		m_rec.Press(exclusive);
		DrawPage(false, true);
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(false, "ExclusiveFullscreenControl"), "1");

		// The renderer by its number.
		const std::string api = T("\uF1FC", "Graphics API");
		m_rec.Press(api);
		DrawPage(false);
		ASSERT_TRUE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.choice->options.size(), 7u);
		EXPECT_EQ(m_rec.choice->options[5].first, "Software Renderer");
		m_rec.AnswerChoice(5);
		EXPECT_EQ(Stored(false, "Renderer"), "13");

		// The crop's four keys, in order, and the first coordinate's increase writing its own key.
		const std::string crop = T("\uF125", "Crop");
		Set(false, "CropLeft", "4");
		Set(false, "CropTop", "3");
		Set(false, "CropRight", "2");
		Set(false, "CropBottom", "1");
		DrawPage(false);
		EXPECT_EQ(m_rec.Row(crop)->value, "4px/3px/2px/1px");
		m_rec.Press(crop);
		DrawPage(false);
		DrawPage(false);
		m_rec.Press("\uF077");
		DrawPage(false);
		EXPECT_EQ(Stored(false, "CropLeft"), "5");
		EXPECT_EQ(Stored(false, "CropTop"), "3");
		if (!GImGui->OpenPopupStack.empty())
			ImGui::ClosePopupToLevel(0, true);

		// The patch switches live in the emulator's own section.
		m_rec.Press(T("\uF26C", "Apply Widescreen Patches"));
		DrawPage(false);
		{
			auto lock = Host::GetSettingsLock();
			bool widescreen = false;
			EXPECT_TRUE(Base().GetBoolValue("DovOvad", "EnableWideScreenPatches", &widescreen));
			EXPECT_TRUE(widescreen);
		}

		// The texture folder row edits the folders' key, showing the folder in use.
		Set(false, "Renderer", "14");
		EmuFolders::Textures = File("textures");
		DrawPage(false);
		const RecordedRow* folder = m_rec.Row(T("\uF07C", "Search Directory"));
		ASSERT_NE(folder, nullptr);
		EXPECT_EQ(folder->summary, EmuFolders::Textures);
		m_rec.Press(T("\uF07C", "Search Directory"));
		DrawPage(false);
		ASSERT_TRUE(m_rec.file_selector.has_value());
		m_rec.AnswerFile(File("mytextures"));
		EXPECT_EQ(Stored(false, "Textures", "Folders"), "mytextures");
	}

	TEST_F(GraphicsPageTest, SettingsWindowDrawsThePageWithItsScopeAndAdvancedFlag)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		FullscreenUI::SwitchToSettings();
		TestFullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Graphics);
		m_rec.NewFrame();
		RenderFrame();
		ASSERT_FALSE(m_rec.headings.empty());
		EXPECT_EQ(m_rec.headings.front(), "Graphics API");
		EXPECT_EQ(m_rec.headings.back(), "Advanced");
	}
} // namespace FullscreenUISettingsGraphicsTest
