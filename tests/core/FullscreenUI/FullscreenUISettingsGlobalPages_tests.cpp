// The interface, BIOS, on-screen display, advanced, game fixes and folders pages drawn by the settings
// window through FullscreenUI::Render, with the widget recorder in place of the widget library: what
// each row shows for a stored value, what a press or a dialog's answer writes, which rows are enabled,
// and what takes effect at once (the background, the button layout, the folders after their reload,
// the settings reset's answer from the CPU thread).

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/RGBA8Image.h"
#include "core/EE/bios/BiosImage.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/Input/InputManager.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tools/romimage/RomImage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace FullscreenUISettingsGlobalPagesTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SettingsPage;
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;
	using OptBool = std::optional<bool>;
	using OptString = std::optional<std::string>;

	std::string T(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, title);
	}

	// Every folder the folder reload may move, put back after each test.
	struct SavedFolders
	{
		std::string* const folders[17] = {&EmuFolders::Bios, &EmuFolders::Settings, &EmuFolders::Snapshots,
			&EmuFolders::Savestates, &EmuFolders::MemoryCards, &EmuFolders::Logs, &EmuFolders::Cheats,
			&EmuFolders::Patches, &EmuFolders::Covers, &EmuFolders::GameSettings, &EmuFolders::UserResources,
			&EmuFolders::Cache, &EmuFolders::Textures, &EmuFolders::InputProfiles, &EmuFolders::Videos,
			&EmuFolders::DebuggerLayouts, &EmuFolders::DebuggerSettings};
		std::string values[17];

		SavedFolders()
		{
			for (size_t i = 0; i < std::size(folders); i++)
				values[i] = *folders[i];
		}
		~SavedFolders()
		{
			for (size_t i = 0; i < std::size(folders); i++)
				*folders[i] = values[i];
		}
	};

	class GlobalPagesTest : public FullscreenUITest::Fixture
	{
	protected:
		void TearDown() override
		{
			TestFullscreenUI::SetGameSettings(nullptr);
			ImGuiFullscreen::SetGamepadLayoutOverride(InputLayout::Unknown);
			InputManager::SetLayoutOverride(InputLayout::Unknown);
			ImGuiCompat::SetNavSwapGamepadButtons(false);
			FullscreenUITest::Fixture::TearDown();
		}

		// The settings window at `page`, editing the global settings or a game's own (empty) file.
		void Open(SettingsPage page, bool game = false)
		{
			TestFullscreenUI::SetGameSettings(
				game ? std::make_unique<INISettingsInterface>(File("game.ini")) : nullptr);
			TestFullscreenUI::SetMainWindow(MainWindowType::Settings);
			TestFullscreenUI::SetSettingsPage(page);
			Draw();
		}

		// One frame of the UI with the recorder's log of it; its end acts on the changed flags.
		void Draw()
		{
			m_rec.NewFrame();
			RenderFrame();
		}

		// Whether the frames since the last call queued the global settings' apply (what a global row's
		// change leads to at the frame's end); forgets the queue.
		bool Changed()
		{
			const bool changed = TestHost::GetQueuedCount() != 0;
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			return changed;
		}

		// Whether a dialog's callback marked either store changed (before the frame's end takes it).
		static bool MarkedChanged()
		{
			return TestFullscreenUI::IsSettingsChanged() || TestFullscreenUI::IsGameSettingsChanged();
		}

		SettingsInterface* Store(bool game)
		{
			return game ? static_cast<SettingsInterface*>(TestFullscreenUI::GetGameSettings()) : &Base();
		}

		OptString Stored(bool game, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!Store(game)->GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		OptBool StoredBool(bool game, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			bool value = false;
			if (!Store(game)->GetBoolValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		void SetStored(bool game, const char* section, const char* key, const OptString& value)
		{
			auto lock = Host::GetSettingsLock();
			if (value.has_value())
				Store(game)->SetStringValue(section, key, value->c_str());
			else
				Store(game)->DeleteValue(section, key);
		}

		const RecordedRow& Row(const std::string& title)
		{
			const RecordedRow* row = m_rec.Row(title);
			if (!row)
			{
				ADD_FAILURE() << "no row " << title;
				static const RecordedRow s_none;
				return s_none;
			}
			return *row;
		}

		// The rows of one title in drawing order.
		std::vector<const RecordedRow*> RowsTitled(const std::string& title) const
		{
			std::vector<const RecordedRow*> found;
			for (const RecordedRow& row : m_rec.rows)
			{
				if (row.title == title)
					found.push_back(&row);
			}
			return found;
		}

		// Presses a row and draws the frame in which it acts.
		void PressAndDraw(const std::string& title)
		{
			m_rec.Press(title);
			Draw();
		}

		// Presses a spin box's button in its popup: the row opens the popup, its buttons are drawn
		// in the frames after.
		void PressSpinButton(const std::string& row, const char* button)
		{
			PressAndDraw(row);
			Draw();
			m_rec.Press(button);
			Draw();
			ImGui::ClearActiveID();
			if (!GImGui->OpenPopupStack.empty())
				ImGui::ClosePopupToLevel(0, true);
			Draw();
		}

		std::string WriteImage(const std::string& path)
		{
			std::filesystem::create_directories(std::filesystem::path(path).parent_path());
			RGBA8Image image(4, 4, std::vector<uint32_t>(16, 0xFF336699u));
			EXPECT_TRUE(image.SaveToFile(path));
			return path;
		}

		// A BIOS image of our own whose version record names the region letter.
		void WriteBios(const std::string& name, char region)
		{
			RomImage::Options options;
			options.romver = std::string("0160") + region + "C20010704";
			Error error;
			ASSERT_TRUE(RomImage::Write(Path::Combine(EmuFolders::Bios, name), options, &error))
				<< error.GetDescription();
		}

		Recorder m_rec;
		SavedFolders m_saved_folders;
	};

	// --- Interface page ----------------------------------------------------------------------------------

	TEST_F(GlobalPagesTest, BackgroundImageIsStoredRelativeLoadedAtOnceAndCleared)
	{
		TestTempDir outside("fsui_outside");
		struct Case
		{
			const char* name;
			std::string image;
		};
		const Case cases[] = {
			{"inside the data root", File("images/bg.png")},
			{"outside the data root", outside.File("bg.png")},
		};
		const std::string image_row = T("\uF03E", "Background Image");
		const std::string clear_row = T("\uF00D", "Clear Background Image");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			WriteImage(c.image);
			SetStored(false, "UI", "FSUIBackgroundEnabled", std::nullopt);
			Open(SettingsPage::Interface);
			Changed();
			EXPECT_EQ(Row(image_row).value, "None");

			// A selector closed without a pick stores nothing.
			PressAndDraw(image_row);
			ASSERT_TRUE(m_rec.file_selector.has_value());
			EXPECT_EQ(m_rec.file_selector->title, T("\uF03E", "Select Background Image"));
			EXPECT_FALSE(m_rec.file_selector->select_directory);
			EXPECT_EQ(m_rec.file_selector->filters, FullscreenUI::GetImageFileFilters());
			EXPECT_EQ(m_rec.file_selector->initial_directory, "");
			m_rec.AnswerFile("");
			EXPECT_EQ(Stored(false, "UI", "FSUIBackgroundPath"), std::nullopt);
			EXPECT_EQ(StoredBool(false, "UI", "FSUIBackgroundEnabled"), std::nullopt);

			PressAndDraw(image_row);
			const int closes = m_rec.file_selector_closes;
			m_rec.AnswerFile(c.image);
			EXPECT_EQ(m_rec.file_selector_closes, closes + 1);
			const OptString stored = Stored(false, "UI", "FSUIBackgroundPath");
			ASSERT_TRUE(stored.has_value());
			EXPECT_FALSE(std::filesystem::path(*stored).is_absolute()) << *stored;
			EXPECT_EQ(std::filesystem::weakly_canonical(std::filesystem::path(EmuFolders::DataRoot) / *stored),
				std::filesystem::weakly_canonical(c.image));
			if (c.image.rfind(EmuFolders::DataRoot, 0) == 0)
				EXPECT_EQ(*stored, "images/bg.png");
			else
				EXPECT_EQ(stored->rfind("../", 0), 0u) << *stored;
			EXPECT_EQ(StoredBool(false, "UI", "FSUIBackgroundEnabled"), OptBool(true));
			EXPECT_NE(TestFullscreenUI::GetCustomBackground(), nullptr) << "loaded in the callback";
			EXPECT_TRUE(TestFullscreenUI::IsCustomBackgroundReady());
			Draw();
			EXPECT_TRUE(Changed());
			EXPECT_EQ(Row(image_row).value, "bg.png");

			// Cleared in the frame of the press: the key and the texture go, the switch stays.
			const size_t releases = TestFullscreenUI::GetTexturesToReleaseCount();
			PressAndDraw(clear_row);
			EXPECT_EQ(Stored(false, "UI", "FSUIBackgroundPath"), std::nullopt);
			EXPECT_EQ(TestFullscreenUI::GetCustomBackground(), nullptr);
			EXPECT_EQ(TestFullscreenUI::GetCustomBackgroundPath(), "");
			EXPECT_FALSE(TestFullscreenUI::IsCustomBackgroundReady());
			EXPECT_EQ(TestFullscreenUI::GetTexturesToReleaseCount(), releases + 1)
				<< "the texture is handed back after the frame that may still draw it";
			EXPECT_EQ(StoredBool(false, "UI", "FSUIBackgroundEnabled"), OptBool(true));
			EXPECT_TRUE(Changed());
			Draw();
			EXPECT_EQ(Row(image_row).value, "None");
		}
	}

	TEST_F(GlobalPagesTest, LayoutRowsShowStoredValues)
	{
		const std::string glyph_row = T("\uF11B", "Controller Glyph Style");
		const std::string swap_row = T("\uF11B", "Swap OK/Cancel in Big Picture Mode");
		const std::string nintendo_row = T("\uF11B", "Use Legacy Nintendo Layout in Big Picture Mode");
		struct Case
		{
			const std::string* row;
			const char* key;
			OptString stored;
			const char* shown;
			int marked; // the option marked in the row's dialog, -1: none
		};
		const Case cases[] = {
			{&glyph_row, "FullscreenUIGlyphStyle", std::nullopt, "Automatic", 0},
			{&glyph_row, "FullscreenUIGlyphStyle", "auto", "Automatic", 0},
			{&glyph_row, "FullscreenUIGlyphStyle", "xbox", "Xbox", 1},
			{&glyph_row, "FullscreenUIGlyphStyle", "playstation", "PlayStation", 2},
			{&glyph_row, "FullscreenUIGlyphStyle", "nintendo", "Nintendo", 3},
			{&glyph_row, "FullscreenUIGlyphStyle", "generic", "Generic", 4},
			{&glyph_row, "FullscreenUIGlyphStyle", "Xbox", "Unknown", -1},
			{&swap_row, "SwapOKFullscreenUI", std::nullopt, "Automatic", 0},
			{&swap_row, "SwapOKFullscreenUI", "true", "Enabled", 1},
			{&swap_row, "SwapOKFullscreenUI", "false", "Disabled", 2},
			{&swap_row, "SwapOKFullscreenUI", "yes", "Unknown", -1},
			{&nintendo_row, "SDL2NintendoLayout", std::nullopt, "Disabled", 2},
			{&nintendo_row, "SDL2NintendoLayout", "auto", "Automatic", 0},
			{&nintendo_row, "SDL2NintendoLayout", "true", "Enabled", 1},
			{&nintendo_row, "SDL2NintendoLayout", "", "Unknown", -1},
		};
		Open(SettingsPage::Interface);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} = {}", c.key, c.stored.value_or("(absent)")));
			SetStored(false, "UI", c.key, c.stored);
			Draw();
			EXPECT_EQ(Row(*c.row).value, c.shown);
			PressAndDraw(*c.row);
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, *c.row);
			for (size_t i = 0; i < m_rec.choice->options.size(); i++)
				EXPECT_EQ(m_rec.choice->options[i].second, static_cast<int>(i) == c.marked) << i;
			// Dismissed: nothing written.
			m_rec.AnswerChoice(-1);
			EXPECT_EQ(Stored(false, "UI", c.key), c.stored);
			SetStored(false, "UI", c.key, std::nullopt);
		}
	}

	TEST_F(GlobalPagesTest, LayoutPicksApplyAtOnce)
	{
		const std::string glyph_row = T("\uF11B", "Controller Glyph Style");
		const std::string swap_row = T("\uF11B", "Swap OK/Cancel in Big Picture Mode");
		SetBase("UI", "SwapOKFullscreenUI", "false");
		Open(SettingsPage::Interface);
		Changed();

		// The glyph style: PlayStation glyphs from the callback on.
		PressAndDraw(glyph_row);
		ASSERT_TRUE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.choice->options.size(), 5u);
		m_rec.AnswerChoice(2);
		EXPECT_FALSE(m_rec.choice.has_value()) << "the callback closes its dialog";
		EXPECT_EQ(Stored(false, "UI", "FullscreenUIGlyphStyle"), OptString("playstation"));
		EXPECT_STREQ(ImGuiFullscreen::GetControllerButtonIcons()[0], "\u21E3");

		// The swap: the confirm glyph in the row's second line follows in the next frame.
		const auto icons = ImGuiFullscreen::GetControllerButtonIcons();
		Draw();
		EXPECT_EQ(Row(swap_row).summary, fmt::format("Uses {} as confirm when using a controller.", icons[0]));
		EXPECT_FALSE(ImGuiCompat::GetNavSwapGamepadButtons());
		PressAndDraw(swap_row);
		m_rec.AnswerChoice(1);
		EXPECT_EQ(Stored(false, "UI", "SwapOKFullscreenUI"), OptString("true"));
		EXPECT_TRUE(ImGuiCompat::GetNavSwapGamepadButtons());
		Draw();
		EXPECT_TRUE(Changed());
		EXPECT_EQ(Row(swap_row).value, "Enabled");
		EXPECT_EQ(Row(swap_row).summary, fmt::format("Uses {} as confirm when using a controller.", icons[1]));
		EXPECT_EQ(Row(T("\uF11B", "Use Legacy Nintendo Layout in Big Picture Mode")).summary,
			fmt::format("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons", icons[0],
				icons[1], icons[2], icons[3]));
	}

	TEST_F(GlobalPagesTest, ResetSettingsReportsWhatTheCPUThreadDid)
	{
		const std::string reset_row = T("\U0001F525", "Reset Settings");
		Open(SettingsPage::Interface);
		EXPECT_TRUE(Row(reset_row).enabled);
		Changed();

		// Answered no: nothing is posted, nothing is shown.
		PressAndDraw(reset_row);
		ASSERT_TRUE(m_rec.confirm.has_value());
		EXPECT_EQ(m_rec.confirm->title, reset_row);
		EXPECT_EQ(m_rec.confirm->message,
			"Are you sure you want to restore the default settings? Any preferences will be lost.");
		EXPECT_TRUE(m_rec.confirm->first_is_default);
		EXPECT_EQ(m_rec.confirm->first_button, "\uF00C Yes");
		EXPECT_EQ(m_rec.confirm->second_button, "\uF00D No");
		m_rec.AnswerConfirm(false);
		Draw();
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_TRUE(m_rec.toasts.empty());

		// Answered yes: the toast waits for the job's answer, which the runner's host gives as false.
		struct Case
		{
			bool restored;
			const char* glyph;
			const char* message;
		};
		const Case cases[] = {
			{false, "\uF071", "No settings were reset."},
			{true, "\uF058", "Settings reset to defaults."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.message);
			TestHost::Reset();
			TestHost::SetRestoreDefaultSettingsResult(c.restored);
			m_rec.toasts.clear();
			PressAndDraw(reset_row);
			m_rec.AnswerConfirm(true);
			EXPECT_TRUE(m_rec.toasts.empty()) << "nothing is claimed before the job ran";
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			const std::vector<std::string> requests = TestHost::GetHostRequests();
			EXPECT_EQ(std::count(requests.begin(), requests.end(), "RestoreDefaultSettings:01000"), 1);
			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0].first, c.glyph);
			EXPECT_EQ(m_rec.toasts[0].second, c.message);
		}
	}

	// --- BIOS page ---------------------------------------------------------------------------------------

	TEST_F(GlobalPagesTest, BiosSelectionListsTheFolderWhenPressed)
	{
		const std::string selection_row = T("\u235E", "BIOS Selection");
		WriteBios("europe.bin", 'E');
		WriteBios("japan.bin", 'J');
		std::ofstream(Path::Combine(EmuFolders::Bios, "notes.txt")) << "not a ROM";
		const std::string locked = Path::Combine(EmuFolders::Bios, "locked.bin");
		std::ofstream(locked) << "unreadable";
		chmod(locked.c_str(), 0);
		SetBase("UI", "SwapOKFullscreenUI", "auto");

		Open(SettingsPage::BIOS);
		EXPECT_EQ(Row(T("\uF07C", "Change Search Directory")).summary, EmuFolders::Bios);
		EXPECT_EQ(Row(selection_row).value, "Automatic");
		EXPECT_EQ(Row(selection_row).summary, "Changes the BIOS image used to start future sessions.");
		EXPECT_FALSE(m_rec.choice.has_value());

		// The options: "Automatic", then the images in the folder's listing order.
		const auto expected_options = [&](const std::string& marked) {
			ImGuiFullscreen::ChoiceDialogOptions options = {{"Automatic", marked.empty()}};
			std::vector<FindFileEntry> files;
			FileSystem::FindFiles(EmuFolders::Bios, "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES, &files);
			for (const FindFileEntry& file : files)
			{
				uint32_t version = 0, region = 0;
				std::string description, zone;
				if (ProbeBIOSImage(file.file_name, version, description, region, zone))
				{
					const std::string name(Path::GetFileName(file.file_name));
					options.emplace_back(fmt::format("{} ({})", description, name), name == marked);
				}
			}
			return options;
		};
		PressAndDraw(selection_row);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "BIOS Selection");
		const ImGuiFullscreen::ChoiceDialogOptions options = m_rec.choice->options;
		ASSERT_EQ(options.size(), 3u);
		EXPECT_EQ(options, expected_options(""));
		EXPECT_NE((options[1].first + options[2].first).find(" (europe.bin)"), std::string::npos);

		// The Japanese image: stored by file name, and the automatic swap follows its region at once.
		const size_t japan = (options[1].first.find("(japan.bin)") != std::string::npos) ? 1 : 2;
		m_rec.AnswerChoice(static_cast<int32_t>(japan));
		EXPECT_FALSE(m_rec.choice.has_value());
		EXPECT_EQ(Stored(false, "Filenames", "BIOS"), OptString("japan.bin"));
		EXPECT_TRUE(ImGuiCompat::GetNavSwapGamepadButtons());
		Draw();
		EXPECT_TRUE(Changed());
		EXPECT_EQ(Row(selection_row).value, "japan.bin");

		// Listed again at the next press: a new image appears, the current one is marked.
		WriteBios("usa.bin", 'A');
		PressAndDraw(selection_row);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->options.size(), 4u);
		EXPECT_EQ(m_rec.choice->options, expected_options("japan.bin"));

		// "Automatic" stores the empty text.
		m_rec.AnswerChoice(0);
		EXPECT_EQ(Stored(false, "Filenames", "BIOS"), OptString(""));
		EXPECT_FALSE(ImGuiCompat::GetNavSwapGamepadButtons());
		Draw();
		EXPECT_EQ(Row(selection_row).value, "Automatic");

		// A stored name no longer in the folder stays the row's value; no option is marked.
		SetStored(false, "Filenames", "BIOS", "removed.bin");
		Draw();
		EXPECT_EQ(Row(selection_row).value, "removed.bin");
		PressAndDraw(selection_row);
		ASSERT_TRUE(m_rec.choice.has_value());
		for (const auto& [text, marked] : m_rec.choice->options)
			EXPECT_FALSE(marked) << text;
		m_rec.AnswerChoice(-1);
		EXPECT_EQ(Stored(false, "Filenames", "BIOS"), OptString("removed.bin"));
	}

	TEST_F(GlobalPagesTest, BiosSelectionOfAnEmptyOrMissingFolderOffersAutomaticOnly)
	{
		EmuFolders::Bios = File("no-such-folder");
		Open(SettingsPage::BIOS);
		PressAndDraw(T("\u235E", "BIOS Selection"));
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->options, (ImGuiFullscreen::ChoiceDialogOptions{{"Automatic", true}}));
	}

	TEST_F(GlobalPagesTest, FastForwardBootFollowsFastBootInTheSameFrame)
	{
		const std::string fast_boot = T("\uF050", "Fast Boot");
		const std::string fast_forward = T("\uF04E", "Fast Forward Boot");
		Open(SettingsPage::BIOS);
		EXPECT_EQ(Row(fast_boot).marks, "on");
		EXPECT_TRUE(Row(fast_forward).enabled) << "fast boot is on by default";

		PressAndDraw(fast_boot);
		EXPECT_EQ(StoredBool(false, "DovOvad", "EnableFastBoot"), OptBool(false));
		EXPECT_FALSE(Row(fast_forward).enabled) << "in the frame of the switch";

		// Disabled, it keeps its stored value.
		SetStored(false, "DovOvad", "EnableFastBootFastForward", "true");
		Draw();
		EXPECT_FALSE(Row(fast_forward).enabled);
		EXPECT_EQ(Row(fast_forward).marks, "on");
		PressAndDraw(fast_forward);
		EXPECT_EQ(StoredBool(false, "DovOvad", "EnableFastBootFastForward"), OptBool(true));

		// In a game's settings: the game's own value first, else the global one.
		struct Case
		{
			OptString game;
			const char* base;
			bool enabled;
		};
		const Case cases[] = {
			{std::nullopt, "false", false},
			{std::nullopt, "true", true},
			{"false", "true", false},
			{"true", "false", true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("game {}, base {}", c.game.value_or("(absent)"), c.base));
			Open(SettingsPage::BIOS, true);
			SetStored(false, "DovOvad", "EnableFastBoot", c.base);
			SetStored(true, "DovOvad", "EnableFastBoot", c.game);
			Draw();
			EXPECT_EQ(Row(fast_forward).enabled, c.enabled);
		}
	}

	// --- On-screen display page --------------------------------------------------------------------------

	const std::string OSD_SCALE = T("\uF002", "OSD Scale");
	const std::string OSD_MARGIN = T("\uF84C", "OSD Margin");
	const std::string OSD_FONT = T("\uF031", "OSD Font File");
	const std::string OSD_CLEAR_FONT = T("\uF00D", "Clear OSD Font Override");
	const std::string SHOW_SETTINGS = T("\uF1DE", "Show Settings");
	const std::string SHOW_PATCHES = T("\uF6E3", "Show Patches");

	TEST_F(GlobalPagesTest, OSDFreshStoreShowsTheDefaults)
	{
		Open(SettingsPage::OSD);
		EXPECT_EQ(m_rec.headings, std::vector<std::string>{"On-Screen Display"});
		EXPECT_EQ(Row(OSD_SCALE).value, "100%");
		EXPECT_EQ(Row(OSD_MARGIN).value, "10px");
		EXPECT_EQ(Row(T("\uF075", "OSD Messages Position")).value, "Top Left");
		EXPECT_EQ(Row(T("\uF080", "OSD Performance Position")).value, "Top Right");
		EXPECT_EQ(Row(OSD_FONT).summary, EmuFolders::GetOverridableResourcePath("fonts/RobotoMono-Medium.ttf"));
		EXPECT_EQ(m_rec.Row(OSD_CLEAR_FONT), nullptr);

		const std::set<std::string> on = {T("\uF032", "Bold OSD Text"), T("\uF04B", "Show Status Indicators"),
			T("\uF03D", "Show Video Capture Status"), T("\uF11C", "Show Input Recording Status"),
			T("\uF302", "Show Texture Replacement Status"), T("\uF071", "Warn About Unsafe Settings")};
		const std::vector<const RecordedRow*> toggles = m_rec.RowsOfKind("toggle");
		EXPECT_EQ(toggles.size(), 21u);
		for (const RecordedRow* row : toggles)
			EXPECT_EQ(row->marks, on.count(row->title) ? "on" : "off") << row->title;
		EXPECT_FALSE(Row(SHOW_PATCHES).enabled);
	}

	TEST_F(GlobalPagesTest, OSDSpinBoxesStopAtTheirLimits)
	{
		struct Case
		{
			const std::string* row;
			const char* key;
			const char* stored;
			const char* button;
			const char* written;
		};
		const char* const up = "\uF077";
		const char* const down = "\uF078";
		const Case cases[] = {
			{&OSD_SCALE, "OsdScale", "500", up, "500"},
			{&OSD_SCALE, "OsdScale", "25", down, "25"},
			{&OSD_SCALE, "OsdScale", "499", up, "500"},
			{&OSD_MARGIN, "OsdMargin", "100", up, "100"},
			{&OSD_MARGIN, "OsdMargin", "0", down, "0"},
			{&OSD_MARGIN, "OsdMargin", "1", down, "0"},
		};
		Open(SettingsPage::OSD);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} {} {}", c.key, c.stored, c.button == up ? "up" : "down"));
			SetStored(false, "DovOvad/GS", c.key, c.stored);
			PressSpinButton(*c.row, c.button);
			EXPECT_EQ(Stored(false, "DovOvad/GS", c.key), OptString(c.written));
		}
	}

	TEST_F(GlobalPagesTest, OSDShowPatchesFollowsTheEditedStoreOnly)
	{
		Open(SettingsPage::OSD);
		EXPECT_FALSE(Row(SHOW_PATCHES).enabled);
		PressAndDraw(SHOW_SETTINGS);
		EXPECT_TRUE(Row(SHOW_PATCHES).enabled) << "in the frame of the switch";
		PressAndDraw(SHOW_PATCHES);
		EXPECT_EQ(StoredBool(false, "DovOvad/GS", "OsdshowPatches"), OptBool(true));

		// A game left at the global value keeps it disabled, however the global value stands.
		Open(SettingsPage::OSD, true);
		EXPECT_EQ(Row(SHOW_SETTINGS).marks, "global");
		EXPECT_FALSE(Row(SHOW_PATCHES).enabled);
		SetStored(true, "DovOvad/GS", "OsdShowSettings", "true");
		Draw();
		EXPECT_TRUE(Row(SHOW_PATCHES).enabled);
		SetStored(true, "DovOvad/GS", "OsdShowSettings", "false");
		Draw();
		EXPECT_FALSE(Row(SHOW_PATCHES).enabled);
	}

	TEST_F(GlobalPagesTest, OSDFontOverrideInBothScopes)
	{
		const std::string default_font = EmuFolders::GetOverridableResourcePath("fonts/RobotoMono-Medium.ttf");
		const std::string font = File("fonts/custom.ttf");
		for (const bool game : {false, true})
		{
			SCOPED_TRACE(game ? "game" : "global");
			Open(SettingsPage::OSD, game);
			if (game)
			{
				SetStored(false, "DovOvad/GS", "OsdFontPath", File("global.ttf"));
				Draw();
			}
			EXPECT_EQ(Row(OSD_FONT).summary, default_font) << "a global override is not the game's";
			EXPECT_EQ(m_rec.Row(OSD_CLEAR_FONT), nullptr);

			// Cancelled: nothing stored.
			PressAndDraw(OSD_FONT);
			ASSERT_TRUE(m_rec.file_selector.has_value());
			EXPECT_EQ(m_rec.file_selector->title, "Select OSD Font");
			EXPECT_FALSE(m_rec.file_selector->select_directory);
			EXPECT_EQ(m_rec.file_selector->filters,
				(ImGuiFullscreen::FileSelectorFilters{"*.ttf", "*.ttc", "*.otf", "*.otc"}));
			EXPECT_EQ(m_rec.file_selector->initial_directory, "");
			m_rec.AnswerFile("");
			EXPECT_EQ(Stored(game, "DovOvad/GS", "OsdFontPath"), std::nullopt);

			PressAndDraw(OSD_FONT);
			m_rec.AnswerFile(font);
			EXPECT_FALSE(m_rec.file_selector.has_value());
			EXPECT_EQ(Stored(game, "DovOvad/GS", "OsdFontPath"), OptString(font));
			Draw();
			EXPECT_EQ(Row(OSD_FONT).summary, font);
			ASSERT_NE(m_rec.Row(OSD_CLEAR_FONT), nullptr);
			EXPECT_EQ(Row(OSD_CLEAR_FONT).summary, "Use default bundled font");

			// The selector starts in the override's folder.
			PressAndDraw(OSD_FONT);
			ASSERT_TRUE(m_rec.file_selector.has_value());
			EXPECT_EQ(m_rec.file_selector->initial_directory, File("fonts"));
			m_rec.AnswerFile("");

			PressAndDraw(OSD_CLEAR_FONT);
			EXPECT_EQ(Stored(game, "DovOvad/GS", "OsdFontPath"), std::nullopt);
			Draw();
			EXPECT_EQ(m_rec.Row(OSD_CLEAR_FONT), nullptr);
			EXPECT_EQ(Row(OSD_FONT).summary, default_font);
			if (game)
			{
				EXPECT_EQ(Stored(false, "DovOvad/GS", "OsdFontPath"), OptString(File("global.ttf")));
			}
		}
	}

	// --- Advanced page -----------------------------------------------------------------------------------

	const std::string FPU_CLAMPING = T("\uF149", "Clamping Mode");
	const std::string VU0_CLAMPING = T("\uF149", "VU0 Clamping Mode");
	const std::string VU1_CLAMPING = T("\uF149", "VU1 Clamping Mode");
	const std::string PINE_SLOT = T("\uF6FF", "PINE Slot");
	constexpr const char* RECOMPILER = "DovOvad/CPU/Recompiler";

	TEST_F(GlobalPagesTest, AdvancedShowsFourRowsWhileAdvancedSettingsAreHidden)
	{
		for (const char* stored : {static_cast<const char*>(nullptr), "false"})
		{
			SCOPED_TRACE(stored ? stored : "(absent)");
			SetStored(false, "UI", "ShowAdvancedSettings", stored ? OptString(stored) : std::nullopt);
			Open(SettingsPage::Advanced);
			EXPECT_EQ(m_rec.headings, std::vector<std::string>{"Logging"});
			std::vector<std::string> titles;
			for (const RecordedRow& row : m_rec.rows)
			{
				if (row.kind != "nav" && row.kind != "navtitle")
					titles.push_back(row.title);
			}
			EXPECT_EQ(titles, (std::vector<std::string>{T("\uF780", "Show Advanced Settings"),
								  T("\uF120", "System Console"), T("\uF70E", "File Logging"),
								  T("\uF70E", "Verbose Logging")}));
		}

		// Switched on: the rest of the page from the next frame.
		PressAndDraw(T("\uF780", "Show Advanced Settings"));
		Draw();
		EXPECT_NE(m_rec.Row(PINE_SLOT), nullptr);

		// A game's page has no switch of its own; the global one decides.
		Open(SettingsPage::Advanced, true);
		EXPECT_EQ(m_rec.Row(T("\uF780", "Show Advanced Settings")), nullptr);
		EXPECT_NE(m_rec.Row(PINE_SLOT), nullptr);
	}

	TEST_F(GlobalPagesTest, AdvancedEmptyConfigurationShowsTheDefaults)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		Open(SettingsPage::Advanced);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Logging", "Emotion Engine", "Vector Units",
									  "I/O Processor", "Compatibility", "Save State Management", "Graphics",
									  "PINE Settings"}));
		for (const std::string* row : {&FPU_CLAMPING, &VU0_CLAMPING, &VU1_CLAMPING})
			EXPECT_EQ(Row(*row).value, "Normal (Default)") << *row;
		for (const char* row : {"Rounding Mode", "VU0 Rounding Mode", "VU1 Rounding Mode"})
			EXPECT_EQ(Row(T("\uE097", row)).value, "Chop/Zero (Default)") << row;
		EXPECT_EQ(Row(T("\uF529", "Division Rounding Mode")).value, "Nearest (Default)");
		EXPECT_EQ(Row(T("\uF49E", "Compression Method")).value, "Zstandard");
		EXPECT_EQ(Row(T("\uF066", "Compression Level")).value, "Medium (Recommended)");
		EXPECT_EQ(Row(PINE_SLOT).value, "28011");
		EXPECT_FALSE(Row(PINE_SLOT).enabled);
	}

	TEST_F(GlobalPagesTest, AdvancedClampingRowsShowTheStoredMode)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		struct Case
		{
			const std::string* row;
			const char* prefix; // "fpu", "vu0", "vu1"
			bool game;
			OptString first;
			OptString second;
			OptString third;
			const char* shown;
		};
		const auto N = std::nullopt;
		const Case cases[] = {
			{&FPU_CLAMPING, "fpu", false, N, N, N, "Normal (Default)"},
			{&FPU_CLAMPING, "fpu", false, "false", N, N, "None"},
			{&FPU_CLAMPING, "fpu", false, "true", N, N, "Normal (Default)"},
			{&FPU_CLAMPING, "fpu", false, "true", "true", N, "Extra + Preserve Sign"},
			{&FPU_CLAMPING, "fpu", false, "false", "false", "true", "Full"},
			{&FPU_CLAMPING, "fpu", false, N, "true", "false", "Extra + Preserve Sign"},
			{&FPU_CLAMPING, "fpu", true, N, N, N, "Use Global Setting"},
			{&FPU_CLAMPING, "fpu", true, "false", N, N, "None"},
			{&FPU_CLAMPING, "fpu", true, N, N, "true", "Full"},
			{&VU0_CLAMPING, "vu0", false, N, "true", N, "Extra"},
			{&VU0_CLAMPING, "vu0", false, "true", "true", "true", "Extra + Preserve Sign"},
			{&VU0_CLAMPING, "vu0", false, N, "false", N, "Normal (Default)"},
			{&VU1_CLAMPING, "vu1", true, "true", "true", "false", "Extra"},
			{&VU1_CLAMPING, "vu1", true, N, N, "false", "Use Global Setting"},
			{&VU1_CLAMPING, "vu1", false, "true", N, "true", "Extra + Preserve Sign"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} {}: {} {} {}", c.game ? "game" : "global", c.prefix,
				c.first.value_or("-"), c.second.value_or("-"), c.third.value_or("-")));
			Open(SettingsPage::Advanced, c.game);
			const std::string p(c.prefix);
			const std::string third = (p == "fpu") ? "fpuFullMode" : p + "SignOverflow";
			SetStored(c.game, RECOMPILER, (p + "Overflow").c_str(), c.first);
			SetStored(c.game, RECOMPILER, (p + "ExtraOverflow").c_str(), c.second);
			SetStored(c.game, RECOMPILER, third.c_str(), c.third);
			if (c.game)
				SetBase(RECOMPILER, (p + "Overflow").c_str(), "false"); // never read by a game's row
			Draw();
			EXPECT_EQ(Row(*c.row).value, c.shown);
			{
				auto lock = Host::GetSettingsLock();
				Base().DeleteValue(RECOMPILER, (p + "Overflow").c_str());
				Base().DeleteValue(RECOMPILER, (p + "ExtraOverflow").c_str());
				Base().DeleteValue(RECOMPILER, third.c_str());
			}
		}
	}

	TEST_F(GlobalPagesTest, AdvancedClampingPicksWriteOrDeleteTheThreeKeys)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		struct Case
		{
			const std::string* row;
			const char* keys[3]; // first, second, third
			bool game;
			int32_t pick;
			const char* picked;
			OptBool written[3];
		};
		const OptBool N = std::nullopt;
		const OptBool F = false;
		const OptBool Y = true;
		const Case cases[] = {
			{&FPU_CLAMPING, {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, false, 0, "None", {F, F, F}},
			{&FPU_CLAMPING, {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, false, 2, "Extra + Preserve Sign",
				{Y, Y, F}},
			{&FPU_CLAMPING, {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, false, 3, "Full", {Y, Y, Y}},
			{&VU1_CLAMPING, {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"}, false, 2, "Extra", {Y, Y, F}},
			{&VU0_CLAMPING, {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"}, false, 3, "Extra + Preserve Sign",
				{Y, Y, Y}},
			{&VU0_CLAMPING, {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"}, true, 0, "Use Global Setting",
				{N, N, N}},
			{&VU0_CLAMPING, {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"}, true, 2, "Normal (Default)",
				{Y, F, F}},
			{&FPU_CLAMPING, {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"}, true, 1, "None", {F, F, F}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} {}", c.game ? "game" : "global", c.picked));
			Open(SettingsPage::Advanced, c.game);
			// A stored mode of its own, so that every write and deletion shows.
			for (const char* key : c.keys)
				SetStored(c.game, RECOMPILER, key, "true");
			Draw();
			Changed();

			// Dismissed: nothing written, nothing changed.
			PressAndDraw(*c.row);
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, *c.row);
			ASSERT_EQ(m_rec.choice->options.size(), c.game ? 5u : 4u);
			EXPECT_EQ(m_rec.choice->options[0].first, c.game ? "Use Global Setting" : "None");
			EXPECT_TRUE(m_rec.choice->options[c.game ? 4 : 3].second) << "the stored mode is marked";
			m_rec.AnswerChoice(-1);
			EXPECT_FALSE(MarkedChanged());
			for (const char* key : c.keys)
				EXPECT_EQ(StoredBool(c.game, RECOMPILER, key), OptBool(true)) << key;

			PressAndDraw(*c.row);
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->options[c.pick].first, c.picked);
			m_rec.AnswerChoice(c.pick);
			EXPECT_FALSE(m_rec.choice.has_value());
			for (size_t i = 0; i < 3; i++)
				EXPECT_EQ(StoredBool(c.game, RECOMPILER, c.keys[i]), c.written[i]) << c.keys[i];
			if (c.game)
			{
				for (const char* key : c.keys)
					EXPECT_EQ(StoredBool(false, RECOMPILER, key), std::nullopt) << "the global store is untouched";
			}
			Draw();
			EXPECT_EQ(Row(*c.row).value, c.picked);
			for (const char* key : c.keys)
			{
				SetStored(false, RECOMPILER, key, std::nullopt);
			}
		}
	}

	TEST_F(GlobalPagesTest, AdvancedRowsOfOneTitleEditTheirOwnKeys)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		SetBase(RECOMPILER, "EnableIOP", "false");
		Open(SettingsPage::Advanced);
		const std::string title = T("\uF2DB", "Enable Recompiler");
		std::vector<const RecordedRow*> rows = RowsTitled(title);
		ASSERT_EQ(rows.size(), 2u);
		EXPECT_EQ(rows[0]->marks, "on");
		EXPECT_EQ(rows[1]->marks, "off");

		m_rec.PressOccurrence(title, 0);
		Draw();
		EXPECT_EQ(StoredBool(false, RECOMPILER, "EnableEE"), OptBool(false));
		EXPECT_EQ(StoredBool(false, RECOMPILER, "EnableIOP"), OptBool(false));
		m_rec.PressOccurrence(title, 1);
		Draw();
		EXPECT_EQ(StoredBool(false, RECOMPILER, "EnableEE"), OptBool(false));
		EXPECT_EQ(StoredBool(false, RECOMPILER, "EnableIOP"), OptBool(true));
	}

	TEST_F(GlobalPagesTest, AdvancedPineSlotFollowsTheEffectiveSwitchAndItsRange)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		Open(SettingsPage::Advanced);
		EXPECT_FALSE(Row(PINE_SLOT).enabled);

		PressAndDraw(T("\uF6FF", "Enable PINE"));
		Draw();
		EXPECT_TRUE(Row(PINE_SLOT).enabled);
		struct Case
		{
			const char* stored;
			const char* button;
			const char* written;
		};
		const Case cases[] = {
			{"65535", "\uF077", "65535"},
			{"1024", "\uF078", "1024"},
			{"28011", "\uF077", "28012"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored);
			SetStored(false, "DovOvad", "PINESlot", c.stored);
			PressSpinButton(PINE_SLOT, c.button);
			EXPECT_EQ(Stored(false, "DovOvad", "PINESlot"), OptString(c.written));
		}

		// A game's own switch wins over the global one.
		Open(SettingsPage::Advanced, true);
		EXPECT_TRUE(Row(PINE_SLOT).enabled);
		SetStored(true, "DovOvad", "EnablePINE", "false");
		Draw();
		EXPECT_FALSE(Row(PINE_SLOT).enabled);
		SetStored(false, "DovOvad", "EnablePINE", "false");
		SetStored(true, "DovOvad", "EnablePINE", "true");
		Draw();
		EXPECT_TRUE(Row(PINE_SLOT).enabled);
	}

	// --- Game fixes page ---------------------------------------------------------------------------------

	TEST_F(GlobalPagesTest, GameFixesAreEighteenThreeStateSwitches)
	{
		SetBase("UI", "ShowAdvancedSettings", "true");
		Open(SettingsPage::GameFixes, true);
		EXPECT_EQ(m_rec.headings, std::vector<std::string>{"Game Fixes"});
		const std::vector<const RecordedRow*> warning = m_rec.RowsOfKind("active");
		ASSERT_EQ(warning.size(), 1u);
		EXPECT_FALSE(warning[0]->enabled);
		EXPECT_EQ(warning[0]->marks, "");
		EXPECT_EQ(warning[0]->height, 26.0f);
		const std::vector<const RecordedRow*> switches = m_rec.RowsOfKind("toggle3");
		ASSERT_EQ(switches.size(), 18u);
		for (const RecordedRow* row : switches)
		{
			EXPECT_EQ(row->marks, "global") << row->title;
			EXPECT_EQ(row->enabled, row->title != T("\uF83E", "VU Overflow Hack")) << row->title;
		}
		EXPECT_EQ(switches.front()->title, T("\uF0AD", "FPU Multiply Hack"));
		EXPECT_EQ(switches[13]->title, "+ VU Add Hack");
		EXPECT_EQ(switches.back()->title, T("\uF624", "Force Blit Internal FPS Detection"));

		// The warning and the disabled switch ignore presses: nothing is written, no file is saved.
		m_rec.Press(warning[0]->title);
		PressAndDraw(T("\uF83E", "VU Overflow Hack"));
		Draw();
		EXPECT_FALSE(std::filesystem::exists(File("game.ini")));
		EXPECT_EQ(StoredBool(true, "DovOvad/Gamefixes", "VUOverflowHack"), std::nullopt);
		SetStored(true, "DovOvad/Gamefixes", "VUOverflowHack", "true");
		Draw();
		EXPECT_EQ(Row(T("\uF83E", "VU Overflow Hack")).marks, "on");

		// On, then off: off is written, not removed.
		const std::string fix = T("\uF538", "Emulate GIF FIFO");
		PressAndDraw(fix);
		EXPECT_EQ(StoredBool(true, "DovOvad/Gamefixes", "GIFFIFOHack"), OptBool(true));
		PressAndDraw(fix);
		EXPECT_EQ(StoredBool(true, "DovOvad/Gamefixes", "GIFFIFOHack"), OptBool(false));
		Draw();
		EXPECT_EQ(Row(fix).marks, "off");
	}

	// --- Folders page ------------------------------------------------------------------------------------

	struct FolderCase
	{
		const char* icon;
		const char* title;
		const char* key;
		std::string* folder;
	};
	const FolderCase FOLDER_CASES[] = {
		{"\uF1B3", "Cache Directory", "Cache", &EmuFolders::Cache},
		{"\uF302", "Covers Directory", "Covers", &EmuFolders::Covers},
		{"\uF030", "Snapshots Directory", "Snapshots", &EmuFolders::Snapshots},
		{"\uF0C7", "Save States Directory", "Savestates", &EmuFolders::Savestates},
		{"\uF0AD", "Game Settings Directory", "GameSettings", &EmuFolders::GameSettings},
		{"\u2360", "Input Profile Directory", "InputProfiles", &EmuFolders::InputProfiles},
		{"\u235B", "Cheats Directory", "Cheats", &EmuFolders::Cheats},
		{"\uF462", "Patches Directory", "Patches", &EmuFolders::Patches},
		{"\uF553", "Texture Replacements Directory", "Textures", &EmuFolders::Textures},
		{"\uF03D", "Video Recording Directory", "Videos", &EmuFolders::Videos},
	};

	TEST_F(GlobalPagesTest, FolderRowsShowTheFoldersInUse)
	{
		for (const FolderCase& c : FOLDER_CASES)
			*c.folder = File(std::string("in-use/") + c.key);
		Open(SettingsPage::Folders);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Data Save Locations", "Organization"}));
		for (const FolderCase& c : FOLDER_CASES)
		{
			SCOPED_TRACE(c.key);
			EXPECT_EQ(Stored(false, "Folders", c.key), std::nullopt);
			EXPECT_EQ(Row(T(c.icon, c.title)).summary, *c.folder);
		}
		EXPECT_EQ(Row(T("\uF07C", "Save Snapshots in Game-Specific Folders")).marks, "off");
		EXPECT_EQ(Row(T("\uF07C", "Save Video Recordings in Game-Specific Folders")).marks, "off");
	}

	TEST_F(GlobalPagesTest, FolderPickIsStoredRelativeAndTakesEffectAfterTheReload)
	{
		// The picked folders themselves are made by the reload.
		std::filesystem::create_directories(File("picked"));
		for (const FolderCase& c : FOLDER_CASES)
		{
			SCOPED_TRACE(c.key);
			Open(SettingsPage::Folders);
			Changed();
			PressAndDraw(T(c.icon, c.title));
			ASSERT_TRUE(m_rec.file_selector.has_value());
			EXPECT_TRUE(m_rec.file_selector->select_directory);
			const std::string picked = File(std::string("picked/") + c.key);
			m_rec.AnswerFile(picked);
			EXPECT_EQ(Stored(false, "Folders", c.key), OptString(std::string("picked/") + c.key));
			EXPECT_NE(*c.folder, picked) << "not before the reload";
			// The reload and the frame's apply on the CPU thread.
			Draw();
			EXPECT_GE(TestHost::RunQueuedOnCPUThread(), 1u);
			EXPECT_EQ(*c.folder, picked);
			EXPECT_TRUE(std::filesystem::is_directory(picked));
			Draw();
			EXPECT_EQ(Row(T(c.icon, c.title)).summary, picked);
		}
	}
} // namespace FullscreenUISettingsGlobalPagesTest
